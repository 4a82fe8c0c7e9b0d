import datetime

import pytest

from corvex.const import EXECUTION_PHASE
from corvex.core.execution_context import ExecutionContext, PhaseError
from corvex.utils.arg_checker import ArgumentError, apply_rules, verify_that

NAV_FIELDS = ["acc_net_value", "unit_net_value"]


@apply_rules(verify_that("order_book_ids").is_instance_of((str, list)),
             verify_that("date").is_valid_date(ignore_none=True),
             verify_that("fields").are_valid_fields(NAV_FIELDS, ignore_none=True))
def get_nav(order_book_ids, date=None, fields=None):
    return order_book_ids, date, fields


@pytest.mark.parametrize("kwargs", [
    {"order_book_ids": "000001.OF"},
    {"order_book_ids": ["000001.OF"], "date": "2024-01-05", "fields": "unit_net_value"},
    {"order_book_ids": "000001.OF", "date": datetime.date(2024, 1, 5), "fields": NAV_FIELDS},
    {"order_book_ids": "000001.OF", "date": 20240105},
])
def test_valid_arguments_pass_unchanged(kwargs):
    assert get_nav(**kwargs) == (kwargs["order_book_ids"], kwargs.get("date"), kwargs.get("fields"))


@pytest.mark.parametrize("args, kwargs, argument, error", [
    ((1,), {}, "order_book_ids", TypeError),
    (("000001.OF", "yesterday-ish"), {}, "date", ValueError),
    (("000001.OF",), {"fields": "close"}, "fields", ValueError),
    (("000001.OF",), {"fields": ["unit_net_value", "close"]}, "fields", ValueError),
    (("000001.OF",), {"fields": 3}, "fields", TypeError),
])
def test_violations_name_function_and_argument(args, kwargs, argument, error):
    with pytest.raises(error) as info:
        get_nav(*args, **kwargs)
    assert isinstance(info.value, ArgumentError)
    assert "get_nav" in str(info.value) and argument in str(info.value)


def test_is_in_and_is_number():
    @apply_rules(verify_that("side").is_in(["BUY", "SELL"]), verify_that("amount").is_number())
    def order(side, amount):
        return side, amount

    assert order("BUY", 100) == ("BUY", 100)
    with pytest.raises(ArgumentError, match="side"):
        order("HOLD", 100)
    with pytest.raises(TypeError, match="amount"):
        order("SELL", True)


def test_rule_for_a_missing_argument_is_refused_at_decoration():
    with pytest.raises(ValueError, match="no argument named dates"):
        apply_rules(verify_that("dates").is_valid_date())(lambda date: date)


@ExecutionContext.enforce_phase(EXECUTION_PHASE.ON_INIT, EXECUTION_PHASE.ON_BAR)
def query():
    return "answer"


def test_phase_guard_admits_the_listed_phases_only():
    with ExecutionContext(EXECUTION_PHASE.ON_BAR):
        assert query() == "answer"
        with ExecutionContext(EXECUTION_PHASE.ON_TICK):
            with pytest.raises(PhaseError, match="query may not be called in phase ON_TICK"):
                query()
        assert query() == "answer"  # the outer phase is back
    with pytest.raises(PhaseError, match="GLOBAL"):
        query()
    assert ExecutionContext.phase() == EXECUTION_PHASE.GLOBAL


def test_phase_is_restored_when_the_call_fails():
    with pytest.raises(ZeroDivisionError):
        with ExecutionContext(EXECUTION_PHASE.ON_BAR):
            1 / 0
    assert ExecutionContext.phase() == EXECUTION_PHASE.GLOBAL


class CompiledFunction:
    """Looks like a pybind11 function to Python: no introspectable signature, the signature in its docstring."""
    __name__ = "get_holdings"
    __doc__ = "get_holdings(order_book_id: object, date: Dict[str, int] = None) -> object\n"

    @property
    def __signature__(self):
        raise ValueError("no signature found for builtin")

    def __call__(self, order_book_id, date=None):
        return order_book_id, date


def test_rules_on_a_compiled_function_read_its_docstring():
    checked = apply_rules(verify_that("order_book_id").is_instance_of(str),
                          verify_that("date").is_valid_date())(CompiledFunction())
    assert checked("000001.OF", "2024-01-05") == ("000001.OF", "2024-01-05")
    assert checked(order_book_id="000001.OF") == ("000001.OF", None)
    with pytest.raises(ArgumentError, match="get_holdings: argument date"):
        checked("000001.OF", date="soon")
    with pytest.raises(TypeError, match="order_book_id"):
        checked(["000001.OF"])
