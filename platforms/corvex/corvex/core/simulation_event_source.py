"""The backtest clock: engine events laid out over the trading calendar.

For every trading date of the run: BEFORE_TRADING at 09:00, the bars, and
AFTER_TRADING at 15:30. Bars are one at 15:00 for "1d", and one per minute of
the universe's day-session trading hours for "1m" (read after before-trading,
so a subscription made there counts the same day). For "tick", the ticks of
the universe's instruments on that day (the data source's ``get_ticks``), in
time order, each as a TICK event carrying it. Night sessions are not
simulated. Calendar and trading times are the same.
"""
import datetime
import heapq

from corvex.core.events import EVENT, Event
from corvex.interface import AbstractEventSource
from corvex.utils import NIGHT_SESSION_START, get_trading_period

BEFORE_TRADING_TIME = datetime.time(9, 0)
DAY_BAR_TIME = datetime.time(15, 0)
AFTER_TRADING_TIME = datetime.time(15, 30)
_DAY_SESSION_START = datetime.time(4, 0)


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
        day_periods = [p for p in periods if _DAY_SESSION_START <= p.start < NIGHT_SESSION_START]
        return sorted({t for p in day_periods for t in _minutes(p)})

    def _tick_events(self, day):
        proxy = self._env.data_proxy
        days_ticks = [proxy.get_ticks(order_book_id, day.date()) for order_book_id in sorted(self._env.get_universe())]
        for tick in heapq.merge(*days_ticks, key=lambda t: t.datetime):
            yield Event(EVENT.TICK, calendar_dt=tick.datetime, trading_dt=tick.datetime, tick=tick)

    def events(self, start_date, end_date, frequency):
        if frequency not in ("1d", "1m", "tick"):
            raise NotImplementedError("simulated backtests run at frequency 1d, 1m or tick, not {!r}".format(frequency))
        for day in self._env.data_proxy.get_trading_dates(start_date, end_date):
            yield _event(EVENT.BEFORE_TRADING, day, BEFORE_TRADING_TIME)
            if frequency == "tick":
                yield from self._tick_events(day)
            else:
                for t in self._bar_times(frequency):
                    yield _event(EVENT.BAR, day, t)
            yield _event(EVENT.AFTER_TRADING, day, AFTER_TRADING_TIME)
