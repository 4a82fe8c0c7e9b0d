"""Minute-bar store: one day of bars per call, indexes warm (the backtest hot path).

50 instruments with 250 trading days of 240 bars each, stock layout, asked for random
(instrument, day) pairs. The reference is the plain h5py way of doing the same: open the file,
take the index from a dict, searchsorted, slice "data", build the record array field by field.
"""

import random
import shutil
import tempfile
from types import SimpleNamespace

import h5py
import numpy as np

from cases import Case

INSTRUMENTS = 50
DAYS = 250
BARS_PER_DAY = 240
REQUESTS = 200


def _write_bundle(directory, trading_days):
    from corvex_mod_mirexa_data.data_sources.utils import DTYPE_MAP

    layout = DTYPE_MAP["CS"]
    minutes = np.array([(9 + (30 + m) // 60) * 10000 + (30 + m) % 60 * 100 for m in range(BARS_PER_DAY)], np.uint64)
    rng = np.random.default_rng(7)
    ids = []
    for i in range(INSTRUMENTS):
        order_book_id = "{:06d}.XSHE".format(i + 1)
        data = np.zeros(DAYS * BARS_PER_DAY, layout)
        data["datetime"] = (np.repeat(trading_days.astype(np.uint64) * 1000000, BARS_PER_DAY)
                            + np.tile(minutes, DAYS))
        for field in ("open", "high", "low", "close"):
            data[field] = 10 + rng.random(len(data))
        data["volume"] = rng.integers(0, 10000, len(data))
        data["total_turnover"] = data["volume"] * data["close"]
        index = np.zeros(DAYS, [("date", "<u8"), ("line_no", "<u8")])
        index["date"] = trading_days
        index["line_no"] = np.arange(DAYS) * BARS_PER_DAY
        with h5py.File("{}/{}.h5".format(directory, order_book_id), "w") as h5:
            h5["data"] = data
            h5["index"] = index
        ids.append(order_book_id)
    return ids


def _setup():
    from corvex_mod_mirexa_data.data_sources.store_kit import H5MinBarStore

    directory = tempfile.mkdtemp(prefix="bench_minute_store_")
    trading_days = np.array([int(d.strftime("%Y%m%d")) for d in
                             np.arange("2023-01-02", "2024-06-01", dtype="datetime64[D]").astype(object)
                             if d.weekday() < 5][:DAYS])
    ids = _write_bundle(directory, trading_days)
    rnd = random.Random(11)
    requests = [(rnd.choice(ids), int(rnd.choice(trading_days))) for _ in range(REQUESTS)]
    store = H5MinBarStore(directory)
    ref_index = {}
    for order_book_id in ids:
        store._get_index(order_book_id)
        with h5py.File("{}/{}.h5".format(directory, order_book_id), "r") as h5:
            ref_index[order_book_id] = h5["index"][()]
    return SimpleNamespace(directory=directory, store=store, requests=requests, ref_index=ref_index)


def _ours(state):
    get_minute_bar = state.store.get_minute_bar
    return [get_minute_bar(order_book_id, date, None) for order_book_id, date in state.requests]


def _reference_day(state, order_book_id, date):
    with h5py.File("{}/{}.h5".format(state.directory, order_book_id), "r") as h5:
        index = state.ref_index[order_book_id]
        pos = np.searchsorted(index["date"], date)
        if pos == len(index) or index["date"][pos] != date:
            return None
        data = h5["data"]
        start = index["line_no"][pos]
        end = index["line_no"][pos + 1] if pos + 1 < len(index) else data.shape[0]
        bars = data[start:end]
        names = bars.dtype.names
        layout = [("limit_up", "<f8"), ("limit_down", "<f8")]
        layout += [(f, "<u8" if f == "datetime" else "<f8" if f == "volume" else bars.dtype[f])
                   for f in names if f not in ("limit_up", "limit_down")]
        result = np.empty(len(bars), layout)
        for f in names:
            result[f] = bars[f]
        return result


def _reference(state):
    return [_reference_day(state, order_book_id, date) for order_book_id, date in state.requests]


def _check(state):
    for ours, reference in zip(_ours(state), _reference(state)):
        names = reference.dtype.names[2:]
        assert ours.dtype == reference.dtype
        assert all(np.array_equal(ours[f], reference[f]) for f in names)


def _teardown(state):
    shutil.rmtree(state.directory, ignore_errors=True)


CASES = [
    Case("store_kit: H5MinBarStore.get_minute_bar, warm index (200 days)", _setup, _ours, _reference,
         target=1.5, check=_check, teardown=_teardown),
]
