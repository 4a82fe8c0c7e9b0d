"""The exchange calendar and the date forms that every query accepts.

The calendar is fixed: weekdays from 2005-01-04 to 2050-01-01 without New
Year's day, Labour day, a week in February and the first week of October.
Data exist up to today's wall-clock date; nothing is served for later days.
"""
import datetime

import numpy as np
import pandas as pd

FIRST_DAY = datetime.date(2005, 1, 4)
LAST_DAY = datetime.date(2050, 1, 1)


def _build_calendar():
    days = pd.date_range(FIRST_DAY, LAST_DAY, freq="D")
    month_day = days.month * 100 + days.day
    holiday = (
        (month_day == 101)
        | (month_day == 501)
        | ((month_day >= 211) & (month_day <= 217))
        | ((month_day >= 1001) & (month_day <= 1007))
    )
    return days[(days.day_of_week < 5) & ~holiday].values.astype("datetime64[D]")


TRADING_DAYS = _build_calendar()


def to_date(value):
    """Read a date from a date, datetime, Timestamp, datetime64, "YYYY-MM-DD", "YYYYMMDD" or int YYYYMMDD."""
    if isinstance(value, datetime.datetime):
        return value.date()
    if isinstance(value, datetime.date):
        return value
    if isinstance(value, np.datetime64):
        return pd.Timestamp(value).date()
    if isinstance(value, (int, np.integer)) and not isinstance(value, bool):
        value = str(int(value))
        if len(value) != 8:
            raise ValueError(f"an integer date must have the form YYYYMMDD, got {value}")
    if isinstance(value, str):
        text = value.strip()
        if len(text) == 8 and text.isdigit():
            return datetime.datetime.strptime(text, "%Y%m%d").date()
        try:
            return pd.Timestamp(text).date()
        except ValueError:
            raise ValueError(f"cannot read a date from {value!r}: use 'YYYY-MM-DD' or 'YYYYMMDD'") from None
    raise TypeError(
        f"cannot read a date from {value!r}: use a date, a datetime, 'YYYY-MM-DD', 'YYYYMMDD' or an int YYYYMMDD"
    )


def today():
    return datetime.date.today()


def position(day, side="left"):
    """Calendar position of `day` (of the first trading day after it when it is no trading day)."""
    return int(np.searchsorted(TRADING_DAYS, np.datetime64(to_date(day), "D"), side=side))


def positions_between(start, end):
    """Calendar positions of the trading days from `start` to `end`, both included."""
    return np.arange(position(start), position(end, side="right"))


def served_positions(start, end):
    """Calendar positions of the trading days from `start` to `end` that have data (none after today)."""
    positions = positions_between(start, end)
    return positions[positions < data_end()]


def data_end():
    """One past the calendar position of the last day that has data (today)."""
    return position(today(), side="right")


def day_of(pos):
    return TRADING_DAYS[pos].astype(datetime.date)


def trading_day_on_or_after(day):
    return day_of(position(day))


def as_timestamps(positions):
    """Midnight timestamps (nanosecond resolution) of calendar positions."""
    return pd.DatetimeIndex(TRADING_DAYS[positions].astype("datetime64[ns]"))
