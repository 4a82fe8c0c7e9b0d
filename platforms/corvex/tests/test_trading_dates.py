import datetime

import pandas as pd
import pytest

from corvex.const import TRADING_CALENDAR_TYPE
from corvex.data.data_proxy import DataProxy
from corvex.data.trading_dates_mixin import TradingDatesMixin

from corvex_fakes import TRADING_DATES, FakeDataSource

D = datetime.date
DT = datetime.datetime


@pytest.fixture
def calendar():
    # Unsorted and with times: the mixin normalises what it is given.
    return TradingDatesMixin({TRADING_CALENDAR_TYPE.EXCHANGE: TRADING_DATES[::-1] + pd.Timedelta(hours=15)})


@pytest.mark.parametrize("day", [
    D(2024, 1, 5), DT(2024, 1, 5, 14, 30), pd.Timestamp("2024-01-05"), "20240105", "20240105000000",
    "2024-01-05", 20240105, 20240105093100,
])
def test_dates_are_read_in_every_usual_form(calendar, day):
    assert calendar.get_previous_trading_date(day) == pd.Timestamp("2024-01-04")
    assert calendar.is_trading_date(day)


def test_unreadable_date_is_refused(calendar):
    with pytest.raises(ValueError, match="2024-13-45"):
        calendar.get_previous_trading_date("2024-13-45")


def test_trading_dates_of_a_range_include_both_ends(calendar):
    dates = calendar.get_trading_dates("2023-12-29", D(2024, 1, 3))
    assert list(dates) == [pd.Timestamp("2023-12-29"), pd.Timestamp("2024-01-02"), pd.Timestamp("2024-01-03")]
    assert isinstance(dates, pd.DatetimeIndex)
    assert len(calendar.get_trading_dates("2024-01-06", "2024-01-07")) == 0


@pytest.mark.parametrize("day, n, expected", [
    ("2024-01-08", 1, "2024-01-05"),   # Monday → Friday
    ("2024-01-06", 1, "2024-01-05"),   # Saturday → Friday
    ("2024-01-02", 1, "2023-12-29"),   # across the holiday
    ("2024-01-08", 3, "2024-01-03"),
    ("2024-01-05", 0, "2024-01-05"),   # n=0: the date itself …
    ("2024-01-06", 0, "2024-01-08"),   # … or the trading date it falls into
    ("2023-12-27", 1, "2023-12-27"),   # before the calendar: its first date
])
def test_previous_trading_date(calendar, day, n, expected):
    assert calendar.get_previous_trading_date(day, n) == pd.Timestamp(expected)


@pytest.mark.parametrize("day, n, expected", [
    ("2024-01-05", 1, "2024-01-08"),
    ("2023-12-30", 1, "2024-01-02"),
    ("2024-01-05", 2, "2024-01-09"),
    ("2024-01-06", 0, "2024-01-05"),
    ("2024-01-12", 1, "2024-01-12"),   # after the calendar: its last date
])
def test_next_trading_date(calendar, day, n, expected):
    assert calendar.get_next_trading_date(day, n) == pd.Timestamp(expected)


def test_negative_n_is_refused(calendar):
    with pytest.raises(ValueError):
        calendar.get_previous_trading_date("2024-01-05", -1)


def test_n_trading_dates_until(calendar):
    assert list(calendar.get_n_trading_dates_until("2024-01-06", 2)) == [pd.Timestamp("2024-01-04"),
                                                                           pd.Timestamp("2024-01-05")]
    assert len(calendar.get_n_trading_dates_until("2023-12-28", 5)) == 2


def test_unknown_calendar_type(calendar):
    with pytest.raises(NotImplementedError, match="calendar"):
        calendar.get_trading_calendar("SOMEWHERE")


FUTURE_TRADING_DATES = [
    (DT(2024, 1, 5, 21, 0), "2024-01-08"),    # Friday night → Monday
    (DT(2024, 1, 6, 1, 30), "2024-01-08"),    # Saturday early morning → Monday
    (DT(2024, 1, 9, 1, 30), "2024-01-09"),    # Tuesday early morning belongs to Tuesday
    (DT(2024, 1, 9, 10, 0), "2024-01-09"),
    (DT(2024, 1, 8, 18, 59), "2024-01-08"),
    (DT(2024, 1, 8, 19, 0), "2024-01-09"),
    (DT(2023, 12, 29, 21, 0), "2024-01-02"),  # across the holiday
]


@pytest.mark.parametrize("dt, expected", FUTURE_TRADING_DATES)
def test_future_trading_date(calendar, dt, expected):
    assert calendar.get_future_trading_date(dt) == pd.Timestamp(expected)


def test_batch_trading_date_agrees_with_single_lookups(calendar):
    times = pd.DatetimeIndex([dt for dt, _ in FUTURE_TRADING_DATES])
    assert list(calendar.batch_get_trading_date(times)) == [pd.Timestamp(e) for _, e in FUTURE_TRADING_DATES]


@pytest.fixture
def proxy():
    return DataProxy(FakeDataSource(), None)


@pytest.mark.parametrize("calendar_dt, trading_dt", [
    (DT(2024, 1, 9, 10, 0), DT(2024, 1, 9, 10, 0)),     # day session stays
    (DT(2024, 1, 5, 21, 0), DT(2024, 1, 8, 21, 0)),     # Friday night → Monday, same clock time
    (DT(2024, 1, 6, 1, 30), DT(2024, 1, 8, 1, 30)),     # after midnight of Friday night → Monday
    (DT(2024, 1, 9, 0, 30), DT(2024, 1, 9, 0, 30)),     # Monday night after midnight → Tuesday
    (DT(2024, 1, 8, 19, 0), DT(2024, 1, 9, 19, 0)),
    (DT(2024, 1, 8, 18, 59), DT(2024, 1, 8, 18, 59)),
    ("20240105210000", DT(2024, 1, 8, 21, 0)),
])
def test_trading_dt_of_calendar_times(proxy, calendar_dt, trading_dt):
    assert proxy.get_trading_dt(calendar_dt) == trading_dt


@pytest.mark.parametrize("calendar_dt", [
    DT(2024, 1, 6, 10, 0),    # Saturday, day hours
    DT(2024, 1, 7, 21, 0),    # Sunday night: no session started
    DT(2024, 1, 8, 0, 30),    # Monday after midnight: Sunday evening had no session
    DT(2024, 1, 1, 10, 0),    # holiday
])
def test_unmappable_calendar_times_raise_runtime_error(proxy, calendar_dt):
    with pytest.raises(RuntimeError, match="trading"):
        proxy.get_trading_dt(calendar_dt)
