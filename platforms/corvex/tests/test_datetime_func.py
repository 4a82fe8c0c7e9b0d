import datetime

import numpy as np
import pytest

from corvex.utils import safe_div
from corvex.utils.cvx_json import convert_dict_to_json, convert_json_to_dict
from corvex.utils.datetime_func import (convert_date_to_int, convert_dt_to_int, convert_int_to_date,
                                        convert_int_to_datetime, convert_ms_int_to_datetime)

DT = datetime.datetime


@pytest.mark.parametrize("value, expected", [
    (20240105093105, DT(2024, 1, 5, 9, 31, 5)),
    (np.uint64(20240105150000), DT(2024, 1, 5, 15, 0)),
    (20240105, DT(2024, 1, 5)),
    ("20240105093105", DT(2024, 1, 5, 9, 31, 5)),
])
def test_int_to_datetime(value, expected):
    assert convert_int_to_datetime(value) == expected


def test_datetime_round_trip_drops_only_sub_seconds():
    dt = DT(2023, 12, 31, 23, 59, 58, 999000)
    assert convert_dt_to_int(dt) == 20231231235958
    assert convert_int_to_datetime(convert_dt_to_int(dt)) == dt.replace(microsecond=0)


def test_millisecond_int():
    assert convert_ms_int_to_datetime(20240105093000500) == DT(2024, 1, 5, 9, 30, 0, 500000)
    assert convert_ms_int_to_datetime(20240105235959999) == DT(2024, 1, 5, 23, 59, 59, 999000)


def test_date_ints():
    assert convert_date_to_int(DT(2021, 3, 2, 15, 0)) == 20210302
    assert convert_int_to_date(20210302) == datetime.date(2021, 3, 2)
    assert convert_int_to_date(20210302150000) == datetime.date(2021, 3, 2)


@pytest.mark.parametrize("value", [20241305093000, 20240132, "abc", None])
def test_invalid_numbers_name_the_value(value):
    with pytest.raises(ValueError, match=str(value)):
        convert_int_to_datetime(value)


@pytest.mark.parametrize("dividend, divisor, expected", [(10.0, 4, 2.5), (0.0, 2.0, 0.0)])
def test_safe_div(dividend, divisor, expected):
    assert safe_div(dividend, divisor) == expected


@pytest.mark.parametrize("divisor", [0, 0.0, np.float64(0), float("nan")])
def test_safe_div_without_a_divisor_is_nan(divisor):
    assert np.isnan(safe_div(15.0, divisor))


def test_json_state_round_trip_keeps_dates():
    state = {"_need_night_trading": True, "at": DT(2024, 1, 5, 9, 31), "day": datetime.date(2024, 1, 5),
             "count": np.int64(3)}
    text = convert_dict_to_json(state)
    assert isinstance(text, str)
    assert convert_json_to_dict(text) == {**state, "count": 3}
