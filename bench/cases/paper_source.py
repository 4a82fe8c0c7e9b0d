"""Paper-trading history: PaperSource.history_bars over a real redis-server (the live cache).

The cache holds 1,000 one-minute bars of a stock (the last 240 of today). "1m" asks for 240 bars,
all of them today's; "5m" asks for 60 bars: 48 resampled from today's cached bars, 12 topped up
from the online source, whose minute-bar cache is warm. The reference is the straightforward
Python way: redis-py LRANGE, simplejson per element, a list comprehension into np.array,
NumPy reduceat for the resampling; it asks the same online source as PaperSource does.
"""

import datetime
import json
from types import SimpleNamespace

import numpy as np
import simplejson

from cases import Case, redis_server

STOCK = "000001.XSHE"
DAY = datetime.date(2024, 1, 5)
DT = datetime.datetime(2024, 1, 5, 15, 0)
FIELDS = ["datetime", "open", "high", "low", "close", "volume"]
AGGREGATE = {"datetime": "last", "open": "first", "close": "last", "high": np.maximum, "low": np.minimum,
             "volume": np.add}


def _minutes(day):
    start = datetime.datetime.combine(day, datetime.time(9, 30))
    afternoon = datetime.datetime.combine(day, datetime.time(13, 0))
    return ([start + datetime.timedelta(minutes=i) for i in range(1, 121)]
            + [afternoon + datetime.timedelta(minutes=i) for i in range(1, 121)])


def _cached_bars():
    days = [datetime.date(2024, 1, 2), datetime.date(2024, 1, 3), datetime.date(2024, 1, 4), DAY]
    bars = []
    for day in days:
        for k, t in enumerate(_minutes(day)):
            price = 10.0 + k * 0.01
            bars.append({"datetime": int(t.strftime("%Y%m%d%H%M%S")), "trading_date": int(day.strftime("%Y%m%d")),
                         "open": price, "high": price + 0.05, "low": price - 0.05, "close": price + 0.01,
                         "volume": 100.0 + k, "total_turnover": 1000.0 * k, "num_trades": 7.0 + k})
    return bars[-1000:]


def setup():
    from corvex.environment import Environment
    from corvex_mod_mirexa_data.data_sources.paper_source import PaperSource
    from corvex_mod_mirexa_data.live_cache import LiveCache

    server = redis_server()
    client = server.client()
    client.rpush(STOCK, *[json.dumps(bar) for bar in _cached_bars()])
    Environment.reset()
    env = Environment({"base": {"run_type": "PAPER_TRADING", "start_date": DAY.isoformat(), "frequency": "1m"}})
    env.trading_dt = DT
    source = PaperSource(LiveCache(server.url), {})
    env.set_data_source(source)
    state = SimpleNamespace(server=server, source=source, online=source._kovra_source, redis=server.client(),
                            instrument=env.data_proxy.instrument(STOCK))
    source.history_bars(state.instrument, 60, "5m", FIELDS, DT)  # warms the online minute-bar cache
    return state


def teardown(state):
    from corvex.environment import Environment

    state.server.close()
    Environment.reset()


def _resample(bars, fields, n):
    """The plain method: consecutive groups of n bars, one slice or reduceat per field."""
    length = (len(bars) + n - 1) // n
    result = np.empty(length, [(f, bars.dtype[f]) for f in fields])
    for f in fields:
        how = AGGREGATE[f]
        if how == "last":
            result[f][:-1] = bars[f][n - 1:-1:n]
            result[f][-1] = bars[f][-1]
        elif how == "first":
            result[f] = bars[f][::n]
        else:
            result[f] = how.reduceat(bars[f], np.arange(0, len(bars), n))
    return result


def reference_history(state, bar_count, frequency, fields):
    instrument, online = state.instrument, state.online
    if online.is_suspended(instrument.order_book_id, [DT.date()])[0]:
        return online.history_bars(instrument, bar_count, frequency, fields, DT)
    n = int(frequency[:-1])
    raw = state.redis.lrange(instrument.order_book_id, -(bar_count if n == 1 else 1000), -1)
    bars = [simplejson.loads(x.decode()) for x in raw]
    midnight = int(DT.strftime("%Y%m%d")) * 1000000
    bars = [b for b in bars if b["datetime"] >= midnight]
    for day in sorted({b["datetime"] // 1000000 for b in bars}):
        if online.is_suspended(instrument.order_book_id, [day])[0]:
            bars = [b for b in bars if b["datetime"] // 1000000 != day]
    dtype = [(f, np.uint64 if f == "datetime" else np.float64) for f in fields]
    arr = np.array([tuple(b[f] for f in fields) for b in bars], dtype=dtype)
    if n != 1:
        arr = _resample(arr, fields, n)
    if len(arr) >= bar_count:
        return arr[-bar_count:]
    prev = online.get_previous_trading_date(str(bars[0]["trading_date"]))
    older = online.history_bars(instrument, bar_count - len(arr), frequency, fields, prev)
    return arr if older is None else np.hstack((older, arr))


def _case(frequency, bar_count):
    def ours(state):
        return state.source.history_bars(state.instrument, bar_count, frequency, FIELDS, DT)

    def reference(state):
        return reference_history(state, bar_count, frequency, FIELDS)

    def check(state):
        got, expected = ours(state), reference(state)
        assert len(got) == len(expected) == bar_count
        for f in FIELDS:
            np.testing.assert_array_equal(got[f], expected[f])

    return Case("paper_source.history_bars {} ({} bars, cache {})".format(frequency, bar_count,
                                                                          "1000" if frequency != "1m" else bar_count),
                setup, ours, reference, target=2.0, check=check, teardown=teardown)


CASES = [_case("1m", 240), _case("5m", 60)]
