"""PaperSource against a real redis-server (the live cache) and the kovrac stand-in (the online source)."""

import datetime
import json
import math

import kovrac
import numpy as np
import pytest
from corvex.environment import Environment
from corvex.model.tick import TickObject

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
def feeder(redis_server, redis_url):
    return redis_server.client()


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

    @pytest.mark.parametrize(
        "key, expected",
        [("close", 4.5), ("datetime", 20240105103000), ("open", 4.4), ("settlement", "missing")],
    )
    def test_get_item(self, key, expected):
        assert PaperSource._get_item(TestDailyHistory.SNAPSHOT, key, "missing") == expected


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
