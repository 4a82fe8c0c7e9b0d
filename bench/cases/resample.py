"""Resampling of one-minute bars and its elapsed-minutes kernel, against NumPy versions of the
same algorithms (slices and ufunc.reduceat per field, vectorised minute arithmetic)."""

import types

import numpy as np

from cases import Case
from corvex_mod_mirexa_data.data_sources.bar_resampler import FIELD_AGG_FUNCTIONS, resample_bars
from corvex_mod_mirexa_data.data_sources.fast_kernels import to_minutes

FIELDS = ["datetime", "open", "high", "low", "close", "volume", "total_turnover", "open_interest", "trading_date"]
COMMODITY = types.SimpleNamespace(type="Future", exchange="SHFE")
FINANCIAL = types.SimpleNamespace(type="Future", exchange="CFFEX")


# --- the NumPy versions ---


def numpy_minutes(dts):
    hhmmss = dts % 1000000
    minutes = (hhmmss // 10000 * 60 + hhmmss % 10000 // 100).astype(np.int64)
    elapsed = minutes - minutes[0]
    elapsed[elapsed < 0] += 1440
    return elapsed


def numpy_aggregate(bars, fields, starts):
    dtype = np.dtype([(f, bars.dtype[f]) for f in fields])
    result = np.empty(len(starts), dtype)
    if len(starts):
        for f in fields:
            how = FIELD_AGG_FUNCTIONS[f]
            if how == "last":
                result[f][:-1] = bars[f][starts[1:] - 1]
                result[f][-1] = bars[f][-1]
            elif how == "first":
                result[f] = bars[f][starts]
            else:
                result[f] = how.reduceat(bars[f], starts)
    return result


def numpy_resample(instrument, bars, fields, resample, include_last=True):
    if instrument.type == "Future" and instrument.exchange not in ("CFFEX", "CCFX"):
        minutes = numpy_minutes(bars["datetime"])
        starts = np.unique(minutes.searchsorted(np.arange(0, minutes[-1] + 1, resample)))
        if not include_last and (minutes[-1] + 1) % resample:
            bars, starts = bars[: starts[-1]], starts[:-1]
        return numpy_aggregate(bars, fields, starts)
    if include_last:
        count = (len(bars) + resample - 1) // resample
    else:
        count = len(bars) // resample
        bars = bars[: count * resample]
    return numpy_aggregate(bars, fields, np.arange(0, count * resample, resample))


# --- inputs ---


def futures_bars(count, seed=0):
    """`count` one-minute bars of commodity-futures sessions: 21:01-23:00, 09:01-10:15,
    10:31-11:30, 13:31-15:00, repeated over as many days as needed."""
    session = (
        [21 * 60 + 1 + i for i in range(120)]
        + [1440 + 9 * 60 + 1 + i for i in range(75)]
        + [1440 + 10 * 60 + 31 + i for i in range(60)]
        + [1440 + 13 * 60 + 31 + i for i in range(90)]
    )
    minutes = np.resize(np.array(session), count)
    days = 20240102 + np.arange(count) // len(session) + minutes // 1440
    minutes %= 1440
    rng = np.random.default_rng(seed)
    bars = np.zeros(count, [(f, "u8" if f == "datetime" else "f8") for f in FIELDS])
    bars["datetime"] = days.astype(np.uint64) * 1000000 + (minutes // 60 * 10000 + minutes % 60 * 100).astype(np.uint64)
    for f in FIELDS[1:]:
        bars[f] = rng.normal(3000, 50, count)
    return bars


def check_bars(state):
    instrument, bars, resample = state
    ours = resample_bars(instrument, bars, FIELDS, resample)
    reference = numpy_resample(instrument, bars, FIELDS, resample)
    assert ours.dtype == reference.dtype and len(ours) == len(reference)
    for f in FIELDS:
        assert np.array_equal(ours[f], reference[f]), f


def bar_case(name, instrument, count, target):
    return Case(
        name=name,
        setup=lambda: (instrument, futures_bars(count), 5),
        ours=lambda s: resample_bars(s[0], s[1], FIELDS, s[2]),
        reference=lambda s: numpy_resample(s[0], s[1], FIELDS, s[2]),
        target=target,
        check=check_bars,
    )


def minutes_setup():
    rng = np.random.default_rng(1)
    days = rng.integers(20240101, 20240130, 1_000_000).astype(np.uint64)
    times = rng.integers(0, 24, 1_000_000) * 10000 + rng.integers(0, 60, 1_000_000) * 100
    return days * 1000000 + times.astype(np.uint64)


def minutes_check(dts):
    assert np.array_equal(to_minutes(dts), numpy_minutes(dts))


CASES = [
    bar_case("resample: 240 1m futures bars to 5m, by bar count", FINANCIAL, 240, 5.0),
    bar_case("resample: 240 1m futures bars to 5m, by clock", COMMODITY, 240, 5.0),
    bar_case("resample: 100,000 1m bars to 5m, by bar count", FINANCIAL, 100_000, 2.0),
    Case("resample: to_minutes over 1,000,000 date-times", minutes_setup, to_minutes, numpy_minutes, 3.0, minutes_check),
]
