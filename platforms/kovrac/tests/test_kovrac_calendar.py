import datetime

import numpy as np
import pandas as pd
import pytest

import kovrac


def test_calendar_spans_2005_to_2050_without_weekends_or_holidays():
    days = kovrac.get_trading_dates("2004-01-01", "2051-12-31")
    assert days[0] == datetime.date(2005, 1, 4)
    assert days[-1] <= datetime.date(2050, 1, 1)
    assert all(isinstance(d, datetime.date) for d in days[:5])
    assert all(d.weekday() < 5 for d in days)
    assert not any((d.month, d.day) in {(1, 1), (5, 1), (2, 14), (10, 1), (10, 7)} for d in days)
    assert days == sorted(set(days))


@pytest.mark.parametrize("start", [
    datetime.date(2024, 6, 3), datetime.datetime(2024, 6, 3, 14, 30), pd.Timestamp("2024-06-03"),
    np.datetime64("2024-06-03"), "2024-06-03", "20240603", 20240603,
])
def test_every_date_form_reads_the_same_day(start):
    assert kovrac.get_trading_dates(start, "2024-06-05") == [
        datetime.date(2024, 6, 3), datetime.date(2024, 6, 4), datetime.date(2024, 6, 5)]


@pytest.mark.parametrize("bad, error", [("2024-13-45", ValueError), (2024063, ValueError), (3.5, TypeError)])
def test_unreadable_dates_are_rejected(bad, error):
    with pytest.raises(error):
        kovrac.get_trading_dates(bad, "2024-06-05")
