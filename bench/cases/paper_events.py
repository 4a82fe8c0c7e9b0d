"""Paper-trading event sources over a real redis-server.

Market events: a burst of 10,000 queued "market_event" messages (9,999 bar messages over the day's
trading minutes, then "after_trading") goes through drain, validation, bar-run collapse and
dispatch until the after-trading event comes out. Ticks: 300 instruments publish one tick each
(between two "open_auction" messages, so the market-event wait of a cycle returns at once) and the
source yields the 300 tick events.

The reference is the straightforward redis-py + Python version of the same loops (a Python
generator, `get_message` per message, `dateutil.parser.parse`, `json.loads`, the host's
functions), over a client built the same way. Publishing the burst is part of every call on both
sides. The random delays and sleeps are switched off on both sides.

What bounds the ratios: both sides call the same Python code per message, redis-py's
`get_message` (reply parsing by hiredis, the pub/sub wrapper in Python) and the host's
`get_trading_dt`. For market events ours saves the general date parser (common ISO forms are read
in C++), the per-message formatting of a debug line that is not written, and the Python loops.
For ticks nearly all of the time is in code both sides share: `get_trading_dt`, the trading-hours
lookup (300 instruments do not fit the 128-entry cache, so every tick asks the data service),
`json.loads`, `get_message`, and the host's tick and event objects; the loops of our own are a
few percent of it, so the tick case stays near parity.
"""

import datetime
import json
import threading
import time
from collections import defaultdict
from types import SimpleNamespace

from cases import Case, redis_server

DAY = datetime.date(2024, 1, 5)
BURST = 10_000
TICKERS = 300


def _minutes():
    start = datetime.datetime.combine(DAY, datetime.time(9, 30))
    afternoon = datetime.datetime.combine(DAY, datetime.time(13, 0))
    return ([start + datetime.timedelta(minutes=i) for i in range(1, 121)]
            + [afternoon + datetime.timedelta(minutes=i) for i in range(1, 121)])


def _burst():
    minutes = _minutes()
    messages = ["bar " + minutes[i % len(minutes)].isoformat() for i in range(BURST - 1)]
    return messages + ["after_trading " + datetime.datetime.combine(DAY, datetime.time(15, 30)).isoformat()]


def _tick(k):
    price = 10.0 + k * 0.01
    return json.dumps({
        "date": 20240105, "time": 100000000 + k, "last": price, "open": price - 0.1, "high": price + 0.2,
        "low": price - 0.2, "prev_close": price - 0.05, "volume": 1000.0 * k, "total_turnover": 1e6 * k,
        "limit_up": price * 1.1, "limit_down": price * 0.9,
        "ask": [price + 0.01 * i for i in range(1, 6)], "bid": [price - 0.01 * i for i in range(1, 6)],
        "ask_vol": [100.0 * i for i in range(1, 6)], "bid_vol": [200.0 * i for i in range(1, 6)]})


def _client(url):
    import redis
    from redis.backoff import NoBackoff
    from redis.retry import Retry

    return redis.from_url(url, retry=Retry(NoBackoff(), 0), socket_timeout=5.0, socket_connect_timeout=3.0)


class PyPaperEvents:
    """The bar event source's loop written plainly in Python with redis-py."""

    EVENTS = {"bar", "before_trading", "after_trading", "open_auction"}

    def __init__(self, url):
        from corvex.environment import Environment
        from corvex.utils import get_trading_period, is_night_trading

        self._redis = _client(url)
        self._env = Environment.get_instance()
        universe = self._env.get_universe()
        self._trading_period = get_trading_period(universe, self._env.config.base.accounts)
        self._need_night_trading = is_night_trading(universe)

    @staticmethod
    def _is_valid_event(e):
        from corvex.environment import Environment
        from dateutil.parser import parse

        splited = e.split()
        if len(splited) != 2 or splited[0] not in PyPaperEvents.EVENTS:
            return False
        try:
            Environment.get_instance().data_proxy.get_trading_dt(parse(splited[1]))
        except RuntimeError:
            return False
        return True

    @staticmethod
    def _filter_bars(events):
        events = [e for e in events if PyPaperEvents._is_valid_event(e)]
        if len(events) <= 1:
            return events
        results = []
        for i in range(len(events) - 1):
            if not (events[i].startswith("bar ") and events[i + 1].startswith("bar ")):
                results.append(events[i])
        results.append(events[-1])
        return results

    def events(self):
        from corvex.core.events import EVENT, Event
        from corvex.environment import Environment
        from corvex.utils import is_trading
        from corvex.utils.logger import system_log
        from dateutil.parser import parse

        pending = []
        ps = self._redis.pubsub()
        ps.subscribe("market_event")

        def get_all_msgs():
            while True:
                m = ps.get_message(ignore_subscribe_messages=True)
                if m is None:
                    return pending
                system_log.debug("redis msg {}".format(m))
                pending.append(m["data"].decode())

        while True:
            for msg in self._filter_bars(get_all_msgs()):
                system_log.info("Event Source: {}".format(msg))
                market_event, dt = msg.split()
                calendar_dt = parse(dt)
                if (calendar_dt.hour > 19 or calendar_dt.hour < 4) and not self._need_night_trading:
                    continue
                trading_dt = Environment.get_instance().data_proxy.get_trading_dt(calendar_dt)
                if market_event == "bar":
                    if not is_trading(trading_dt, self._trading_period):
                        continue
                    yield Event(EVENT.BAR, calendar_dt=calendar_dt, trading_dt=trading_dt)
                elif market_event == "after_trading":
                    yield Event(EVENT.AFTER_TRADING, calendar_dt=calendar_dt, trading_dt=trading_dt)
                elif market_event == "before_trading":
                    yield Event(EVENT.BEFORE_TRADING, calendar_dt=calendar_dt, trading_dt=trading_dt)
                else:
                    yield Event(EVENT.OPEN_AUCTION, calendar_dt=calendar_dt, trading_dt=trading_dt)
            pending = []
            m = ps.get_message(ignore_subscribe_messages=True, timeout=60)
            if m is not None:
                pending.append(m["data"].decode())


class PyTickPaperEvents(PyPaperEvents):
    """The tick event source's loop written plainly in Python with redis-py."""

    def events(self):
        from corvex.core.events import EVENT, Event
        from corvex.environment import Environment
        from corvex.model.tick import TickObject
        from corvex.utils import is_trading
        from corvex.utils.datetime_func import convert_ms_int_to_datetime
        from corvex.utils.logger import system_log
        from dateutil.parser import parse

        from corvex_mod_mirexa_data.tick_paper_events import get_tick_trading_period

        def drain(ps, timeout, add):
            m = ps.get_message(ignore_subscribe_messages=True, timeout=timeout)
            while m is not None:
                system_log.debug("redis msg {}".format(m))
                add(m)
                m = ps.get_message(ignore_subscribe_messages=True)

        bar_ps = self._redis.pubsub()
        bar_ps.subscribe("market_event")
        tick_ps = self._redis.pubsub()
        universe = self._env.get_universe()
        for obid in universe:
            tick_ps.subscribe("tick_" + obid)
        while True:
            bar_msgs = []
            drain(bar_ps, 0.01, lambda m: bar_msgs.append(m["data"].decode()))
            for msg in self._filter_bars(bar_msgs):
                market_event, dt = msg.split()
                calendar_dt = parse(dt)
                if (calendar_dt.hour > 19 or calendar_dt.hour < 4) and not self._need_night_trading:
                    continue
                trading_dt = Environment.get_instance().data_proxy.get_trading_dt(calendar_dt)
                if market_event == "bar" and is_trading(trading_dt, self._trading_period):
                    yield Event(EVENT.BAR, calendar_dt=calendar_dt, trading_dt=trading_dt)
                elif market_event in ("before_trading", "after_trading"):
                    yield Event(EVENT[market_event.upper()], calendar_dt=calendar_dt, trading_dt=trading_dt)
            ticks = defaultdict(list)
            drain(tick_ps, 0.1, lambda m: ticks[m["channel"].decode()].append(m["data"].decode()))
            for channel, payload in {k: v[-1] for k, v in ticks.items()}.items():
                obid = channel[5:]
                tick_dict = json.loads(payload)
                try:
                    calendar_dt = datetime.datetime(
                        tick_dict["date"] // 10000, tick_dict["date"] % 10000 // 100, tick_dict["date"] % 100,
                        tick_dict["time"] // 10000000, tick_dict["time"] % 10000000 // 100000,
                        tick_dict["time"] % 100000 // 1000, tick_dict["time"] % 1000 * 1000)
                except KeyError:
                    calendar_dt = convert_ms_int_to_datetime(tick_dict["datetime"])
                data_proxy = Environment.get_instance().data_proxy
                trading_dt = data_proxy.get_trading_dt(calendar_dt)
                if not is_trading(calendar_dt, get_tick_trading_period(obid)):
                    continue
                if obid.endswith((".XSHE", ".XSHG")) and \
                        datetime.time(14, 57) <= calendar_dt.time() <= datetime.time(15, 0):
                    continue
                tick_dict["datetime"] = calendar_dt
                for plural, singular in (("asks", "ask"), ("bids", "bid"), ("ask_vols", "ask_vol"),
                                         ("bid_vols", "bid_vol")):
                    if plural not in tick_dict:
                        tick_dict[plural] = tick_dict.get(singular, [])
                yield Event(EVENT.TICK, calendar_dt=calendar_dt, trading_dt=trading_dt,
                            tick=TickObject(data_proxy.instruments(obid), tick_dict))


def _environment(server, frequency, universe):
    from corvex.environment import Environment

    from corvex_mod_mirexa_data.data_sources.paper_source import PaperSource
    from corvex_mod_mirexa_data.live_cache import LiveCache

    Environment.reset()
    env = Environment({"base": {"run_type": "PAPER_TRADING", "start_date": DAY.isoformat(), "frequency": frequency}})
    env.set_data_source(PaperSource(LiveCache(server.url), {}))
    env.update_universe(universe)
    return env


def _quiet(module):
    module.time = SimpleNamespace(sleep=lambda seconds: None)


def _same(got, expected):
    assert [(e.event_type, e.calendar_dt, e.trading_dt) for e in got] == \
        [(e.event_type, e.calendar_dt, e.trading_dt) for e in expected]


def _start(gen, feeder, channels, publish, done):
    """First advance of `gen` (it subscribes), bounded; one publish once it listens; read until `done`."""
    out = {}
    thread = threading.Thread(target=lambda: out.setdefault("event", next(gen)), daemon=True)
    thread.start()
    deadline = time.monotonic() + 10
    while not all(dict(feeder.pubsub_numsub(c)).get(c.encode(), 0) for c in channels):
        assert time.monotonic() < deadline, "the source did not subscribe"
        time.sleep(0.01)
    publish()
    thread.join(10)
    assert "event" in out, "the source did not start"
    events = [out["event"]]
    while not done(events):
        events.append(next(gen))


class _Side:
    """One source over its own redis-server, so that neither side queues the other's messages."""

    def __init__(self, make, items):
        self.server = redis_server()
        self.feeder = self.server.client()
        self.make = make
        self.gen = None
        self.args = [part for item in items for part in item]
        self.channels = sorted({channel for channel, _ in items})

    def publish(self):
        # Every message in one server-side call, so the burst is queued before the source reads it.
        self.feeder.eval(_PUBLISH_ALL, 0, *self.args)

    def close(self):
        if self.gen is not None:
            self.gen.close()
        self.server.close()


_PUBLISH_ALL = "for i = 1, #ARGV, 2 do redis.call('PUBLISH', ARGV[i], ARGV[i + 1]) end return 0"


def _setup(frequency, universe, make_ours, make_reference, items, done):
    from corvex.environment import Environment

    from corvex_mod_mirexa_data.data_sources.paper_source import PaperSource
    from corvex_mod_mirexa_data.live_cache import LiveCache

    Environment.reset()
    state = SimpleNamespace(done=done)
    state.ours = _Side(make_ours, items)
    state.reference = _Side(make_reference, items)
    env = Environment({"base": {"run_type": "PAPER_TRADING", "start_date": DAY.isoformat(), "frequency": frequency}})
    env.set_data_source(PaperSource(LiveCache(state.ours.server.url), {}))
    env.update_universe(universe)
    for side in (state.ours, state.reference):
        side.gen = side.make(side.server.url)
        _start(side.gen, side.feeder, side.channels, side.publish, done)
    return state


def _round(side_name):
    def run(state):
        side = getattr(state, side_name)
        side.publish()
        events = []
        while not state.done(events):
            events.append(next(side.gen))
        return events
    return run


def _check(state):
    got, expected = _round("ours")(state), _round("reference")(state)
    _same(got, expected)
    if got[0].event_type.name == "TICK":
        assert [e.tick.order_book_id for e in got] == [e.tick.order_book_id for e in expected]
        assert [e.tick.asks for e in got] == [e.tick.asks for e in expected]


def teardown(state):
    from corvex.environment import Environment

    state.ours.close()
    state.reference.close()
    Environment.reset()


def market_setup():
    from corvex.core.events import EVENT

    from corvex_mod_mirexa_data import paper_events

    _quiet(paper_events)
    return _setup("1m", ["000001.XSHE"],
                  lambda url: paper_events.PaperEvents(url, SimpleNamespace(warn=print)).events(None, None, "1m"),
                  lambda url: PyPaperEvents(url).events(),
                  [("market_event", m) for m in _burst()],
                  lambda events: bool(events) and events[-1].event_type == EVENT.AFTER_TRADING)


def _tick_ids():
    from kovrac import _universe

    return [i for i in _universe.INSTRUMENTS if not i.endswith("88")][:TICKERS]


def tick_setup():
    from corvex_mod_mirexa_data import tick_paper_events

    _quiet(tick_paper_events)
    ids = _tick_ids()
    items = [("market_event", "open_auction 2024-01-05T09:25:00")]
    items += [("tick_" + obid, _tick(k)) for k, obid in enumerate(ids)]
    # A second market message after the ticks: should the ticks reach the source in two reads, the
    # cycle that reads the rest does not sit out the 0.01-second market-event wait either.
    items += [("market_event", "open_auction 2024-01-05T09:25:01")]
    return _setup("tick", ids,
                  lambda url: tick_paper_events.TickPaperEvents(url, SimpleNamespace(warn=print)).events(
                      None, None, "tick"),
                  lambda url: PyTickPaperEvents(url).events(),
                  items, lambda events: len(events) >= len(ids))


CASES = [
    Case("paper_events market burst ({} messages)".format(BURST), market_setup, _round("ours"),
         _round("reference"), target=2.0, check=_check, teardown=teardown),
    Case("tick_paper_events ticks ({} instruments)".format(TICKERS), tick_setup, _round("ours"),
         _round("reference"), target=2.0, check=_check, teardown=teardown),
]
