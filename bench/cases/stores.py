"""Backtest stores: the algorithmic-order store's full build and a day of ticks from the tick files.

Algorithmic orders: one instrument with a year of minute bars (250 days of 240 bars), window
09:30-10:00, built from scratch (the window file is removed before every call). The reference is
the straightforward pandas version of the same steps: read the day index and the bars from the
first day on, number every bar with its day by forward filling, keep the window's bars, group by
day (VWAP by apply, TWAP by mean, volume by sum), re-index by the minute days and write the
records with h5py, chunked and gzip-compressed as ours.

Ticks: one day with all 28 columns, prices stored as scaled integers, read cold (no memo): a
stock day of 3-second snapshots (4800 ticks) and a futures day of half-second ticks (28800).
The reference opens the file with h5py, reads the day's dataset whole and divides every column
by its scale into the tick layout with NumPy.
"""

import os
import shutil
import tempfile
from types import SimpleNamespace

import h5py
import numpy as np
import pandas as pd

from cases import Case

DAYS = 250
BARS_PER_DAY = 240
ORDER_BOOK_ID = "000001.XSHE"


class _Instrument:
    order_book_id = ORDER_BOOK_ID
    contract_multiplier = 1.0


def _trading_days():
    return [int(d.strftime("%Y%m%d")) for d in pd.bdate_range("2023-01-02", periods=DAYS)]


def _write_minutes(path, days):
    from corvex_mod_mirexa_data.data_sources.utils import DTYPE_MAP

    rng = np.random.default_rng(3)
    minutes = np.array([(9 + (30 + m) // 60) * 10000 + (30 + m) % 60 * 100 for m in range(BARS_PER_DAY)], np.uint64)
    data = np.zeros(DAYS * BARS_PER_DAY, DTYPE_MAP["CS"])
    data["datetime"] = np.repeat(np.asarray(days, np.uint64) * 1000000, BARS_PER_DAY) + np.tile(minutes, DAYS)
    for field in ("open", "high", "low", "close"):
        data[field] = np.round(10 + rng.random(len(data)), 2)
    data["volume"] = rng.integers(0, 10000, len(data))
    data["total_turnover"] = data["volume"] * data["close"]
    index = np.zeros(DAYS, [("date", "<u4"), ("line_no", "<i8")])
    index["date"] = days
    index["line_no"] = np.arange(DAYS) * BARS_PER_DAY
    with h5py.File(path, "w") as h5:
        h5["data"] = data
        h5["index"] = index


def _algo_setup():
    directory = tempfile.mkdtemp(prefix="bench_algo_")
    os.makedirs(os.path.join(directory, "minbar"))
    min_file = os.path.join(directory, "minbar", ORDER_BOOK_ID + ".h5")
    _write_minutes(min_file, _trading_days())
    return SimpleNamespace(directory=directory, min_file=min_file, ours_dir=os.path.join(directory, "ours"),
                           ref_dir=os.path.join(directory, "reference"))


def _algo_ours(state):
    from corvex_mod_mirexa_data.data_sources.store_kit import AlgoStore

    path = os.path.join(state.ours_dir, "algo_930_1000.h5")
    if os.path.exists(path):
        os.remove(path)
    store = AlgoStore(state.ours_dir, os.path.dirname(state.min_file))
    return store.get_bars(_Instrument(), 930, 1000)


def _calc_vwap(group, contract_multiplier):
    from corvex.utils import safe_div

    if (group["high"] == group["low"]).all() and group["high"].nunique() == 1:
        return group["high"].iloc[0]
    return safe_div(group["total_turnover"].sum(), group["volume"].sum()) / contract_multiplier


def _algo_reference(state, start_dt=930, end_dt=1000):
    os.makedirs(state.ref_dir, exist_ok=True)
    algo_file = os.path.join(state.ref_dir, "algo_930_1000.h5")
    if os.path.exists(algo_file):
        os.remove(algo_file)
    with h5py.File(state.min_file, "r") as h5:
        index = h5["index"][()]
        first = int(index[0]["line_no"])
        df = pd.DataFrame(h5["data"][first:][["datetime", "close", "volume", "total_turnover", "high", "low"]])
    df.index += first
    df.loc[index["line_no"], "date"] = index["date"]
    df["date"] = df["date"].ffill()
    base = df["datetime"] // 1000000 * 1000000
    df = df[(base + start_dt * 100 <= df["datetime"]) & (df["datetime"] <= base + end_dt * 100)]
    grouped = df.groupby("date")
    daily = pd.DataFrame({
        "VWAP": grouped.apply(_calc_vwap, 1.0, include_groups=False),
        "TWAP": grouped["close"].mean(),
        "volume": grouped["volume"].sum(),
    }).reindex(index["date"])
    daily["volume"] = daily["volume"].fillna(0)
    daily.index.name = "date"
    records = daily.reset_index().to_records(index=False).astype(
        [("date", "<u4"), ("VWAP", "<f8"), ("TWAP", "<f8"), ("volume", "<u8")])
    with h5py.File(algo_file, "a") as h5:
        h5.create_dataset(ORDER_BOOK_ID, data=records, chunks=True, compression=9, shuffle=False, maxshape=(None,))
    with h5py.File(algo_file, "r") as h5:
        return h5[ORDER_BOOK_ID][()]


def _algo_check(state):
    ours, reference = _algo_ours(state), _algo_reference(state)
    assert ours.dtype == reference.dtype and len(ours) == DAYS
    assert np.array_equal(ours["date"], reference["date"]) and np.array_equal(ours["volume"], reference["volume"])
    assert np.allclose(ours["VWAP"], reference["VWAP"], rtol=1e-12, atol=0)
    assert np.allclose(ours["TWAP"], reference["TWAP"], rtol=1e-12, atol=0)


def _tick_setup(ticks):
    from corvex_mod_mirexa_data.data_sources.store_kit import H5TicksLoader

    directory = tempfile.mkdtemp(prefix="bench_ticks_")
    rng = np.random.default_rng(5)
    layout = [(name, "<u4" if name in ("date", "time") else "<i8") for name, _, _ in H5TicksLoader.FIELDS]
    raw = np.zeros(ticks, layout)
    raw["date"] = 20240104
    raw["time"] = 93000000 + np.arange(ticks) * 500
    for name, _, scale in H5TicksLoader.FIELDS[2:]:
        raw[name] = rng.integers(1, 200000, ticks) * (100 if scale != 1 else 1)
    with h5py.File(os.path.join(directory, ORDER_BOOK_ID + ".h5"), "w") as h5:
        h5["20240104"] = raw
    loader = H5TicksLoader(directory)
    return SimpleNamespace(directory=directory, loader=loader, read=H5TicksLoader.get_ticks_by_date.__wrapped__,
                           fields=H5TicksLoader.FIELDS, dtypes=H5TicksLoader.DTYPES)


def _tick_ours(state):
    return state.read(state.loader, ORDER_BOOK_ID, 20240104)


def _tick_reference(state):
    with h5py.File(os.path.join(state.directory, ORDER_BOOK_ID + ".h5"), "r") as h5:
        if "20240104" not in h5:
            return None
        raw = h5["20240104"][()]
    ticks = np.zeros(len(raw), state.dtypes)
    for name, _, scale in state.fields:
        try:
            ticks[name] = raw[name] / scale
        except ValueError:
            pass
    return ticks


def _tick_check(state):
    ours, reference = _tick_ours(state), _tick_reference(state)
    assert ours.dtype == reference.dtype and np.array_equal(ours, reference)


def _teardown(state):
    shutil.rmtree(state.directory, ignore_errors=True)


CASES = [
    Case("store_kit: AlgoStore full build, 1 year of minute bars", _algo_setup, _algo_ours, _algo_reference,
         target=5.0, check=_algo_check, teardown=_teardown),
    *(Case("store_kit: H5TicksLoader, one day of {} ticks".format(ticks), lambda ticks=ticks: _tick_setup(ticks),
           _tick_ours, _tick_reference, target=2.0, check=_tick_check, teardown=_teardown)
      for ticks in (4800, 28800)),
]
