import datetime

import pytest

from corvex.utils import (TimeRange, get_trading_period, is_night_session, is_night_trading, is_trading,
                          parse_trading_hours)

T = datetime.time


def at(hour, minute, second=0, microsecond=0):
    return datetime.datetime(2024, 1, 5, hour, minute, second, microsecond)


def test_trading_hours_across_midnight_are_split():
    assert parse_trading_hours("21:00-02:30,09:00-10:15") == [
        TimeRange(T(21, 0), T(23, 59)), TimeRange(T(0, 0), T(2, 30)), TimeRange(T(9, 0), T(10, 15))]


def test_unreadable_trading_hours_are_refused():
    with pytest.raises(ValueError, match="HH:MM-HH:MM"):
        parse_trading_hours("09:00 to 11:30")


STOCK_HOURS = [TimeRange(T(9, 31), T(11, 30)), TimeRange(T(13, 1), T(15, 0))]


@pytest.mark.parametrize("dt, expected", [
    (at(9, 30, 59), False),
    (at(9, 31), True),
    (at(11, 30, 59), True),     # compared to the minute
    (at(11, 31), False),
    (at(12, 0), False),
    (at(15, 0, 0, 500000), True),
    (at(15, 1), False),
])
def test_is_trading_in_stock_hours(dt, expected):
    assert is_trading(dt, STOCK_HOURS) is expected


def test_is_trading_up_to_the_last_minute_before_midnight():
    assert is_trading(at(23, 59, 30), parse_trading_hours("21:00-02:30"))
    assert is_trading(at(0, 0, 10), parse_trading_hours("21:00-02:30"))
    assert not is_trading(at(2, 31), parse_trading_hours("21:00-02:30"))


def test_trading_period_of_a_stock_account_without_instruments(env):
    assert get_trading_period(set(), {"STOCK": 100000}) == STOCK_HOURS


def test_trading_period_is_the_union_of_the_universe(env):
    period = get_trading_period({"RB2405", "IF2401"}, {"FUTURE": 100000})
    assert period == [TimeRange(T(9, 1), T(10, 15)), TimeRange(T(9, 31), T(11, 30)),
                      TimeRange(T(10, 31), T(11, 30)), TimeRange(T(13, 1), T(15, 0)),
                      TimeRange(T(13, 31), T(15, 0)), TimeRange(T(21, 1), T(23, 0))]
    assert is_trading(at(21, 30), period) and is_trading(at(9, 5), period) and not is_trading(at(12, 0), period)


@pytest.mark.parametrize("universe, expected", [
    (set(), False),
    ({"000001.XSHE", "IF2401"}, False),
    ({"000001.XSHE", "RB2405"}, True),
    ({"AU2406"}, True),
    ({"NOT_AN_INSTRUMENT"}, False),
])
def test_night_trading(env, universe, expected):
    assert is_night_trading(universe) is expected


@pytest.mark.parametrize("clock, expected", [
    (datetime.time(18, 59), False), (datetime.time(19, 0), True), (datetime.time(23, 59), True),
    (datetime.time(0, 0), True), (datetime.time(3, 59, 59), True), (datetime.time(4, 0), False),
    (datetime.time(9, 31), False),
])
def test_night_session_runs_from_19_to_before_4(clock, expected):
    assert is_night_session(clock) is expected


def test_trading_period_needs_an_environment():
    from corvex.environment import Environment

    Environment.reset()
    with pytest.raises(RuntimeError, match="no corvex Environment"):
        get_trading_period(["000001.XSHE"], None)
