"""TickQuotes: the newest tick from tick events, the 5-second freshness rule against the live
cache (a real redis-server), and the data source's snapshot in tick backtests."""

import datetime
import inspect
import json
import math

import pandas as pd
import pytest
from corvex.core.events import EVENT, Event
from corvex.environment import Environment
from corvex.interface import AbstractDataSource, AbstractPriceBoard
from corvex.model.bar import NANDict
from corvex.model.instrument import Instrument
from corvex.model.tick import TickObject

from corvex_mod_mirexa_data import tick_quotes
from corvex_mod_mirexa_data.live_cache import LiveCache
from corvex_mod_mirexa_data.tick_quotes import TickQuotes

STOCK = Instrument({"order_book_id": "000001.XSHE", "type": "CS", "exchange": "XSHE"})
TICK_TIME = datetime.datetime(2024, 1, 8, 9, 30, 0)
SNAPSHOT = {"last": 3.0, "limit_up": 3.3, "limit_down": 2.7, "asks": [3.01], "bids": [2.99]}


class Snapshots(AbstractDataSource):
    """The current tick snapshot of a backtest, or None; records every request."""

    def __init__(self, snapshot=None):
        self.snapshot = snapshot
        self.requests = []

    def get_instruments(self, id_or_syms=None, types=None):
        return [STOCK]

    def current_snapshot(self, instrument, frequency, dt):
        self.requests.append((instrument.order_book_id, frequency, dt))
        return self.snapshot


@pytest.fixture
def env():
    Environment.reset()
    environment = Environment({"base": {"start_date": "2024-01-08", "frequency": "tick"}})
    environment.set_data_source(Snapshots())
    yield environment
    Environment.reset()


@pytest.fixture
def live_board(env, redis_url):
    return TickQuotes(LiveCache(redis_url))


def tick(when=TICK_TIME, **fields):
    data = {"datetime": when, "last": 10.0, "limit_up": 11.0, "limit_down": 9.0, "asks": [10.01], "bids": [9.99]}
    data.update(fields)
    return TickObject(STOCK, data)


def publish(env, t):
    env.event_bus.publish_event(Event(EVENT.TICK, tick=t))


def test_surface(env):
    assert issubclass(TickQuotes, AbstractPriceBoard) and not TickQuotes.__abstractmethods__
    assert str(inspect.signature(TickQuotes)) == "(live_cache)"
    for name in ("get_last_price", "get_limit_up", "get_limit_down", "get_a1", "get_b1", "_get_last"):
        assert list(inspect.signature(getattr(TickQuotes, name)).parameters) == ["self", "order_book_id"]
    assert list(inspect.signature(TickQuotes._on_tick).parameters) == ["self", "event"]
    board = TickQuotes(None)
    assert board._env is env and board._live_cache is None
    assert board._tick_board == {} and board._tick_updated_dt == {}
    assert board.get_last_price(order_book_id="000001.XSHE") != 0  # keywords work
    with pytest.raises(TypeError):
        board.get_last_price()


def test_tick_listener_runs_before_earlier_listeners(env):
    seen = []
    env.event_bus.add_listener(EVENT.TICK, lambda event: seen.append(dict(board._tick_board)))
    board = TickQuotes(None)
    first, second = tick(last=10.0), tick(TICK_TIME + datetime.timedelta(seconds=3), last=10.5)
    publish(env, first)
    publish(env, second)
    assert seen == [{"000001.XSHE": first}, {"000001.XSHE": second}]
    assert board._tick_updated_dt == {"000001.XSHE": second.datetime}


@pytest.mark.parametrize("clock", [lambda dt: dt, pd.Timestamp], ids=["datetime", "Timestamp"])
@pytest.mark.parametrize("age, fresh", [
    (datetime.timedelta(0), True),
    (datetime.timedelta(seconds=5), True),
    (datetime.timedelta(seconds=5, milliseconds=1), False),
    (datetime.timedelta(days=1), False),
    (datetime.timedelta(seconds=-30), True),  # a tick stamped after the engine's clock
])
def test_freshness_against_the_calendar_clock(env, feeder, live_board, clock, age, fresh):
    feeder.set("snapshot:000001.XSHE", json.dumps(SNAPSHOT))
    publish(env, tick())
    env.calendar_dt = clock(TICK_TIME + age)
    expected = (10.0, 11.0, 9.0) if fresh else (3.0, 3.3, 2.7)
    assert (live_board.get_last_price("000001.XSHE"), live_board.get_limit_up("000001.XSHE"),
            live_board.get_limit_down("000001.XSHE")) == expected
    assert ("000001.XSHE" in live_board._tick_board) == fresh
    assert ("000001.XSHE" in live_board._tick_updated_dt) == fresh


def test_stale_tick_gives_way_until_the_next_tick(env, feeder, live_board):
    feeder.set("snapshot:000001.XSHE", json.dumps(SNAPSHOT))
    publish(env, tick())
    env.calendar_dt = TICK_TIME + datetime.timedelta(seconds=6)
    assert live_board.get_last_price("000001.XSHE") == 3.0
    feeder.set("snapshot:000001.XSHE", json.dumps(dict(SNAPSHOT, last=3.5)))
    assert live_board.get_last_price("000001.XSHE") == 3.5  # read afresh each time
    publish(env, tick(env.calendar_dt, last=12.0))
    assert live_board.get_last_price("000001.XSHE") == 12.0


def test_the_clock_is_read_from_the_current_environment(env, feeder, live_board):
    publish(env, tick())
    env.calendar_dt = TICK_TIME + datetime.timedelta(seconds=60)
    Environment.reset()
    later = Environment({"base": {"start_date": "2024-01-08", "frequency": "tick"}})
    later.calendar_dt = TICK_TIME + datetime.timedelta(seconds=1)
    assert live_board.get_last_price("000001.XSHE") == 10.0


@pytest.mark.parametrize("stored, expected", [
    (None, (math.nan, math.nan, math.nan)),             # no snapshot in Redis
    ({}, (math.nan, math.nan, math.nan)),               # an empty one
    ({"limit_up": 3.3}, (math.nan, 3.3, math.nan)),     # one without "last"
])
def test_snapshot_gaps_answer_nan(env, feeder, live_board, stored, expected):
    if stored is not None:
        feeder.set("snapshot:000001.XSHE", json.dumps(stored))
    got = (live_board.get_last_price("000001.XSHE"), live_board.get_limit_up("000001.XSHE"),
           live_board.get_limit_down("000001.XSHE"))
    assert [repr(v) for v in got] == [repr(v) for v in expected]


@pytest.mark.parametrize("fields, a1, b1", [
    ({"asks": [10.01, 10.02], "bids": [9.99]}, 10.01, 9.99),
    ({"asks": [], "bids": []}, 0, 0),          # no quotes
    ({"asks": None, "bids": 9.99}, 0, 0),      # not subscriptable
])
def test_best_quotes_come_from_tick_events_only(env, feeder, live_board, fields, a1, b1):
    feeder.set("snapshot:000001.XSHE", json.dumps(SNAPSHOT))
    assert (live_board.get_a1("000001.XSHE"), live_board.get_b1("000001.XSHE")) == (0, 0)  # no tick yet
    assert type(live_board.get_a1("000001.XSHE")) is int
    publish(env, tick(**fields))
    env.calendar_dt = TICK_TIME
    assert (live_board.get_a1("000001.XSHE"), live_board.get_b1("000001.XSHE")) == (a1, b1)


def test_backtest_reads_the_data_sources_snapshot(env):
    env.calendar_dt = TICK_TIME
    board = TickQuotes(None)
    publish(env, tick(last=99.0))  # ticks are kept, but prices come from the data source
    source = env.data_source
    source.snapshot = TickObject(STOCK, dict(SNAPSHOT))
    assert (board.get_last_price("000001.XSHE"), board.get_limit_up("000001.XSHE")) == (3.0, 3.3)
    assert source.requests == [("000001.XSHE", "tick", TICK_TIME)] * 2
    assert board.get_a1("000001.XSHE") == 10.01


def test_backtest_without_snapshot_reads_a_tick_of_nan(env):
    board = TickQuotes(None)
    last = board._get_last("000001.XSHE")
    assert isinstance(last, TickObject) and isinstance(last._tick_dict, NANDict)
    assert math.isnan(board.get_last_price("000001.XSHE"))
    assert math.isnan(board.get_limit_down("000001.XSHE"))


def test_replaced_get_last_is_followed(env):
    class Fixed(TickQuotes):
        def _get_last(self, order_book_id):
            return {"last": 7.0}

    assert Fixed(None).get_last_price("000001.XSHE") == 7.0
    board = TickQuotes(None)
    board._get_last = lambda order_book_id: {"limit_up": 8.0}
    assert board.get_limit_up("000001.XSHE") == 8.0
    assert math.isnan(board.get_last_price("000001.XSHE"))


def test_late_binding_of_the_environment(env, monkeypatch, feeder, live_board):
    publish(env, tick())
    env.calendar_dt = TICK_TIME + datetime.timedelta(seconds=60)

    class Clock:
        @staticmethod
        def get_instance():
            return type("Env", (), {"calendar_dt": TICK_TIME})()

    monkeypatch.setattr(tick_quotes, "Environment", Clock)
    assert live_board.get_last_price("000001.XSHE") == 10.0
