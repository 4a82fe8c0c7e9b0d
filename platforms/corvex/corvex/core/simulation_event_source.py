"""The backtest clock: engine events laid out over the trading calendar.

For every trading date of the run: BEFORE_TRADING at 09:00, the bars or
ticks, and AFTER_TRADING at 15:30. Bars are one at 15:00 for "1d", and one per
minute of the universe's day-session trading hours for "1m"; calendar and
trading times are the same, and night sessions are not simulated. For "tick",
the data source's ticks of the universe on the day (``get_ticks``) arrive as
TICK events in time order, night ticks first; a tick's calendar time is its
own time, its trading time the trading date at that clock time. The universe
is read after before-trading, so a subscription made there counts the same day.
"""
import datetime
import heapq

from corvex.core.events import EVENT, Event
from corvex.interface import AbstractEventSource
from corvex.model.tick import TickObject
from corvex.utils import NIGHT_SESSION_END, NIGHT_SESSION_START, get_trading_period, is_night_session

BEFORE_TRADING_TIME = datetime.time(9, 0)
DAY_BAR_TIME = datetime.time(15, 0)
AFTER_TRADING_TIME = datetime.time(15, 30)


def _minutes(time_range):
    t = datetime.datetime.combine(datetime.date.min, time_range.start)
    end = datetime.datetime.combine(datetime.date.min, time_range.end)
    while t <= end:
        yield t.time()
        t += datetime.timedelta(minutes=1)


def _session_key(dt):
    """Evening ticks (from 19:00), then those after midnight (before 04:00), then the day session's, by time.

    The sessions order the day whatever date the night ticks carry (the calendar date or the trading date).
    """
    clock = dt.time()
    session = 0 if clock >= NIGHT_SESSION_START else 1 if clock < NIGHT_SESSION_END else 2
    return (session, dt)


def _keyed_ticks(instrument, tick_dicts):
    for tick_dict in tick_dicts or ():
        tick = TickObject(instrument, tick_dict)
        yield _session_key(tick.datetime), tick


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

    def _tick_events(self, day):
        proxy = self._env.data_proxy
        streams = []
        for order_book_id in sorted(self._env.get_universe()):
            instrument = proxy.instrument(order_book_id)
            if instrument is not None:
                streams.append(_keyed_ticks(instrument, proxy.get_ticks(order_book_id, day.date())))
        for _, tick in heapq.merge(*streams, key=lambda pair: pair[0]):
            dt = tick.datetime
            yield Event(EVENT.TICK, calendar_dt=dt, trading_dt=datetime.datetime.combine(day.date(), dt.time()),
                        tick=tick)

    def events(self, start_date, end_date, frequency):
        if frequency not in ("1d", "1m", "tick"):
            raise NotImplementedError("simulated backtests run at frequency 1d, 1m or tick, not {!r}"
                                      .format(frequency))
        for day in self._env.data_proxy.get_trading_dates(start_date, end_date):
            yield _event(EVENT.BEFORE_TRADING, day, BEFORE_TRADING_TIME)
            if frequency == "tick":
                yield from self._tick_events(day)
            else:
                for t in self._bar_times(frequency):
                    yield _event(EVENT.BAR, day, t)
            yield _event(EVENT.AFTER_TRADING, day, AFTER_TRADING_TIME)
