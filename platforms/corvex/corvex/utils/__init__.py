"""Trading hours and small numeric helpers.

Trading hours are lists of ``TimeRange`` values (times of day, both ends
inclusive). An instrument's hours come from its ``trading_hours`` text, ranges
"HH:MM-HH:MM" joined by commas, for example "21:01-02:30,09:01-10:15" for a
futures contract with a night session; a range that crosses midnight is split
into two. Instruments without that text trade stock hours.
"""
import datetime
import math
from collections import namedtuple

from corvex.const import DEFAULT_ACCOUNT_TYPE

TimeRange = namedtuple("TimeRange", ["start", "end"])

STOCK_TRADING_PERIOD = [
    TimeRange(datetime.time(9, 31), datetime.time(11, 30)),
    TimeRange(datetime.time(13, 1), datetime.time(15, 0)),
]

# A session that opens at or after this time of day trades for the next trading date; it runs
# past midnight until before NIGHT_SESSION_END. Times in neither belong to the day session.
NIGHT_SESSION_START = datetime.time(19, 0)
NIGHT_SESSION_END = datetime.time(4, 0)


def is_night_session(clock):
    """Whether a time of day lies in the night session (from 19:00 to before 04:00)."""
    return clock >= NIGHT_SESSION_START or clock < NIGHT_SESSION_END

# How the current environment is reached. The environment sits above this package (it imports
# the loggers from here), so it hands in its accessor when it is imported instead of being
# imported from here.
_current_environment = None


def _set_environment_accessor(get_instance):
    global _current_environment
    _current_environment = get_instance


def parse_trading_hours(text):
    """"21:01-02:30,09:01-11:30" → [21:01–23:59, 00:00–02:30, 09:01–11:30]."""
    periods = []
    for part in text.split(","):
        try:
            start_text, end_text = part.strip().split("-")
            start = datetime.time(*map(int, start_text.split(":")))
            end = datetime.time(*map(int, end_text.split(":")))
        except ValueError:
            raise ValueError("cannot read trading hours {!r}: expected ranges HH:MM-HH:MM joined by commas"
                             .format(text)) from None
        if start > end:
            periods.append(TimeRange(start, datetime.time(23, 59)))
            periods.append(TimeRange(datetime.time(0, 0), end))
        else:
            periods.append(TimeRange(start, end))
    return periods


def _instrument_trading_period(instrument):
    text = getattr(instrument, "trading_hours", None)
    return parse_trading_hours(text) if text else STOCK_TRADING_PERIOD


def _instruments_of(universe):
    if _current_environment is None:
        raise RuntimeError("no corvex Environment exists yet: create one with Environment(config) first")
    proxy = _current_environment().data_proxy
    return [ins for ins in (proxy.instrument(order_book_id) for order_book_id in universe) if ins is not None]


def get_trading_period(universe, accounts):
    """The union of the trading hours of the universe's instruments, sorted by start.

    A stock account always contributes stock hours, so that a run whose universe
    is still empty trades in stock hours.
    """
    periods = set()
    for instrument in _instruments_of(universe):
        periods.update(_instrument_trading_period(instrument))
    if accounts and DEFAULT_ACCOUNT_TYPE.STOCK in accounts:
        periods.update(STOCK_TRADING_PERIOD)
    return sorted(periods)


def is_trading(dt, trading_period):
    """Whether the time of day of ``dt`` lies in one of the ranges.

    Compared to the minute: a range ending at 23:59 takes 23:59:30, and a
    range ending at 15:00 takes a tick stamped 15:00:00.500.
    """
    t = dt.time().replace(second=0, microsecond=0)
    return any(r.start <= t <= r.end for r in trading_period)


def is_night_trading(universe):
    """Whether any instrument of the universe has a session opening at or after 19:00."""
    return any(r.start >= NIGHT_SESSION_START
               for instrument in _instruments_of(universe)
               for r in _instrument_trading_period(instrument))


def safe_div(dividend, divisor):
    """``dividend / divisor``, or NaN when the divisor is zero (or NaN).

    NaN rather than 0: the usual quotients here are prices (turnover over
    volume), and a price of 0 would look valid to whoever reads it.
    """
    if divisor == 0 or (isinstance(divisor, float) and math.isnan(divisor)):
        return float("nan")
    return dividend / divisor
