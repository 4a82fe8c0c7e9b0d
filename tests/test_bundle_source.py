"""bundle_source: BundleDataSource over a real sample bundle (HDF5 files written by the engine's bundle maker)."""

import datetime as dt
import importlib
import inspect
import os
import shutil
import subprocess
import sys

import h5py
import numpy as np
import pytest

from corvex.config import make_config
from corvex.data.sample_bundle import make_bundle
from corvex.environment import Environment
from corvex.interface import AbstractDataSource
from corvex.model.tick import TickObject

from corvex_mod_mirexa_data.data_sources import BundleDataSource, bar_resampler, store_kit

STOCK, FUTURE = "000001.XSHE", "A2405"
DAYS = [20240102, 20240103, 20240104]


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    """A sample bundle of one stock and one future over three trading days."""
    path = str(tmp_path_factory.mktemp("bundle"))
    return make_bundle(path, "2024-01-02", "2024-01-04", [STOCK, FUTURE])


@pytest.fixture
def bundle(sample, tmp_path):
    """A private copy of the sample, free to be damaged."""
    path = str(tmp_path / "bundle")
    shutil.copytree(sample, path)
    return path


@pytest.fixture
def env():
    Environment.reset()
    yield Environment(make_config({"base": {"start_date": "2024-01-02", "end_date": "2024-01-04"}}))
    Environment.reset()


def source_of(path, **kwargs):
    return BundleDataSource(path, None, None, **kwargs)


def instrument(source, order_book_id):
    return source.get_instruments(id_or_syms=[order_book_id])[0]


def stored_minutes(path, order_book_id):
    with h5py.File(os.path.join(path, "h5", "minbar", order_book_id + ".h5"), "r") as h5:
        return h5["index"][()], h5["data"][()]


def stored_day_bars(path, order_book_id):
    with h5py.File(os.path.join(path, "day_bars.h5"), "r") as h5:
        return h5[order_book_id][()]


def at(bar_datetime):
    return dt.datetime.strptime(str(bar_datetime), "%Y%m%d%H%M%S")


def test_is_a_host_data_source_with_the_start_up_signature(sample):
    source = BundleDataSource(sample, os.path.join(sample, "h5", "minbar"), os.path.join(sample, "ticks"),
                              tick_type="h5", custom_future_info={})
    assert isinstance(source, AbstractDataSource)
    assert str(inspect.signature(BundleDataSource)) == (
        "(path, h5_minbar_path=None, h5_tick_path=None, tick_type='h5', custom_future_info=None)")
    assert [d.year * 10000 + d.month * 100 + d.day for d in source.get_trading_dates("2024-01-01", "2024-01-31")] == DAYS
    assert {i.order_book_id for i in source.get_instruments()} == {STOCK, FUTURE}
    assert [i.order_book_id for i in source.get_instruments(id_or_syms=["nope", FUTURE])] == [FUTURE]
    assert [i.order_book_id for i in source.get_instruments(types=["Future"])] == [FUTURE]
    assert instrument(source, FUTURE).tick_size() > 0


@pytest.mark.parametrize("args, kwargs, error, words", [
    (("/no/such/bundle",), {}, RuntimeError, "/no/such/bundle"),
    ((None,), {}, TypeError, "path"),
    (("<bundle>",), {"tick_type": "csv"}, ValueError, "tick_type"),
])
def test_construction_refuses_bad_arguments(sample, args, kwargs, error, words):
    args = tuple(sample if a == "<bundle>" else a for a in args)
    with pytest.raises(error, match=words):
        BundleDataSource(*args, **kwargs)


@pytest.mark.parametrize("damage, query, file", [
    (lambda p: os.remove(os.path.join(p, "instruments.json")), lambda s: s.get_instruments(), "instruments.json"),
    (lambda p: open(os.path.join(p, "instruments.json"), "w").write("{not json"), lambda s: s.get_instruments(),
     "instruments.json"),
    (lambda p: os.remove(os.path.join(p, "trading_dates.npy")), lambda s: s.get_trading_calendars(),
     "trading_dates.npy"),
    (lambda p: open(os.path.join(p, "day_bars.h5"), "wb").write(b"\0" * 4096), lambda s: s._day_bars(STOCK),
     "day_bars.h5"),
])
def test_bad_bundle_files_are_named(bundle, damage, query, file):
    damage(bundle)
    with pytest.raises(RuntimeError, match=file):
        query(source_of(bundle))


def _truncate(path):
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.truncate(size // 2)


def _scribble(path):
    with open(path, "wb") as f:
        f.write(os.urandom(2048))


@pytest.mark.parametrize("damage", [_truncate, _scribble])
def test_corrupt_minute_and_tick_files_are_named(bundle, damage):
    minute_file = os.path.join(bundle, "h5", "minbar", STOCK + ".h5")
    tick_file = os.path.join(bundle, "ticks", STOCK + ".h5")
    damage(minute_file)
    damage(tick_file)
    source = source_of(bundle)
    stock = instrument(source, STOCK)
    with pytest.raises(RuntimeError, match=minute_file):
        source.get_bar(stock, dt.datetime(2024, 1, 3, 9, 31), "1m")
    with pytest.raises(RuntimeError, match=tick_file):
        source.get_ticks(STOCK, 20240103)


def test_missing_data_folders_are_named_when_first_needed(sample, tmp_path):
    source = BundleDataSource(sample, str(tmp_path / "minbar"), str(tmp_path / "ticks"))
    stock = instrument(source, STOCK)
    assert source.get_bar(stock, dt.datetime(2024, 1, 3, 15), "1d") is not None  # day bars need neither
    with pytest.raises(RuntimeError, match="minbar"):
        source.get_bar(stock, dt.datetime(2024, 1, 3, 9, 31), "1m")
    with pytest.raises(RuntimeError, match="ticks"):
        source.get_ticks(STOCK, 20240103)


def test_an_instrument_without_files_has_no_data(bundle):
    os.remove(os.path.join(bundle, "h5", "minbar", STOCK + ".h5"))
    os.remove(os.path.join(bundle, "ticks", STOCK + ".h5"))
    source = source_of(bundle)
    stock = instrument(source, STOCK)
    now = dt.datetime(2024, 1, 3, 10)
    assert source.get_bar(stock, now, "1m") is None
    assert source.history_bars(stock, 5, "1m", "close", now) is None
    assert source.get_ticks(STOCK, 20240103) == []
    assert source.current_snapshot(stock, "tick", now) is None


@pytest.mark.parametrize("order_book_id", [STOCK, FUTURE])
def test_minute_bars_come_from_the_files_with_the_days_limits(sample, order_book_id):
    source = source_of(sample)
    ins = instrument(source, order_book_id)
    index, data = stored_minutes(sample, order_book_id)
    day = stored_day_bars(sample, order_book_id)
    from_store = source._get_minute_bar_store().get_minute_bar(order_book_id, 20240103, None)
    assert source._minute_bars_of_day(ins, 20240103).dtype == from_store.dtype
    for row in (0, len(data) // 2, len(data) - 1):
        bar = source.get_bar(ins, at(data["datetime"][row]), "1m")
        for field in data.dtype.names:
            assert bar[field] == data[field][row]
        trading_day = int(index["date"][np.searchsorted(index["line_no"], row, side="right") - 1])
        limits = day[day["datetime"] == trading_day * 1000000][0]
        assert (bar["limit_up"], bar["limit_down"]) == (limits["limit_up"], limits["limit_down"])
    with pytest.raises(ValueError):
        bar["close"] = 0  # the cached day is never changed through an answer
    assert source.get_bar(ins, dt.datetime(2024, 1, 3, 12, 0), "1m") is None  # the midday pause
    assert source.get_bar(ins, dt.datetime(2024, 1, 6, 10, 0), "1m") is None  # after the calendar


def test_each_day_of_minute_bars_is_read_once(sample, monkeypatch):
    source = source_of(sample)
    stock = instrument(source, STOCK)
    reads = []
    original = source._read_minute_rows
    monkeypatch.setattr(source, "_read_minute_rows", lambda *a: reads.append(a) or original(*a))
    index, data = stored_minutes(sample, STOCK)
    for t in data["datetime"][data["datetime"] // 1000000 >= 20240103]:
        source.get_bar(stock, at(t), "1m")
        source.history_bars(stock, 20, "1m", "close", at(t))
    rows = np.zeros(len(data), int)
    for _, start, end in reads:
        rows[start:end] += 1
    assert rows.max() == 1 and rows.sum() == len(data)  # the day before is read for the first history
    assert len(reads) <= 2  # days are read ahead with one opening of the file


def _expected_history(data, until, count, fields):
    rows = data[data["datetime"] <= until][-count:]
    if fields is None:
        return rows
    if isinstance(fields, str):
        return rows[fields]
    return rows[fields]


@pytest.mark.parametrize("fields", [None, "close", ["close", "volume", "datetime"]])
@pytest.mark.parametrize("when, count", [
    (dt.datetime(2024, 1, 3, 9, 35), 10),   # reaches into the day before
    (dt.datetime(2024, 1, 3, 13, 45), 3),   # within the day
    (dt.datetime(2024, 1, 4, 9, 31), 1000),  # more than the bundle holds
])
def test_minute_history_is_cut_at_the_clock(sample, fields, when, count):
    source = source_of(sample)
    stock = instrument(source, STOCK)
    _, data = stored_minutes(sample, STOCK)
    until = int(when.strftime("%Y%m%d%H%M%S"))
    got = source.history_bars(stock, count, "1m", fields, when)
    expected = _expected_history(data, until, count, None if fields is None else fields)
    assert len(got) == len(expected)
    names = [fields] if isinstance(fields, str) else (fields or list(data.dtype.names))
    for name in names:
        column_got = got if isinstance(fields, str) else got[name]
        column_expected = expected if isinstance(fields, str) else expected[name]
        assert np.array_equal(column_got, column_expected)
    if fields is None:
        assert {"limit_up", "limit_down"} <= set(got.dtype.names)
    got[...] = 0  # an answer is the caller's own array


@pytest.mark.parametrize("order_book_id", [STOCK, FUTURE])
def test_minute_history_resamples_day_by_day(sample, order_book_id):
    source = source_of(sample)
    ins = instrument(source, order_book_id)
    index, data = stored_minutes(sample, order_book_id)
    when = dt.datetime(2024, 1, 3, 10, 2)
    got = source.history_bars(ins, 6, "5m", ["datetime", "close", "volume"], when)
    pieces = []
    for row, day in enumerate(index["date"]):
        end = index["line_no"][row + 1] if row + 1 < len(index) else len(data)
        bars = data[index["line_no"][row]:end]
        bars = bars[bars["datetime"] <= 20240103100200]
        if len(bars) and day <= 20240103:
            pieces.append(bar_resampler.resample_bars(ins, bars, ["datetime", "close", "volume"], 5))
    expected = np.concatenate(pieces)[-6:]
    assert np.array_equal(got, expected)
    closes = source.history_bars(ins, 6, "5m", "close", when)
    assert np.array_equal(closes, expected["close"])


@pytest.mark.parametrize("when, last_day", [
    (dt.datetime(2024, 1, 3, 14, 59), 20240102),  # today's bar is not complete before the close
    (dt.datetime(2024, 1, 3, 15, 0), 20240103),
    (dt.datetime(2024, 1, 3, 21, 30), 20240103),  # the night session trades for the next day
])
def test_day_history_holds_complete_days_only(sample, when, last_day):
    source = source_of(sample)
    stock = instrument(source, STOCK)
    got = source.history_bars(stock, 5, "1d", ["datetime", "close"], when)
    day = stored_day_bars(sample, STOCK)
    expected = day[day["datetime"] <= last_day * 1000000][-5:]
    assert np.array_equal(got["close"], expected["close"])
    assert got["datetime"][-1] == last_day * 1000000
    assert source.get_bar(stock, when.replace(hour=15), "1d")[2] == day[day["datetime"] == 20240103000000]["close"][0]
    with pytest.raises(NotImplementedError):
        source.history_bars(stock, 5, "1w", "close", when)


def test_ticks_and_snapshots(sample):
    source = source_of(sample)
    stock = instrument(source, STOCK)
    ticks = source.get_ticks(STOCK, 20240103)
    with h5py.File(os.path.join(sample, "ticks", STOCK + ".h5"), "r") as h5:
        stored = h5["20240103"][()]
    assert len(ticks) == len(stored)
    first = ticks[0]
    assert first["last"] == stored["last"][0] / 10000
    assert first["asks"][0] == stored["a1"][0] / 10000 and first["bid_vols"][4] == stored["b5_v"][0]
    assert first["datetime"] == int(stored["date"][0]) * 1000000000 + int(stored["time"][0])
    day = stored_day_bars(sample, STOCK)
    assert first["limit_up"] == day[day["datetime"] == 20240103000000]["limit_up"][0]

    tick_time = TickObject(stock, ticks[10]).datetime
    snapshot = source.current_snapshot(stock, "tick", tick_time + dt.timedelta(milliseconds=1))
    assert snapshot.last == ticks[10]["last"] and snapshot.datetime == tick_time
    assert source.current_snapshot(stock, "tick", tick_time) is snapshot  # made once per tick
    later = source.current_snapshot(stock, "tick", TickObject(stock, ticks[11]).datetime)
    assert later.last == ticks[11]["last"]
    assert source.current_snapshot(stock, "tick", dt.datetime(2024, 1, 3, 9, 0)) is None
    assert source.get_ticks(STOCK, 20240105) == []  # a day the file does not hold


def test_ticks_from_the_data_service(sample, env):
    h5_ticks = source_of(sample).get_ticks(STOCK, 20240103)
    kovrac_ticks = source_of(sample, tick_type="kovrac").get_ticks(STOCK, 20240103)
    assert len(kovrac_ticks) == len(h5_ticks)
    assert [t["last"] for t in kovrac_ticks[:50]] == [t["last"] for t in h5_ticks[:50]]


def test_without_the_data_service_the_bundle_answers(sample, env):
    source = source_of(sample)
    future, stock = instrument(source, FUTURE), instrument(source, STOCK)
    when = dt.datetime(2024, 1, 3, 9, 25)
    assert source.get_futures_trading_parameters(future, when) is None
    day = stored_day_bars(sample, STOCK)
    volume = day[day["datetime"] == 20240103000000]["volume"][0]
    assert source.get_open_auction_volume(stock, when) == volume
    bar = source.get_open_auction_bar(stock, when)
    assert bar["last"] == bar["open"] == day[day["datetime"] == 20240103000000]["open"][0]
    assert source.is_suspended(STOCK, [20240103, 20240105]) == [False, True]
    assert source.available_data_range("1m") == (dt.date(2024, 1, 2), dt.date(2024, 1, 4))


def test_with_the_data_service_its_stores_answer(sample, tmp_path):
    if not hasattr(store_kit, "FuturesTradingParametersStore") or not hasattr(store_kit, "OpenAuctionVolumeStore"):
        pytest.skip("store_kit has no futures-parameter and open-auction stores in this build")
    Environment.reset()
    env = Environment(make_config({"base": {"start_date": "2024-01-02", "end_date": "2024-01-04",
                                            "kovrac_init": True}}))
    try:
        bundle = str(tmp_path / "bundle")
        shutil.copytree(sample, bundle)
        source = source_of(bundle)
        env.set_data_source(source)
        future = instrument(source, FUTURE)
        params = source.get_futures_trading_parameters(future, dt.datetime(2024, 1, 3, 10))
        assert params is not None and params.long_margin_ratio > 0
        assert os.path.isdir(os.path.join(bundle, "auto_update"))
        volume = source.get_open_auction_volume(future, dt.datetime(2024, 1, 3, 10))
        assert volume >= 0
    finally:
        Environment.reset()


def test_the_engines_bundle_command_writes_a_bundle(tmp_path):
    path = str(tmp_path / "made")
    command = [sys.executable, "-m", "corvex", "bundle", "make", path, "--start", "2024-01-03", "--end", "2024-01-03",
               "--no-ticks", "--ids"]
    subprocess.run(command + [STOCK], check=True, capture_output=True, timeout=120)
    source = source_of(path)
    stock = instrument(source, STOCK)
    assert len(source.history_bars(stock, 240, "1m", "close", dt.datetime(2024, 1, 3, 15))) == 240
    assert source.get_ticks(STOCK, 20240103) == []  # no tick file: no ticks
    failed = subprocess.run(command + ["NOPE.XSHE"], capture_output=True, text=True, timeout=120)
    assert failed.returncode != 0 and "NOPE.XSHE" in failed.stderr


# ---- acceptance: backtests through the engine's runner ------------------------------------------------------------

def _require(module):
    try:
        importlib.import_module("corvex_mod_mirexa_data." + module)
    except ImportError as e:
        pytest.skip("the price board module {} is not built yet ({})".format(module, e))


def _run(bundle, frequency, strategy):
    from corvex.runner import run
    return run({"base": {"run_type": "BACKTEST", "frequency": frequency, "start_date": "2024-01-03",
                         "end_date": "2024-01-04", "data_bundle_path": bundle, "log_level": "WARNING"},
                "mod": {"mirexa_data": {}}}, strategy)


def test_a_minute_backtest_runs_over_the_bundle(sample):
    _require("minute_quotes")
    from corvex.api import strategy_api
    seen = []

    def init(context):
        strategy_api["subscribe"](STOCK)

    def handle_bar(context, bar_dict):
        closes = strategy_api["history_bars"](STOCK, 20, "1m", "close")
        seen.append((context.now, bar_dict[STOCK].close, closes[-1], len(closes)))

    summary = _run(sample, "1m", {"init": init, "handle_bar": handle_bar})
    assert summary["stop_reason"] == "events ended"
    _, data = stored_minutes(sample, STOCK)
    days = data[(data["datetime"] >= 20240103000000)]
    assert len(seen) == len(days)
    assert all(close == last and n == 20 for _, close, last, n in seen)
    assert [c for _, c, _, _ in seen] == list(days["close"])


def test_a_tick_backtest_runs_over_the_bundle(sample):
    _require("tick_quotes")
    from corvex.api import strategy_api
    seen = []

    def init(context):
        strategy_api["subscribe"]([STOCK, FUTURE])

    def handle_tick(context, tick):
        seen.append((tick.order_book_id, tick.datetime, tick.last))

    summary = _run(sample, "tick", {"init": init, "handle_tick": handle_tick})
    assert summary["stop_reason"] == "events ended"
    source = source_of(sample)
    expected = sum(len(source.get_ticks(i, d)) for i in (STOCK, FUTURE) for d in (20240103, 20240104))
    assert len(seen) == expected
    assert [t for _, t, _ in seen] == sorted(t for _, t, _ in seen)
    snapshot_board = Environment.get_instance().price_board
    assert snapshot_board.get_last_price(STOCK) == [last for oid, _, last in seen if oid == STOCK][-1]
