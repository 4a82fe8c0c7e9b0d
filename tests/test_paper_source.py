"""PaperSource against a real redis-server (the live cache) and the kovrac stand-in (the online source)."""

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

DAY = datetime.date(2024, 1, 5)  # a Friday
PREV = datetime.date(2024, 1, 4)
FIELDS = ["datetime", "open", "high", "low", "close", "volume"]


def at(hour, minute, day=DAY):
    return datetime.datetime.combine(day, datetime.time(hour, minute))


def stamp(dt):
    return int(dt.strftime("%Y%m%d%H%M%S"))


def stock_minutes(day):
    """The 240 bar times of a stock's trading day."""
    morning = [at(9, 30, day) + datetime.timedelta(minutes=i) for i in range(1, 121)]
    afternoon = [at(13, 0, day) + datetime.timedelta(minutes=i) for i in range(1, 121)]
    return morning + afternoon


def bars_at(times, trading_date, start=0):
    """One cached bar per time, prices counting up from `start` so that every bar differs."""
    td = int(trading_date.strftime("%Y%m%d"))
    out = []
    for k, t in enumerate(times, start):
        price = 10.0 + k * 0.01
        out.append({"datetime": stamp(t), "trading_date": td, "open": price, "high": price + 0.05,
                    "low": price - 0.05, "close": price + 0.01, "volume": 100.0 + k, "total_turnover": 1e4 + k})
    return out


def lindex_calls(feeder):
    return feeder.info("commandstats").get("cmdstat_lindex", {}).get("calls", 0)


@pytest.fixture
def env():
    Environment.reset()
    environment = Environment({"base": {"run_type": "PAPER_TRADING", "start_date": "2024-01-05", "frequency": "1m"}})
    environment.trading_dt = at(15, 0)
    yield environment
    Environment.reset()


@pytest.fixture
def source(env, redis_url):
    paper = PaperSource(LiveCache(redis_url), {"A": {"open_commission_ratio": 0.5}})
    env.set_data_source(paper)
    return paper


@pytest.fixture
def ins(source):
    return Environment.get_instance().data_proxy.instrument


def push(feeder, key, objects):
    feeder.rpush(key, *[json.dumps(o) for o in objects])


class TestCurrentBar:
    def test_fresh_until_the_next_minute(self, source, feeder, ins):
        push(feeder, "000001.XSHE", bars_at([at(9, 30), at(9, 31)], DAY))
        stock = ins("000001.XSHE")
        assert source.get_bar(stock, at(9, 31), "1m")["datetime"] == 20240105093100
        assert source.get_bar(stock, at(9, 32), "1m") is None
        assert source.get_bar(stock, at(9, 31), frequency="1m") is not None
        with pytest.raises(RuntimeError, match="get current day bar in pt"):
            source.get_bar(stock, at(9, 31))

    def test_continuous_contract_reads_the_dominant_contract(self, source, feeder, ins):
        dominant = kovrac.get_dominant_future("A", DAY, DAY).item()
        push(feeder, dominant, bars_at([at(9, 1)], DAY))
        push(feeder, "A88", bars_at([at(9, 1)], DAY, start=50))
        feeder.hset("settlement", mapping={dominant: "5600.5", "A88": "1.0"})
        feeder.set("snapshot:" + dominant, json.dumps({"last": 5601.0, "datetime": 20240105090100500}))
        a88 = ins("A88")
        assert source.get_bar(a88, at(9, 1), "1m")["open"] == 10.0
        assert source.get_settle_price(a88, at(9, 1)) == 5600.5
        assert source.current_snapshot(a88, "1m", at(9, 1)).last == 5601.0
        assert [b["open"] for b in source._redis_history(a88, 5, at(9, 1))] == [10.0]
        assert source._dominant_future.cache_info().currsize >= 1

    def test_no_dominant_contract_reads_nothing(self, source, feeder, ins):
        saturday = at(10, 0, datetime.date(2024, 1, 6))
        assert kovrac.get_dominant_future("A", saturday, saturday) is None
        push(feeder, "A88", bars_at([saturday], DAY))
        a88 = ins("A88")
        before = lindex_calls(feeder)
        assert source.get_bar(a88, saturday, "1m") is None
        assert lindex_calls(feeder) == before
        assert math.isnan(source.get_settle_price(a88, saturday))
        assert source.current_snapshot(a88, "1m", saturday) is None
        assert source._redis_history(a88, 10, saturday) == []
        assert source.history_ticks(a88, 10, saturday) == []


class TestTradingDayFilter:
    def test_futures_evening_bars_belong_to_the_next_trading_day(self, source, ins):
        evening = bars_at([at(21, 1, PREV), at(22, 59, PREV)], DAY)
        yesterday = bars_at([at(14, 59, PREV)], PREV)
        today = bars_at([at(9, 1)], DAY)
        kept = source._filter_out(ins("A2405"), at(10, 0), yesterday + evening + today)
        assert kept == evening + today

    def test_stock_records_of_the_previous_day_are_dropped(self, source, ins):
        stock = ins("000001.XSHE")
        bars = bars_at([at(15, 0, PREV), at(9, 31)], DAY)
        assert source._filter_out(stock, at(10, 0), bars) == bars[1:]
        # Millisecond stamps compare by their first 14 digits: yesterday's ticks stay out.
        ticks = [{"datetime": 20240104145959500}, {"datetime": 20240105093000500}]
        assert source._filter_out(stock, at(10, 0), ticks) == ticks[1:]

    def test_records_that_change_their_list_while_read(self, source, ins):
        # Reading a record runs its own Python code, which may empty the list being filtered.
        class Shrinking(dict):
            def __getitem__(self, key):
                records.clear()
                return dict.__getitem__(self, key)

        records = [Shrinking(datetime=stamp(at(9, 31)) + i) for i in range(200)]
        with pytest.raises(IndexError, match="changed while they were being filtered"):
            source._filter_out(ins("000001.XSHE"), at(10, 0), records)
        records = [Shrinking(datetime=stamp(at(9, 31)) + i, close=1.0) for i in range(200)]
        kept = source._filter_out(ins("000001.XSHE"), at(10, 0), list(records))
        assert len(kept) == 200

    def test_filter_out_ticks_compares_dates(self, source, ins):
        ticks = [{"date": 20240104, "trading_date": 20240105}, {"date": 20240105, "trading_date": 20240105},
                 {"date": 20240105, "trading_date": 20240108}]
        assert source._filter_out_ticks(ins("000001.XSHE"), at(10, 0), ticks) == ticks[1:]
        assert source._filter_out_ticks(ins("A2405"), at(10, 0), ticks) == ticks[:2]


class TestMinuteHistory:
    def test_one_minute_cache_topped_up_online(self, source, feeder, ins):
        stock = ins("000001.XSHE")
        push(feeder, "000001.XSHE", bars_at(stock_minutes(DAY), DAY))
        got = source.history_bars(stock, 300, "1m", ["datetime", "close"], at(15, 0))
        online = source._kovra_source.history_bars(stock, 60, "1m", ["datetime", "close"], PREV)
        assert got.dtype.names == ("datetime", "close") and len(got) == 300
        np.testing.assert_array_equal(got[:60], online)
        assert got["datetime"][59] == 20240104150000
        assert got["datetime"][60] == 20240105093100 and got["close"][-1] == pytest.approx(10.0 + 239 * 0.01 + 0.01)

    def test_five_minutes_from_a_thousand_cached_bars(self, source, feeder, ins, monkeypatch):
        stock = ins("000001.XSHE")
        older_days = [datetime.date(2024, 1, 2), datetime.date(2024, 1, 3), PREV]
        cached = [b for d in older_days for b in bars_at(stock_minutes(d), d)] + bars_at(stock_minutes(DAY), DAY)
        cached = cached[-1000:]
        push(feeder, "000001.XSHE", cached)
        asked = []
        history = source._live_cache.history
        monkeypatch.setattr(source._live_cache, "history", lambda oid, n: asked.append(n) or history(oid, n))

        got = source.history_bars(stock, 60, "5m", ["datetime", "close", "volume"], at(15, 0), include_now=True)
        assert asked == [1000]
        today = cached[-240:]
        closes = [b["close"] for b in today][4::5]
        volumes = [sum(b["volume"] for b in today[i:i + 5]) for i in range(0, 240, 5)]
        np.testing.assert_allclose(got["close"][-48:], closes)
        np.testing.assert_allclose(got["volume"][-48:], volumes)
        assert got["datetime"][12] == 20240105093500
        online = source._kovra_source.history_bars(stock, 12, "5m", ["datetime", "close", "volume"], PREV)
        np.testing.assert_array_equal(got[:12], online)

    @pytest.mark.parametrize("frequency", ["1m", "5m"])
    def test_one_field_by_name(self, source, feeder, ins, frequency):
        stock = ins("000001.XSHE")
        push(feeder, "000001.XSHE", bars_at(stock_minutes(DAY)[:100], DAY))
        got = source.history_bars(stock, 30 if frequency == "5m" else 120, frequency, "close", at(11, 10))
        assert got.dtype == np.float64 and got.ndim == 1
        assert got[-1] == pytest.approx(10.0 + 99 * 0.01 + 0.01)

    def test_no_fields_means_the_standard_bar(self, source, feeder, ins):
        stock = ins("000001.XSHE")
        push(feeder, "000001.XSHE", bars_at(stock_minutes(DAY)[:10], DAY))
        got = source.history_bars(stock, 12, "1m", None, at(9, 40))
        assert got.dtype.names == ("datetime", "open", "high", "low", "close", "volume", "total_turnover")
        assert len(got) == 12 and got["datetime"][1] == 20240104150000

    def test_zero_bars(self, source, feeder, ins):
        stock = ins("000001.XSHE")
        push(feeder, "000001.XSHE", bars_at(stock_minutes(DAY)[:10], DAY))
        assert len(source.history_bars(stock, 0, "1m", FIELDS, at(9, 40))) == 0

    def test_futures_history_keeps_the_night_session(self, source, feeder, ins):
        future = ins("A2405")
        evening = [at(21, 0, PREV) + datetime.timedelta(minutes=i) for i in range(1, 121)]
        push(feeder, "A2405", bars_at([at(14, 59, PREV)], PREV) + bars_at(evening + [at(9, 1)], DAY))
        got = source.history_bars(future, 121, "1m", ["datetime", "close"], at(9, 1))
        assert got["datetime"][0] == 20240104210100 and got["datetime"][-1] == 20240105090100

    def test_suspended_day_falls_back_to_the_online_source(self, source, feeder, ins):
        stock = ins("600005.XSHG")
        suspended = datetime.date(2024, 3, 5)
        push(feeder, "600005.XSHG", bars_at(stock_minutes(suspended)[:10], suspended))
        dt = at(9, 40, suspended)
        got = source.history_bars(stock, 5, "1m", FIELDS, dt)
        assert got["datetime"][-1] < 20240305000000
        np.testing.assert_array_equal(got, source._kovra_source.history_bars(stock, 5, "1m", FIELDS, dt))
        # Suspended days are dropped from the cache also when the caller does not skip them.
        got = source.history_bars(stock, 5, "1m", FIELDS, dt, skip_suspended=False)
        expected = source._kovra_source.history_bars(stock, 5, "1m", FIELDS, dt, skip_suspended=False)
        assert (got is None and expected is None) or np.array_equal(got, expected)


class TestDailyHistory:
    SNAPSHOT = {"datetime": 20240105103000500, "last": 4.5, "open": 4.4, "high": 4.6, "low": 4.3,
                "volume": 1e6, "limit_up": 4.8, "limit_down": 3.9}

    def test_today_from_the_snapshot(self, source, feeder, ins):
        stock = ins("000001.XSHE")
        feeder.set("snapshot:000001.XSHE", json.dumps(self.SNAPSHOT))
        online = source._kovra_source.history_bars(stock, 3, "1d", FIELDS + ["total_turnover"], PREV)
        got = source.history_bars(stock, 3, "1d", FIELDS + ["total_turnover"], at(10, 30), include_now=True)
        assert len(got) == 3
        np.testing.assert_array_equal(got[:2], online[1:])
        today = got[-1]
        assert today["datetime"] == 20240105103000 and today["close"] == 4.5 and today["open"] == 4.4
        assert math.isnan(today["total_turnover"])
        close = source.history_bars(stock, 3, "1d", "close", at(10, 30), include_now=True)
        assert close[-1] == 4.5 and close[0] == online["close"][1]

    def test_without_snapshot_or_include_now(self, source, ins):
        stock = ins("000001.XSHE")
        online = source._kovra_source.history_bars(stock, 3, "1d", FIELDS, PREV)
        for include_now in (True, False):
            np.testing.assert_array_equal(source.history_bars(stock, 3, "1d", FIELDS, at(10, 30),
                                                              include_now=include_now), online)

    def test_limit_columns_of_minute_bars(self, source, feeder, ins):
        stock = ins("000001.XSHE")
        push(feeder, "000001.XSHE", bars_at(stock_minutes(DAY), DAY))
        got = source.history_bars(stock, 250, "1m", ["close", "limit_up", "limit_down"], at(15, 0))
        assert list(got.dtype.names) == PaperSource.future_columns
        day_bars = source._kovra_source._get_day_bars(stock, 2, at(15, 0), "pre")
        yesterday = day_bars.loc[day_bars.index.date == PREV].iloc[0]
        assert (got["limit_up"][:10] == yesterday["limit_up"]).all()
        assert (got["limit_down"][:10] == yesterday["limit_down"]).all()
        assert np.isnan(got["limit_up"][10:]).all()  # no snapshot of today yet
        feeder.set("snapshot:000001.XSHE", json.dumps(self.SNAPSHOT))
        got = source.history_bars(stock, 250, "1m", ["close", "limit_up", "limit_down"], at(15, 0))
        assert (got["limit_up"][10:] == 4.8).all() and (got["limit_down"][10:] == 3.9).all()
        assert (got["limit_up"][:10] == yesterday["limit_up"]).all()


class TestQuotes:
    @pytest.mark.parametrize(
        "stored, asks",
        [({"ask": [1.1]}, [1.1]), ({"asks": [1.2]}, [1.2]), ({"asks": [1.3], "ask": [9.9]}, [1.3]), ({}, [])],
        ids=["singular", "plural", "both", "neither"],
    )
    def test_order_book_names(self, source, feeder, ins, stored, asks):
        stock = ins("000001.XSHE")
        quote = dict(stored, datetime=20240105093000500, last=10.0)
        feeder.set("snapshot:000001.XSHE", json.dumps(quote))
        push(feeder, "tick_000001.XSHE", [quote])
        snapshot = source.current_snapshot(stock, "1m", at(9, 31))
        assert isinstance(snapshot, TickObject) and snapshot.asks == asks and snapshot.bid_vols == []
        (tick,) = source.history_ticks(stock, 5, at(9, 31))
        assert tick.asks == asks and tick.bids == []

    def test_tick_times(self, source, feeder, ins):
        stock = ins("000001.XSHE")
        ticks = [{"datetime": 20240104145959500, "last": 1.0},
                 {"date": 20240105, "time": 93000500, "datetime": 20240105093000500, "last": 2.0},
                 {"datetime": 20240105093003500, "last": 3.0}]
        push(feeder, "tick_000001.XSHE", ticks)
        got = source.history_ticks(stock, 10, at(9, 31))
        assert [t.last for t in got] == [2.0, 3.0]
        assert [t.datetime for t in got] == [datetime.datetime(2024, 1, 5, 9, 30, 0, 500000),
                                             datetime.datetime(2024, 1, 5, 9, 30, 3, 500000)]
        assert PaperSource._convert_tick_datetime(20240105, 93000500) == datetime.datetime(2024, 1, 5, 9, 30, 0, 500000)
        push(feeder, "tick_000001.XSHE", [{"last": 4.0}])
        with pytest.raises(KeyError):
            source.history_ticks(stock, 1, at(9, 31))

    def test_open_auction_bar(self, source, feeder, ins):
        stock = ins("000001.XSHE")
        assert source.get_open_auction_bar(stock, at(9, 25)) is None
        feeder.set("snapshot:000001.XSHE", json.dumps(TestDailyHistory.SNAPSHOT))
        bar = source.get_open_auction_bar(stock, at(9, 25))
        assert list(bar) == PaperSource.OPEN_AUCTION_BAR_FIELDS and PaperSource.OPEN_AUCTION_BAR_FIELDS[-1] == "last"
        assert (bar["open"], bar["limit_up"], bar["last"]) == (4.4, 4.8, 4.5)

    def test_settlement_price(self, source, feeder, ins):
        feeder.hset("settlement", "A2405", "5600.25")
        assert source.get_settle_price(ins("A2405"), DAY) == 5600.25
        assert math.isnan(source.get_settle_price(ins("000001.XSHE"), DAY))

    @pytest.mark.parametrize("quote, key, expected", [
        (TestDailyHistory.SNAPSHOT, "close", 4.5),  # "close" always reads "last"
        (TestDailyHistory.SNAPSHOT, "datetime", 20240105103000),  # a millisecond stamp cut to seconds
        (TestDailyHistory.SNAPSHOT, "open", 4.4),
        (TestDailyHistory.SNAPSHOT, "settlement", "missing"),
        ({"close": 1.0}, "close", "missing"),
        ({"datetime": 20240105103000}, "datetime", 20240105103000),
        ({"datetime": 20240105103000500, "volume": 7.0}, "volume", 7.0),
    ])
    def test_get_item(self, quote, key, expected):
        assert PaperSource._get_item(obj=quote, key=key, default="missing") == expected
        assert PaperSource._get_item(quote, key, "missing") == expected


class TestReferenceData:
    def test_commissions_customised_per_product(self, source, ins):
        assert source.get_commission_info(ins("A2405")) == {"open_commission_ratio": 0.5}
        assert source.get_commission_info(ins("IF2401")) == source._kovra_source.get_commission_info(ins("IF2401"))

    def test_forwarded_and_fixed_answers(self, source, ins):
        stock = ins("000001.XSHE")
        np.testing.assert_array_equal(source.get_split(stock), source._kovra_source.get_split(stock))
        assert source.is_suspended.__self__ is source._kovra_source
        assert source.available_data_range("1m") == (datetime.date(2005, 1, 4), datetime.date.max)
        with pytest.raises(NotImplementedError):
            source.get_trading_minutes_for(stock, at(9, 31))


# --- through the Python interface: keywords, defaults, the calls on a recording online source ---

LAYOUT = [("datetime", "<u8"), ("low", "<f8"), ("open", "<f8"), ("high", "<f8"), ("volume", "<f8"),
          ("close", "<f8"), ("limit_up", "<f8"), ("limit_down", "<f8")]

STOCK = Instrument({"order_book_id": "000001.XSHE", "type": "CS", "exchange": "XSHE"})
FUTURE = Instrument({"order_book_id": "A2405", "type": "Future", "exchange": "DCE", "underlying_symbol": "A"})
A88 = Instrument({"order_book_id": "A88", "type": "Future", "exchange": "DCE", "underlying_symbol": "A"})


def cached_bar(dt, trading_date=DAY, price=10.0):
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
def recorded(monkeypatch, redis_url, host):
    """PaperSource over a recording stand-in of the online source, with a replaced host environment."""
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
        recorded = PaperSource(live_cache=cache, future_info=info)
        assert isinstance(recorded._kovra_source, online_source.KovraDataSource)
        assert recorded._live_cache is cache and recorded._customized_future_info is info
        for name in ("is_st_stock", "is_suspended", "get_instruments", "get_trading_calendars"):
            assert name in vars(recorded)
            assert getattr(recorded, name) == getattr(recorded._kovra_source, name)
    finally:
        Environment.reset()


class TestDominantFuture:
    def test_one_query_per_symbol_and_date(self, recorded, dominant):
        assert recorded._dominant_future("A", DAY) == "A2405"
        assert recorded._dominant_future("A", DAY) == "A2405"
        assert dominant.calls == [("A", DAY, DAY)]
        assert recorded._dominant_future.cache_info().hits >= 1
        recorded._dominant_future("A", PREV)
        assert dominant.calls[-1] == ("A", PREV, PREV)

    @pytest.mark.parametrize(
        "answer",
        [pd.Series([], dtype=object), pd.Series(["A2405", "A2409"]), ["A2405"], None],
        ids=["empty", "two", "list", "none"],
    )
    def test_anything_but_one_contract_is_none(self, recorded, dominant, answer):
        dominant.answer = answer
        assert recorded._dominant_future("A", DAY) is None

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
    def test_continuous_contract_rule(self, recorded, dominant, feeder, instrument, key):
        push(feeder, key, [cached_bar(at(9, 31))])
        push(feeder, instrument.order_book_id if key != instrument.order_book_id else "other", [cached_bar(at(9, 31), price=1)])
        assert recorded.get_bar(instrument, at(9, 31), "1m")["open"] == 10.0
        continuous = instrument.type == "Future" and instrument.order_book_id.endswith("88")
        assert dominant.calls == ([("A", at(9, 31), at(9, 31))] if continuous else [])

    def test_settle_price_resolves_on_its_date(self, recorded, dominant, feeder):
        feeder.hset("settlement", "A2405", "3521.5")
        assert recorded.get_settle_price(instrument=A88, date=DAY) == 3521.5
        assert dominant.calls == [("A", DAY, DAY)]
        dominant.answer = None
        assert math.isnan(recorded.get_settle_price(A88, PREV))


class TestCurrentBarThroughTheInterface:
    def test_keywords_freshness_and_the_daily_refusal(self, recorded, feeder):
        push(feeder, "000001.XSHE", [cached_bar(at(9, 31))])
        assert recorded.get_bar(instrument=STOCK, dt=at(9, 30), frequency="1m")["datetime"] == 20240105093100
        assert recorded.get_bar(STOCK, at(9, 31, PREV), "5m") is not None
        with pytest.raises(RuntimeError) as refused:
            recorded.get_bar(STOCK, at(9, 31))
        assert str(refused.value) == "get current day bar in pt"
        feeder.delete("000001.XSHE")
        assert recorded.get_bar(STOCK, at(9, 31), "1m") is None

    def test_open_auction_bar_reads_the_run_frequency(self, recorded, host, monkeypatch):
        host.config.base.frequency = "tick"
        asked = []
        snapshot = TickObject(STOCK, {"datetime": 20240105092500000, "open": 10.0, "limit_up": 11.0,
                                      "limit_down": 9.0, "volume": 500.0, "total_turnover": 5000.0, "last": 10.1})
        monkeypatch.setattr(recorded, "current_snapshot", lambda *args: asked.append(args) or snapshot)
        got = recorded.get_open_auction_bar(instrument=STOCK, dt=at(9, 25))
        assert asked == [(STOCK, "tick", at(9, 25))]
        assert got == {name: getattr(snapshot, name) for name in PaperSource.OPEN_AUCTION_BAR_FIELDS}


class TestDailyHistoryThroughTheInterface:
    def test_defaults_pass_through_to_the_online_source(self, recorded, host):
        host.trading_dt = at(15, 0)
        got = recorded.history_bars(STOCK, 3, "1d", ["datetime", "close"], at(10, 0))
        assert len(got) == 3
        assert recorded._kovra_source.called("get_previous_trading_date") == [((at(15, 0),), {})]
        assert recorded._kovra_source.called("history_bars") == [
            ((STOCK, 3, "1d", ["datetime", "close"], Online.PREV_DAY),
             {"skip_suspended": True, "include_now": False, "adjust_type": "pre", "adjust_orig": None})]

    def test_include_now_appends_the_snapshot(self, recorded, feeder, monkeypatch):
        feeder.set("snapshot:000001.XSHE", json.dumps({"datetime": 20240105100000500, "last": 10.5}))
        appended = []
        real = recorded._append_snapshot
        monkeypatch.setattr(recorded, "_append_snapshot", lambda *args: appended.append(args) or real(*args))
        got = recorded.history_bars(STOCK, 3, "1d", ["datetime", "close"], at(10, 0), skip_suspended=False,
                                  include_now=True, adjust_type="none", adjust_orig=at(9, 0))
        (args, kwargs), = recorded._kovra_source.called("history_bars")
        assert kwargs == {"skip_suspended": False, "include_now": True, "adjust_type": "none", "adjust_orig": at(9, 0)}
        (bars, fields, snapshot), = appended
        assert fields == ["datetime", "close"] and isinstance(snapshot, TickObject)
        assert list(got["close"]) == [0.0, 0.0, 10.5] and got["datetime"][-1] == 20240105100000


class TestAppendSnapshot:
    BARS = np.array([(20240102000000, 1.0), (20240103000000, 2.0), (20240104000000, 3.0)],
                    dtype=[("datetime", "<u8"), ("close", "<f8")])

    def test_shifts_and_appends_today(self, recorded):
        snapshot = TickObject(STOCK, {"datetime": 20240105103000500, "last": 4.5})
        got = recorded._append_snapshot(bars=self.BARS, fields=["datetime", "close"], snapshot=snapshot)
        assert got.dtype == self.BARS.dtype and len(got) == 3
        assert got.tolist() == [(20240103000000, 2.0), (20240104000000, 3.0), (20240105103000, 4.5)]
        closes = recorded._append_snapshot(self.BARS["close"], "close", snapshot)
        assert closes.tolist() == [2.0, 3.0, 4.5]

    def test_no_snapshot_keeps_the_history(self, recorded):
        assert recorded._append_snapshot(self.BARS, ["datetime", "close"], None) is self.BARS


class TestMinuteHistoryThroughTheInterface:
    def test_calls_and_dtypes_of_a_topped_up_history(self, recorded, feeder, monkeypatch):
        push(feeder, "000001.XSHE", [cached_bar(at(15, 0, PREV), PREV)] + [cached_bar(at(9, 31 + i)) for i in range(5)])
        asked = []
        real = recorded._redis_history
        monkeypatch.setattr(recorded, "_redis_history", lambda *args: asked.append(args) or real(*args))
        got = recorded.history_bars(instrument=STOCK, bar_count=8, frequency="1m", fields=["datetime", "volume"],
                                  dt=at(9, 36))
        assert asked == [(STOCK, 8, at(9, 36))]
        assert got.dtype == np.dtype([("datetime", "<u8"), ("volume", "<f8")]) and len(got) == 8
        assert got["datetime"][3:].tolist() == [20240105093100 + 100 * i for i in range(5)]
        online = recorded._kovra_source
        assert online.called("is_suspended") == [(("000001.XSHE", [DAY]), {}), (("000001.XSHE", [20240105]), {})]
        assert online.called("get_previous_trading_date") == [(("20240105",), {})]
        assert online.called("history_bars") == [
            ((STOCK, 3, "1m", ["datetime", "volume"], Online.PREV_DAY),
             {"skip_suspended": True, "include_now": False, "adjust_type": "pre", "adjust_orig": None})]

    def test_enough_cached_bars_need_no_online_part(self, recorded, feeder):
        push(feeder, "000001.XSHE", [cached_bar(at(9, 31 + i), price=i) for i in range(5)])
        got = recorded.history_bars(STOCK, 2, "1m", ["open"], at(9, 36))
        assert got["open"].tolist() == [3.0, 4.0]
        assert recorded._kovra_source.called("history_bars") == []

    @pytest.mark.parametrize("fields, expected", [(["close"], ["close", "datetime"]),
                                                  ("close", ["close", "datetime"]),
                                                  (["datetime", "close"], ["datetime", "close"])])
    def test_resampling_follows_the_module_attribute(self, recorded, feeder, monkeypatch, fields, expected):
        push(feeder, "000001.XSHE", [cached_bar(at(9, 31 + i), price=i) for i in range(10)])
        asked = []

        def resample(instrument, bars, fields, resample, include_last=True):
            asked.append((instrument, bars.dtype, fields, resample, include_last))
            return bar_resampler.resample_bars(instrument, bars, fields, resample, include_last=include_last)

        monkeypatch.setattr(paper_source, "resample_bars", resample)
        got = recorded.history_bars(STOCK, 2, "5m", fields, at(9, 40), include_now=True)
        dtype = np.dtype([(name, "<u8" if name == "datetime" else "<f8") for name in expected])
        assert asked == [(STOCK, dtype, expected, 5, True)]
        closes = got if isinstance(fields, str) else got["close"]
        assert closes.tolist() == [4.5, 9.5]
        if not isinstance(fields, str):
            assert list(got.dtype.names) == fields

    def test_resampling_reads_a_thousand_cached_bars(self, recorded, monkeypatch):
        asked = []
        monkeypatch.setattr(recorded, "_redis_history", lambda *args: asked.append(args) or [])
        recorded.history_bars(STOCK, 3, "15m", ["close"], at(10, 0))
        assert asked == [(STOCK, 1000, at(10, 0))]
        assert recorded._kovra_source.called("history_bars")[0][0] == (STOCK, 3, "15m", ["close"], at(10, 0))

    def test_suspended_days_dropped_whatever_skip_suspended_says(self, recorded, feeder):
        evening = [cached_bar(at(21, 1 + i, PREV)) for i in range(3)]
        morning = [cached_bar(at(9, 1 + i)) for i in range(2)]
        push(feeder, "A2405", evening + morning)
        recorded._kovra_source.suspended_days = {20240104}
        got = recorded.history_bars(FUTURE, 5, "1m", ["datetime"], at(9, 3), skip_suspended=False)
        assert got["datetime"][-3:].tolist() == [20240104150000, 20240105090100, 20240105090200]
        # Every distinct day is asked once, in no particular order.
        assert sorted(args for args, _ in recorded._kovra_source.called("is_suspended")) == [
            ("A2405", [20240104]), ("A2405", [20240105])]

    def test_a_suspended_today_is_read_online(self, recorded, feeder):
        push(feeder, "000001.XSHE", [cached_bar(at(9, 31))])
        recorded._kovra_source.suspended_days = {DAY}
        recorded.history_bars(STOCK, 4, "1m", ["close"], at(9, 31), adjust_type="post")
        assert recorded._kovra_source.called("history_bars") == [
            ((STOCK, 4, "1m", ["close"], at(9, 31)),
             {"skip_suspended": True, "include_now": False, "adjust_type": "post", "adjust_orig": None})]

    def test_history_bars_needs_all_arguments(self, recorded):
        with pytest.raises(TypeError):
            recorded._history_bars(STOCK, 3, "1m", ["close"], at(10, 0))


class TestLimitFields:
    BARS = np.array(
        [(20240104145900, 1.0, 2.0, 3.0, 0.5, 10.0, 7.0), (20240104150000, 1.1, 2.1, 3.1, 0.6, 11.0, 7.0),
         (20240105093100, 1.2, 2.2, 3.2, 0.7, 12.0, 7.0)],
        dtype=[("datetime", "<u8"), ("close", "<f8"), ("open", "<f8"), ("high", "<f8"), ("low", "<f8"),
               ("volume", "<f8"), ("total_turnover", "<f8")])

    def snapshots(self, recorded, monkeypatch):
        asked = []
        quote = TickObject(STOCK, {"limit_up": 13.0, "limit_down": 7.5})
        monkeypatch.setattr(recorded, "current_snapshot", lambda *args: asked.append(args) or quote)
        return asked

    def test_past_days_from_day_bars_today_from_the_snapshot(self, recorded, host, monkeypatch):
        asked = self.snapshots(recorded, monkeypatch)
        got = recorded.add_limit_fields(instrument=STOCK, day=at(9, 31), adjust_type="pre", bars=self.BARS)
        assert got.dtype == np.dtype(LAYOUT)
        assert got.tolist() == [(20240104145900, 0.5, 2.0, 3.0, 10.0, 1.0, 11.0, 9.0),
                                (20240104150000, 0.6, 2.1, 3.1, 11.0, 1.1, 11.0, 9.0),
                                (20240105093100, 0.7, 2.2, 3.2, 12.0, 1.2, 13.0, 7.5)]
        assert asked == [(STOCK, "1m", at(9, 31))]
        assert sorted(host.prev_calls) == [("20240104000000", 0), ("20240105000000", 0)]
        assert recorded._kovra_source.called("_get_day_bars") == [((STOCK, 2, at(9, 31), "pre"), {})]

    def test_bars_of_more_than_one_dimension_are_refused(self, recorded, host, monkeypatch):
        # Limits are written one per bar; a two-dimensional array holds more stamps than rows.
        self.snapshots(recorded, monkeypatch)
        with pytest.raises(ValueError, match="one-dimensional"):
            recorded.add_limit_fields(STOCK, at(9, 31), "pre", np.stack([self.BARS, self.BARS]))

    def test_days_before_today_never_read_the_snapshot(self, recorded, host, monkeypatch):
        asked = self.snapshots(recorded, monkeypatch)
        host.trading_dt = at(10, 0, datetime.date(2024, 1, 8))
        got = recorded.add_limit_fields(STOCK, at(10, 0), "post", self.BARS)
        assert asked == []
        assert got["limit_up"].tolist() == [11.0, 11.0, 12.0] and got["limit_down"].tolist() == [9.0, 9.0, 8.0]

    def test_history_with_limits_has_the_limit_layout(self, recorded, feeder, host, monkeypatch):
        self.snapshots(recorded, monkeypatch)
        push(feeder, "000001.XSHE", [cached_bar(at(9, 31 + i)) for i in range(3)])
        for fields in (["close", "limit_up"], "limit_down"):
            got = recorded.history_bars(STOCK, 3, "1m", fields, at(9, 34))
            assert got.dtype == np.dtype(LAYOUT)
            assert got["limit_up"].tolist() == [13.0] * 3 and got["close"].tolist() == [10.5] * 3


class TestTicks:
    def test_history_ticks_rewrites_the_cached_dictionaries(self, recorded, monkeypatch):
        ticks = [{"date": 20240105, "time": 93000500, "datetime": 20240105093000500, "ask": [1.0],
                  "bid_vol": [3]},
                 {"datetime": 20240105093003000, "asks": [2.0], "ask": [9.0]}]
        asked = []
        monkeypatch.setattr(recorded, "_redis_ticks_history", lambda *args: asked.append(args) or ticks)
        got = recorded.history_ticks(instrument=STOCK, count=2, dt=at(9, 31))
        assert asked == [(STOCK, 2, at(9, 31))]
        assert all(isinstance(t, TickObject) for t in got) and [t._tick_dict for t in got] == ticks
        assert ticks[0]["datetime"] == datetime.datetime(2024, 1, 5, 9, 30, 0, 500000)
        assert ticks[1]["datetime"] == datetime.datetime(2024, 1, 5, 9, 30, 3)
        assert (ticks[0]["asks"], ticks[0]["bids"], ticks[0]["ask_vols"], ticks[0]["bid_vols"]) == ([1.0], [], [], [3])
        assert ticks[1]["asks"] == [2.0]

    def test_futures_ticks_of_the_trading_day(self, recorded, feeder):
        push(feeder, "tick_A2405", [{"datetime": 20240104145959500, "trading_date": 20240104},
                                    {"datetime": 20240104210000500, "trading_date": 20240105}])
        (tick,) = recorded.history_ticks(FUTURE, 5, at(9, 0))
        assert tick.datetime == datetime.datetime(2024, 1, 4, 21, 0, 0, 500000)
        assert recorded._redis_ticks_history(instrument=FUTURE, ticks_needed=1, dt=at(9, 0))[0]["trading_date"] == 20240105

    @pytest.mark.parametrize("date, time, expected", [
        (20240105, 93000500, datetime.datetime(2024, 1, 5, 9, 30, 0, 500000)),
        (20231231, 235959999, datetime.datetime(2023, 12, 31, 23, 59, 59, 999000)),
        (20240229, 0, datetime.datetime(2024, 2, 29)),
    ])
    def test_convert_tick_datetime(self, recorded, date, time, expected):
        assert PaperSource._convert_tick_datetime(date=date, time=time) == expected
        assert recorded._convert_tick_datetime(date, time) == expected



class TestReferenceDataThroughTheInterface:
    def test_forwarded_with_their_arguments(self, recorded):
        assert recorded.get_dividend(instrument=STOCK) == ("get_dividend", STOCK)
        assert recorded.get_split(STOCK) == ("get_split", STOCK)
        assert recorded.get_yield_curve(PREV, DAY) == ("get_yield_curve", PREV, DAY, None)
        assert recorded.get_yield_curve(start_date=PREV, end_date=DAY, tenor="1Y") == ("get_yield_curve", PREV, DAY, "1Y")
        assert recorded.get_share_transformation(order_book_id="000003.XSHE") == ("get_share_transformation",
                                                                               "000003.XSHE")
        assert recorded.get_futures_trading_parameters(FUTURE, at(9, 0)) == ("get_futures_trading_parameters",
                                                                           FUTURE, at(9, 0))
        assert recorded.get_commission_info(FUTURE) == "customised"
        other = Instrument({"order_book_id": "IF2401", "type": "Future", "underlying_symbol": "IF"})
        assert recorded.get_commission_info(instrument=other) == ("get_commission_info", other)

    @pytest.mark.parametrize("frequency", ["1d", "1m", "tick", None])
    def test_fixed_answers(self, recorded, frequency):
        start, end = recorded.available_data_range(frequency=frequency)
        assert (type(start), type(end)) == (datetime.date, datetime.date)
        assert (start, end) == (datetime.date(2005, 1, 4), datetime.date.max)
        with pytest.raises(NotImplementedError) as refused:
            recorded.get_trading_minutes_for(instrument=STOCK, trading_dt=at(9, 31))
        assert refused.value.args == ()
