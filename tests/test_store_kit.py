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


# ==================================================================================================
# Backtest stores: tick loaders, algorithmic-order store, open-auction and futures-parameter stores.
# Everything below belongs to this section (its own imports, helpers and fixtures).
# ==================================================================================================

import json
import logging
import subprocess
import sys
import textwrap

import kovrac
import kovrac.testing
import pandas as pd

from corvex.const import COMMISSION_TYPE, TRADING_CALENDAR_TYPE
from corvex.data.trading_dates_mixin import TradingDatesMixin
from corvex.environment import Environment
from corvex.model.instrument import Instrument

# ---- tick loaders --------------------------------------------------------------------------------

TICK_COLUMNS = ["date", "time", "last", "high", "low", "volume", "open_interest", "total_turnover",
                *(f"{side}{level}" for level in range(1, 6) for side in "ab"),
                *(f"{side}{level}_v" for level in range(1, 6) for side in "ab")]


def write_ticks(path, days, **options):
    """days: dataset name -> record array as stored (scaled columns)."""
    with h5py.File(path, "w") as h5:
        for name, records in days.items():
            h5.create_dataset(name, data=records, **options)


def stored_ticks(**columns):
    layout = [(name, np.asarray(values).dtype) for name, values in columns.items()]
    records = np.zeros(len(next(iter(columns.values()))), layout)
    for name, values in columns.items():
        records[name] = values
    return records


def test_tick_layout_constants():
    loader_cls, kovra_cls = store_kit.H5TicksLoader, store_kit.KovraTicksLoader
    assert loader_cls.COLUMNS == TICK_COLUMNS == kovra_cls.FIELD_NAMES
    assert loader_cls.DTYPES == kovra_cls.DTYPES == [(name, "<u4" if name in ("date", "time") else "<f8")
                                                     for name in TICK_COLUMNS]
    scales = {name: scale for name, _, scale in loader_cls.FIELDS}
    assert scales["last"] == scales["b5"] == 10000 and scales["a1_v"] == scales["volume"] == 1
    assert loader_cls.DISH_COUNT == kovra_cls.DISH_COUNT == 5


@pytest.mark.parametrize("memoised, size", [
    (store_kit.H5TicksLoader.get_ticks_by_date, 1024), (store_kit.H5TicksLoader._get_h5_file_path, 1024),
    (store_kit.AlgoStore.get_bars, 1024), (store_kit.FuturesTradingParametersStore.get_futures_trading_parameters, 128),
])
def test_backtest_store_memo_sizes(memoised, size):
    assert memoised.cache_info().maxsize == size


def test_h5_ticks_are_unscaled_and_missing_columns_are_zero(tmp_path):
    # Stored types differ from the result's: integers for prices, float time, uint64 date.
    raw = stored_ticks(date=np.array([20210302, 20210302], "<u8"), time=np.array([93000500.0, 93003000.0]),
                       last=np.array([35005000, 35010000], ">i8"), a1_v=np.array([12, 7], "<i4"),
                       b5=np.array([1.5e7, 0], "<f4"), extra=np.array([b"x", b"y"]))
    write_ticks(tmp_path / "IF2103.h5", {"20210302": raw})
    loader = store_kit.H5TicksLoader(str(tmp_path))
    ticks = loader.get_ticks_by_date("IF2103", 20210302)
    assert ticks.dtype == np.dtype(store_kit.H5TicksLoader.DTYPES)
    assert ticks["last"].tolist() == [3500.5, 3501.0]
    assert ticks["a1_v"].tolist() == [12.0, 7.0] and ticks["b5"].tolist() == [1500.0, 0.0]
    assert ticks["date"].tolist() == [20210302] * 2 and ticks["time"].tolist() == [93000500, 93003000]
    assert not ticks["open_interest"].any() and not ticks["high"].any()
    # Memoised: the same array again; another day of the file that it lacks is None.
    assert loader.get_ticks_by_date("IF2103", 20210302) is ticks
    assert loader.get_ticks_by_date("IF2103", 20210303) is None


def test_h5_tick_files_sample_fallback_and_ids_that_name_no_file(tmp_path):
    day = {"20210302": stored_ticks(last=np.array([10000]))}
    write_ticks(tmp_path / "A.h5", day)
    write_ticks(tmp_path / "B-sample.h5", day, **hdf5plugin.Blosc())  # a filter that hdf5plugin registers
    (tmp_path / "sub").mkdir()
    write_ticks(tmp_path / "sub" / "C.h5", day)
    loader = store_kit.H5TicksLoader(str(tmp_path))
    assert loader._get_h5_file_path("B") == str(tmp_path / "B-sample.h5")
    assert loader.get_ticks_by_date("B", 20210302)["last"].tolist() == [1.0]
    for order_book_id in ("C", "sub/C", "../" + tmp_path.name + "/A", ".."):
        with pytest.raises(RuntimeError, match=r"^Missing data for .*\.$"):
            loader.get_ticks_by_date(order_book_id, 20210302)


def test_h5_tick_file_faults_name_the_file(tmp_path):
    write_ticks(tmp_path / "S.h5", {"20210302": stored_ticks(last=np.array([b"10.5"]))})
    write_ticks(tmp_path / "N.h5", {"20210302": np.arange(3.0)})
    (tmp_path / "T.h5").write_bytes(b"\x89HDF\r\n\x1a\n" + b"\0" * 40)  # a truncated file
    loader = store_kit.H5TicksLoader(str(tmp_path))
    with pytest.raises(TypeError, match=r'S\.h5.*"last"'):
        loader.get_ticks_by_date("S", 20210302)
    with pytest.raises(TypeError, match=r"N\.h5.*compound"):
        loader.get_ticks_by_date("N", 20210302)
    with pytest.raises(OSError, match=r"T\.h5"):
        loader.get_ticks_by_date("T", 20210302)


@pytest.fixture
def kovrac_switches():
    kovrac.testing.reset()
    yield kovrac.testing
    kovrac.testing.reset()


def test_kovrac_ticks_raw_channel_and_price_query_agree(kovrac_switches):
    loader = store_kit.KovraTicksLoader()
    by_client = loader.get_ticks_by_date("000001.XSHE", 20240104)
    by_api = loader.get_ticks_by_api("000001.XSHE", 20240104)
    assert by_client.dtype == np.dtype(store_kit.KovraTicksLoader.DTYPES) and len(by_client) > 100
    np.testing.assert_array_equal(by_client, by_api)
    assert not by_api["open_interest"].any()  # a stock's frame has no open_interest column
    assert loader.get_data_by_client("000001.XSHE", 20240106) is None  # a Saturday
    assert loader.get_ticks_by_api("000001.XSHE", 20240106) is None


def test_kovrac_ticks_move_to_the_price_query_for_good_after_one_logged_failure(kovrac_switches, caplog):
    kovrac_switches.break_raw_channel()
    loader, other = store_kit.KovraTicksLoader(), store_kit.KovraTicksLoader()
    message = "The underlying layer of kovrac has changed and the data will be obtained through api"
    with caplog.at_level(logging.INFO, logger="corvex.system"):
        first = loader.get_ticks_by_date("000001.XSHE", 20240104)
        second = loader.get_ticks_by_date("000001.XSHE", 20240105)
    assert [r.getMessage() for r in caplog.records].count(message) == 1
    assert len(first) and len(second)
    kovrac_switches.reset()  # the raw channel works again: this instance no longer uses it
    assert loader.get_ticks_by_date == loader.get_ticks_by_api
    assert other.get_ticks_by_date.__name__ == "get_ticks_by_date"


def test_kovrac_ticks_of_a_changed_raw_response_come_from_the_price_query(kovrac_switches, monkeypatch):
    client = kovrac.client.get_client()
    real = client.execute

    def uneven(*args):
        (order_book_id, columns), = real(*args)
        columns["last"] = (columns["last"][0][:8], columns["last"][1])
        return [(order_book_id, columns)]

    monkeypatch.setattr(client, "execute", uneven)
    loader = store_kit.KovraTicksLoader()
    ticks = loader.get_ticks_by_date("000001.XSHE", 20240104)
    np.testing.assert_array_equal(ticks, loader.get_ticks_by_api("000001.XSHE", 20240104))


def test_kovrac_api_ticks_encode_the_clock(kovrac_switches, monkeypatch):
    frame = pd.DataFrame({name: [1.0, 2.0] for name in TICK_COLUMNS[2:] if name != "open_interest"},
                         index=pd.DatetimeIndex(["2021-03-02 09:30:00.500", "2021-03-02 14:59:59.999999"],
                                                name="datetime"))
    monkeypatch.setattr(kovrac, "get_price", lambda *args, **kwargs: frame)
    ticks = store_kit.KovraTicksLoader().get_ticks_by_api("X", 20210302)
    assert ticks["date"].tolist() == [20210302, 20210302]
    assert ticks["time"].tolist() == [93000500, 145959999]
    assert ticks["open_interest"].tolist() == [0.0, 0.0] and ticks["b5_v"].tolist() == [1.0, 2.0]


# ---- algorithmic-order store ---------------------------------------------------------------------

ALGO_LAYOUT = [("date", "<u4"), ("VWAP", "<f8"), ("TWAP", "<f8"), ("volume", "<u8")]


class AlgoInstrument:
    """Hashable, as the memo of get_bars needs."""

    def __init__(self, order_book_id, contract_multiplier=1.0):
        self.order_book_id = order_book_id
        self.contract_multiplier = contract_multiplier


def minute_bars(day_bars):
    """day_bars: date -> list of (HHMM, close, volume, turnover, high, low). Writes "index" and "data" records."""
    rows, index = [], []
    for date, bars in day_bars.items():
        index.append((date, len(rows)))
        rows.extend((date * 1000000 + hhmm * 100, close, volume, turnover, high, low)
                    for hhmm, close, volume, turnover, high, low in bars)
    data = np.zeros(len(rows), DTYPE_MAP["CS"])
    for name, column in zip(("datetime", "close", "volume", "total_turnover", "high", "low"), zip(*rows)):
        data[name] = column
    return np.array(index, [("date", "<u4"), ("line_no", "<i8")]), data


def write_minutes(path, day_bars):
    index, data = minute_bars(day_bars)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with h5py.File(path, "w") as h5:
        h5["index"], h5["data"] = index, data


def steady_day(date, price=10.0):
    """Four bars around the window 930-1000, the two inside at 09:30 and 10:00."""
    return {date: [(929, 99, 1, 99, 99.5, 98), (930, price, 100, 100 * price, price + 1, price - 1),
                   (1000, price + 2, 300, 300 * (price + 2), price + 3, price + 1), (1001, 99, 5, 495, 99.5, 98)]}


def expected_day(date, price=10.0):
    return (date, (100 * price + 300 * (price + 2)) / 400, price + 1, 400)


def algo_rows(bars):
    return [(int(d), float(v), float(t), int(n)) for d, v, t, n in bars.tolist()]


@pytest.fixture
def algo_dirs(tmp_path):
    return tmp_path / "algo", tmp_path / "minbar"


def test_algo_window_ends_flat_days_and_zero_volume(algo_dirs):
    algo, minbar = algo_dirs
    days = {**steady_day(20231228),
            20231229: [(931, 10, 0, 0, 10, 10), (959, 10, 0, 0, 10, 10)],  # flat: VWAP is the price
            20240102: [(931, 10, 0, 0, 11, 10), (959, 12, 0, 0, 12, 12)],  # moved on no volume: safe_div
            20240103: [(1401, 10, 5, 50, 10, 10)]}                         # no bar in the window
    write_minutes(str(minbar / "deep" / "000001.XSHE.h5"), days)
    store = store_kit.AlgoStore(str(algo), str(minbar))
    bars = store.get_bars(AlgoInstrument("000001.XSHE", 2.0), 930, 1000)
    assert bars.dtype == np.dtype(ALGO_LAYOUT) == store_kit.AlgoStore.DTYPES
    rows = algo_rows(bars)
    assert rows[0] == (20231228, expected_day(20231228)[1] / 2, 11.0, 400)
    assert rows[1] == (20231229, 10.0, 10.0, 0)
    assert rows[2][0] == 20240102 and np.isnan(rows[2][1]) and rows[2][2:] == (11.0, 0)  # the host's safe_div: NaN
    assert rows[3][0] == 20240103 and np.isnan(rows[3][1]) and np.isnan(rows[3][2]) and rows[3][3] == 0
    assert os.path.exists(algo / "algo_930_1000.h5")
    with h5py.File(algo / "algo_930_1000.h5", "r") as h5:
        stored = h5["000001.XSHE"]
        assert (stored.compression, stored.compression_opts, stored.shuffle, stored.maxshape) == ("gzip", 9, False, (None,))
        assert stored.chunks is not None


def test_algo_safe_div_is_reached_through_the_module(algo_dirs, monkeypatch):
    algo, minbar = algo_dirs
    write_minutes(str(minbar / "X.h5"), {20240102: [(931, 10, 0, 0, 11, 10)]})
    monkeypatch.setattr(store_kit, "safe_div", lambda dividend, divisor: 42.0)
    bars = store_kit.AlgoStore(str(algo), str(minbar)).get_bars(AlgoInstrument("X", 2.0), 930, 1000)
    assert bars["VWAP"].tolist() == [21.0]


def test_algo_reads_its_window_file_through_the_hosts_h5_file_read_only(algo_dirs, monkeypatch):
    algo, minbar = algo_dirs
    write_minutes(str(minbar / "X.h5"), steady_day(20240102))
    opened = []
    host_h5_file = store_kit.h5_file

    def recording(path, mode=None):
        opened.append((os.path.basename(path), mode))
        return host_h5_file(path, mode="r")

    monkeypatch.setattr(store_kit, "h5_file", recording)
    bars = store_kit.AlgoStore(str(algo), str(minbar)).get_bars(AlgoInstrument("X"), 930, 1000)
    assert bars["date"].tolist() == [20240102]
    assert opened == [("algo_930_1000.h5", "r")]


def test_algo_calc_vwap_of_a_frame():
    store_kit_store = store_kit.AlgoStore.__new__(store_kit.AlgoStore)
    flat = pd.DataFrame({"high": [10.0, 10.0], "low": [10.0, 10.0], "volume": [0, 0], "total_turnover": [0, 0]})
    moved = pd.DataFrame({"high": [11.0, 12.0], "low": [10.0, 12.0], "volume": [100, 300], "total_turnover": [1000, 3600]})
    assert store_kit_store._calc_vwap(flat, 300.0) == 10.0
    assert store_kit_store._calc_vwap(moved, 2.0) == 4600 / 400 / 2


def test_algo_incremental_update_across_a_year_end_appends(algo_dirs):
    algo, minbar = algo_dirs
    path = str(minbar / "000001.XSHE.h5")
    write_minutes(path, {**steady_day(20231228), **steady_day(20231229)})
    instrument = AlgoInstrument("000001.XSHE")
    store_kit.AlgoStore(str(algo), str(minbar)).get_bars(instrument, 930, 1000)
    # Mark a stored day: an append keeps it, a rebuild would not.
    with h5py.File(algo / "algo_930_1000.h5", "a") as h5:
        h5["000001.XSHE"][0] = (20231228, -1.0, -1.0, 1)
    write_minutes(path, {**steady_day(20231228), **steady_day(20231229), **steady_day(20240102, 20.0)})
    store = store_kit.AlgoStore(str(algo), str(minbar))
    assert store._get_update_start_date("000001.XSHE", 930, 1000) == 20240102
    bars = store.get_bars(instrument, 930, 1000)
    assert algo_rows(bars) == [(20231228, -1.0, -1.0, 1), expected_day(20231229), expected_day(20240102, 20.0)]
    # Up to date now: nothing to compute, the same records again.
    assert store._get_update_start_date("000001.XSHE", 930, 1000) is None
    assert algo_rows(store_kit.AlgoStore(str(algo), str(minbar)).get_bars(instrument, 930, 1000)) == algo_rows(bars)


def test_algo_stored_days_that_no_longer_match_are_rebuilt(algo_dirs):
    algo, minbar = algo_dirs
    days = {**steady_day(20231228), **steady_day(20231229), **steady_day(20240102)}
    write_minutes(str(minbar / "000001.XSHE.h5"), days)
    instrument = AlgoInstrument("000001.XSHE")
    store_kit.AlgoStore(str(algo), str(minbar)).get_bars(instrument, 930, 1000)
    with h5py.File(algo / "algo_930_1000.h5", "a") as h5:  # a gap: the middle day is lost
        kept = h5["000001.XSHE"][[0, 2]]
        kept["VWAP"] = -1.0
        del h5["000001.XSHE"]
        h5.create_dataset("000001.XSHE", data=kept, chunks=True, maxshape=(None,))
    store = store_kit.AlgoStore(str(algo), str(minbar))
    assert store._get_update_start_date("000001.XSHE", 930, 1000) == 20231228
    assert algo_rows(store.get_bars(instrument, 930, 1000)) == [expected_day(d) for d in days]


def test_algo_missing_minute_data(algo_dirs):
    algo, minbar = algo_dirs
    write_minutes(str(minbar / "000001.XSHE-sample.h5"), steady_day(20231228))
    store = store_kit.AlgoStore(str(algo), str(minbar))
    assert "000001.XSHE-sample" in store._file_map
    for order_book_id in ("000001.XSHE", "../minbar/000001.XSHE-sample"):
        with pytest.raises(RuntimeError, match="^算法单异常：分钟线数据不存在，请更新数据 ombrik update-data --minbar "):
            store.get_bars(AlgoInstrument(order_book_id), 930, 1000)
    # A window without any bar of the instrument writes nothing and answers no days.
    write_minutes(str(minbar / "Y.h5"), steady_day(20231228))
    store = store_kit.AlgoStore(str(algo), str(minbar))
    assert len(store.get_bars(AlgoInstrument("Y"), 1300, 1400)) == 0
    with pytest.raises(TypeError, match="_start_dt"):
        store._get_algo_file_path("930/../x", 1000)


def test_algo_file_failures_are_os_errors_naming_the_window_file(algo_dirs):
    algo, minbar = algo_dirs
    write_minutes(str(minbar / "X.h5"), steady_day(20231228))
    store = store_kit.AlgoStore(str(algo), str(minbar))
    (algo / "algo_930_1000.h5").write_bytes(b"not an HDF5 file")
    with pytest.raises(OSError, match="^算法单文件更新失败，请检查文件是否被占用: .*algo_930_1000.h5$") as caught:
        store.get_bars(AlgoInstrument("X"), 930, 1000)
    assert "algo_930_1000.h5" in str(caught.value.__cause__)
    # A damaged minute file: the cause names it.
    (minbar / "Z.h5").write_bytes(b"\x89HDF\r\n\x1a\n")
    store = store_kit.AlgoStore(str(algo), str(minbar))
    with pytest.raises(OSError) as caught:
        store.get_bars(AlgoInstrument("Z"), 1300, 1400)
    assert "Z.h5" in str(caught.value.__cause__)


def test_algo_lock_held_by_another_owner_times_out_as_an_os_error(algo_dirs, monkeypatch):
    import filelock

    algo, minbar = algo_dirs
    write_minutes(str(minbar / "X.h5"), steady_day(20231228))
    store = store_kit.AlgoStore(str(algo), str(minbar))
    held = filelock.FileLock(str(algo / "algo_930_1000.h5.lock"))
    held.acquire()
    try:
        monkeypatch.setattr(store_kit, "FileLock", lambda path: filelock.FileLock(path, timeout=0.05))
        with pytest.raises(OSError, match="^算法单文件更新失败，请检查文件是否被占用: ") as caught:
            store.get_bars(AlgoInstrument("X"), 930, 1000)
        assert isinstance(caught.value.__cause__, filelock.Timeout)
    finally:
        held.release()
    assert algo_rows(store.get_bars(AlgoInstrument("X"), 930, 1000)) == [expected_day(20231228)]


ALGO_WORKER = textwrap.dedent("""
    import json, os, sys, time
    from corvex_mod_mirexa_data.data_sources import store_kit

    class Instrument:
        order_book_id = sys.argv[3]
        contract_multiplier = 1.0

    go = sys.argv[4]
    deadline = time.monotonic() + 30
    while not os.path.exists(go) and time.monotonic() < deadline:
        time.sleep(0.001)
    bars = store_kit.AlgoStore(sys.argv[1], sys.argv[2]).get_bars(Instrument(), 930, 1000)
    print(json.dumps(bars.tolist()))
""")


def test_algo_two_processes_build_the_same_window_at_once(algo_dirs, tmp_path):
    _, minbar = algo_dirs
    dates = [int(d.strftime("%Y%m%d")) for d in pd.bdate_range("2023-01-02", "2023-12-29")]
    days = {}
    for k, date in enumerate(dates):
        days.update(steady_day(date, 10.0 + k % 7))
    write_minutes(str(minbar / "000001.XSHE.h5"), days)
    worker = tmp_path / "worker.py"
    worker.write_text(ALGO_WORKER)
    expected = [list(expected_day(date, 10.0 + k % 7)) for k, date in enumerate(dates)]
    # A few rounds, each with a fresh window file: without the lock, some round collides.
    for round_ in range(2):
        algo, go = tmp_path / f"algo{round_}", tmp_path / f"go{round_}"
        processes = [subprocess.Popen([sys.executable, str(worker), str(algo), str(minbar), "000001.XSHE", str(go)],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                     for _ in range(2)]
        go.touch()
        for process in processes:
            out, err = process.communicate(timeout=120)
            assert process.returncode == 0, err
            assert json.loads(out) == expected
        with h5py.File(algo / "algo_930_1000.h5", "r") as h5:
            assert list(h5) == ["000001.XSHE"]
            assert algo_rows(h5["000001.XSHE"][()]) == [tuple(row) for row in expected]


# ---- open-auction volume and futures trading parameters stores --------------------------------------

class ServiceSource(TradingDatesMixin):
    """The least data source these stores need: the service's trading calendar and instruments."""

    def __init__(self):
        super().__init__({TRADING_CALENDAR_TYPE.EXCHANGE: kovrac.get_trading_dates("2005-01-04", "2049-12-31")})

    def get_trading_calendars(self):
        return self.trading_calendars

    def get_instruments(self, id_or_syms=None, types=None):
        return [Instrument(i.__dict__) for i in kovrac.instruments(list(id_or_syms or []))]


@pytest.fixture
def service_env(kovrac_switches):
    env = Environment({"base": {"kovrac_init": True}})
    env.set_data_source(ServiceSource())
    yield env
    Environment.reset()


def warnings_of(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "corvex.user_system" and r.levelno == logging.WARNING]


OPEN_AUCTION_DENIED = ("Kovrac does not have permission to obtain open auction info data, daily bundle will be used "
                       "for calculation.")
FUTURES_DENIED = ("Kovrac does not have permission to obtain futures histrical trading parameters, "
                  "\"config.base.futures_time_series_trading_parameters\" will be disabled.")
OLD_CLIENT = ("Corvex already supports backtesting using futures historical margins and rates, please upgrade "
              "Kovrac to version 2.11.12 and above to use it")


@pytest.mark.parametrize("kovrac_init, denied, init, warning", [
    (False, False, False, []),
    (True, True, False, [OPEN_AUCTION_DENIED]),
    (True, False, True, []),
])
def test_open_auction_store_probes_the_service(service_env, tmp_path, caplog, kovrac_init, denied, init, warning):
    service_env.kovrac_init = kovrac_init
    if denied:
        kovrac.testing.deny_permission("open_auction")
    store = store_kit.OpenAuctionVolumeStore(str(tmp_path), 20240131)
    assert store.init is init and warnings_of(caplog) == warning
    assert hasattr(store, "_auto_update_bundle_module") is init


def test_open_auction_probe_asks_for_today_by_position(service_env, tmp_path, monkeypatch):
    asked = []
    monkeypatch.setattr(kovrac, "get_open_auction_info", lambda *args: asked.append(args))
    assert store_kit.OpenAuctionVolumeStore(str(tmp_path), 20240131).init is True
    assert asked == [("000001.XSHE", dt.date.today(), dt.date.today())]


def test_open_auction_days_the_service_leaves_out_are_filled_at_nine(service_env, tmp_path):
    store = store_kit.OpenAuctionVolumeStore(str(tmp_path), 20240131)
    start, end = dt.date(2024, 1, 11), dt.date(2024, 1, 17)  # five trading days; the service skips the 15th
    reported = kovrac.get_open_auction_info("000001.XSHE", start, end, ["volume"])
    assert len(reported) == 4
    table = store.get_open_auction_info("000001.XSHE", start, end, ["volume"])
    assert table.index.names == ["order_book_id", "datetime"]
    times = table.index.get_level_values("datetime")
    assert list(times.normalize()) == list(pd.to_datetime(["2024-01-11", "2024-01-12", "2024-01-15", "2024-01-16",
                                                            "2024-01-17"]))
    assert times[2] == pd.Timestamp("2024-01-15 09:00") and table["volume"].iloc[2] == 0
    assert table.drop(index=("000001.XSHE", times[2])).equals(reported)
    # A fully reported range is the service's own frame.
    full = store.get_open_auction_info("000001.XSHE", dt.date(2024, 1, 11), dt.date(2024, 1, 12), ["volume"])
    assert full.equals(kovrac.get_open_auction_info("000001.XSHE", dt.date(2024, 1, 11), dt.date(2024, 1, 12),
                                                    ["volume"]))
    assert store.get_open_auction_info("000001.XSHE", dt.date(2024, 1, 6), dt.date(2024, 1, 7), ["volume"]) is None


def test_open_auction_volumes_through_the_bundle(service_env, tmp_path):
    store = store_kit.OpenAuctionVolumeStore(str(tmp_path), 20240131)
    instrument = service_env.get_instrument("000001.XSHE")
    reported = kovrac.get_open_auction_info("000001.XSHE", dt.date(2024, 1, 12), dt.date(2024, 1, 12), ["volume"])
    assert store.get_open_auction_volume(instrument, dt.datetime(2024, 1, 12, 9, 31)) == reported["volume"].iloc[0]
    assert store.get_open_auction_volume(instrument, dt.datetime(2024, 1, 15, 9, 31)) == 0  # not reported
    assert store.get_open_auction_volume(instrument, dt.datetime(2004, 1, 5, 9, 31)) == 0   # before any record
    assert os.path.exists(tmp_path / "open_auction_volume.h5")


@pytest.mark.parametrize("call, argument", [
    (lambda path: store_kit.OpenAuctionVolumeStore(path.encode(), 20240131), "auto_update_bundle_path"),
    (lambda path: store_kit.OpenAuctionVolumeStore(path, 20240131).get_open_auction_info(
        1, 20240102, 20240103, ["volume"]), "order_book_id"),
    (lambda path: store_kit.OpenAuctionVolumeStore(path, 20240131).get_open_auction_info(
        "000001.XSHE", 20240102, 20240103, ("volume",)), "fields"),
    (lambda path: store_kit.FuturesTradingParametersStore(1, 20240131, {}), "auto_update_bundle_path"),
    (lambda path: store_kit.FuturesTradingParametersStore(path, 20240131, []), "custom_future_info"),
])
def test_bundle_store_arguments_of_the_wrong_type(service_env, tmp_path, call, argument):
    with pytest.raises(TypeError, match=argument):
        call(str(tmp_path))


@pytest.mark.parametrize("kovrac_init, version, denied, init, warnings", [
    (False, "2.1.0", True, False, []),
    (True, "2.11.9", False, True, [OLD_CLIENT]),
    (True, "2.11.12", True, False, [FUTURES_DENIED]),
    (True, "2.12.0", False, True, []),
])
def test_futures_store_probes_the_service(service_env, tmp_path, caplog, kovrac_init, version, denied, init,
                                          warnings):
    service_env.kovrac_init = kovrac_init
    kovrac.testing.set_version(version)
    if denied:
        kovrac.testing.deny_permission("futures_trading_parameters")
    store = store_kit.FuturesTradingParametersStore(str(tmp_path), 20240131, {"A": {"long_margin_ratio": 0.5}})
    assert store.init is init and warnings_of(caplog) == warnings
    assert hasattr(store, "_custom_data") is init


def test_futures_parameters_table(service_env, tmp_path):
    store = store_kit.FuturesTradingParametersStore(str(tmp_path), 20240131, {})
    table = store.get_trading_parameters("A2105", dt.date(2021, 3, 1), dt.date(2021, 3, 3))
    assert table.index.names == ["order_book_id", "trading_date"]
    assert list(table.columns) == store_kit.FUTURES_TRADING_PARAMETERS_FIELDS == [
        "long_margin_ratio", "short_margin_ratio", "commission_type", "open_commission_ratio",
        "close_commission_ratio", "close_commission_today_ratio"]
    assert list(table.index.get_level_values("trading_date")) == list(pd.to_datetime(
        ["2021-03-01 15:00", "2021-03-02 15:00", "2021-03-03 15:00"]))
    service = kovrac.futures.get_trading_parameters("A2105", dt.date(2021, 3, 1), dt.date(2021, 3, 3))
    assert table["commission_type"].tolist() == [1.0 if t == "by_volume" else 0.0 for t in service["commission_type"]]
    assert table["open_commission_ratio"].tolist() == service["open_commission"].tolist()
    assert store.get_trading_parameters("A2105", dt.date(2010, 1, 4), dt.date(2010, 1, 8)) is None


def test_futures_continuous_contracts_are_stitched_from_dominant_runs(service_env, tmp_path, monkeypatch):
    store = store_kit.FuturesTradingParametersStore(str(tmp_path), 20240131, {})
    days = pd.to_datetime(["2021-01-04", "2021-01-05", "2021-01-06", "2021-01-07", "2021-01-08"])
    runs = []
    real = kovrac.futures.get_trading_parameters

    def recorded(order_book_id, start_date=None, end_date=None, fields=None):
        runs.append((order_book_id, start_date, end_date))
        return real(order_book_id, start_date, end_date, fields=fields)

    monkeypatch.setattr(kovrac.futures, "get_trading_parameters", recorded)
    for dominant, expected_runs in [
        (["A2101"] * 3 + ["A2105"] * 2, [("A2101", days[0], days[2]), ("A2105", days[3], days[4])]),
        (["A2105"] * 5, [("A2105", days[0], days[4])]),
    ]:
        runs.clear()
        monkeypatch.setattr(kovrac.futures, "get_dominant",
                            lambda symbol, start, end, series=pd.Series(dominant, index=days): series)
        table = store.get_trading_parameters("A88", days[0].date(), days[-1].date())
        assert runs == [(c, s.date(), e.date()) for c, s, e in expected_runs]
        assert set(table.index.get_level_values("order_book_id")) == {"A88"} and len(table) == 5
        margins = [real(c, s.date(), e.date())["long_margin_ratio"].tolist() for c, s, e in expected_runs]
        assert table["long_margin_ratio"].tolist() == sum(margins, [])
    runs.clear()
    store.get_trading_parameters("A2105", days[0].date(), days[-1].date())
    assert runs == [("A2105", days[0].date(), days[-1].date())]  # a dated contract: no stitching


def test_futures_custom_information_contract_before_symbol(service_env, tmp_path):
    custom = {"A2105": {"long_margin_ratio": 0.5}, "A": {"short_margin_ratio": 0.3,
                                                         "commission_type": COMMISSION_TYPE.BY_MONEY}}
    store = store_kit.FuturesTradingParametersStore(str(tmp_path), 20240131, custom)
    moment = dt.datetime(2021, 3, 2, 10, 0)
    plain = store_kit.FuturesTradingParametersStore(str(tmp_path / "plain"), 20240131, {})
    a2105, a2109 = service_env.get_instrument("A2105"), service_env.get_instrument("A2109")
    base_2105 = plain.get_futures_trading_parameters(a2105, moment)
    assert isinstance(base_2105, store_kit.FuturesTradingParameters)
    assert base_2105.commission_type == COMMISSION_TYPE.BY_VOLUME  # the service's A is by volume
    own = store.get_futures_trading_parameters(a2105, moment)
    assert own == base_2105._replace(long_margin_ratio=0.5)  # not merged with the symbol's entry
    base_2109 = plain.get_futures_trading_parameters(a2109, moment)
    by_symbol = store.get_futures_trading_parameters(a2109, moment)
    assert by_symbol == base_2109._replace(short_margin_ratio=0.3, commission_type=COMMISSION_TYPE.BY_MONEY)
    assert store.get_futures_trading_parameters(a2105, moment) is own  # memoised
    # The override went into a copy: the stored record is unchanged.
    assert plain._auto_update_bundle_module.get_data(a2105, moment)["long_margin_ratio"] == base_2105.long_margin_ratio


@pytest.mark.parametrize("value, expected", [
    (COMMISSION_TYPE.BY_VOLUME, 1.0), (COMMISSION_TYPE.BY_MONEY, 0.0), ("anything else", 1.0)])
def test_futures_custom_commission_type(service_env, tmp_path, value, expected):
    store = store_kit.FuturesTradingParametersStore(str(tmp_path), 20240131, {})
    record = np.zeros(1, [("trading_dt", "<i8"), *((name, "<f8") for name in store_kit.FUTURES_TRADING_PARAMETERS_FIELDS)])[0]
    assert store._set_custom_info(record, {"commission_type": value})["commission_type"] == expected
    assert store._to_namedtuple(record).commission_type == store.COMMISSION_TYPE_MAP[expected]


def test_futures_day_without_a_record_warns_and_answers_none(service_env, tmp_path, caplog):
    store = store_kit.FuturesTradingParametersStore(str(tmp_path), 20240131, {})
    a2105 = service_env.get_instrument("A2105")
    assert store.get_futures_trading_parameters(a2105, dt.datetime(2020, 1, 2, 10, 0)) is None  # not listed yet
    text, = warnings_of(caplog)
    assert text.startswith("A2105's trading parameters are abnormal on 2020-01-02 10:00:00, the lastst parameters "
                           "will be used for calculations.\nPlease contract MireXa to repair: ")
