"""SnapshotQuotes: last prices from the current minute snapshot, limits from the current bar."""

import datetime
import inspect
import math

import pytest
from corvex.environment import Environment
from corvex.interface import AbstractDataSource, AbstractPriceBoard
from corvex.model.instrument import Instrument
from corvex.model.tick import TickObject

from corvex_mod_mirexa_data.snapshot_quotes import SnapshotQuotes

STOCK = Instrument({"order_book_id": "000001.XSHE", "type": "CS", "exchange": "XSHE"})
NOW = datetime.datetime(2024, 1, 8, 10, 0)


class Current(AbstractDataSource):
    def __init__(self):
        self.snapshot = None
        self.bar = {"close": 10.0, "limit_up": 11.0, "limit_down": 9.0}
        self.requests = []

    def get_instruments(self, id_or_syms=None, types=None):
        return [STOCK]

    def current_snapshot(self, instrument, frequency, dt):
        self.requests.append(("snapshot", frequency, dt))
        return self.snapshot

    def get_bar(self, instrument, dt, frequency):
        self.requests.append(("bar", frequency, dt))
        return self.bar


@pytest.fixture
def env():
    Environment.reset()
    environment = Environment({"base": {"start_date": "2024-01-08", "frequency": "1m"}})
    environment.set_data_source(Current())
    environment.calendar_dt = NOW
    yield environment
    Environment.reset()


def test_surface(env):
    assert issubclass(SnapshotQuotes, AbstractPriceBoard) and not SnapshotQuotes.__abstractmethods__
    assert str(inspect.signature(SnapshotQuotes)) == "(env)"
    board = SnapshotQuotes(env=env)
    assert vars(board) == {"_env": env}
    assert list(inspect.signature(SnapshotQuotes.get_limit_up).parameters) == ["self", "order_book_id"]


def test_every_answer_is_read_afresh(env):
    board, source = SnapshotQuotes(env), env.data_source
    assert math.isnan(board.get_last_price("000001.XSHE"))  # no snapshot
    source.snapshot = TickObject(STOCK, {"last": 10.2})
    assert board.get_last_price(order_book_id="000001.XSHE") == 10.2
    source.snapshot = TickObject(STOCK, {"last": 10.3})
    assert board.get_last_price("000001.XSHE") == 10.3
    assert (board.get_limit_up("000001.XSHE"), board.get_limit_down("000001.XSHE")) == (11.0, 9.0)
    source.bar = {"limit_up": 12.0, "limit_down": 8.0}
    assert (board.get_limit_up("000001.XSHE"), board.get_limit_down("000001.XSHE")) == (12.0, 8.0)
    assert source.requests == [("snapshot", "1m", NOW)] * 3 + [("bar", "1m", NOW)] * 4
    assert vars(board) == {"_env": env}


@pytest.mark.parametrize("order_book_id", ["000001.XSHE", "unknown", None])
def test_best_quotes_are_unknown(env, order_book_id):
    board = SnapshotQuotes(env)
    assert math.isnan(board.get_a1(order_book_id)) and math.isnan(board.get_b1(order_book_id))
    assert env.data_source.requests == []
