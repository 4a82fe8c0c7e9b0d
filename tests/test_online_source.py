import datetime
import itertools
import logging
import types
import typing

import kovrac
import kovrac.testing
import lru
import numpy as np
import pandas as pd
import pytest
import six
from corvex.const import COMMISSION_TYPE, INSTRUMENT_TYPE, TRADING_CALENDAR_TYPE
from corvex.core.events import EVENT, Event
from corvex.data.base_data_source.data_source import BaseDataSource
from corvex.environment import Environment
from corvex.utils.datetime_func import convert_dt_to_int

from corvex_mod_mirexa_data.data_sources import bar_resampler, online_source
from corvex_mod_mirexa_data.data_sources.bar_resampler import resample_bars
from corvex_mod_mirexa_data.data_sources.online_source import KovraDataSource

STOCK = "000001.XSHE"
SUSPENDED_OFTEN = "600005.XSHG"  # suspended through March 2024 and on scattered days
GOLD = "AU2406"  # night sessions up to 02:30
DT = datetime.datetime(2024, 3, 8, 15, 0)
DAY = pd.Timestamp("2024-03-08")

CLIENT_FUNCTIONS = (
    "all_instruments", "instruments", "get_trading_dates", "get_price", "is_suspended", "is_st_stock",
    "_is_st_stock", "get_dividend", "get_split", "get_share_transformation", "get_yield_curve",
    "future_commission_margin",
)


class ClientCalls:
    """Counts the client's queries; `answer` swaps what a query returns, still counted."""

    def __init__(self, monkeypatch):
        self._monkeypatch = monkeypatch
        self.log = []
        self._answers = {}
        self._originals = {}
        for name in CLIENT_FUNCTIONS:
            self._wrap(kovrac, name, name)
        self._wrap(kovrac.futures, "get_trading_parameters", "futures.get_trading_parameters")

    def _wrap(self, owner, attr, name):
        self._answers[name] = self._originals[name] = getattr(owner, attr)

        def counted(*args, **kwargs):
            self.log.append((name, args, kwargs))
            return self._answers[name](*args, **kwargs)

        self._monkeypatch.setattr(owner, attr, counted)

    def answer(self, name, fn):
        self._answers[name] = fn

    def original(self, name):
        return self._originals[name]

    def of(self, name):
        return [(args, kwargs) for n, args, kwargs in self.log if n == name]

    def count(self, name):
        return len(self.of(name))

    def clear(self):
        self.log.clear()


@pytest.fixture(autouse=True)
def kovrac_defaults():
    yield
    kovrac.testing.reset()


@pytest.fixture
def calls(monkeypatch):
    return ClientCalls(monkeypatch)


@pytest.fixture
def env():
    environment = Environment({})
    yield environment
    Environment.reset()


@pytest.fixture
def source(env, calls):
    online_source._is_suspended.cache_clear()
    online_source._get_tick_size.cache_clear()
    KovraDataSource._get_future_info.cache_clear()
    data_source = KovraDataSource()
    env.set_data_source(data_source)
    calls.clear()
    return data_source


def day_array(order_book_id, day):
    """The day's minute bars as the per-day query gives them."""
    df = kovrac.get_price(order_book_id, day, day, frequency="1m").droplevel(0)
    return KovraDataSource._ndarray_from_df(df, None)


def trading_days(source, end, count):
    return list(source.get_trading_dates(DAY - pd.Timedelta(days=40), end)[-count:])


# --- the module and the class ---


def test_module_names_and_class_layout():
    imported = ["datetime", "groupby", "Dict", "Optional", "Iterable", "np", "pd", "kovrac", "lru_dict",
                "TradingDatesMixin", "COMMISSION_TYPE", "TRADING_CALENDAR_TYPE", "INSTRUMENT_TYPE", "Environment",
                "EVENT", "AbstractDataSource", "Instrument", "convert_dt_to_int", "system_log", "BaseDataSource",
                "InstrumentStore", "FuturesTradingParameters", "lru_cache", "string_types", "resample_bars"]
    assert all(hasattr(online_source, name) for name in imported)
    assert online_source.lru_dict is lru.LRU and online_source.kovrac is kovrac
    assert online_source.groupby is itertools.groupby
    assert (online_source.Dict, online_source.Optional, online_source.Iterable) == (
        typing.Dict, typing.Optional, typing.Iterable)
    assert online_source.datetime is datetime and online_source.np is np and online_source.pd is pd
    assert online_source.string_types is six.string_types
    assert online_source.resample_bars is bar_resampler.resample_bars
    assert [b.__name__ for b in KovraDataSource.__bases__] == ["TradingDatesMixin", "AbstractDataSource"]
    body = ["__init__", "get_trading_calendars", "get_instruments", "is_st_stock", "is_suspended",
            "_get_minute_bars_of_day", "_prepare_for", "get_dividend", "get_yield_curve", "_n_trading_days_before",
            "_KovraDataSource__get_day_bars", "_get_day_bars", "_ndarray_from_df", "_history_day_bars",
            "history_bars", "get_trading_minutes_for", "get_bar", "get_last_price", "get_commission_info",
            "_get_future_info", "current_snapshot", "get_settle_price", "get_split", "available_data_range",
            "get_share_transformation", "get_futures_trading_parameters"]
    assert [name for name in vars(KovraDataSource) if name in body] == body
    assert isinstance(vars(KovraDataSource)["_ndarray_from_df"], staticmethod)
    for memoised, size in ((online_source._is_suspended, 128), (online_source._get_tick_size, 256),
                           (KovraDataSource._get_future_info, 128)):
        assert memoised.cache_info().maxsize == size


@pytest.mark.parametrize("value, valid", [("000001.XSHE", True), ("", False), (None, False), (1, False)])
def test_is_valid_order_book_ie(value, valid):
    assert online_source._is_valid_order_book_ie(value) is valid


# --- construction ---


def test_construction_makes_three_bulk_queries_and_drops_invalid_ids(env, calls):
    class Bad:
        def __init__(self, order_book_id):
            self.order_book_id, self.type, self.symbol = order_book_id, "CS", "bad"

    calls.answer("instruments", lambda ids: kovrac.reference.instruments(ids) + [Bad(""), Bad(7)])
    source = KovraDataSource()
    assert [name for name, _, _ in calls.log] == ["all_instruments", "instruments", "get_trading_dates"]
    assert calls.of("get_trading_dates")[0][0] == ("2005-01-04", "2050-01-01")
    assert source._trading_dates[0] == pd.Timestamp("2005-01-04")
    assert "" not in source._ins_id_or_sym_type_map and 7 not in source._ins_id_or_sym_type_map
    assert source._minute_bar_cache.get_size() == 512
    assert set(source.get_trading_calendars()) == {"EXCHANGE"}


def test_futures_tick_size_is_fetched_lazily_once(source, calls):
    future = next(source.get_instruments([GOLD]))
    assert future.tick_size() == future.tick_size() == 0.02
    assert calls.of("instruments") == [((GOLD,), {})]


def test_day_cache_is_emptied_before_each_trading_day(source, env):
    source._get_day_bars(next(source.get_instruments([STOCK])), 5, DT, "pre")
    assert source._history_cache
    env.event_bus.publish_event(Event(EVENT.PRE_BEFORE_TRADING))
    assert source._history_cache == {}


# --- instruments and status ---


@pytest.mark.parametrize("kwargs, expected", [
    ({"id_or_syms": ["IF2401", "nope", STOCK, "510050.XSHG", "000001.XSHG"]},
     [STOCK, "510050.XSHG", "IF2401", "000001.XSHG"]),
    ({"id_or_syms": ["nope", None]}, []),
    ({"id_or_syms": ["Alpha Bank"]}, [STOCK]),
    ({"types": [INSTRUMENT_TYPE.ETF], "id_or_syms": None}, ["510050.XSHG"]),
    ({"types": [INSTRUMENT_TYPE.OPTION]}, []),
])
def test_get_instruments(source, kwargs, expected):
    assert [i.order_book_id for i in source.get_instruments(**kwargs)] == expected


def test_get_instruments_without_arguments_groups_by_store_order(source):
    types = [i.type for i in source.get_instruments()]
    assert len(types) == sum(len(list(s.get_instruments(None))) for s in source._instruments_stores.values())
    order = list(source._instruments_stores)
    assert [order.index(t) for t in types] == sorted(order.index(t) for t in types)


def test_is_st_stock(source, calls):
    assert list(source.is_st_stock("000004.XSHE", ["2024-03-04"])) == [True]
    assert calls.count("_is_st_stock") == 1 and calls.count("is_st_stock") == 0
    assert np.asarray(source.is_st_stock("000004.XSHE", ["2021-04-30", "2021-05-03"])).ravel().tolist() == [
        True, False]
    calls.answer("is_st_stock", lambda *args: None)
    assert source.is_st_stock(STOCK, ["2024-03-04", "2024-03-05"]) == [False, False]
    assert source.is_st_stock(STOCK, []) == []


def _raise_value_error(*args):
    raise ValueError("no such data")


@pytest.mark.parametrize("order_book_id, answer, expected, asked", [
    (SUSPENDED_OFTEN, None, [True, True], 1),
    ("510050.XSHG", None, [False, False], 0),
    (GOLD, None, [False, False], 0),
    (SUSPENDED_OFTEN, _raise_value_error, [False, False], 1),
    (SUSPENDED_OFTEN, lambda *args: pd.DataFrame({SUSPENDED_OFTEN: []}), [False, False], 1),
])
def test_is_suspended(source, calls, order_book_id, answer, expected, asked):
    if answer is not None:
        calls.answer("is_suspended", answer)
    result = source.is_suspended(order_book_id, [pd.Timestamp("2024-03-04"), pd.Timestamp("2024-03-05")])
    assert list(result) == expected
    assert calls.count("is_suspended") == asked


def test_available_data_range(source, calls):
    first, last = source.available_data_range("1d")
    assert first == datetime.date(2005, 1, 4)
    assert last == kovrac.get_price("000001.XSHG", "2005-01-04", None).index[-1][1].date()
    args, kwargs = calls.of("get_price")[0]
    assert args[0] == "000001.XSHG" and kwargs == {"fields": "ClosingPx", "frequency": "1d", "adjust_type": "internal"}


def test_available_data_range_steps_back_then_gives_up(source, calls):
    answers = [None, None]
    calls.answer("get_price", lambda *a, **k: answers.pop() if answers else calls.original("get_price")(*a, **k))
    source.available_data_range("1d")
    starts = [args[1] for args, _ in calls.of("get_price")]
    assert [(a - b).days for a, b in zip(starts, starts[1:])] == [30, 30]

    calls.clear()
    calls.answer("get_price", lambda *a, **k: None)
    with pytest.raises(RuntimeError, match="2005-01-04"):
        source.available_data_range("1m")
    last_start = calls.of("get_price")[-1][0][1]
    assert last_start < pd.Timestamp("2005-01-04") <= last_start + pd.Timedelta(days=30)


# --- minute history ---


@pytest.fixture
def stock(source):
    return next(source.get_instruments([STOCK]))


def asked_days(calls):
    return [pd.Timestamp(args[1]) for args, kwargs in calls.of("get_price")]


def test_weekly_bars_are_refused(source, stock):
    with pytest.raises(NotImplementedError):
        source.history_bars(stock, 5, "1w", None, DT)


@pytest.mark.parametrize("bar_count, days", [
    (10, [DAY]),
    (240, [DAY]),  # the newest day alone fills the request
    (241, [DAY, pd.Timestamp("2024-03-07")]),
])
def test_minute_history_reads_days_newest_first_and_stops_early(source, stock, calls, bar_count, days):
    bars = source.history_bars(stock, bar_count, "1m", None, DT)
    assert asked_days(calls) == days
    assert len(bars) == bar_count and bars["datetime"][-1] == 20240308150000
    assert np.array_equal(bars[-min(bar_count, 240):], day_array(STOCK, DAY)[-bar_count:])


@pytest.mark.parametrize("frequency, fields", [("1m", "close"), ("1m", ["close", "volume"]), ("5m", None),
                                               ("5m", "close"), ("15m", ["datetime", "high"])])
def test_minute_history_fields_and_resampling(source, stock, frequency, fields):
    n = int(frequency[:-1])
    bars = source.history_bars(stock, 240 // n, frequency, fields, DT)
    fields_ = [fields] if isinstance(fields, str) else fields
    expected = resample_bars(stock, day_array(STOCK, DAY), fields_, n) if n != 1 else day_array(STOCK, DAY)
    expected = expected if fields is None else expected[fields]
    assert bars.dtype == expected.dtype and np.array_equal(bars, expected)


def test_minute_history_hands_out_copies_of_cached_days(source, stock):
    bars = source.history_bars(stock, 240, "1m", None, DT)
    bars["close"] = -1.0
    assert (source._minute_bar_cache[(STOCK, DAY, "pre")]["close"] > 0).all()


def test_day_without_bars_is_cached_as_none(source, calls):
    suspended = next(source.get_instruments([SUSPENDED_OFTEN]))
    dt = datetime.datetime(2024, 3, 12, 15, 0)  # inside the long suspension
    assert source.history_bars(suspended, 240, "1m", None, dt, skip_suspended=False) is None
    assert calls.count("get_price") == 2
    assert source._minute_bar_cache[(SUSPENDED_OFTEN, pd.Timestamp("2024-03-12"), "pre")] is None
    assert source.history_bars(suspended, 240, "1m", None, dt, skip_suspended=False) is None
    assert calls.count("get_price") == 2


def test_minute_window_skips_suspended_days(source, calls):
    suspended = next(source.get_instruments([SUSPENDED_OFTEN]))
    dt = datetime.datetime(2024, 4, 1, 15, 0)
    flags = kovrac.is_suspended(SUSPENDED_OFTEN)[SUSPENDED_OFTEN][:dt]
    newest, before = flags.index[~flags.values][[-1, -2]]
    assert (newest - before).days > 20  # the window spans the long suspension
    bars = source.history_bars(suspended, 480, "1m", None, dt)
    assert asked_days(calls) == [newest, before]
    assert np.array_equal(bars, np.hstack([day_array(SUSPENDED_OFTEN, before), day_array(SUSPENDED_OFTEN, newest)]))


@pytest.mark.parametrize("cached, bulk_queries", [
    (8, 0),  # two missing days: the per-day queries will do
    (0, 1),  # ten of ten missing: one query for all
    ("scattered", 0),  # three missing days spread over ten: too scattered
])
def test_prepare_for_bulk_rule(source, stock, calls, cached, bulk_queries):
    days = trading_days(source, DAY, 10)
    kept = [1, 2, 3, 4, 6, 7, 8] if cached == "scattered" else range(cached)
    for i in kept:
        source._minute_bar_cache[(STOCK, days[i], "pre")] = None
    source._prepare_for(stock, days, "pre")
    assert calls.count("get_price") == bulk_queries
    if bulk_queries:
        assert calls.of("get_price")[0][0][1:3] == (days[0], days[-1])
        for day in days:
            assert np.array_equal(source._minute_bar_cache[(STOCK, day, "pre")], day_array(STOCK, day))


def test_prepare_for_files_futures_bars_under_their_trading_date(source, calls):
    future = next(source.get_instruments([GOLD]))
    days = trading_days(source, pd.Timestamp("2024-03-12"), 10)
    source._prepare_for(future, days, "pre")
    assert calls.count("get_price") == 1
    monday = source._minute_bar_cache[(GOLD, pd.Timestamp("2024-03-11"), "pre")]
    assert monday["datetime"][0] == 20240308210100  # Friday evening's night session
    for day in days:
        assert np.array_equal(source._minute_bar_cache[(GOLD, day, "pre")], day_array(GOLD, day))


def test_prepare_for_without_answer_leaves_days_to_per_day_queries(source, stock, calls):
    calls.answer("get_price", lambda *a, **k: None)
    assert source.history_bars(stock, 2400, "1m", None, DT, skip_suspended=False) is None
    assert calls.count("get_price") == 1 + 11  # the bulk query, then each day of the window
    assert source._minute_bar_cache[(STOCK, DAY, "pre")] is None


# --- day history ---


def test_n_trading_days_before(source):
    assert source._n_trading_days_before(DT, 1) == DAY
    assert source._n_trading_days_before(DT, 3) == pd.Timestamp("2024-03-06")
    assert source._n_trading_days_before(datetime.date(2005, 1, 10), 100) == pd.Timestamp("2005-01-04")


def test_day_cache_extension_fetches_only_the_older_part(source, stock, calls):
    first = source._get_day_bars(stock, 5, DT, "pre")
    assert len(first) == 6 and first.index[-1] == DAY
    extended = source._get_day_bars(stock, 20, DT, "pre")
    (_, start, end), _ = calls.of("get_price")[1]
    assert end == source.get_previous_trading_date(first.index[0]) and start < end
    assert len(extended) >= 20 and extended.index.is_monotonic_increasing and extended.index.is_unique
    assert extended.iloc[-6:].equals(first)
    assert source._get_day_bars(stock, 10, DT, "pre") is extended
    assert calls.count("get_price") == 2


def test_day_history(source, stock):
    bars = source.history_bars(stock, 3, "1d", None, DT)
    assert bars["datetime"].tolist() == [20240306000000, 20240307000000, 20240308000000]
    assert source.history_bars(stock, 3, "1d", "close", DT).dtype == np.float64


def test_day_history_leaves_out_suspended_days(source):
    suspended = next(source.get_instruments([SUSPENDED_OFTEN]))
    dt = datetime.datetime(2024, 4, 2, 15, 0)
    bars = source.history_bars(suspended, 5, "1d", None, dt)
    flags = kovrac.is_suspended(SUSPENDED_OFTEN)[SUSPENDED_OFTEN][:dt]
    expected = [convert_dt_to_int(d) for d in flags.index[~flags.values][-5:]]
    assert bars["datetime"].tolist() == expected


@pytest.mark.parametrize("keep, expected_days", [
    (lambda df: df.drop(df.index[[-2, -4]]), [20240304, 20240306, 20240308]),
    (lambda df: df.iloc[:0], None),
])
def test_day_history_answers_with_the_days_the_service_has(source, stock, calls, keep, expected_days):
    calls.answer("get_price", lambda *a, **k: keep(calls.original("get_price")(*a, **k)))
    bars = source.history_bars(stock, 4, "1d", None, DT)
    if expected_days is None:
        assert bars is None
    else:
        assert (bars["datetime"] // 1000000).tolist() == expected_days


def test_day_history_without_answer_is_cached_for_the_day(source, stock, calls):
    calls.answer("get_price", lambda *a, **k: None)
    assert source.history_bars(stock, 5, "1d", None, DT, skip_suspended=False) is None
    assert source.history_bars(stock, 5, "1d", None, DT) is None
    assert calls.count("get_price") == 1


# --- frames to record arrays ---


def night_session():
    return kovrac.get_price(GOLD, "2024-03-11", "2024-03-12", frequency="1m").droplevel(0)


@pytest.mark.parametrize("frame", [
    lambda: kovrac.get_price(STOCK, DAY, DAY, frequency="1m").droplevel(0),
    night_session,
    lambda: night_session().tz_localize("Asia/Shanghai"),
    lambda: night_session().tz_localize("UTC").tz_convert("America/New_York"),
    lambda: night_session().set_axis(night_session().index.as_unit("s")),
    lambda: kovrac.get_price(STOCK, "2005-01-04", "2005-01-10").droplevel(0),
], ids=["stock", "night", "aware", "aware-converted", "seconds", "day-bars"])
def test_ndarray_from_df_matches_the_host_conversion(frame):
    df = frame()
    arr = KovraDataSource._ndarray_from_df(df, None)
    assert arr.dtype.names == ("datetime", *df.columns) and arr.dtype["datetime"] == np.uint64
    assert arr["datetime"].tolist() == [convert_dt_to_int(t) for t in df.index]
    for column in df.columns:
        assert arr.dtype[column] == df.dtypes[column]
        assert np.array_equal(arr[column], df[column].values)


@pytest.mark.parametrize("fields, names", [
    (["s", "datetime", "n"], ("datetime", "s", "n")),  # the time first, whatever its place in fields
    (["x", "n"], ("x", "n")),
    (["n", "datetime"], ("datetime", "n")),
])
def test_ndarray_from_df_field_choice_and_other_types(fields, names):
    index = pd.DatetimeIndex(["2024-01-02 09:31", "2024-01-02 09:32"])
    df = pd.DataFrame({"n": np.array([1, 2], np.int64), "s": ["a", "b"], "x": np.array([1.5, 2.5], np.float32)},
                      index=index)
    arr = KovraDataSource._ndarray_from_df(df=df, fields=fields)
    assert arr.dtype.names == names
    assert arr.dtype["n"] == np.int64 and arr["n"].tolist() == [1, 2]
    if "s" in names:
        assert arr["s"].tolist() == ["a", "b"]
    if "x" in names:
        assert arr.dtype["x"] == np.float32
    if "datetime" in names:
        assert arr.dtype["datetime"] == np.uint64 and arr["datetime"].tolist() == [20240102093100, 20240102093200]


def test_ndarray_from_df_of_no_rows_or_a_missing_time():
    index = pd.DatetimeIndex(["2024-01-02 09:31", "2024-01-02 09:32"])
    df = pd.DataFrame({"n": np.array([1, 2], np.int64)}, index=index)
    assert KovraDataSource._ndarray_from_df(df.iloc[:0], None).shape == (0,)
    with pytest.raises(ValueError, match="NaT"):
        KovraDataSource._ndarray_from_df(df.set_axis(pd.DatetimeIndex([index[0], pd.NaT])), None)


@pytest.mark.parametrize("rows", [40_000, 70_000])
def test_ndarray_from_df_of_a_large_frame(rows):
    # Large frames are copied with the GIL released; no Python object may be touched meanwhile.
    # A build configured with -DMIREXA_ASSERT_GIL=ON (or a Debug build) checks every reference
    # count change for the GIL, and this conversion then fails on any that happens without it.
    index = pd.date_range("2024-01-02 09:31", periods=rows, freq="min")
    df = pd.DataFrame({"close": np.arange(rows, dtype=np.float64), "volume": np.arange(rows, dtype=np.int32),
                       "name": ["x"] * rows}, index=index)
    arr = KovraDataSource._ndarray_from_df(df, None)
    assert arr["datetime"][[0, -1]].tolist() == [convert_dt_to_int(index[0]), convert_dt_to_int(index[-1])]
    assert np.array_equal(arr["close"], df["close"].values) and np.array_equal(arr["volume"], df["volume"].values)
    assert arr["name"][-1] == "x"


# --- corporate actions and trading parameters ---


def test_dividends_announced_after_the_wall_clock_are_left_out(source):
    moutai = next(source.get_instruments(["600519.XSHG"]))
    dividends = source.get_dividend(moutai)
    frame = kovrac.get_dividend("600519.XSHG")
    past = frame[frame.index <= datetime.datetime.now()]
    assert len(past) == len(frame) - 1 == len(dividends)
    row = past.iloc[0]
    assert dividends[0].tolist() == (
        convert_dt_to_int(past.index[0]) // 1000000, convert_dt_to_int(row.book_closure_date) // 1000000,
        convert_dt_to_int(row.ex_dividend_date) // 1000000, convert_dt_to_int(row.payable_date) // 1000000,
        row.dividend_cash_before_tax, 10)
    assert dividends.dtype.descr[0] == ("announcement_date", "<u4")
    assert source.get_dividend(next(source.get_instruments(["510050.XSHG"]))) is None


@pytest.mark.parametrize("order_book_id, expected", [
    (STOCK, [(20130620000000, 1.6), (20160616000000, 1.2)]),
    ("600000.XSHG", [(20170525000000, 1.3)]),
    ("510050.XSHG", None),
])
def test_split(source, order_book_id, expected):
    splits = source.get_split(next(source.get_instruments([order_book_id])))
    if expected is None:
        assert splits is None
    else:
        assert splits.dtype == np.dtype([("ex_date", "<i8"), ("split_factor", "<f8")])
        assert splits.tolist() == expected


def test_share_transformation(source, caplog):
    assert source.get_share_transformation("000003.XSHE") == ("000002.XSHE", 1.25)
    assert source.get_share_transformation(STOCK) is None
    kovrac.testing.remove_share_transformation()
    with caplog.at_level(logging.DEBUG, logger="corvex.system"):
        assert source.get_share_transformation("000003.XSHE") is None
    assert "kovrac no api get_share_transformation for get 000003.XSHE" in caplog.messages


def test_yield_curve_is_passed_through(source, calls):
    curve = source.get_yield_curve("2024-01-02", "2024-01-05", tenor="1Y")
    assert curve.equals(kovrac.reference.get_yield_curve("2024-01-02", "2024-01-05", "1Y"))
    assert calls.of("get_yield_curve") == [(("2024-01-02", "2024-01-05", "1Y"), {})]


def test_commission_info_is_cached(source, calls):
    future = next(source.get_instruments([GOLD]))
    info = source.get_commission_info(future)
    assert source.get_commission_info(instrument=future) == info
    assert calls.of("future_commission_margin") == [((GOLD,), {"hedge_flag": "speculation"})]
    assert list(info) == ["close_commission_ratio", "close_commission_today_ratio", "open_commission_ratio",
                          "commission_type", "short_margin_ratio", "long_margin_ratio"]


@pytest.mark.parametrize("service_type, expected", [
    ("by_money", COMMISSION_TYPE.BY_MONEY),
    ("by_volume", COMMISSION_TYPE.BY_VOLUME),
    ("per_lot", COMMISSION_TYPE.BY_VOLUME),
])
def test_commission_type_mapping(source, calls, service_type, expected):
    def with_type(original):
        return lambda *a, **k: original(*a, **k).assign(commission_type=service_type)

    calls.answer("future_commission_margin", with_type(calls.original("future_commission_margin")))
    calls.answer("futures.get_trading_parameters", with_type(calls.original("futures.get_trading_parameters")))
    future = next(source.get_instruments([GOLD]))
    assert source._get_future_info(future, "hedge")["commission_type"] is expected
    assert source.get_futures_trading_parameters(future, DT).commission_type is expected


def test_futures_trading_parameters(source, calls):
    future = next(source.get_instruments([GOLD]))
    parameters = source.get_futures_trading_parameters(future, dt=DT)
    row = kovrac.futures.get_trading_parameters(GOLD, DT, DT).iloc[0]
    assert parameters.close_commission_ratio == row.close_commission
    assert parameters.close_commission_today_ratio == row.close_commission_today
    assert parameters.open_commission_ratio == row.open_commission
    assert (parameters.long_margin_ratio, parameters.short_margin_ratio) == (row.long_margin_ratio,
                                                                             row.short_margin_ratio)
    assert calls.of("futures.get_trading_parameters")[0][0] == (GOLD, DT, DT)
    assert source.get_futures_trading_parameters(future, datetime.datetime(2020, 1, 2)) is None  # before listing


@pytest.mark.parametrize("method, kwargs", [
    ("get_trading_minutes_for", {"trading_dt": DT}),
    ("get_bar", {"dt": DT, "frequency": "1m"}),
    ("get_last_price", {"dt": DT}),
    ("current_snapshot", {"frequency": "1m", "dt": DT}),
    ("get_settle_price", {"date": DT}),
])
def test_single_bar_queries_are_not_answered(source, stock, method, kwargs):
    with pytest.raises(NotImplementedError):
        getattr(source, method)(instrument=stock, **kwargs)


# --- through the Python interface: keywords, defaults, members, late-bound collaborators ---

LISTED_GOLD = datetime.datetime(2023, 6, 1)  # AU2406 is listed 12 months before delivery


def instrument(source, order_book_id):
    return next(source.get_instruments([order_book_id]))


class Recorder:
    """Stands in for a collaborator: records every call and answers through `answer`."""

    def __init__(self, answer=None):
        self.calls = []
        self._answer = answer

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self._answer(*args, **kwargs) if self._answer else None


class ClientProxy(types.SimpleNamespace):
    """A client module of our own that forwards to kovrac and names each function it is asked for."""

    def __init__(self):
        super().__init__(asked=[])

    def __getattr__(self, name):
        self.asked.append(name)
        return getattr(kovrac, name)


# --- the module and the instance ---


def test_members_set_by_construction(source):
    assert list(vars(source))[:3] == ["_ins_id_or_sym_type_map", "_instruments_stores", "_trading_dates"]
    assert list(vars(source))[-2:] == ["_history_cache", "_minute_bar_cache"]
    assert list(source._instruments_stores) == list(BaseDataSource.DEFAULT_INS_TYPES)
    assert source._ins_id_or_sym_type_map[STOCK] == INSTRUMENT_TYPE.CS
    assert source._ins_id_or_sym_type_map[GOLD] == INSTRUMENT_TYPE.FUTURE
    assert isinstance(source._trading_dates, pd.DatetimeIndex)
    assert source._trading_dates.equals(pd.DatetimeIndex(kovrac.get_trading_dates("2005-01-04", "2050-01-01")))
    assert source.get_trading_calendars()[TRADING_CALENDAR_TYPE.EXCHANGE].equals(source._trading_dates)
    assert type(source._history_cache) is dict and source._history_cache == {}
    assert isinstance(source._minute_bar_cache, lru.LRU) and source._minute_bar_cache.get_size() == 512


def test_module_functions_take_keywords(source):
    assert online_source._is_valid_order_book_ie(order_book_id=STOCK) is True
    assert online_source._get_tick_size(order_book_id=GOLD) == 0.02
    flags = online_source._is_suspended(order_book_id=SUSPENDED_OFTEN)
    assert isinstance(flags, pd.Series) and flags.dtype == bool
    assert flags[pd.Timestamp("2024-03-04")] and not flags[pd.Timestamp("2024-02-29")]


# --- collaborators are looked up when called ---


def test_a_replaced_client_module_is_used_from_construction_on(env, monkeypatch):
    proxy = ClientProxy()
    monkeypatch.setattr(online_source, "kovrac", proxy)
    data_source = KovraDataSource()
    env.set_data_source(data_source)
    assert sorted(proxy.asked) == ["all_instruments", "get_trading_dates", "instruments"]
    proxy.asked.clear()
    data_source.history_bars(instrument(data_source, STOCK), 5, "1d", "close", DT, skip_suspended=False)
    data_source.get_split(instrument(data_source, STOCK))
    data_source.get_yield_curve("2024-01-02", "2024-01-05")
    assert sorted(proxy.asked) == ["get_price", "get_split", "get_yield_curve"]


def test_a_replaced_resampler_is_used(source, monkeypatch):
    stock = instrument(source, STOCK)
    day = source._get_minute_bars_of_day(STOCK, DAY, "pre")
    spy = Recorder(lambda ins, bars, fields, n: bars[::n])
    monkeypatch.setattr(online_source, "resample_bars", spy)
    bars = source.history_bars(stock, 48, "5m", "close", DT)
    ((args, kwargs),) = spy.calls
    assert args[0] is stock and args[2:] == (["close"], 5) and kwargs == {}
    assert np.array_equal(args[1], day)
    assert np.array_equal(bars, day["close"][::5])


def test_a_replaced_environment_gets_the_listener_and_answers_instruments(source, monkeypatch):
    bus = types.SimpleNamespace(add_listener=Recorder())
    fund = types.SimpleNamespace(type="ETF")
    environment = types.SimpleNamespace(event_bus=bus, get_instrument=Recorder(lambda oid: fund))
    monkeypatch.setattr(online_source, "Environment", types.SimpleNamespace(get_instance=lambda: environment))

    data_source = KovraDataSource()
    ((event_type, listener), kwargs), = bus.add_listener.calls
    assert event_type == EVENT.PRE_BEFORE_TRADING and kwargs == {}
    data_source._history_cache["x"] = 1
    assert listener(Event(EVENT.PRE_BEFORE_TRADING)) is None
    assert data_source._history_cache == {}

    assert list(data_source.is_suspended(SUSPENDED_OFTEN, ["2024-03-04"])) == [False]
    assert environment.get_instrument.calls == [((SUSPENDED_OFTEN,), {})]


def test_a_replaced_suspension_series_is_used_by_the_history(source, monkeypatch):
    stock = instrument(source, STOCK)
    days = source.get_trading_dates("2024-03-01", DAY)
    monkeypatch.setattr(online_source, "_is_suspended",
                        lambda oid: pd.Series([False, True, True, False, True, False], index=days))
    day_bars = source.history_bars(stock, 10, "1d", "datetime", DT)
    assert (day_bars // 1000000).tolist() == [20240301, 20240306, 20240308]
    minute_bars = source.history_bars(stock, 480, "1m", "datetime", DT)
    assert sorted(set((minute_bars // 1000000).tolist())) == [20240306, 20240308]


def test_a_replaced_logger_gets_the_missing_function_message(source, monkeypatch):
    log = types.SimpleNamespace(debug=Recorder())
    monkeypatch.setattr(online_source, "system_log", log)
    monkeypatch.delattr(kovrac, "get_share_transformation")
    assert source.get_share_transformation(order_book_id="000003.XSHE") is None
    assert log.debug.calls == [(("kovrac no api get_share_transformation for get 000003.XSHE",), {})]


def test_a_replaced_parameters_class_and_cache_class_are_used(env, monkeypatch):
    sizes = []
    monkeypatch.setattr(online_source, "lru_dict", lambda size: sizes.append(size) or {})
    parameters = Recorder(lambda **kw: kw)
    monkeypatch.setattr(online_source, "FuturesTradingParameters", parameters)
    data_source = KovraDataSource()
    assert sizes == [512] and data_source._minute_bar_cache == {}
    row = kovrac.futures.get_trading_parameters(GOLD, DT, DT).iloc[0]
    answer = data_source.get_futures_trading_parameters(instrument(data_source, GOLD), DT)
    assert answer == {
        "close_commission_ratio": row.close_commission, "close_commission_today_ratio": row.close_commission_today,
        "commission_type": COMMISSION_TYPE.BY_MONEY if row.commission_type == "by_money" else COMMISSION_TYPE.BY_VOLUME,
        "open_commission_ratio": row.open_commission, "long_margin_ratio": row.long_margin_ratio,
        "short_margin_ratio": row.short_margin_ratio,
    }


# --- instruments and status ---


@pytest.mark.parametrize("kwargs, expected", [
    ({"id_or_syms": [STOCK], "types": [INSTRUMENT_TYPE.ETF]}, [STOCK]),  # types are ignored with ids
    ({"types": ["no such type"]}, []),
])
def test_get_instruments_by_keyword(source, kwargs, expected):
    assert [i.order_book_id for i in source.get_instruments(**kwargs)] == expected


def test_status_queries_by_keyword_hand_the_client_texts(source, calls):
    dates = [pd.Timestamp("2024-02-29"), pd.Timestamp("2024-03-01")]
    assert list(source.is_suspended(order_book_id=SUSPENDED_OFTEN, dates=dates)) == [False, True]
    assert calls.of("is_suspended") == [((SUSPENDED_OFTEN, "2024-02-29 00:00:00", "2024-03-01 00:00:00"), {})]
    flags = source.is_st_stock(order_book_id="000004.XSHE", dates=["2023-05-05", "2023-05-08"])
    assert np.asarray(flags).ravel().tolist() == [False, True]
    assert calls.of("is_st_stock") == [(("000004.XSHE", "2023-05-05", "2023-05-08"), {})]


def test_available_data_range_by_keyword_with_a_plain_date_index(source, calls):
    newest = pd.Timestamp("2024-03-08 15:00")
    calls.answer("get_price", lambda *a, **k: pd.DataFrame({"ClosingPx": [1.0]}, index=pd.DatetimeIndex([newest])))
    assert source.available_data_range(frequency="1m") == (datetime.date(2005, 1, 4), datetime.date(2024, 3, 8))
    (args, kwargs), = calls.of("get_price")
    assert args[2] == datetime.date.today() and kwargs["frequency"] == "1m"


# --- bars and history ---


def test_history_bars_defaults_and_keywords(source, calls):
    stock = instrument(source, STOCK)
    bars = source.history_bars(instrument=stock, bar_count=3, frequency="1d", fields=None, dt=DT)
    assert calls.count("is_suspended") == 1  # skip_suspended: the stock's days of trading
    (args, kwargs), = calls.of("get_price")
    assert args[0] == STOCK and args[2] == DT and kwargs == {"frequency": "1d", "adjust_type": "pre"}
    assert list(source._history_cache) == [(STOCK, "pre")]
    same = source.history_bars(stock, 3, "1d", None, DT, skip_suspended=True, include_now=True, adjust_type="pre",
                               adjust_orig=DT)
    assert np.array_equal(bars, same)

    calls.clear()
    minute = source.history_bars(instrument=stock, bar_count=5, frequency="1m", fields="close", dt=DT,
                                 skip_suspended=False, adjust_type="post")
    assert calls.of("get_price") == [((STOCK, DAY, DAY), {"frequency": "1m", "adjust_type": "post"})]
    assert (STOCK, DAY, "post") in source._minute_bar_cache and minute.dtype == np.float64 and len(minute) == 5


@pytest.mark.parametrize("frequency", ["1d", "1m", "5m"])
@pytest.mark.parametrize("fields", [None, "close", ["close", "volume"], ["datetime", "open"]])
def test_history_bars_field_shapes(source, frequency, fields):
    bars = source.history_bars(instrument(source, STOCK), 4, frequency, fields, DT)
    assert len(bars) == 4
    if fields is None:
        assert bars.dtype.names[0] == "datetime" and bars.dtype["datetime"] == np.uint64
        assert {"open", "high", "low", "close", "volume", "total_turnover"} <= set(bars.dtype.names)
    elif isinstance(fields, str):
        assert bars.dtype.names is None and bars.dtype == np.float64
    else:
        assert list(bars.dtype.names) == fields


@pytest.mark.parametrize("frequency", ["m", "xm", "1.5m"])
def test_minute_frequency_must_count_minutes(source, frequency):
    with pytest.raises(ValueError):
        source.history_bars(instrument(source, STOCK), 5, frequency, None, DT)


def test_future_minute_window_starts_at_listing(source, calls):
    future = instrument(source, GOLD)
    dt = datetime.datetime(2023, 6, 5, 15, 0)
    bars = source.history_bars(future, 100000, "1m", "datetime", dt)  # skip_suspended is for stocks only
    assert calls.count("is_suspended") == 0
    (args, kwargs), = calls.of("get_price")  # one bulk query for the three days since listing
    assert args == (GOLD, pd.Timestamp(LISTED_GOLD), pd.Timestamp("2023-06-05"))
    assert kwargs == {"frequency": "1m", "adjust_type": "pre"}
    assert bars[-1] == 20230605150000 and len(bars) == sum(
        len(source._minute_bar_cache[(GOLD, d, "pre")]) for d in source.get_trading_dates(LISTED_GOLD, dt))


def test_day_cache_extends_back_to_listing_and_no_further(source, calls):
    future = instrument(source, GOLD)
    dt = datetime.datetime(2023, 6, 7, 15, 0)
    first = source._get_day_bars(instrument=future, bar_count=3, dt=dt, adjust_type="pre")
    assert first.index[0] == pd.Timestamp("2023-06-02")  # the day after listing
    extended = source._get_day_bars(future, 50, dt, "pre")
    assert extended.index[0] == pd.Timestamp(LISTED_GOLD) and extended.iloc[1:].equals(first)
    assert source._get_day_bars(future, 60, dt, "pre") is extended
    assert calls.count("get_price") == 2


def test_private_bar_queries_by_keyword(source, calls):
    stock = instrument(source, STOCK)
    frame = source._KovraDataSource__get_day_bars(order_book_id=STOCK, bar_count=2, dt=DT, adjust_type="none")
    assert list(frame.index) == list(source.get_trading_dates("2024-03-06", DAY))
    assert calls.of("get_price")[0] == ((STOCK, pd.Timestamp("2024-03-06"), DT),
                                        {"frequency": "1d", "adjust_type": "none"})
    assert source._n_trading_days_before(dt=DT, count=2) == pd.Timestamp("2024-03-07")
    day = source._get_minute_bars_of_day(order_book_id=STOCK, day=DAY, adjust_type="pre")
    assert source._get_minute_bars_of_day(STOCK, DAY, "pre") is day
    arr = source._history_day_bars(instrument=stock, bar_count=2, fields=["close"], dt=DT, skip_suspended=True,
                                   adjust_type="pre")
    assert arr.dtype.names == ("close",) and len(arr) == 2
    days = list(source.get_trading_dates("2024-02-20", "2024-03-07"))
    source._prepare_for(instrument=stock, dates=days, adjust_type="pre")
    assert all((STOCK, d, "pre") in source._minute_bar_cache for d in days)


def test_suspension_series_is_fetched_once_per_instrument(source, calls):
    suspended = instrument(source, SUSPENDED_OFTEN)
    for frequency in ("1d", "1m", "1d"):
        source.history_bars(suspended, 3, frequency, "close", DT)
    assert calls.of("is_suspended") == [((SUSPENDED_OFTEN,), {})]
    assert online_source._is_suspended.cache_info().hits == 2


# --- corporate actions and trading parameters ---


DIVIDEND_DTYPE = np.dtype([("announcement_date", "<u4"), ("book_closure_date", "<u4"), ("ex_dividend_date", "<u4"),
                           ("payable_date", "<u4"), ("dividend_cash_before_tax", "<f8"), ("round_lot", "<u4")])


def dividend_frame(announced, payable):
    return pd.DataFrame({
        "book_closure_date": pd.to_datetime(["2020-06-10"]), "ex_dividend_date": pd.to_datetime(["2020-06-11"]),
        "payable_date": pd.to_datetime([payable]), "dividend_cash_before_tax": [0.5], "round_lot": [100.0],
    }, index=pd.DatetimeIndex([announced]))


@pytest.mark.parametrize("frame, expected", [
    (dividend_frame("2020-06-01", "2020-06-12"), [(20200601, 20200610, 20200611, 20200612, 0.5, 100)]),
    (dividend_frame("2020-06-01", None), [(20200601, 20200610, 20200611, 0, 0.5, 100)]),  # date unknown yet
    (dividend_frame(pd.Timestamp.now() + pd.Timedelta(days=1), "2099-01-01"), []),
])
def test_dividend_records(source, calls, frame, expected):
    calls.answer("get_dividend", lambda *a, **k: frame)
    dividends = source.get_dividend(instrument=instrument(source, STOCK))
    assert dividends.dtype == DIVIDEND_DTYPE and dividends.tolist() == expected
    assert calls.of("get_dividend") == [((STOCK,), {"adjusted": False})]


def test_split_of_ten_for_fifteen(source, calls):
    frame = pd.DataFrame({"split_coefficient_from": [10], "split_coefficient_to": [15]},
                         index=pd.DatetimeIndex(["2021-07-09"]))
    calls.answer("get_split", lambda *a: frame)
    splits = source.get_split(instrument=instrument(source, STOCK))
    assert splits.dtype == np.dtype([("ex_date", "<i8"), ("split_factor", "<f8")])
    assert splits.tolist() == [(20210709000000, 1.5)]


def test_share_transformation_without_rows(source, calls):
    calls.answer("get_share_transformation", lambda oid: pd.DataFrame(columns=["successor", "share_conversion_ratio"]))
    assert source.get_share_transformation("000003.XSHE") is None


def test_commission_info_of_a_stock_and_per_hedge_type(source, calls):
    assert source.get_commission_info(instrument=instrument(source, STOCK)) is None
    future = instrument(source, GOLD)
    info = source._get_future_info(future, "speculation")
    assert source.get_commission_info(future) == info
    assert source._get_future_info(instrument=future, hedge_type="hedge") is not None
    assert sorted(kwargs["hedge_flag"] for _, kwargs in calls.of("future_commission_margin")) == [
        "hedge", "speculation", "speculation"]
    assert source._get_future_info.cache_info().currsize == 3
