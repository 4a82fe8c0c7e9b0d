"""KovraDataSource through its Python interface: keyword calls and defaults, the members it keeps,
the collaborators it reaches through module attributes at call time, and the edge cases of each
query that the behaviour tests next door leave out."""
import datetime
import itertools
import types
import typing

import kovrac
import lru
import numpy as np
import pandas as pd
import pytest
import six
from corvex.const import COMMISSION_TYPE, INSTRUMENT_TYPE, TRADING_CALENDAR_TYPE
from corvex.core.events import EVENT, Event
from corvex.data.base_data_source.data_source import BaseDataSource

from corvex_mod_mirexa_data.data_sources import bar_resampler, online_source
from corvex_mod_mirexa_data.data_sources.online_source import KovraDataSource
from test_online_source import DAY, DT, GOLD, STOCK, SUSPENDED_OFTEN, calls, env, kovrac_defaults, source  # noqa: F401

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


def test_module_attributes_are_the_named_objects():
    assert online_source.lru_dict is lru.LRU
    assert online_source.groupby is itertools.groupby
    assert (online_source.Dict, online_source.Optional, online_source.Iterable) == (
        typing.Dict, typing.Optional, typing.Iterable)
    assert online_source.datetime is datetime and online_source.np is np and online_source.pd is pd
    assert online_source.string_types is six.string_types
    assert online_source.resample_bars is bar_resampler.resample_bars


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
    assert proxy.asked == ["all_instruments", "instruments", "get_trading_dates"]
    proxy.asked.clear()
    data_source.history_bars(instrument(data_source, STOCK), 5, "1d", "close", DT, skip_suspended=False)
    data_source.get_split(instrument(data_source, STOCK))
    data_source.get_yield_curve("2024-01-02", "2024-01-05")
    assert proxy.asked == ["get_price", "get_split", "get_yield_curve"]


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


@pytest.mark.parametrize("fields, names", [
    (["close", "volume"], ("close", "volume")),
    (["volume", "datetime"], ("datetime", "volume")),
])
def test_ndarray_from_df_keeps_column_types_and_places_datetime_first(fields, names):
    index = pd.DatetimeIndex(["2024-03-08 09:31", "2024-03-08 09:32"])
    df = pd.DataFrame({"close": np.array([1.5, 2.5], np.float32), "volume": np.array([7, 8], np.int64)}, index=index)
    arr = KovraDataSource._ndarray_from_df(df=df, fields=fields)
    assert arr.dtype.names == names
    assert arr.dtype["volume"] == np.int64 and arr["volume"].tolist() == [7, 8]
    if "close" in names:
        assert arr.dtype["close"] == np.float32
    if "datetime" in names:
        assert arr.dtype["datetime"] == np.uint64 and arr["datetime"].tolist() == [20240308093100, 20240308093200]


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
    assert [kwargs["hedge_flag"] for _, kwargs in calls.of("future_commission_margin")] == [
        "speculation", "speculation", "hedge"]
    assert source._get_future_info.cache_info().currsize == 3
