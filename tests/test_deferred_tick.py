"""DeferredTick: day-level fields from the daily bar, fetched once through the host's data proxy."""

import datetime
import types

import pytest
from corvex.environment import Environment
from corvex.interface import AbstractDataSource
from corvex.model.instrument import Instrument
from corvex.model.tick import TickObject

from corvex_mod_mirexa_data.data_sources import deferred_tick
from corvex_mod_mirexa_data.data_sources.deferred_tick import DeferredTick

STOCK = Instrument({"order_book_id": "000001.XSHE", "type": "CS", "exchange": "XSHE"})
FUTURE = Instrument({"order_book_id": "A2405", "type": "Future", "underlying_symbol": "A"})
DAY_BAR = {"open": 10.0, "prev_close": 9.9, "prev_settlement": 9.8, "limit_up": 10.89, "limit_down": 8.91}
RAW_TICK = {"datetime": 20240108093000500, "last": 10.1, "volume": 1200.0, "asks": [10.2], "open": 99.0}
MONDAY = datetime.date(2024, 1, 8)
# Traded on Friday evening, it belongs to Monday's trading day.
FRIDAY_NIGHT_TICK = {"datetime": 20240105210000500, "last": 5600.0, "open": 1.0, "limit_up": 2.0}


class DailyBars(AbstractDataSource):
    """Answers the daily bars in turn (an exception is raised) and records every request."""

    def __init__(self, *answers):
        self.answers = list(answers)
        self.requests = []

    def get_instruments(self, id_or_syms=None, types=None):
        return [i for i in (STOCK, FUTURE) if id_or_syms is None or i.order_book_id in id_or_syms]

    def get_bar(self, instrument, dt, frequency):
        self.requests.append((instrument.order_book_id, dt, frequency))
        answer = self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]
        if isinstance(answer, Exception):
            raise answer
        return answer


@pytest.fixture
def source():
    Environment.reset()
    env = Environment({"base": {"start_date": "2024-01-08", "frequency": "tick"}})
    data_source = DailyBars(DAY_BAR)
    env.set_data_source(data_source)
    yield data_source
    Environment.reset()


def test_module_names_and_class():
    assert deferred_tick.Environment is Environment and deferred_tick.TickObject is TickObject
    assert deferred_tick.datetime is datetime
    assert issubclass(DeferredTick, TickObject)
    names = [n for n in vars(DeferredTick) if isinstance(vars(DeferredTick)[n], property)]
    assert names == ["_bar", "open", "prev_close", "prev_settlement", "limit_up", "limit_down"]


@pytest.mark.parametrize("instrument, raw_tick, quotes", [
    (STOCK, RAW_TICK, {"last": 10.1, "volume": 1200.0, "asks": [10.2]}),
    # The raw tick's own open and limit_up are not the day's.
    (FUTURE, FRIDAY_NIGHT_TICK, {"last": 5600.0, "datetime": datetime.datetime(2024, 1, 5, 21, 0, 0, 500000)}),
], ids=["stock", "friday-night-future"])
def test_day_fields_fetch_the_bar_once_at_the_last_second_of_the_trading_date(source, instrument, raw_tick, quotes):
    tick = DeferredTick(instrument=instrument, raw_tick=dict(raw_tick), trading_date=MONDAY)
    assert tick._trading_date == MONDAY and tick._DeferredTick__bar is None
    assert {name: getattr(tick, name) for name in quotes} == quotes
    assert tick.order_book_id == instrument.order_book_id
    assert source.requests == []  # quote fields come from the raw tick
    assert (tick.limit_up, tick.prev_close, tick.open, tick.prev_settlement, tick.limit_down) == (
        10.89, 9.9, 10.0, 9.8, 8.91)
    assert tick._bar.limit_up == 10.89 and tick._DeferredTick__bar is tick._bar
    assert source.requests == [(instrument.order_book_id, datetime.datetime(2024, 1, 8, 23, 59, 59), "1d")]


def test_replaced_environment_is_followed(monkeypatch):
    proxy = types.SimpleNamespace(get_bar=lambda *args, **kwargs: requests.append((args, kwargs)) or day_bar)
    requests = []
    day_bar = types.SimpleNamespace(**DAY_BAR)
    env = types.SimpleNamespace(data_proxy=proxy)
    monkeypatch.setattr(deferred_tick, "Environment", types.SimpleNamespace(get_instance=lambda: env))
    tick = DeferredTick(FUTURE, dict(FRIDAY_NIGHT_TICK), MONDAY)
    assert tick.prev_settlement == 9.8 and tick._bar is day_bar
    assert requests == [(("A2405", datetime.datetime(2024, 1, 8, 23, 59, 59)), {"frequency": "1d"})]


def test_day_fields_are_read_only(source):
    tick = DeferredTick(FUTURE, dict(FRIDAY_NIGHT_TICK), MONDAY)
    for name in ("_bar", "open", "prev_close", "prev_settlement", "limit_up", "limit_down"):
        with pytest.raises(AttributeError):
            setattr(tick, name, 1.0)


@pytest.mark.parametrize("first_answer, error", [
    (None, AttributeError),  # no bar: nothing kept
    (ConnectionError("data service down"), ConnectionError),
])
def test_a_missing_or_failed_fetch_is_asked_again(source, first_answer, error):
    source.answers = [first_answer, DAY_BAR]
    tick = DeferredTick(STOCK, dict(RAW_TICK), MONDAY)
    with pytest.raises(error):
        tick.limit_up
    assert tick._DeferredTick__bar is None
    assert tick.limit_down == 8.91
    assert len(source.requests) == 2
