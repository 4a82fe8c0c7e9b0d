"""store_kit: date/time encodings and the minute-bar store, over real HDF5 files in tmp folders."""

import datetime as dt
import os
from collections import namedtuple

import h5py
import hdf5plugin
import numpy as np
import pandas as pd
import pytest
from corvex.const import INSTRUMENT_TYPE

from corvex_mod_mirexa_data.data_sources import store_kit
from corvex_mod_mirexa_data.data_sources.utils import DTYPE_MAP

H5MinBarStore = store_kit.H5MinBarStore

# The stored record of most tests: types that all differ from the result's where the result
# fixes them (datetime int64 -> uint64, volume int32 -> float64), and a float32 close that the
# result keeps as stored.
STORED = np.dtype([("datetime", "<i8"), ("open", "<f8"), ("close", "<f4"), ("volume", "<i4")])
# Three trading days with 3, 2 and 4 bars.
DAYS = {20240102: 3, 20240103: 2, 20240105: 4}


def bars_of(days, layout=STORED, offset=0):
    """Records for `days` (date -> number of bars): minute k of a day closes at date % 100 + k / 10."""
    rows = []
    for date, count in days.items():
        for k in range(count):
            rows.append((date * 1000000 + 93100 + k * 100, date % 100, date % 100 + k / 10 + offset, 100 * k))
    data = np.zeros(len(rows), layout)
    for name, column in zip(STORED.names, zip(*rows)):
        data[name] = column
    return data


def write_minute_file(path, days=DAYS, layout=STORED, index_layout=(("date", "<u4"), ("line_no", "<i8")),
                      data=None, **dataset_options):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = bars_of(days, layout) if data is None else data
    with h5py.File(path, "w") as h5:
        h5.create_dataset("data", data=data, **dataset_options)
        if index_layout:
            index = np.zeros(len(days), list(index_layout))
            index["date"] = list(days)
            index["line_no"] = np.cumsum([0] + list(days.values()))[:-1]
            h5["index"] = index
    return data


@pytest.fixture
def store(tmp_path):
    write_minute_file(str(tmp_path / "XSHE" / "2024" / "000001.XSHE.h5"))
    return H5MinBarStore(str(tmp_path))


FUTURE = DTYPE_MAP["Future"]
FUTURE_DAYS = {20240102: 3, 20240103: 2}


def write_future_file(path, close=0.0):
    """A futures file of FUTURE_DAYS in the shipped layout; the close of every bar is `close` + its row."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = np.zeros(sum(FUTURE_DAYS.values()), FUTURE)
    data["datetime"] = [d * 1000000 + 210100 + k * 100 for d, n in FUTURE_DAYS.items() for k in range(n)]
    data["close"] = close + np.arange(len(data))
    data["volume"] = np.arange(len(data)) * 10
    data["open_interest"] = 5000
    data["trading_date"] = data["datetime"] // 1000000
    index = np.zeros(len(FUTURE_DAYS), [("date", "<u8"), ("line_no", "<u8")])
    index["date"] = list(FUTURE_DAYS)
    index["line_no"] = [0, 3]
    with h5py.File(path, "w") as h5:
        h5["data"] = data
        h5["index"] = index


@pytest.fixture
def future_store(tmp_path):
    write_future_file(str(tmp_path / "SHFE" / "RB2405.h5"))
    return H5MinBarStore(directory=str(tmp_path))


def closes(bars):
    return None if bars is None else [round(float(c), 3) for c in bars["close"]]


# Hashable stand-ins of dates and times with fields beyond any calendar (the encodings are memoised).
DateFields = namedtuple("DateFields", "year month day")
TimeFields = namedtuple("TimeFields", "hour minute second microsecond")


class TestEncodings:
    @pytest.mark.parametrize("function, value, expected", [
        ("date_to_number", dt.date(2021, 3, 2), 20210302),
        ("date_to_number", dt.datetime(1999, 12, 31, 23, 59), 19991231),
        ("time_to_number", dt.time(9, 31, 5, 250000), 93105250.0),
        ("time_to_number", dt.datetime(2021, 3, 2, 15, 0), 150000000.0),
        ("time_to_number", dt.time(9, 31, 5, 500), 93105000.5),  # microseconds divide truly
    ])
    def test_values(self, function, value, expected):
        number = getattr(store_kit, function)(value)
        assert number == expected
        assert type(number) is type(expected)

    def test_timestamps_and_keywords(self):
        moment = pd.Timestamp("2021-03-02 09:31:05.250")
        assert store_kit.date_to_number(dt=moment) == 20210302
        number = store_kit.time_to_number(dt=moment)
        assert type(number) is float and number == 93105250.0
        assert store_kit.time_to_number(dt.time(0, 0)) == 0.0

    @pytest.mark.parametrize("function, value, expected", [
        # Fields beyond a C int are computed exactly while the result fits in 64 bits ...
        ("date_to_number", DateFields(year=2021, month=3_000_000_000, day=2), 2021 * 10000 + 300_000_000_002),
        ("time_to_number", TimeFields(hour=0, minute=30_000, second=0, microsecond=0), 3_000_000_000.0),
        # ... and refused with OverflowError once it does not.
        ("date_to_number", DateFields(year=2**62, month=1, day=1), OverflowError),
        ("date_to_number", DateFields(year=1, month=1, day=2**70), OverflowError),
        ("time_to_number", TimeFields(hour=2**61, minute=0, second=0, microsecond=0), OverflowError),
        ("time_to_number", TimeFields(hour=0, minute=0, second=2**62, microsecond=0), OverflowError),
    ])
    def test_fields_out_of_range(self, function, value, expected):
        encode = getattr(store_kit, function)
        if isinstance(expected, type):
            with pytest.raises(expected):
                encode(value)
        else:
            assert encode(value) == expected

    @pytest.mark.parametrize("function", ["date_to_number", "time_to_number"])
    def test_memoised_with_1024_entries(self, function):
        encode = getattr(store_kit, function)
        encode.cache_clear()
        moment = dt.datetime(2021, 3, 2, 9, 31)
        encode(moment)
        encode(moment)
        info = encode.cache_info()
        assert (info.hits, info.misses, info.maxsize) == (1, 1, 1024)


class TestFiles:
    @pytest.mark.parametrize("files, expected_offset", [
        ({"a/b/c/000001.XSHE.h5": 0}, 0),                                     # nested folders
        ({"samples/000001.XSHE-sample.h5": 7}, 7),                            # only the sample
        ({"z/000001.XSHE-sample.h5": 7, "a/000001.XSHE.h5": 0}, 0),           # the full file wins
        ({"a/000001.XSHE.h5": 0, "a/000001.XSHE.h5.bak": 7}, 0),
    ])
    def test_file_lookup(self, tmp_path, files, expected_offset):
        for name, offset in files.items():
            write_minute_file(str(tmp_path / name), data=bars_of(DAYS, offset=offset))
        store = H5MinBarStore(str(tmp_path))
        assert closes(store.get_minute_bar("000001.XSHE", 20240103, None)) == [3 + expected_offset, 3.1 + expected_offset]

    def test_file_map_holds_every_file_by_base_name(self, tmp_path):
        write_minute_file(str(tmp_path / "x" / "000001.XSHE.h5"))
        write_minute_file(str(tmp_path / "x" / "y" / "600000.XSHG-sample.h5"))
        store = H5MinBarStore(directory=str(tmp_path))
        assert store._file_map == {
            "000001.XSHE.h5": os.path.join(str(tmp_path / "x"), "000001.XSHE.h5"),
            "600000.XSHG-sample.h5": os.path.join(str(tmp_path / "x" / "y"), "600000.XSHG-sample.h5"),
        }
        assert store._directory == str(tmp_path)
        assert store._dtypes_map is DTYPE_MAP

    def test_a_later_file_of_the_same_name_replaces_an_earlier_one(self, tmp_path):
        # The walk is top-down: the root's own files come before those of its subfolders.
        write_future_file(str(tmp_path / "RB2405.h5"), close=0)
        write_future_file(str(tmp_path / "deeper" / "RB2405.h5"), close=100)
        store = H5MinBarStore(str(tmp_path))
        assert store._file_map["RB2405.h5"] == os.path.join(str(tmp_path / "deeper"), "RB2405.h5")
        assert store.get_minute_bar("RB2405", 20240102, ["close"]).tolist() == [100.0, 101.0, 102.0]

    def test_files_are_reopened_on_every_call(self, store, tmp_path):
        path = str(tmp_path / "XSHE" / "2024" / "000001.XSHE.h5")
        assert closes(store.get_minute_bar("000001.XSHE", 20240102, None))[0] == 2
        write_minute_file(path, data=bars_of(DAYS, offset=50))  # same days, new prices
        assert closes(store.get_minute_bar("000001.XSHE", 20240102, None))[0] == 52

    def test_files_added_after_construction_are_not_seen(self, store, tmp_path):
        write_minute_file(str(tmp_path / "600000.XSHG.h5"))
        assert store.get_minute_bar("600000.XSHG", 20240102, None) is None
        assert store.get_date_range("600000.XSHG") == (19800101, 19800101)

    @pytest.mark.parametrize("order_book_id", ["../000001.XSHE", "XSHE/2024/000001.XSHE", "..", "/etc/passwd"])
    def test_ids_with_path_parts_are_missing_data(self, tmp_path, order_book_id):
        store_dir = tmp_path / "store"
        write_minute_file(str(store_dir / "XSHE" / "2024" / "000001.XSHE.h5"))
        write_minute_file(str(tmp_path / "000001.XSHE.h5"))  # next to the store, reachable by "../"
        write_minute_file(str(store_dir / "...h5"))           # what ".." + ".h5" would name
        store = H5MinBarStore(str(store_dir))
        assert store.get_minute_bar(order_book_id, 20240102, None) is None
        assert store.get_date_range(order_book_id) == (19800101, 19800101)
        with pytest.raises(RuntimeError, match=r"^Missing data for {}\.$".format(order_book_id)):
            store._get_h5_file_path(order_book_id)

    @pytest.mark.parametrize("options", [
        {"compression": "gzip", "chunks": (3,)},
        dict(hdf5plugin.LZ4(), chunks=(4,)),
        dict(hdf5plugin.Blosc(), chunks=(2,)),
    ], ids=["gzip", "lz4", "blosc"])
    def test_compressed_files_read_back(self, tmp_path, options):
        data = write_minute_file(str(tmp_path / "000001.XSHE.h5"), **options)
        store = H5MinBarStore(str(tmp_path))
        bars = store.get_minute_bar("000001.XSHE", 20240105, [])
        assert list(bars["datetime"]) == list(data["datetime"][5:])
        assert np.array_equal(bars["close"], data["close"][5:])
        assert store.get_date_range("000001.XSHE") == (20240102, 20240105)


class TestMinuteBars:
    @pytest.mark.parametrize("date, expected", [
        (20240102, [2, 2.1, 2.2]),
        (np.uint32(20240103), [3, 3.1]),
        (20240105, [5, 5.1, 5.2, 5.3]),  # the last indexed day runs to the end of "data"
        (20240104, None),                # between two indexed days
        (20231229, None),                # before the first
        (20240108, None),                # after the last
        (2 ** 80, None),
    ])
    def test_days(self, store, date, expected):
        assert closes(store.get_minute_bar("000001.XSHE", date, ["datetime", "close"])) == expected

    def test_missing_instrument_or_index(self, store, tmp_path):
        write_minute_file(str(tmp_path / "600000.XSHG.h5"), index_layout=())
        store = H5MinBarStore(str(tmp_path))
        store._get_index.cache_clear()
        assert store.get_minute_bar("600000.XSHG", 20240102, None) is None
        assert store.get_minute_bar("600000.XSHG", 20240103, None) is None
        assert store._get_index.cache_info().currsize == 1  # the missing index is remembered too
        assert store.get_minute_bar("000002.XSHE", 20240102, None) is None

    def test_any_host_file_object_with_item_access_serves(self, store, monkeypatch):
        import contextlib

        class HostFile:
            """A file object that offers only item access by dataset name."""

            def __init__(self, h5):
                self._h5 = h5

            def __getitem__(self, name):
                return self._h5[name]

        @contextlib.contextmanager
        def h5_file(path, mode="r"):
            with h5py.File(path, mode) as h5:
                yield HostFile(h5)

        monkeypatch.setattr(store_kit, "h5_file", h5_file)
        assert closes(store.get_minute_bar("000001.XSHE", 20240103, ["datetime", "close"])) == [3, 3.1]

    @pytest.mark.parametrize("fixture, order_book_id, date, field, dtype, values", [
        ("store", "000001.XSHE", 20240103, "close", np.float32, np.array([3, 3.1], np.float32).tolist()),
        ("future_store", "RB2405", 20240102, "datetime", np.uint64, [20240102210100, 20240102210200, 20240102210300]),
        ("future_store", "RB2405", 20240102, "volume", np.float64, [0.0, 10.0, 20.0]),
        ("future_store", "RB2405", 20240102, "trading_date", np.uint32, [20240102] * 3),
    ])
    def test_one_field_is_a_plain_column(self, request, fixture, order_book_id, date, field, dtype, values):
        """The stored type, except the date-time (uint64) and the volume (float64)."""
        store = request.getfixturevalue(fixture)
        for fields in ([field], (field,)):
            column = store.get_minute_bar(order_book_id, date, fields)
            assert column.ndim == 1 and column.dtype == dtype and column.dtype.names is None
            assert column.tolist() == values

    def test_futures_fields_follow_the_limits_and_empty_layouts_keep_the_order(self, future_store):
        fields = ["trading_date", "volume", "datetime", "open_interest"]
        bars = future_store.get_minute_bar("RB2405", 20240103, fields)
        assert bars.dtype == np.dtype([("limit_up", "<f8"), ("limit_down", "<f8"), ("trading_date", "<u4"),
                                       ("volume", "<f8"), ("datetime", "<u8"), ("open_interest", "<f8")])
        assert list(bars["datetime"]) == [20240103210100, 20240103210200]
        assert list(bars["volume"]) == [30.0, 40.0]
        empty = future_store.get_empty(fields, "Future")
        assert len(empty) == 0 and empty.dtype == np.dtype([(f, bars.dtype[f]) for f in fields])
        limits = future_store.get_empty(["limit_down", "close", "limit_up"], "Future")
        assert limits.dtype.names == ("limit_down", "close", "limit_up")

    def test_two_fields_follow_the_limits(self, store):
        bars = store.get_minute_bar(order_book_id="000001.XSHE", date=20240102, fields=["datetime", "volume"])
        assert bars.dtype == np.dtype([("limit_up", "<f8"), ("limit_down", "<f8"),
                                       ("datetime", "<u8"), ("volume", "<f8")])
        assert list(bars["datetime"]) == [20240102093100, 20240102093200, 20240102093300]
        assert list(bars["volume"]) == [0.0, 100.0, 200.0]
        assert np.isnan(bars["limit_up"]).all() and np.isnan(bars["limit_down"]).all()

    @pytest.mark.parametrize("fields", [None, [], ()])
    def test_no_fields_means_every_stored_field(self, store, fields):
        bars = store.get_minute_bar("000001.XSHE", 20240103, fields)
        assert bars.dtype.names == ("limit_up", "limit_down", "datetime", "open", "close", "volume")
        assert [bars.dtype[f] for f in bars.dtype.names[2:]] == [np.uint64, np.float64, np.float32, np.float64]
        assert list(bars["open"]) == [3.0, 3.0]

    def test_stored_limits_fill_their_columns(self, tmp_path):
        layout = np.dtype(STORED.descr + [("limit_up", "<f4"), ("limit_down", "<f8")])
        data = bars_of(DAYS, layout)
        data["limit_up"], data["limit_down"] = 11.5, 9.5
        write_minute_file(str(tmp_path / "000001.XSHE.h5"), data=data)
        store = H5MinBarStore(str(tmp_path))
        bars = store.get_minute_bar("000001.XSHE", 20240103, None)
        assert bars.dtype.names == ("limit_up", "limit_down", "datetime", "open", "close", "volume")
        assert list(bars["limit_up"]) == [11.5, 11.5] and list(bars["limit_down"]) == [9.5, 9.5]
        only_up = store.get_minute_bar("000001.XSHE", 20240103, ["close", "limit_up"])
        assert only_up.dtype.names == ("limit_up", "limit_down", "close")
        assert list(only_up["limit_up"]) == [11.5, 11.5] and np.isnan(only_up["limit_down"]).all()

    def test_big_endian_file(self, tmp_path):
        layout = STORED.newbyteorder(">")
        write_minute_file(str(tmp_path / "000001.XSHE.h5"), layout=layout,
                          index_layout=(("date", ">i8"), ("line_no", ">u4")))
        store = H5MinBarStore(str(tmp_path))
        bars = store.get_minute_bar("000001.XSHE", 20240105, ["datetime", "close"])
        assert closes(bars) == [5, 5.1, 5.2, 5.3]
        assert bars["datetime"][-1] == 20240105093400

    def test_long_day(self, tmp_path):  # long enough to be copied without the GIL
        days = {20240102: 5, 20240103: 30000}
        data = bars_of(days)
        data["datetime"][5:] = 20240103000000 + np.arange(30000)  # one stamp a second, all of that day
        write_minute_file(str(tmp_path / "000001.XSHE.h5"), days=days, data=data)
        bars = H5MinBarStore(str(tmp_path)).get_minute_bar("000001.XSHE", 20240103, None)
        assert np.array_equal(bars["datetime"], data["datetime"][5:])
        assert np.array_equal(bars["volume"], data["volume"][5:])

    def test_day_without_bars_is_empty(self, tmp_path):
        write_minute_file(str(tmp_path / "000001.XSHE.h5"), days={20240102: 2, 20240103: 0, 20240104: 1})
        store = H5MinBarStore(str(tmp_path))
        bars = store.get_minute_bar("000001.XSHE", 20240103, ["datetime", "close"])
        assert len(bars) == 0 and bars.dtype.names == ("limit_up", "limit_down", "datetime", "close")

    @pytest.mark.parametrize("fields, error", [(["close", "no_such_field"], KeyError), ("close", None)])
    def test_field_lists(self, store, tmp_path, fields, error):
        if error:
            with pytest.raises(error):
                store.get_minute_bar("000001.XSHE", 20240102, fields)
            write_minute_file(str(tmp_path / "XSHE" / "2024" / "000001.XSHE.h5"))  # closed despite the error
        else:  # a single name stands for a list of one
            assert store.get_minute_bar("000001.XSHE", 20240102, fields).ndim == 1

    def test_date_must_be_a_date_number(self, store):
        with pytest.raises(TypeError, match="date number"):
            store.get_minute_bar("000001.XSHE", dt.date(2024, 1, 2), None)


class TestDamagedFiles:
    # DAYS are stored at rows 0-2, 3-4 and 5-8; the index's line numbers are damaged as named.
    @pytest.mark.parametrize("line_nos, expected", [
        ([0, -2, 5], {20240102: None, 20240103: None, 20240105: [5, 5.1, 5.2, 5.3]}),  # negative
        ([0, 5, 3], {20240102: None, 20240103: None, 20240105: None}),                # backward
        ([3, 5, 0], {20240102: None, 20240103: None, 20240105: None}),                # unsorted
        ([0, 3, 50], {20240102: [2, 2.1, 2.2], 20240103: None, 20240105: None}),      # past the data
        ([0, 3, 5], {20240102: [2, 2.1, 2.2], 20240103: [3, 3.1], 20240105: [5, 5.1, 5.2, 5.3]}),  # sound
    ], ids=["negative", "backward", "unsorted", "past-the-data", "sound"])
    def test_bars_of_another_day_are_never_handed_out(self, tmp_path, line_nos, expected):
        path = str(tmp_path / "000001.XSHE.h5")
        write_minute_file(path)
        with h5py.File(path, "r+") as h5:
            index = h5["index"][()]
            index["line_no"] = line_nos
            h5["index"][...] = index
        store = H5MinBarStore(str(tmp_path))
        for date, closes_of_day in expected.items():
            assert closes(store.get_minute_bar("000001.XSHE", date, ["datetime", "close"])) == closes_of_day, date
            if closes_of_day is None:
                assert store.get_minute_bar("000001.XSHE", date, ["close"]) is None

    def test_futures_night_bars_belong_to_their_trading_day(self, tmp_path):
        # The night session of 2024-01-03 trades on the evening of 2024-01-02.
        stamps = [20240102210100, 20240102210200, 20240103090100, 20240103210100, 20240104090100]
        data = np.zeros(len(stamps), DTYPE_MAP["Future"])
        data["datetime"] = stamps
        data["trading_date"] = [20240103, 20240103, 20240103, 20240104, 20240104]
        data["close"] = np.arange(len(stamps))
        with h5py.File(str(tmp_path / "RB2405.h5"), "w") as h5:
            h5["data"] = data
            h5["index"] = np.array([(20240103, 0), (20240104, 3)], [("date", "<u4"), ("line_no", "<u8")])
        store = H5MinBarStore(str(tmp_path))
        assert store.get_minute_bar("RB2405", 20240103, ["close"]).tolist() == [0, 1, 2]
        assert store.get_minute_bar("RB2405", 20240104, ["close"]).tolist() == [3, 4]
        with h5py.File(str(tmp_path / "RB2405.h5"), "r+") as h5:
            h5["index"][...] = np.array([(20240103, 1), (20240104, 0)], h5["index"].dtype)
        store = H5MinBarStore(str(tmp_path))
        assert store.get_minute_bar("RB2405", 20240104, ["close"]) is None

    @staticmethod
    def not_hdf5(path):
        with open(path, "wb") as f:
            f.write(b"these are not bars" * 100)

    @staticmethod
    def truncated(path):
        write_minute_file(path, days={20240102: 3000})
        size = os.path.getsize(path)
        with open(path, "r+b") as f:
            f.truncate(size // 2)

    @staticmethod
    def without_data(path):
        with h5py.File(path, "w") as h5:
            h5["index"] = np.array([(20240102, 0)], [("date", "<u4"), ("line_no", "<i8")])

    @pytest.mark.parametrize("damage", ["not_hdf5", "truncated", "without_data"])
    def test_errors_of_a_file_name_the_file_and_the_instrument(self, tmp_path, damage):
        path = str(tmp_path / "000001.XSHE.h5")
        getattr(self, damage)(path)
        store = H5MinBarStore(str(tmp_path))
        calls = [lambda: store.get_minute_bar("000001.XSHE", 20240102, None)]
        if damage != "without_data":
            calls.append(lambda: store._get_index("000001.XSHE"))
        if damage != "truncated":  # the start of a truncated file may still read
            calls.append(lambda: store.get_date_range("000001.XSHE"))
        for call in calls:
            with pytest.raises(Exception) as caught:
                call()
            error = caught.value
            assert path in str(error) and "000001.XSHE" in str(error)
            # The type of the underlying error is kept, and the error itself as the cause.
            assert type(error) is type(error.__cause__) and error.__cause__.args[0] in error.args[0]


class TestDateRange:
    def test_first_and_last_day(self, store):
        assert store.get_date_range("000001.XSHE") == (20240102, 20240105)

    def test_without_file_or_bars(self, store, tmp_path):
        write_minute_file(str(tmp_path / "600000.XSHG.h5"), days={}, data=np.zeros(0, STORED))
        store = H5MinBarStore(str(tmp_path))
        assert store.get_date_range("000002.XSHE") == (19800101, 19800101)
        assert store.get_date_range("600000.XSHG") == (19800101, 19800101)


class RecordTemplate:
    """A record template that is not a NumPy type: items are element types, `dtype` the record."""

    def __init__(self, fields):
        self._fields = dict(fields)
        self.dtype = np.dtype(fields)

    def __getitem__(self, name):
        return np.dtype(self._fields[name])


class TestEmpty:
    @pytest.mark.parametrize("fields, expected", [
        (["datetime", "close"], [("datetime", "<u8"), ("close", "<f8")]),
        (("limit_down", "volume", "open"), [("limit_down", "<f8"), ("volume", "<f8"), ("open", "<f8")]),
        (["datetime", "open_interest"], None),  # stocks have no open interest
        ([], DTYPE_MAP["CS"].descr),
        (None, DTYPE_MAP["CS"].descr),
    ])
    def test_layouts(self, store, fields, expected):
        empty = store.get_empty(fields, "CS")
        if expected is None:
            assert empty is None
        else:
            assert len(empty) == 0 and empty.dtype == np.dtype(expected)

    def test_custom_template(self, store, tmp_path):
        template = RecordTemplate([("datetime", "<u8"), ("close", "<f4"), ("trading_date", "<u4")])
        store = H5MinBarStore(str(tmp_path), dtypes_map={"Future": template})
        assert store.get_empty(["close", "trading_date"], "Future").dtype == np.dtype([("close", "<f4"),
                                                                                       ("trading_date", "<u4")])
        assert store.get_empty([], "Future").dtype == template.dtype
        assert store.get_empty(["open"], "Future") is None
        assert closes(store.get_minute_bar("000001.XSHE", 20240103, ["close", "open"])) == [3, 3.1]

    def test_cached_per_fields_and_type(self, store):
        store._get_empty.cache_clear()
        assert store.get_empty(["close"], "CS") is store.get_empty(("close",), "CS")
        info = store._get_empty.cache_info()
        assert (info.hits, info.misses, info.maxsize) == (1, 1, None)
        with pytest.raises(TypeError):  # the memoised form takes tuples only
            store._get_empty(["close"], "CS")

    def test_shipped_layouts_cover_the_hosts_bar_instrument_types(self, store):
        for instrument_type in (INSTRUMENT_TYPE.CS, INSTRUMENT_TYPE.FUTURE, INSTRUMENT_TYPE.INDX, INSTRUMENT_TYPE.ETF,
                                INSTRUMENT_TYPE.LOF, INSTRUMENT_TYPE.FUND):
            layout = DTYPE_MAP[instrument_type]
            assert {"datetime", "close", "volume", "total_turnover", "high", "low"} <= set(layout.names)
            assert store.get_empty([], instrument_type).dtype == layout

    def test_unknown_instrument_type(self, store):
        with pytest.raises(KeyError):
            store.get_empty(["close"], "Option")


class TestMemoisation:
    def test_paths_and_indexes_are_cached_failures_are_not(self, store):
        store._get_h5_file_path.cache_clear()  # the caches belong to the class
        store._get_index.cache_clear()
        store._get_h5_file_path("000001.XSHE")
        store._get_h5_file_path("000001.XSHE")
        for _ in range(2):
            with pytest.raises(RuntimeError, match=r"^Missing data for 000002\.XSHE\.$"):
                store._get_index("000002.XSHE")
        for _ in range(3):
            store.get_minute_bar("000001.XSHE", 20240102, None)
        paths = store._get_h5_file_path.cache_info()
        indexes = store._get_index.cache_info()
        assert (paths.maxsize, paths.currsize) == (1024, 1)
        assert (indexes.maxsize, indexes.hits, indexes.misses, indexes.currsize) == (None, 2, 3, 1)

    def test_index_is_the_stored_index(self, store):
        index = store._get_index("000001.XSHE")
        assert list(index["date"]) == list(DAYS)
        assert list(index["line_no"]) == [0, 3, 5]
        assert store._get_index("000001.XSHE") is index


def test_keyword_calls_and_result_types(future_store):
    store = future_store
    assert store._get_h5_file_path(order_book_id="RB2405").endswith(os.path.join("SHFE", "RB2405.h5"))
    assert list(store._get_index(order_book_id="RB2405")["date"]) == list(FUTURE_DAYS)
    first, last = store.get_date_range(order_book_id="RB2405")
    assert (first, last) == (20240102, 20240103) and type(first) is int and type(last) is int
    assert store.get_empty(fields=["close"], instrument_type="Future").dtype == np.dtype([("close", "<f8")])
    assert store._get_empty(fields=(), instrument_type="Future").dtype == FUTURE


@pytest.mark.parametrize("keywords", [False, True])
def test_abstract_store_raises_not_implemented(keywords):
    abstract = store_kit.AbstractMinBarStore()
    calls = [(abstract.get_minute_bar, dict(order_book_id="000001.XSHE", date=20240102, fields=None)),
             (abstract.get_date_range, dict(order_book_id="000001.XSHE")),
             (abstract.get_empty, dict(fields=[], instrument_type="CS"))]
    for method, arguments in calls:
        with pytest.raises(NotImplementedError):
            method(**arguments) if keywords else method(*arguments.values())
    assert issubclass(H5MinBarStore, store_kit.AbstractMinBarStore)
    assert store_kit.AbstractMinBarStore.__bases__ == (object,)
