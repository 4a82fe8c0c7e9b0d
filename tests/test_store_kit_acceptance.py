"""store_kit through its Python surface: keyword calls, result types, the shipped layout table."""

import datetime as dt
import os

import h5py
import numpy as np
import pandas as pd
import pytest

from corvex.const import INSTRUMENT_TYPE
from corvex_mod_mirexa_data.data_sources import store_kit
from corvex_mod_mirexa_data.data_sources.utils import DTYPE_MAP

FUTURE = DTYPE_MAP["Future"]
DAYS = {20240102: 3, 20240103: 2}


def write_future_file(path, close=0.0):
    """A futures file of DAYS in the shipped layout; the close of every bar is `close` + its row."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = np.zeros(sum(DAYS.values()), FUTURE)
    data["datetime"] = [d * 1000000 + 210100 + k * 100 for d, n in DAYS.items() for k in range(n)]
    data["close"] = close + np.arange(len(data))
    data["volume"] = np.arange(len(data)) * 10
    data["open_interest"] = 5000
    data["trading_date"] = data["datetime"] // 1000000
    index = np.zeros(len(DAYS), [("date", "<u8"), ("line_no", "<u8")])
    index["date"] = list(DAYS)
    index["line_no"] = [0, 3]
    with h5py.File(path, "w") as h5:
        h5["data"] = data
        h5["index"] = index


@pytest.fixture
def store(tmp_path):
    write_future_file(str(tmp_path / "SHFE" / "RB2405.h5"))
    return store_kit.H5MinBarStore(directory=str(tmp_path))


def test_encodings_by_keyword_and_of_timestamps():
    moment = pd.Timestamp("2021-03-02 09:31:05.250")
    assert store_kit.date_to_number(dt=moment) == 20210302
    number = store_kit.time_to_number(dt=moment)
    assert type(number) is float and number == 93105250.0
    assert store_kit.time_to_number(dt.time(0, 0)) == 0.0


def test_shipped_layouts_cover_the_hosts_bar_instrument_types(store):
    for instrument_type in (INSTRUMENT_TYPE.CS, INSTRUMENT_TYPE.FUTURE, INSTRUMENT_TYPE.INDX, INSTRUMENT_TYPE.ETF,
                            INSTRUMENT_TYPE.LOF, INSTRUMENT_TYPE.FUND):
        layout = DTYPE_MAP[instrument_type]
        assert {"datetime", "close", "volume", "total_turnover", "high", "low"} <= set(layout.names)
        assert store.get_empty([], instrument_type).dtype == layout


def test_keyword_calls_and_result_types(store):
    assert store._get_h5_file_path(order_book_id="RB2405").endswith(os.path.join("SHFE", "RB2405.h5"))
    assert list(store._get_index(order_book_id="RB2405")["date"]) == list(DAYS)
    first, last = store.get_date_range(order_book_id="RB2405")
    assert (first, last) == (20240102, 20240103) and type(first) is int and type(last) is int
    assert store.get_empty(fields=["close"], instrument_type="Future").dtype == np.dtype([("close", "<f8")])
    assert store._get_empty(fields=(), instrument_type="Future").dtype == FUTURE
    abstract = store_kit.AbstractMinBarStore()
    with pytest.raises(NotImplementedError):
        abstract.get_minute_bar(order_book_id="RB2405", date=20240102, fields=None)
    with pytest.raises(NotImplementedError):
        abstract.get_date_range(order_book_id="RB2405")
    with pytest.raises(NotImplementedError):
        abstract.get_empty(fields=[], instrument_type="Future")


FIELDS = ["trading_date", "volume", "datetime", "open_interest"]


def test_minute_bars_put_the_limits_first_empty_layouts_keep_the_fields(store):
    bars = store.get_minute_bar("RB2405", 20240103, FIELDS)
    assert bars.dtype == np.dtype([("limit_up", "<f8"), ("limit_down", "<f8"), ("trading_date", "<u4"),
                                   ("volume", "<f8"), ("datetime", "<u8"), ("open_interest", "<f8")])
    assert list(bars["datetime"]) == [20240103210100, 20240103210200]
    assert list(bars["volume"]) == [30.0, 40.0]
    empty = store.get_empty(FIELDS, "Future")
    assert len(empty) == 0 and empty.dtype == np.dtype([(f, bars.dtype[f]) for f in FIELDS])
    limits = store.get_empty(["limit_down", "close", "limit_up"], "Future")
    assert limits.dtype.names == ("limit_down", "close", "limit_up")


@pytest.mark.parametrize("field, dtype, values", [
    ("datetime", np.uint64, [20240102210100, 20240102210200, 20240102210300]),
    ("volume", np.float64, [0.0, 10.0, 20.0]),
    ("trading_date", np.uint32, [20240102] * 3),
])
def test_one_field_is_a_plain_column(store, field, dtype, values):
    column = store.get_minute_bar("RB2405", 20240102, (field,))
    assert column.ndim == 1 and column.dtype == dtype and column.dtype.names is None
    assert column.tolist() == values


def test_a_later_file_of_the_same_name_replaces_an_earlier_one(tmp_path):
    # The walk is top-down: the root's own files come before those of its subfolders.
    write_future_file(str(tmp_path / "RB2405.h5"), close=0)
    write_future_file(str(tmp_path / "deeper" / "RB2405.h5"), close=100)
    store = store_kit.H5MinBarStore(str(tmp_path))
    assert store._file_map["RB2405.h5"] == os.path.join(str(tmp_path / "deeper"), "RB2405.h5")
    assert store.get_minute_bar("RB2405", 20240102, ["close"]).tolist() == [100.0, 101.0, 102.0]
