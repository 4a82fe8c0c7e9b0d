"""TickPTIsTradingValidator: stock orders outside continuous trading (and Shenzhen stock orders in
the closing minutes) are refused with a translated reason; everything else passes."""

import datetime
import inspect
import typing

import pandas as pd
import pytest
from corvex.environment import Environment
from corvex.interface import AbstractDataSource, AbstractFrontendValidator
from corvex.model.instrument import Instrument
from corvex.model.order import Order
from corvex.portfolio.account import Account

from corvex_mod_mirexa_data import tick_order_gate
from corvex_mod_mirexa_data.tick_order_gate import TickPTIsTradingValidator

INSTRUMENTS = {i.order_book_id: i for i in (
    Instrument({"order_book_id": "000001.XSHE", "type": "CS", "exchange": "XSHE"}),
    Instrument({"order_book_id": "600000.XSHG", "type": "CS", "exchange": "XSHG"}),
    Instrument({"order_book_id": "510050.XSHG", "type": "ETF", "exchange": "XSHG"}),
    Instrument({"order_book_id": "159915.XSHE", "type": "LOF", "exchange": "XSHE"}),
    Instrument({"order_book_id": "000300.XSHG", "type": "INDX", "exchange": "XSHG"}),
    Instrument({"order_book_id": "IF2401", "type": "Future", "exchange": "CFFEX"}),
    Instrument({"order_book_id": "00700.XHKG", "type": "CS", "exchange": "XHKG"}),
)}
DAY = datetime.date(2024, 1, 8)


class Listing(AbstractDataSource):
    def get_instruments(self, id_or_syms=None, types=None):
        return [INSTRUMENTS[i] for i in id_or_syms or INSTRUMENTS if i in INSTRUMENTS]


@pytest.fixture
def env():
    Environment.reset()
    environment = Environment({"base": {"start_date": "2024-01-08", "frequency": "tick"}})
    environment.set_data_source(Listing())
    environment.trading_dt = datetime.datetime(2024, 1, 8, 9, 0)
    yield environment
    Environment.reset()


def submit(env, order_book_id, clock, account=None):
    env.calendar_dt = datetime.datetime.combine(DAY, clock) if isinstance(clock, datetime.time) else clock
    return TickPTIsTradingValidator(env).validate_submission(Order(order_book_id, 100, "BUY"), account)


T = datetime.time


@pytest.mark.parametrize("clock, shanghai, shenzhen", [
    (T(9, 29, 59), False, False),
    (T(9, 29, 59, 999999), False, False),
    (T(9, 30), True, True),
    (T(11, 29, 59), True, True),
    (T(11, 30), False, False),
    (T(12, 0), False, False),
    (T(13, 0), True, True),
    (T(14, 46, 59, 999999), True, True),
    (T(14, 47), True, False),
    (T(14, 50), True, False),
    (T(14, 59), True, False),
    (T(15, 0), False, False),
    (T(21, 0), False, False),
])
def test_stock_orders_by_time_of_day(env, clock, shanghai, shenzhen):
    for order_book_id, passes in (("600000.XSHG", shanghai), ("000001.XSHE", shenzhen)):
        reason = submit(env, order_book_id, clock)
        if passes:
            assert reason is None
        else:
            assert reason == "Not supported trading period for {} on 2024-01-08 09:00:00".format(order_book_id)


@pytest.mark.parametrize("order_book_id", ["510050.XSHG", "159915.XSHE", "000300.XSHG", "IF2401", "00700.XHKG"])
@pytest.mark.parametrize("clock", [T(3, 0), T(9, 29, 59), T(14, 50), T(15, 0)])
def test_other_instruments_always_pass(env, order_book_id, clock):
    assert submit(env, order_book_id, clock) is None


@pytest.mark.parametrize("clock", [
    pd.Timestamp("2024-01-08 09:29:59.999999999"),
    pd.Timestamp("2024-01-08 11:30:00"),
    datetime.datetime(2024, 1, 8, 15, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=8))),
])
def test_other_clock_types_are_read_by_their_time_of_day(env, clock):
    assert submit(env, "600000.XSHG", clock) is not None
    assert submit(env, "600000.XSHG", clock.replace(hour=10)) is None


def test_reason_goes_through_the_translation(env, monkeypatch):
    monkeypatch.setattr(tick_order_gate, "_", lambda text: "[zh] " + text)
    env.trading_dt = datetime.datetime(2024, 1, 9, 21, 30)
    assert submit(env, "000001.XSHE", T(8, 0)) == \
        "[zh] Not supported trading period for 000001.XSHE on 2024-01-09 21:30:00"


def test_cancellations_always_pass(env):
    validator = TickPTIsTradingValidator(env)
    for clock in (T(0, 0), T(9, 29), T(14, 50), T(15, 0)):
        env.calendar_dt = datetime.datetime.combine(DAY, clock)
        for order_book_id in INSTRUMENTS:
            order = Order(order_book_id, 100, "SELL")
            assert validator.validate_cancellation(order) is None
            assert validator.validate_cancellation(order, Account("STOCK", 1e6)) is None


def test_surface_and_keyword_calls(env):
    assert issubclass(TickPTIsTradingValidator, AbstractFrontendValidator)
    assert not TickPTIsTradingValidator.__abstractmethods__
    assert str(inspect.signature(TickPTIsTradingValidator)) == "(env)"
    for name in ("validate_submission", "validate_cancellation"):
        parameters = inspect.signature(getattr(TickPTIsTradingValidator, name)).parameters
        assert list(parameters) == ["self", "order", "account"] and parameters["account"].default is None
    submission = inspect.signature(TickPTIsTradingValidator.validate_submission)
    assert str(submission) == "(self, order, account=None) -> Optional[str]"
    assert typing.get_type_hints(TickPTIsTradingValidator.validate_submission) == {"return": typing.Optional[str]}
    validator = TickPTIsTradingValidator(env)
    assert str(inspect.signature(validator.validate_submission)) == "(order, account=None) -> Optional[str]"
    assert vars(validator) == {"_env": env}
    env.calendar_dt = datetime.datetime(2024, 1, 8, 8, 0)
    order = Order("000001.XSHE", 100, "BUY")
    assert validator.validate_submission(order=order, account=Account("STOCK", 1.0)) is not None
    for bad in ({"account": None}, {"order": order, "other": 1}):
        with pytest.raises(TypeError):
            validator.validate_submission(**bad)
    with pytest.raises(TypeError, match="multiple values for argument 'order'"):
        validator.validate_submission(order, order=order)
    with pytest.raises(TypeError, match="positional"):
        validator.validate_submission(order, None, None)
    for name in ("datetime", "Optional", "AbstractFrontendValidator", "Order", "Account", "_"):
        assert hasattr(tick_order_gate, name)


def test_the_engine_rejects_with_the_reason(env):
    env.add_frontend_validator(TickPTIsTradingValidator(env))
    env.calendar_dt = datetime.datetime(2024, 1, 8, 12, 0)
    assert "600000.XSHG" in env.validate_submission(Order("600000.XSHG", 100, "BUY"))
    env.calendar_dt = datetime.datetime(2024, 1, 8, 10, 0)
    assert env.validate_submission(Order("600000.XSHG", 100, "BUY")) is None
