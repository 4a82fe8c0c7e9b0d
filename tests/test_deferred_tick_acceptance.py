"""DeferredTick through its Python interface, with the host's data proxy reached through a replaced
`deferred_tick.Environment`."""

import datetime
import types

import pytest
from corvex.environment import Environment
from corvex.model.instrument import Instrument
from corvex.model.tick import TickObject

from corvex_mod_mirexa_data.data_sources import deferred_tick
from corvex_mod_mirexa_data.data_sources.deferred_tick import DeferredTick

FUTURE = Instrument({"order_book_id": "A2405", "type": "Future", "underlying_symbol": "A"})
MONDAY = datetime.date(2024, 1, 8)
# Traded on Friday evening, it belongs to Monday's trading day.
FRIDAY_NIGHT_TICK = {"datetime": 20240105210000500, "last": 5600.0, "open": 1.0, "limit_up": 2.0}
DAY_BAR = types.SimpleNamespace(open=5590.0, prev_close=5580.0, prev_settlement=5585.0, limit_up=6000.0,
                                limit_down=5200.0)


class DataProxy:
    def __init__(self, answers):
        self.answers = list(answers)
        self.requests = []

    def get_bar(self, *args, **kwargs):
        self.requests.append((args, kwargs))
        answer = self.answers.pop(0)
        if isinstance(answer, Exception):
            raise answer
        return answer


@pytest.fixture
def proxy(monkeypatch):
    data_proxy = DataProxy([DAY_BAR])
    env = types.SimpleNamespace(data_proxy=data_proxy)
    monkeypatch.setattr(deferred_tick, "Environment", types.SimpleNamespace(get_instance=lambda: env))
    return data_proxy


def test_module_names():
    assert deferred_tick.Environment is Environment and deferred_tick.TickObject is TickObject
    assert deferred_tick.datetime is datetime


def test_one_fetch_at_the_last_second_of_the_trading_date(proxy):
    tick = DeferredTick(instrument=FUTURE, raw_tick=dict(FRIDAY_NIGHT_TICK), trading_date=MONDAY)
    assert tick._trading_date == MONDAY and tick._DeferredTick__bar is None
    assert (tick.last, tick.order_book_id, tick.datetime) == (5600.0, "A2405", datetime.datetime(2024, 1, 5, 21, 0, 0, 500000))
    assert proxy.requests == []
    assert (tick.limit_up, tick.prev_close, tick.open, tick.prev_settlement, tick.limit_down) == (
        6000.0, 5580.0, 5590.0, 5585.0, 5200.0)
    assert tick._bar is DAY_BAR and tick._DeferredTick__bar is DAY_BAR
    assert proxy.requests == [(("A2405", datetime.datetime(2024, 1, 8, 23, 59, 59)), {"frequency": "1d"})]


def test_day_fields_are_read_only(proxy):
    tick = DeferredTick(FUTURE, dict(FRIDAY_NIGHT_TICK), MONDAY)
    for name in ("_bar", "open", "prev_close", "prev_settlement", "limit_up", "limit_down"):
        with pytest.raises(AttributeError):
            setattr(tick, name, 1.0)


def test_a_failed_fetch_is_asked_again(proxy):
    proxy.answers = [ConnectionError("data service down"), DAY_BAR]
    tick = DeferredTick(FUTURE, dict(FRIDAY_NIGHT_TICK), MONDAY)
    with pytest.raises(ConnectionError, match="data service down"):
        tick.prev_settlement
    assert tick._DeferredTick__bar is None
    assert tick.prev_settlement == 5585.0
    assert len(proxy.requests) == 2
