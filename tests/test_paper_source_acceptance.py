"""PaperSource through its Python interface: argument names and defaults, the calls it makes on the
online source, the host and kovrac (reached through replaced module attributes), and the layouts
it returns. The live cache is a real redis-server; the online source is a recording stand-in."""

import datetime
import json
import math
import types

import kovrac
import numpy as np
import pandas as pd
import pytest
from corvex.data.base_data_source.data_source import BaseDataSource
from corvex.environment import Environment
from corvex.interface import AbstractDataSource
from corvex.model.instrument import Instrument
from corvex.model.tick import TickObject

from corvex_mod_mirexa_data.data_sources import bar_resampler, online_source, paper_source
from corvex_mod_mirexa_data.data_sources.paper_source import PaperSource
from corvex_mod_mirexa_data.live_cache import LiveCache

DAY = datetime.date(2024, 1, 5)
PREV = datetime.date(2024, 1, 4)
LAYOUT = [("datetime", "<u8"), ("low", "<f8"), ("open", "<f8"), ("high", "<f8"), ("volume", "<f8"),
          ("close", "<f8"), ("limit_up", "<f8"), ("limit_down", "<f8")]

STOCK = Instrument({"order_book_id": "000001.XSHE", "type": "CS", "exchange": "XSHE"})
FUTURE = Instrument({"order_book_id": "A2405", "type": "Future", "exchange": "DCE", "underlying_symbol": "A"})
A88 = Instrument({"order_book_id": "A88", "type": "Future", "exchange": "DCE", "underlying_symbol": "A"})


def at(hour, minute, day=DAY):
    return datetime.datetime.combine(day, datetime.time(hour, minute))


def stamp(dt):
    return int(dt.strftime("%Y%m%d%H%M%S"))


def bar(dt, trading_date=DAY, price=10.0):
    return {"datetime": stamp(dt), "trading_date": int(trading_date.strftime("%Y%m%d")), "open": price,
            "high": price + 1, "low": price - 1, "close": price + 0.5, "volume": 100, "total_turnover": 1000.0}


class Online:
    """Stands in for KovraDataSource (built by PaperSource with no arguments) and records its calls."""

    PREV_DAY = pd.Timestamp(PREV)

    def __init__(self):
        self.calls = []
        self.suspended_days = set()

    def _record(self, name, *args, **kwargs):
        self.calls.append((name, args, kwargs))

    def called(self, name):
        return [(args, kwargs) for n, args, kwargs in self.calls if n == name]

    def is_st_stock(self, order_book_id, dates):
        return [False for _ in dates]

    def get_instruments(self, id_or_syms=None, types=None):
        return []

    def get_trading_calendars(self):
        return {}

    def is_suspended(self, order_book_id, dates):
        self._record("is_suspended", order_book_id, list(dates))
        return [d in self.suspended_days for d in dates]

    def get_previous_trading_date(self, date, n=1):
        self._record("get_previous_trading_date", date)
        return self.PREV_DAY

    def get_future_trading_date(self, dt):
        return DAY

    def history_bars(self, instrument, bar_count, frequency, fields, dt, **kwargs):
        self._record("history_bars", instrument, bar_count, frequency, fields, dt, **kwargs)
        names = [fields] if isinstance(fields, str) else list(fields)
        out = np.zeros(bar_count, dtype=[(n, "<u8" if n == "datetime" else "<f8") for n in names])
        if "datetime" in names:
            out["datetime"] = [20240104150000 - 100 * (bar_count - 1 - i) for i in range(bar_count)]
        return out[fields] if isinstance(fields, str) else out

    def _get_day_bars(self, instrument, bar_count, dt, adjust_type):
        self._record("_get_day_bars", instrument, bar_count, dt, adjust_type)
        index = pd.DatetimeIndex([pd.Timestamp(PREV), pd.Timestamp(DAY)])
        return pd.DataFrame({"limit_up": [11.0, 12.0], "limit_down": [9.0, 8.0]}, index=index)

    def __getattr__(self, name):
        if name in ("get_dividend", "get_split", "get_yield_curve", "get_share_transformation",
                    "get_futures_trading_parameters", "get_commission_info"):
            return lambda *args: (name,) + args
        raise AttributeError(name)


class Host:
    """Environment.get_instance() of the host, as PaperSource reads it."""

    def __init__(self, trading_dt, frequency="1m"):
        self.trading_dt = trading_dt
        self.config = types.SimpleNamespace(base=types.SimpleNamespace(frequency=frequency))
        self.prev_calls = []
        self.data_proxy = types.SimpleNamespace(get_previous_trading_date=self._calendar_day)

    def _calendar_day(self, text, n=1):
        self.prev_calls.append((text, n))
        return pd.Timestamp(text[:8])

    def get_instance(self):
        return self


@pytest.fixture
def host(monkeypatch):
    env = Host(at(10, 0))
    monkeypatch.setattr(paper_source, "Environment", types.SimpleNamespace(get_instance=lambda: env))
    return env


@pytest.fixture
def feeder(redis_server, redis_url):
    return redis_server.client()


@pytest.fixture
def source(monkeypatch, redis_url, host):
    monkeypatch.setattr(paper_source, "KovraDataSource", Online)
    yield PaperSource(live_cache=LiveCache(redis_url), future_info={"A": "customised"})
    PaperSource._dominant_future.cache_clear()


@pytest.fixture
def dominant(monkeypatch):
    """Replaces paper_source.kovrac; `answer` is what get_dominant_future returns."""
    fake = types.SimpleNamespace(calls=[], answer=pd.Series(["A2405"]))

    def get_dominant_future(underlying_symbol, start_date, end_date):
        fake.calls.append((underlying_symbol, start_date, end_date))
        return fake.answer

    fake.get_dominant_future = get_dominant_future
    monkeypatch.setattr(paper_source, "kovrac", fake)
    return fake


def push(feeder, key, objects):
    feeder.rpush(key, *[json.dumps(o) for o in objects])


def test_module_and_class_layout():
    assert paper_source.kovrac is kovrac and paper_source.np is np and paper_source.pd is pd
    assert paper_source.Environment is Environment
    assert paper_source.resample_bars is bar_resampler.resample_bars
    assert paper_source.KovraDataSource is online_source.KovraDataSource
    assert issubclass(PaperSource, AbstractDataSource)
    assert not issubclass(PaperSource, online_source.KovraDataSource)
    assert [tuple(pair) for pair in PaperSource.future_min_field_type_list] == LAYOUT
    assert list(PaperSource.future_columns) == [name for name, _ in LAYOUT]
    assert list(PaperSource.OPEN_AUCTION_BAR_FIELDS) == list(BaseDataSource.OPEN_AUCTION_BAR_FIELDS) + ["last"]
    assert PaperSource._dominant_future.cache_info().maxsize == 512


def test_construction_with_the_real_online_source(redis_url):
    Environment.reset()
    Environment({"base": {"run_type": "PAPER_TRADING", "start_date": "2024-01-05", "frequency": "1m"}})
    try:
        cache, info = LiveCache(redis_url), {"A": {"open_commission_ratio": 1.0}}
        source = PaperSource(live_cache=cache, future_info=info)
        assert isinstance(source._kovra_source, online_source.KovraDataSource)
        assert source._live_cache is cache and source._customized_future_info is info
        for name in ("is_st_stock", "is_suspended", "get_instruments", "get_trading_calendars"):
            assert name in vars(source)
            assert getattr(source, name) == getattr(source._kovra_source, name)
    finally:
        Environment.reset()


class TestDominantFuture:
    def test_one_query_per_symbol_and_date(self, source, dominant):
        assert source._dominant_future("A", DAY) == "A2405"
        assert source._dominant_future("A", DAY) == "A2405"
        assert dominant.calls == [("A", DAY, DAY)]
        assert source._dominant_future.cache_info().hits >= 1
        source._dominant_future("A", PREV)
        assert dominant.calls[-1] == ("A", PREV, PREV)

    @pytest.mark.parametrize(
        "answer",
        [pd.Series([], dtype=object), pd.Series(["A2405", "A2409"]), ["A2405"], None],
        ids=["empty", "two", "list", "none"],
    )
    def test_anything_but_one_contract_is_none(self, source, dominant, answer):
        dominant.answer = answer
        assert source._dominant_future("A", DAY) is None

    @pytest.mark.parametrize(
        "instrument, key",
        [
            (A88, "A2405"),
            (Instrument({"order_book_id": "A2488", "type": "Future", "underlying_symbol": "A"}), "A2405"),
            (Instrument({"order_book_id": "600088.XSHG", "type": "CS"}), "600088.XSHG"),
            (FUTURE, "A2405"),
        ],
        ids=["A88", "future-ending-88", "stock-ending-88", "plain-future"],
    )
    def test_continuous_contract_rule(self, source, dominant, feeder, instrument, key):
        push(feeder, key, [bar(at(9, 31))])
        push(feeder, instrument.order_book_id if key != instrument.order_book_id else "other", [bar(at(9, 31), price=1)])
        assert source.get_bar(instrument, at(9, 31), "1m")["open"] == 10.0
        continuous = instrument.type == "Future" and instrument.order_book_id.endswith("88")
        assert dominant.calls == ([("A", at(9, 31), at(9, 31))] if continuous else [])

    def test_settle_price_resolves_on_its_date(self, source, dominant, feeder):
        feeder.hset("settlement", "A2405", "3521.5")
        assert source.get_settle_price(instrument=A88, date=DAY) == 3521.5
        assert dominant.calls == [("A", DAY, DAY)]
        dominant.answer = None
        assert math.isnan(source.get_settle_price(A88, PREV))


class TestCurrentBar:
    def test_keywords_freshness_and_the_daily_refusal(self, source, feeder):
        push(feeder, "000001.XSHE", [bar(at(9, 31))])
        assert source.get_bar(instrument=STOCK, dt=at(9, 30), frequency="1m")["datetime"] == 20240105093100
        assert source.get_bar(STOCK, at(9, 31, PREV), "5m") is not None
        with pytest.raises(RuntimeError) as refused:
            source.get_bar(STOCK, at(9, 31))
        assert str(refused.value) == "get current day bar in pt"
        feeder.delete("000001.XSHE")
        assert source.get_bar(STOCK, at(9, 31), "1m") is None

    def test_open_auction_bar_reads_the_run_frequency(self, source, host, monkeypatch):
        host.config.base.frequency = "tick"
        asked = []
        snapshot = TickObject(STOCK, {"datetime": 20240105092500000, "open": 10.0, "limit_up": 11.0,
                                      "limit_down": 9.0, "volume": 500.0, "total_turnover": 5000.0, "last": 10.1})
        monkeypatch.setattr(source, "current_snapshot", lambda *args: asked.append(args) or snapshot)
        got = source.get_open_auction_bar(instrument=STOCK, dt=at(9, 25))
        assert asked == [(STOCK, "tick", at(9, 25))]
        assert got == {name: getattr(snapshot, name) for name in PaperSource.OPEN_AUCTION_BAR_FIELDS}


class TestDailyHistory:
    def test_defaults_pass_through_to_the_online_source(self, source, host):
        host.trading_dt = at(15, 0)
        got = source.history_bars(STOCK, 3, "1d", ["datetime", "close"], at(10, 0))
        assert len(got) == 3
        assert source._kovra_source.called("get_previous_trading_date") == [((at(15, 0),), {})]
        assert source._kovra_source.called("history_bars") == [
            ((STOCK, 3, "1d", ["datetime", "close"], Online.PREV_DAY),
             {"skip_suspended": True, "include_now": False, "adjust_type": "pre", "adjust_orig": None})]

    def test_include_now_appends_the_snapshot(self, source, feeder, monkeypatch):
        feeder.set("snapshot:000001.XSHE", json.dumps({"datetime": 20240105100000500, "last": 10.5}))
        appended = []
        real = source._append_snapshot
        monkeypatch.setattr(source, "_append_snapshot", lambda *args: appended.append(args) or real(*args))
        got = source.history_bars(STOCK, 3, "1d", ["datetime", "close"], at(10, 0), skip_suspended=False,
                                  include_now=True, adjust_type="none", adjust_orig=at(9, 0))
        (args, kwargs), = source._kovra_source.called("history_bars")
        assert kwargs == {"skip_suspended": False, "include_now": True, "adjust_type": "none", "adjust_orig": at(9, 0)}
        (bars, fields, snapshot), = appended
        assert fields == ["datetime", "close"] and isinstance(snapshot, TickObject)
        assert list(got["close"]) == [0.0, 0.0, 10.5] and got["datetime"][-1] == 20240105100000


class TestAppendSnapshot:
    BARS = np.array([(20240102000000, 1.0), (20240103000000, 2.0), (20240104000000, 3.0)],
                    dtype=[("datetime", "<u8"), ("close", "<f8")])

    def test_shifts_and_appends_today(self, source):
        snapshot = TickObject(STOCK, {"datetime": 20240105103000500, "last": 4.5})
        got = source._append_snapshot(bars=self.BARS, fields=["datetime", "close"], snapshot=snapshot)
        assert got.dtype == self.BARS.dtype and len(got) == 3
        assert got.tolist() == [(20240103000000, 2.0), (20240104000000, 3.0), (20240105103000, 4.5)]
        closes = source._append_snapshot(self.BARS["close"], "close", snapshot)
        assert closes.tolist() == [2.0, 3.0, 4.5]

    def test_no_snapshot_keeps_the_history(self, source):
        assert source._append_snapshot(self.BARS, ["datetime", "close"], None) is self.BARS


class TestMinuteHistory:
    def test_calls_and_dtypes_of_a_topped_up_history(self, source, feeder, monkeypatch):
        push(feeder, "000001.XSHE", [bar(at(15, 0, PREV), PREV)] + [bar(at(9, 31 + i)) for i in range(5)])
        asked = []
        real = source._redis_history
        monkeypatch.setattr(source, "_redis_history", lambda *args: asked.append(args) or real(*args))
        got = source.history_bars(instrument=STOCK, bar_count=8, frequency="1m", fields=["datetime", "volume"],
                                  dt=at(9, 36))
        assert asked == [(STOCK, 8, at(9, 36))]
        assert got.dtype == np.dtype([("datetime", "<u8"), ("volume", "<f8")]) and len(got) == 8
        assert got["datetime"][3:].tolist() == [20240105093100 + 100 * i for i in range(5)]
        online = source._kovra_source
        assert online.called("is_suspended") == [(("000001.XSHE", [DAY]), {}), (("000001.XSHE", [20240105]), {})]
        assert online.called("get_previous_trading_date") == [(("20240105",), {})]
        assert online.called("history_bars") == [
            ((STOCK, 3, "1m", ["datetime", "volume"], Online.PREV_DAY),
             {"skip_suspended": True, "include_now": False, "adjust_type": "pre", "adjust_orig": None})]

    def test_enough_cached_bars_need_no_online_part(self, source, feeder):
        push(feeder, "000001.XSHE", [bar(at(9, 31 + i), price=i) for i in range(5)])
        got = source.history_bars(STOCK, 2, "1m", ["open"], at(9, 36))
        assert got["open"].tolist() == [3.0, 4.0]
        assert source._kovra_source.called("history_bars") == []

    @pytest.mark.parametrize("fields, expected", [(["close"], ["close", "datetime"]),
                                                  ("close", ["close", "datetime"]),
                                                  (["datetime", "close"], ["datetime", "close"])])
    def test_resampling_follows_the_module_attribute(self, source, feeder, monkeypatch, fields, expected):
        push(feeder, "000001.XSHE", [bar(at(9, 31 + i), price=i) for i in range(10)])
        asked = []

        def resample(instrument, bars, fields, resample, include_last=True):
            asked.append((instrument, bars.dtype, fields, resample, include_last))
            return bar_resampler.resample_bars(instrument, bars, fields, resample, include_last=include_last)

        monkeypatch.setattr(paper_source, "resample_bars", resample)
        got = source.history_bars(STOCK, 2, "5m", fields, at(9, 40), include_now=True)
        dtype = np.dtype([(name, "<u8" if name == "datetime" else "<f8") for name in expected])
        assert asked == [(STOCK, dtype, expected, 5, True)]
        closes = got if isinstance(fields, str) else got["close"]
        assert closes.tolist() == [4.5, 9.5]
        if not isinstance(fields, str):
            assert list(got.dtype.names) == fields

    def test_resampling_reads_a_thousand_cached_bars(self, source, monkeypatch):
        asked = []
        monkeypatch.setattr(source, "_redis_history", lambda *args: asked.append(args) or [])
        source.history_bars(STOCK, 3, "15m", ["close"], at(10, 0))
        assert asked == [(STOCK, 1000, at(10, 0))]
        assert source._kovra_source.called("history_bars")[0][0] == (STOCK, 3, "15m", ["close"], at(10, 0))

    def test_suspended_days_dropped_whatever_skip_suspended_says(self, source, feeder):
        evening = [bar(at(21, 1 + i, PREV)) for i in range(3)]
        morning = [bar(at(9, 1 + i)) for i in range(2)]
        push(feeder, "A2405", evening + morning)
        source._kovra_source.suspended_days = {20240104}
        got = source.history_bars(FUTURE, 5, "1m", ["datetime"], at(9, 3), skip_suspended=False)
        assert got["datetime"][-3:].tolist() == [20240104150000, 20240105090100, 20240105090200]
        assert [args for args, _ in source._kovra_source.called("is_suspended")] == [
            ("A2405", [20240104]), ("A2405", [20240105])]

    def test_a_suspended_today_is_read_online(self, source, feeder):
        push(feeder, "000001.XSHE", [bar(at(9, 31))])
        source._kovra_source.suspended_days = {DAY}
        source.history_bars(STOCK, 4, "1m", ["close"], at(9, 31), adjust_type="post")
        assert source._kovra_source.called("history_bars") == [
            ((STOCK, 4, "1m", ["close"], at(9, 31)),
             {"skip_suspended": True, "include_now": False, "adjust_type": "post", "adjust_orig": None})]

    def test_history_bars_needs_all_arguments(self, source):
        with pytest.raises(TypeError):
            source._history_bars(STOCK, 3, "1m", ["close"], at(10, 0))


class TestLimitFields:
    BARS = np.array(
        [(20240104145900, 1.0, 2.0, 3.0, 0.5, 10.0, 7.0), (20240104150000, 1.1, 2.1, 3.1, 0.6, 11.0, 7.0),
         (20240105093100, 1.2, 2.2, 3.2, 0.7, 12.0, 7.0)],
        dtype=[("datetime", "<u8"), ("close", "<f8"), ("open", "<f8"), ("high", "<f8"), ("low", "<f8"),
               ("volume", "<f8"), ("total_turnover", "<f8")])

    def snapshots(self, source, monkeypatch):
        asked = []
        quote = TickObject(STOCK, {"limit_up": 13.0, "limit_down": 7.5})
        monkeypatch.setattr(source, "current_snapshot", lambda *args: asked.append(args) or quote)
        return asked

    def test_past_days_from_day_bars_today_from_the_snapshot(self, source, host, monkeypatch):
        asked = self.snapshots(source, monkeypatch)
        got = source.add_limit_fields(instrument=STOCK, day=at(9, 31), adjust_type="pre", bars=self.BARS)
        assert got.dtype == np.dtype(LAYOUT)
        assert got.tolist() == [(20240104145900, 0.5, 2.0, 3.0, 10.0, 1.0, 11.0, 9.0),
                                (20240104150000, 0.6, 2.1, 3.1, 11.0, 1.1, 11.0, 9.0),
                                (20240105093100, 0.7, 2.2, 3.2, 12.0, 1.2, 13.0, 7.5)]
        assert asked == [(STOCK, "1m", at(9, 31))]
        assert sorted(host.prev_calls) == [("20240104000000", 0), ("20240105000000", 0)]
        assert source._kovra_source.called("_get_day_bars") == [((STOCK, 2, at(9, 31), "pre"), {})]

    def test_days_before_today_never_read_the_snapshot(self, source, host, monkeypatch):
        asked = self.snapshots(source, monkeypatch)
        host.trading_dt = at(10, 0, datetime.date(2024, 1, 8))
        got = source.add_limit_fields(STOCK, at(10, 0), "post", self.BARS)
        assert asked == []
        assert got["limit_up"].tolist() == [11.0, 11.0, 12.0] and got["limit_down"].tolist() == [9.0, 9.0, 8.0]

    def test_history_with_limits_has_the_limit_layout(self, source, feeder, host, monkeypatch):
        self.snapshots(source, monkeypatch)
        push(feeder, "000001.XSHE", [bar(at(9, 31 + i)) for i in range(3)])
        for fields in (["close", "limit_up"], "limit_down"):
            got = source.history_bars(STOCK, 3, "1m", fields, at(9, 34))
            assert got.dtype == np.dtype(LAYOUT)
            assert got["limit_up"].tolist() == [13.0] * 3 and got["close"].tolist() == [10.5] * 3


class TestTicks:
    def test_history_ticks_rewrites_the_cached_dictionaries(self, source, monkeypatch):
        ticks = [{"date": 20240105, "time": 93000500, "datetime": 20240105093000500, "ask": [1.0],
                  "bid_vol": [3]},
                 {"datetime": 20240105093003000, "asks": [2.0], "ask": [9.0]}]
        asked = []
        monkeypatch.setattr(source, "_redis_ticks_history", lambda *args: asked.append(args) or ticks)
        got = source.history_ticks(instrument=STOCK, count=2, dt=at(9, 31))
        assert asked == [(STOCK, 2, at(9, 31))]
        assert all(isinstance(t, TickObject) for t in got) and [t._tick_dict for t in got] == ticks
        assert ticks[0]["datetime"] == datetime.datetime(2024, 1, 5, 9, 30, 0, 500000)
        assert ticks[1]["datetime"] == datetime.datetime(2024, 1, 5, 9, 30, 3)
        assert (ticks[0]["asks"], ticks[0]["bids"], ticks[0]["ask_vols"], ticks[0]["bid_vols"]) == ([1.0], [], [], [3])
        assert ticks[1]["asks"] == [2.0]

    def test_futures_ticks_of_the_trading_day(self, source, feeder):
        push(feeder, "tick_A2405", [{"datetime": 20240104145959500, "trading_date": 20240104},
                                    {"datetime": 20240104210000500, "trading_date": 20240105}])
        (tick,) = source.history_ticks(FUTURE, 5, at(9, 0))
        assert tick.datetime == datetime.datetime(2024, 1, 4, 21, 0, 0, 500000)
        assert source._redis_ticks_history(instrument=FUTURE, ticks_needed=1, dt=at(9, 0))[0]["trading_date"] == 20240105

    @pytest.mark.parametrize("date, time, expected", [
        (20240105, 93000500, datetime.datetime(2024, 1, 5, 9, 30, 0, 500000)),
        (20231231, 235959999, datetime.datetime(2023, 12, 31, 23, 59, 59, 999000)),
        (20240229, 0, datetime.datetime(2024, 2, 29)),
    ])
    def test_convert_tick_datetime(self, source, date, time, expected):
        assert PaperSource._convert_tick_datetime(date=date, time=time) == expected
        assert source._convert_tick_datetime(date, time) == expected

    @pytest.mark.parametrize("key, expected", [("close", 4.5), ("datetime", 20240105103000), ("volume", 7.0),
                                               ("limit_up", "absent")])
    def test_get_item(self, source, key, expected):
        quote = {"datetime": 20240105103000500, "last": 4.5, "close": 1.0, "volume": 7.0}
        assert PaperSource._get_item(obj=quote, key=key, default="absent") == expected
        assert source._get_item({"close": 1.0}, "close", None) is None  # "close" always reads "last"
        assert PaperSource._get_item({"datetime": 20240105103000}, "datetime", None) == 20240105103000


class TestReferenceData:
    def test_forwarded_with_their_arguments(self, source):
        assert source.get_dividend(instrument=STOCK) == ("get_dividend", STOCK)
        assert source.get_split(STOCK) == ("get_split", STOCK)
        assert source.get_yield_curve(PREV, DAY) == ("get_yield_curve", PREV, DAY, None)
        assert source.get_yield_curve(start_date=PREV, end_date=DAY, tenor="1Y") == ("get_yield_curve", PREV, DAY, "1Y")
        assert source.get_share_transformation(order_book_id="000003.XSHE") == ("get_share_transformation",
                                                                               "000003.XSHE")
        assert source.get_futures_trading_parameters(FUTURE, at(9, 0)) == ("get_futures_trading_parameters",
                                                                           FUTURE, at(9, 0))
        assert source.get_commission_info(FUTURE) == "customised"
        other = Instrument({"order_book_id": "IF2401", "type": "Future", "underlying_symbol": "IF"})
        assert source.get_commission_info(instrument=other) == ("get_commission_info", other)

    @pytest.mark.parametrize("frequency", ["1d", "1m", "tick", None])
    def test_fixed_answers(self, source, frequency):
        start, end = source.available_data_range(frequency=frequency)
        assert (type(start), type(end)) == (datetime.date, datetime.date)
        assert (start, end) == (datetime.date(2005, 1, 4), datetime.date.max)
        with pytest.raises(NotImplementedError) as refused:
            source.get_trading_minutes_for(instrument=STOCK, trading_dt=at(9, 31))
        assert refused.value.args == ()
