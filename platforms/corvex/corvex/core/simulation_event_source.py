"""The backtest clock: engine events laid out over the trading calendar.

For every trading date of the run: BEFORE_TRADING at 09:00, the bars, and
AFTER_TRADING at 15:30. Bars are one at 15:00 for "1d", and one per minute of
the universe's day-session trading hours for "1m" (read after before-trading,
so a subscription made there counts the same day). Night sessions are
not simulated. Calendar and trading times are the same.
"""
import datetime

from corvex.core.events import EVENT, Event
from corvex.interface import AbstractEventSource
from corvex.utils import get_trading_period, is_night_session

BEFORE_TRADING_TIME = datetime.time(9, 0)
DAY_BAR_TIME = datetime.time(15, 0)
AFTER_TRADING_TIME = datetime.time(15, 30)


def _minutes(time_range):
    t = datetime.datetime.combine(datetime.date.min, time_range.start)
    end = datetime.datetime.combine(datetime.date.min, time_range.end)
    while t <= end:
        yield t.time()
        t += datetime.timedelta(minutes=1)


def _event(event_type, day, time):
    dt = datetime.datetime.combine(day.date(), time)
    return Event(event_type, calendar_dt=dt, trading_dt=dt)


class SimulationEventSource(AbstractEventSource):
    def __init__(self, env):
        self._env = env

    def _bar_times(self, frequency):
        if frequency == "1d":
            return [DAY_BAR_TIME]
        periods = get_trading_period(self._env.get_universe(), self._env.config.base.accounts)
        day_periods = [p for p in periods if not is_night_session(p.start)]
        return sorted({t for p in day_periods for t in _minutes(p)})

    def events(self, start_date, end_date, frequency):
        if frequency not in ("1d", "1m"):
            raise NotImplementedError("simulated backtests run at frequency 1d or 1m, not {!r}".format(frequency))
        for day in self._env.data_proxy.get_trading_dates(start_date, end_date):
            yield _event(EVENT.BEFORE_TRADING, day, BEFORE_TRADING_TIME)
            for t in self._bar_times(frequency):
                yield _event(EVENT.BAR, day, t)
            yield _event(EVENT.AFTER_TRADING, day, AFTER_TRADING_TIME)
