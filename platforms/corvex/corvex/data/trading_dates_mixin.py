"""Trading-date arithmetic over one or more trading calendars.

Dates may be given as ``datetime.date``, ``datetime.datetime``,
``pandas.Timestamp``, YYYYMMDD / YYYYMMDDHHMMSS integers or texts; answers
are ``pandas.Timestamp`` values at midnight. A request that runs past either
end of the calendar gets the calendar's first or last date.
"""
import numpy as np
import pandas as pd

from corvex.const import TRADING_CALENDAR_TYPE
from corvex.utils import NIGHT_SESSION_START
from corvex.utils.datetime_func import to_timestamp


def normalise_calendars(trading_calendars):
    return {t: pd.DatetimeIndex(dates).normalize().sort_values().unique() for t, dates in trading_calendars.items()}


def _day(date):
    return to_timestamp(date).normalize()


class TradingDatesMixin:
    def __init__(self, trading_calendars):
        self._trading_calendars = normalise_calendars(trading_calendars)

    @property
    def trading_calendars(self):
        return self._trading_calendars

    def get_trading_calendar(self, trading_calendar_type=None):
        calendar_type = trading_calendar_type or TRADING_CALENDAR_TYPE.EXCHANGE
        try:
            return self.trading_calendars[calendar_type]
        except KeyError:
            raise NotImplementedError("no trading calendar of type {}; known: {}".format(
                calendar_type, ", ".join(map(str, self.trading_calendars)))) from None

    def _at(self, calendar, pos):
        return calendar[min(max(pos, 0), len(calendar) - 1)]

    def get_trading_dates(self, start_date, end_date, trading_calendar_type=None):
        calendar = self.get_trading_calendar(trading_calendar_type)
        left = calendar.searchsorted(_day(start_date), side="left")
        right = calendar.searchsorted(_day(end_date), side="right")
        return calendar[left:right]

    def get_previous_trading_date(self, date, n=1, trading_calendar_type=None):
        """The n-th trading date before ``date``.

        With n=0: ``date`` itself, or the next trading date when ``date`` is none.
        """
        if n < 0:
            raise ValueError("n must be >= 0, got {}".format(n))
        calendar = self.get_trading_calendar(trading_calendar_type)
        return self._at(calendar, calendar.searchsorted(_day(date), side="left") - n)

    def get_next_trading_date(self, date, n=1, trading_calendar_type=None):
        """The n-th trading date after ``date``.

        With n=0: ``date`` itself, or the previous trading date when ``date`` is none.
        """
        if n < 0:
            raise ValueError("n must be >= 0, got {}".format(n))
        calendar = self.get_trading_calendar(trading_calendar_type)
        return self._at(calendar, calendar.searchsorted(_day(date), side="right") - 1 + n)

    def is_trading_date(self, date, trading_calendar_type=None):
        calendar = self.get_trading_calendar(trading_calendar_type)
        day = _day(date)
        pos = calendar.searchsorted(day)
        return bool(pos < len(calendar) and calendar[pos] == day)

    def get_n_trading_dates_until(self, dt, n, trading_calendar_type=None):
        """The last ``n`` trading dates up to and including ``dt``'s date (fewer at the calendar's start)."""
        calendar = self.get_trading_calendar(trading_calendar_type)
        end = calendar.searchsorted(_day(dt), side="right")
        return calendar[max(end - n, 0):end]

    def batch_get_trading_date(self, dt_index):
        """The futures trading date of every time of ``dt_index`` (see ``get_future_trading_date``)."""
        calendar = self.get_trading_calendar(TRADING_CALENDAR_TYPE.EXCHANGE)
        times = pd.DatetimeIndex(dt_index)
        days = times.normalize()
        night = (times - days) >= pd.Timedelta(hours=NIGHT_SESSION_START.hour, minutes=NIGHT_SESSION_START.minute)
        # A night time belongs to the first trading date after its day, any other
        # time to its own day or, if that is no trading date, the next one.
        pos = np.where(night, calendar.searchsorted(days, side="right"), calendar.searchsorted(days, side="left"))
        return calendar[np.clip(pos, 0, len(calendar) - 1)]

    def get_future_trading_date(self, dt):
        """The trading date that a futures trade at ``dt`` counts for.

        From 19:00 on, the next trading date; on a day that is no trading date
        (a Saturday's early-morning night session), the next trading date;
        otherwise the date of ``dt``.
        """
        return self.batch_get_trading_date([to_timestamp(dt)])[0]
