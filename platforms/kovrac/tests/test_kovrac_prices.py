import datetime
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import kovrac
from kovrac import _series

MONDAY = "2024-06-03"


@pytest.mark.parametrize("order_book_id, frequency", [
    ("600519.XSHG", "1d"), ("000001.XSHE", "1m"), ("A2409", "1m"), ("A88", "1d"), ("IF2406", "tick"),
])
def test_same_query_same_answer_even_after_regeneration(order_book_id, frequency):
    first = kovrac.get_price(order_book_id, "2024-05-27", MONDAY, frequency)
    for cached in (_series.day_table, _series.minute_day, _series.tick_day):
        cached.cache_clear()
    pd.testing.assert_frame_equal(first, kovrac.get_price(order_book_id, "2024-05-27", MONDAY, frequency))


def test_numbers_do_not_depend_on_the_process():
    script = ("import kovrac; print(float(kovrac.get_price('000002.XSHE', '2024-05-27', '2024-06-03', '1m')"
              "['close'].sum()))")
    runs = {subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True,
                           env={"PYTHONHASHSEED": seed}).stdout for seed in ("1", "2")}
    assert len(runs) == 1


def test_stock_minutes_add_up_to_the_day_bar():
    day = kovrac.get_price("600519.XSHG", MONDAY, MONDAY).iloc[0]
    minutes = kovrac.get_price("600519.XSHG", MONDAY, MONDAY, "1m")
    assert minutes.index.names == ["order_book_id", "datetime"]
    times = minutes.index.get_level_values("datetime")
    assert len(minutes) == 240
    assert (times[0], times[119], times[120], times[-1]) == tuple(
        pd.Timestamp(f"{MONDAY} {t}") for t in ("09:31", "11:30", "13:01", "15:00"))
    assert minutes["open"].iloc[0] == day["open"] and minutes["close"].iloc[-1] == day["close"]
    assert minutes["high"].max() == day["high"] and minutes["low"].min() == day["low"]
    assert minutes["volume"].sum() == day["volume"]
    assert (minutes["high"] >= minutes[["open", "close"]].max(axis=1)).all()
    assert (minutes["low"] <= minutes[["open", "close"]].min(axis=1)).all()


@pytest.mark.parametrize("order_book_id, day, first_bar, bars", [
    ("A2409", MONDAY, "2024-05-31 21:01", 345),  # Friday evening belongs to Monday
    ("AU2412", MONDAY, "2024-05-31 21:01", 555),  # night runs past midnight to 02:30
    ("A2405", "2024-02-19", "2024-02-19 09:01", 225),  # no night session after a holiday break
    ("IF2406", MONDAY, "2024-06-03 09:31", 240),
])
def test_futures_minutes_belong_to_their_trading_day(order_book_id, day, first_bar, bars):
    minutes = kovrac.get_price(order_book_id, day, day, "1m")
    times = minutes.index.get_level_values("datetime")
    assert len(minutes) == bars and times[0] == pd.Timestamp(first_bar)
    assert times.is_monotonic_increasing
    assert (minutes["trading_date"] == pd.Timestamp(day)).all()
    assert minutes["trading_date"].dtype == "datetime64[ns]"


def test_night_session_after_midnight_keeps_the_next_trading_day():
    minutes = kovrac.get_price("AU2412", MONDAY, MONDAY, "1m")
    after_midnight = minutes.loc[("AU2412", slice("2024-06-01 00:01", "2024-06-01 02:30")), :]
    assert len(after_midnight) == 150
    assert (after_midnight["trading_date"] == pd.Timestamp(MONDAY)).all()


@pytest.mark.parametrize("order_book_id, extra", [
    ("000001.XSHE", {"limit_up", "limit_down", "num_trades"}),
    ("000001.XSHG", {"limit_up", "limit_down", "num_trades"}),
    ("A2409", {"open_interest", "settlement", "prev_settlement", "limit_up", "limit_down"}),
])
def test_day_bar_columns(order_book_id, extra):
    bars = kovrac.get_price(order_book_id, "2024-05-27", MONDAY)
    assert set(bars.columns) == {"open", "high", "low", "close", "volume", "total_turnover"} | extra
    assert bars.index.get_level_values("datetime")[-1] == pd.Timestamp(MONDAY)
    assert (bars["low"] >= bars["limit_down"]).all() and (bars["high"] <= bars["limit_up"]).all()


@pytest.mark.parametrize("order_book_id, day, frequency", [
    ("600005.XSHG", "2024-03-15", "1d"),  # suspended
    ("600005.XSHG", "2024-03-15", "1m"),
    ("600005.XSHG", "2024-03-15", "tick"),
    ("000003.XSHE", "2019-06-03", "1d"),  # after delisting
    ("300999.XSHE", MONDAY, "1d"),  # listed in the future
    ("A2409", "2022-06-01", "1m"),  # before listing
    ("000001.XSHE", "2024-06-01", "1d"),  # Saturday
    ("000001.XSHE", datetime.date.today() + datetime.timedelta(days=7), "1d"),  # no data after today
])
def test_no_data_is_none(order_book_id, day, frequency):
    assert kovrac.get_price(order_book_id, day, day, frequency) is None


def test_fields_restrict_and_legacy_names_read_the_close():
    full = kovrac.get_price("000001.XSHG", "2024-05-27", MONDAY, adjust_type="internal")
    single = kovrac.get_price("000001.XSHG", "2024-05-27", MONDAY, fields="ClosingPx", adjust_type="internal")
    assert list(single.columns) == ["ClosingPx"]
    np.testing.assert_array_equal(single["ClosingPx"], full["close"])
    pair = kovrac.get_price("A2409", MONDAY, MONDAY, "1m", fields=["close", "trading_date"])
    assert list(pair.columns) == ["close", "trading_date"]


def test_adjustment_removes_the_split_gap():
    args = ("000001.XSHE", "2013-06-19", "2013-06-20")  # 10 shares become 16 on 2013-06-20
    raw = kovrac.get_price(*args, adjust_type="none")["close"].to_numpy()
    pre = kovrac.get_price(*args, adjust_type="pre")["close"].to_numpy()
    post = kovrac.get_price(*args, adjust_type="post")["close"].to_numpy()
    assert raw[1] / raw[0] < 0.7
    assert 0.9 < pre[1] / pre[0] < 1.1 and 0.9 < post[1] / post[0] < 1.1
    assert post[0] == raw[0]  # before the first event with data
    latest = kovrac.get_price("000001.XSHE", "2026-01-05", datetime.date.today(), adjust_type="pre")["close"]
    unadjusted = kovrac.get_price("000001.XSHE", "2026-01-05", datetime.date.today(), adjust_type="none")["close"]
    assert latest.iloc[-1] == unadjusted.iloc[-1]


def test_continuous_contract_reads_the_dominant_contract():
    dominant = kovrac.futures.get_dominant("A", MONDAY, MONDAY).item()
    continuous = kovrac.get_price("A88", MONDAY, MONDAY, "1m")
    contract = kovrac.get_price(dominant, MONDAY, MONDAY, "1m")
    assert continuous.index.get_level_values("order_book_id").unique().tolist() == ["A88"]
    np.testing.assert_array_equal(continuous.to_numpy(), contract.to_numpy())


@pytest.mark.parametrize("order_book_id, has_interest, first", [
    ("600519.XSHG", False, "2024-06-03 09:30:03"),
    ("A2409", True, "2024-05-31 21:00:02.500"),
])
def test_ticks_are_indexed_by_time(order_book_id, has_interest, first):
    ticks = kovrac.get_price(order_book_id, MONDAY, MONDAY, "tick")
    assert ticks.index.name == "datetime" and ticks.index.nlevels == 1
    assert ticks.index[0] == pd.Timestamp(first) and ticks.index.is_monotonic_increasing
    levels = [f"{s}{i}{v}" for s in "ab" for i in range(1, 6) for v in ("", "_v")]
    assert {"last", "high", "low", "volume", "total_turnover", *levels} <= set(ticks.columns)
    assert ("open_interest" in ticks.columns) == has_interest
    day = kovrac.get_price(order_book_id, MONDAY, MONDAY, adjust_type="none").iloc[0]
    assert ticks["last"].iloc[-1] == day["close"] and ticks["volume"].iloc[-1] == day["volume"]
    assert (ticks["a1"] > ticks["b1"]).all() and ticks["volume"].is_monotonic_increasing


def test_raw_channel_round_trip_matches_the_price_query():
    names = ["date", "time", "last", "high", "low", "volume", "open_interest", "total_turnover",
             *(f"{s}{i}" for i in range(1, 6) for s in "ab"), *(f"{s}{i}_v" for i in range(1, 6) for s in "ab")]
    data = kovrac.client.get_client().execute("get_tickbar", "A2409", 20240603, 20240603, names, "cn")
    columns = data[0][1]
    decoded = {name: np.frombuffer(*columns[name]) for name in names}
    ticks = kovrac.get_price("A2409", MONDAY, MONDAY, "tick")
    for name in names[2:]:
        np.testing.assert_array_equal(decoded[name], ticks[name].to_numpy())
    assert decoded["date"].dtype == np.uint32 and decoded["time"].dtype == np.uint32
    assert (decoded["date"][0], decoded["time"][0]) == (20240531, 210002500)
    assert (decoded["date"][-1], decoded["time"][-1]) == (20240603, 145959500)
    assert kovrac.client.get_client().execute("get_tickbar", "A2409", 20240601, 20240601, names, "cn") == []


@pytest.mark.parametrize("call, message", [
    (lambda: kovrac.get_price("999999.XSHE", MONDAY, MONDAY), "unknown order_book_id"),
    (lambda: kovrac.get_price("000001.XSHE", MONDAY, MONDAY, "5m"), "unsupported frequency"),
    (lambda: kovrac.get_price("000001.XSHE", MONDAY, MONDAY, adjust_type="forward"), "unsupported adjust_type"),
    (lambda: kovrac.get_price(["000001.XSHE", "A2409"], MONDAY, MONDAY, "tick"), "one order_book_id"),
])
def test_bad_queries_say_what_is_wrong(call, message):
    with pytest.raises(ValueError, match=message):
        call()
