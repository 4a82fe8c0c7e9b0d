"""Bundle data source: the read pattern of a one-year minute backtest.

For every trading day, every minute and every one of the instruments: the current bar through
``BundleDataSource.get_bar(…, "1m")``, then ``history_bars(…, 20, "1m", "close")`` (which reaches
into the day before at the first bars of a day). The reference is the straightforward
Python/NumPy/h5py way that also reads each day once: keep the day index of every file, read a
day's slice with h5py on its first bar, fill its limits from the day bar, and answer every bar of
the day from that array with searchsorted, slicing and concatenation.

Size: BUNDLE_BENCH_INSTRUMENTS (default 20) and BUNDLE_BENCH_DAYS (default 250) in the
environment; e.g. BUNDLE_BENCH_DAYS=10 for a quick run. The per-bar cost is one get_bar plus
one history_bars call: the time of a run divided by instruments × days × 240.
"""

import datetime as dt
import json
import os
import shutil
import tempfile
from types import SimpleNamespace

import h5py
import numpy as np

from cases import Case

INSTRUMENTS = int(os.environ.get("BUNDLE_BENCH_INSTRUMENTS", "20"))
DAYS = int(os.environ.get("BUNDLE_BENCH_DAYS", "250"))
HISTORY = 20


def _minutes():
    morning = [(9, 31 + m) if m < 29 else (10 + (m - 29) // 60, (m - 29) % 60) for m in range(120)]
    afternoon = [(13 + m // 60, 1 + m % 60) if m < 59 else (14 + (m - 59) // 60, (m - 59) % 60) for m in range(120)]
    return [h * 10000 + mi * 100 for h, mi in morning + afternoon]


def _write_bundle(path, days, ids):
    from corvex_mod_mirexa_data.data_sources.utils import DTYPE_MAP

    minutes = np.array(_minutes(), np.uint64)
    rng = np.random.default_rng(5)
    os.makedirs(os.path.join(path, "h5", "minbar"))
    with open(os.path.join(path, "instruments.json"), "w") as f:
        json.dump([{"order_book_id": i, "symbol": i, "type": "CS", "exchange": "XSHE", "round_lot": 100,
                    "listed_date": "2000-01-04"} for i in ids], f)
    np.save(os.path.join(path, "trading_dates.npy"), days)
    day_layout = [("datetime", np.uint64)] + [(f, np.float64) for f in (
        "open", "close", "high", "low", "limit_up", "limit_down", "volume", "total_turnover")]
    with h5py.File(os.path.join(path, "day_bars.h5"), "w") as day_h5:
        for order_book_id in ids:
            data = np.zeros(len(days) * len(minutes), DTYPE_MAP["CS"])
            data["datetime"] = np.repeat(days.astype(np.uint64) * 1000000, len(minutes)) + np.tile(minutes, len(days))
            for field in ("open", "high", "low", "close"):
                data[field] = 10 + rng.random(len(data))
            data["volume"] = rng.integers(0, 10000, len(data))
            data["total_turnover"] = data["volume"] * data["close"]
            index = np.zeros(len(days), [("date", "<u4"), ("line_no", "<u4")])
            index["date"] = days
            index["line_no"] = np.arange(len(days)) * len(minutes)
            with h5py.File(os.path.join(path, "h5", "minbar", order_book_id + ".h5"), "w") as h5:
                h5["data"] = data
                h5["index"] = index
            day = np.zeros(len(days), day_layout)
            day["datetime"] = days.astype(np.uint64) * 1000000
            day["close"] = 10.5
            day["limit_up"], day["limit_down"] = 11.55, 9.45
            day_h5[order_book_id] = day


class ReferenceSource:
    """The plain way: a day's bars read once with h5py, bars answered by searchsorted and slicing."""

    def __init__(self, path, ids):
        self._path = path
        self._index = {}
        self._limits = {}
        with h5py.File(os.path.join(path, "day_bars.h5"), "r") as day_h5:
            for order_book_id in ids:
                with h5py.File(self._file(order_book_id), "r") as h5:
                    self._index[order_book_id] = h5["index"][()]
                self._limits[order_book_id] = day_h5[order_book_id][()]
        self._days = {}

    def _file(self, order_book_id):
        return os.path.join(self._path, "h5", "minbar", order_book_id + ".h5")

    def _day(self, order_book_id, date):
        key = (order_book_id, date)
        bars = self._days.get(key)
        if bars is None and key not in self._days:
            index = self._index[order_book_id]
            pos = np.searchsorted(index["date"], date)
            if pos == len(index) or index["date"][pos] != date:
                self._days[key] = None
                return None
            with h5py.File(self._file(order_book_id), "r") as h5:
                data = h5["data"]
                end = index["line_no"][pos + 1] if pos + 1 < len(index) else data.shape[0]
                stored = data[index["line_no"][pos]:end]
            layout = [("limit_up", "<f8"), ("limit_down", "<f8")] + [(f, stored.dtype[f]) for f in stored.dtype.names]
            bars = np.empty(len(stored), layout)
            for f in stored.dtype.names:
                bars[f] = stored[f]
            day_bars = self._limits[order_book_id]
            limits = day_bars[np.searchsorted(day_bars["datetime"], date * 1000000)]
            bars["limit_up"], bars["limit_down"] = limits["limit_up"], limits["limit_down"]
            if len(self._days) >= 512:
                self._days.pop(next(iter(self._days)))
            self._days[key] = bars
        return bars

    def get_bar(self, order_book_id, now):
        date = now.year * 10000 + now.month * 100 + now.day
        bars = self._day(order_book_id, date)
        if bars is None:
            return None
        t = date * 1000000 + now.hour * 10000 + now.minute * 100 + now.second
        pos = np.searchsorted(bars["datetime"], t)
        return bars[pos] if pos < len(bars) and bars["datetime"][pos] == t else None

    def history_bars(self, order_book_id, count, field, now):
        date = now.year * 10000 + now.month * 100 + now.day
        t = date * 1000000 + now.hour * 10000 + now.minute * 100 + now.second
        index = self._index[order_book_id]
        pos = np.searchsorted(index["date"], date)
        pieces = []
        left = count
        bars = self._day(order_book_id, date)
        if bars is not None:
            bars = bars[:np.searchsorted(bars["datetime"], t, side="right")]
            pieces.append(bars[field])
            left -= len(bars)
        while left > 0 and pos > 0:
            pos -= 1
            bars = self._day(order_book_id, int(index["date"][pos]))
            pieces.append(bars[field])
            left -= len(bars)
        if not pieces:
            return None
        return np.concatenate(pieces[::-1])[-count:]


def _setup():
    from corvex_mod_mirexa_data.data_sources import BundleDataSource

    path = tempfile.mkdtemp(prefix="bench_bundle_source_")
    days = np.array([int(d.strftime("%Y%m%d")) for d in
                     np.arange("2023-01-02", "2025-01-01", dtype="datetime64[D]").astype(object)
                     if d.weekday() < 5][:DAYS], np.int64)
    ids = ["{:06d}.XSHE".format(i + 1) for i in range(INSTRUMENTS)]
    _write_bundle(path, days, ids)
    source = BundleDataSource(path, None, None)
    instruments = source.get_instruments(id_or_syms=ids)
    clock = [[dt.datetime(d // 10000, d // 100 % 100, d % 100, m // 10000, m // 100 % 100) for m in _minutes()]
             for d in days.tolist()]
    return SimpleNamespace(path=path, ids=ids, instruments=instruments, clock=clock,
                           make_ours=lambda: BundleDataSource(path, None, None),
                           make_reference=lambda: ReferenceSource(path, ids))


def _ours(state):
    source = state.make_ours()
    get_bar, history_bars = source.get_bar, source.history_bars
    instruments = state.instruments
    bars = 0
    for day in state.clock:
        for now in day:
            for instrument in instruments:
                get_bar(instrument, now, "1m")
                history_bars(instrument, HISTORY, "1m", "close", now)
                bars += 1
    return bars


def _reference(state):
    source = state.make_reference()
    get_bar, history_bars = source.get_bar, source.history_bars
    ids = state.ids
    bars = 0
    for day in state.clock:
        for now in day:
            for order_book_id in ids:
                get_bar(order_book_id, now)
                history_bars(order_book_id, HISTORY, "close", now)
                bars += 1
    return bars


def _check(state):
    ours, reference = state.make_ours(), state.make_reference()
    for day in (state.clock[0], state.clock[-1]):
        for now in day[:3] + day[118:122] + day[-2:]:
            for instrument in state.instruments[:3]:
                order_book_id = instrument.order_book_id
                bar, expected = ours.get_bar(instrument, now, "1m"), reference.get_bar(order_book_id, now)
                assert all(bar[f] == expected[f] for f in expected.dtype.names)
                assert np.array_equal(ours.history_bars(instrument, HISTORY, "1m", "close", now),
                                      reference.history_bars(order_book_id, HISTORY, "close", now))


def _teardown(state):
    shutil.rmtree(state.path, ignore_errors=True)


CASES = [
    Case("bundle_source: get_bar + history_bars(20, '1m') per bar, {} instruments x {} days x 240 bars".format(
        INSTRUMENTS, DAYS), _setup, _ours, _reference, target=3.0, check=_check, teardown=_teardown),
]
