"""store_kit: date/time encodings and the minute-bar store, over real HDF5 files in tmp folders."""

import datetime as dt
import os

import h5py
import hdf5plugin
import numpy as np
import pytest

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


def closes(bars):
    return None if bars is None else [round(float(c), 3) for c in bars["close"]]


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

    def test_one_field_is_a_column_of_the_stored_type(self, store):
        close = store.get_minute_bar("000001.XSHE", 20240103, ["close"])
        assert close.ndim == 1 and close.dtype == np.float32
        assert np.array_equal(close, np.array([3, 3.1], np.float32))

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
        data = write_minute_file(str(tmp_path / "000001.XSHE.h5"), days={20240102: 5, 20240103: 30000})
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


def test_abstract_store_raises_not_implemented():
    abstract = store_kit.AbstractMinBarStore()
    calls = [lambda: abstract.get_minute_bar("000001.XSHE", 20240102, None),
             lambda: abstract.get_date_range("000001.XSHE"),
             lambda: abstract.get_empty([], "CS")]
    for call in calls:
        with pytest.raises(NotImplementedError):
            call()
    assert issubclass(H5MinBarStore, store_kit.AbstractMinBarStore)
    assert store_kit.AbstractMinBarStore.__bases__ == (object,)
