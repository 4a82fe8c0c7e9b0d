"""DeferredTick: day-level fields from the daily bar, fetched once through the host's data proxy."""

import datetime

import pytest
from corvex.environment import Environment
from corvex.interface import AbstractDataSource
from corvex.model.instrument import Instrument
from corvex.model.tick import TickObject

from corvex_mod_mirexa_data.data_sources.deferred_tick import DeferredTick

STOCK = Instrument({"order_book_id": "000001.XSHE", "type": "CS", "exchange": "XSHE"})
DAY_BAR = {"open": 10.0, "prev_close": 9.9, "prev_settlement": 9.8, "limit_up": 10.89, "limit_down": 8.91}
RAW_TICK = {"datetime": 20240108093000500, "last": 10.1, "volume": 1200.0, "asks": [10.2], "open": 99.0}


class DailyBars(AbstractDataSource):
    """Answers the daily bar and records every request."""

    def __init__(self, bar):
        self.bar = bar
        self.requests = []

    def get_instruments(self, id_or_syms=None, types=None):
        return [STOCK]

    def get_bar(self, instrument, dt, frequency):
        self.requests.append((instrument.order_book_id, dt, frequency))
        return self.bar


@pytest.fixture
def source():
    Environment.reset()
    env = Environment({"base": {"start_date": "2024-01-08", "frequency": "tick"}})
    data_source = DailyBars(DAY_BAR)
    env.set_data_source(data_source)
    yield data_source
    Environment.reset()


def test_is_a_host_tick():
    assert issubclass(DeferredTick, TickObject)
    names = [n for n in vars(DeferredTick) if isinstance(vars(DeferredTick)[n], property)]
    assert names == ["_bar", "open", "prev_close", "prev_settlement", "limit_up", "limit_down"]


def test_day_fields_fetch_the_bar_once(source):
    monday = datetime.date(2024, 1, 8)
    tick = DeferredTick(STOCK, dict(RAW_TICK), trading_date=monday)
    assert tick._DeferredTick__bar is None
    assert (tick.last, tick.volume, tick.asks) == (10.1, 1200.0, [10.2])
    assert source.requests == []  # quote fields come from the raw tick
    assert tick.limit_up == 10.89
    assert tick.prev_close == 9.9
    assert (tick.open, tick.prev_settlement, tick.limit_down) == (10.0, 9.8, 8.91)  # not the raw "open"
    assert source.requests == [("000001.XSHE", datetime.datetime(2024, 1, 8, 23, 59, 59), "1d")]


def test_missing_bar_is_asked_for_again(source):
    source.bar = None
    tick = DeferredTick(STOCK, dict(RAW_TICK), datetime.date(2024, 1, 8))
    with pytest.raises(AttributeError):
        tick.limit_up
    source.bar = DAY_BAR
    assert tick.limit_down == 8.91
    assert len(source.requests) == 2
