"""Numeric date and time encodings, and the reading of loosely typed dates.

- date number: YYYYMMDD
- date-time number: YYYYMMDDHHMMSS
- millisecond date-time number: YYYYMMDDHHMMSSmmm
"""
import datetime

import numpy as np
import pandas as pd


def convert_dt_to_int(dt):
    """Date-time → YYYYMMDDHHMMSS (sub-second parts are dropped)."""
    return (dt.year * 10000 + dt.month * 100 + dt.day) * 1000000 + dt.hour * 10000 + dt.minute * 100 + dt.second


def convert_date_to_int(dt):
    """Date or date-time → YYYYMMDD."""
    return dt.year * 10000 + dt.month * 100 + dt.day


def _split_date(date_int):
    year, month_day = divmod(date_int, 10000)
    month, day = divmod(month_day, 100)
    return year, month, day


def _checked_int(value, what):
    try:
        return int(value)
    except (TypeError, ValueError):
        raise ValueError("expected {} as an integer, got {!r}".format(what, value)) from None


def convert_int_to_datetime(dt_int):
    """YYYYMMDDHHMMSS, or a bare date number YYYYMMDD (read as midnight) → ``datetime.datetime``."""
    value = _checked_int(dt_int, "YYYYMMDDHHMMSS or YYYYMMDD")
    if value < 100000000:
        date_int, time_int = value, 0
    else:
        date_int, time_int = divmod(value, 1000000)
    hour, minute_second = divmod(time_int, 10000)
    minute, second = divmod(minute_second, 100)
    try:
        return datetime.datetime(*_split_date(date_int), hour, minute, second)
    except ValueError as e:
        raise ValueError("{!r} is not a valid YYYYMMDDHHMMSS or YYYYMMDD date-time: {}".format(dt_int, e)) from None


def convert_ms_int_to_datetime(ms_int):
    """YYYYMMDDHHMMSSmmm → ``datetime.datetime`` with the milliseconds as microseconds."""
    value = _checked_int(ms_int, "YYYYMMDDHHMMSSmmm")
    seconds_int, millisecond = divmod(value, 1000)
    return convert_int_to_datetime(seconds_int).replace(microsecond=millisecond * 1000)


def convert_int_to_date(date_int):
    """YYYYMMDD or YYYYMMDDHHMMSS → ``datetime.date``."""
    return convert_int_to_datetime(date_int).date()


def to_timestamp(value):
    """Read a date or time given in any of the engine's usual forms as a ``pandas.Timestamp``.

    Accepted: ``pandas.Timestamp``, ``datetime.datetime``, ``datetime.date``,
    ``numpy.datetime64``, integers YYYYMMDD / YYYYMMDDHHMMSS, texts of those
    digits ("20240105", "20240105093100") and any text pandas reads as a
    date-time ("2024-01-05", "2024-01-05 09:31").
    """
    if isinstance(value, (pd.Timestamp, datetime.date, np.datetime64)):
        result = pd.Timestamp(value)
    elif isinstance(value, (int, np.integer)) and not isinstance(value, bool):
        result = pd.Timestamp(convert_int_to_datetime(value))
    elif isinstance(value, str):
        text = value.strip()
        if text.isdigit() and len(text) in (8, 14):
            result = pd.Timestamp(convert_int_to_datetime(int(text)))
        else:
            try:
                result = pd.Timestamp(text)
            except ValueError:
                raise ValueError("cannot read {!r} as a date".format(value)) from None
    else:
        raise ValueError("cannot read {!r} ({}) as a date".format(value, type(value).__name__))
    if result is pd.NaT:
        raise ValueError("cannot read {!r} as a date".format(value))
    return result
