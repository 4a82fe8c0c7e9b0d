"""KovraDataSource: minute history on a warm cache, and the conversion of a service frame into
a record array, against straightforward pandas/NumPy versions of the same algorithms."""

import datetime
import types

import numpy as np

from cases import Case
from cases.resample import numpy_resample

STOCK = "000001.XSHE"
DT = datetime.datetime(2024, 3, 8, 15, 0)


def _source():
    from corvex.environment import Environment

    from corvex_mod_mirexa_data.data_sources import online_source

    env = Environment({})
    source = online_source.KovraDataSource()
    env.set_data_source(source)
    return online_source, source, env.get_instrument(STOCK)


# --- the pandas/NumPy versions ---


def reference_history_bars(state, bar_count, frequency, fields):
    """Day window from the suspension series, cached day arrays from a dict, reduceat, hstack."""
    instrument, cache = state.instrument, state.day_cache
    oid = instrument.order_book_id
    n = int(frequency[:-1])
    fields_ = [fields] if isinstance(fields, str) else fields
    s = state.module._is_suspended(oid)[:DT]
    dates = s.index[~s.values][-(bar_count * n // 240 + 1):]
    missing = [d for d in dates if (oid, d, "pre") not in cache]
    if len(missing) >= 3:
        raise AssertionError("the cache is not warm: the bulk pre-fetch would run")
    results, left = [], bar_count
    for day in reversed(dates):
        bars = cache.get((oid, day, "pre"))
        if bars is None:
            continue
        if n != 1:
            bars = numpy_resample(instrument, bars, fields_ or list(bars.dtype.names), n)
        results.append(bars if fields is None else bars[fields])
        left -= len(bars)
        if left <= 0:
            break
    return np.hstack(results[::-1])[-bar_count:] if results else None


def reference_ndarray_from_df(df, fields=None):
    fields = ["datetime", *df.columns] if fields is None else fields
    result = np.empty(len(df), [("datetime", np.uint64)] + [(f, df.dtypes[f]) for f in fields if f != "datetime"])
    t = df.index
    year, month, day, hour, minute, second = (
        getattr(t, part).to_numpy(np.int64) for part in ("year", "month", "day", "hour", "minute", "second"))
    result["datetime"] = (year * 10000 + month * 100 + day) * 1000000 + hour * 10000 + minute * 100 + second
    for f in fields:
        if f != "datetime":
            result[f] = df[f].values
    return result


# --- cases ---


def history_setup(bar_count, frequency, fields):
    def setup():
        module, source, instrument = _source()
        source.history_bars(instrument, bar_count, frequency, fields, DT)  # warms the minute-bar cache
        return types.SimpleNamespace(module=module, source=source, instrument=instrument,
                                     day_cache=dict(source._minute_bar_cache.items()),
                                     args=(bar_count, frequency, fields))

    return setup


def history_ours(state):
    return state.source.history_bars(state.instrument, *state.args, DT)


def history_reference(state):
    return reference_history_bars(state, *state.args)


def history_check(state):
    ours, reference = history_ours(state), history_reference(state)
    assert ours.dtype == reference.dtype and np.array_equal(ours, reference)


def history_case(bar_count, frequency, fields):
    return Case(
        name="online_source: history_bars {} x {} {}, warm cache".format(bar_count, frequency, fields or "all fields"),
        setup=history_setup(bar_count, frequency, fields),
        ours=history_ours,
        reference=history_reference,
        target=3.0,
        check=history_check,
    )


def frame_setup():
    module, _, _ = _source()
    df = module.kovrac.get_price(STOCK, DT, DT, frequency="1m").droplevel(0)
    assert len(df) == 240
    return types.SimpleNamespace(convert=module.KovraDataSource._ndarray_from_df, df=df)


def frame_check(state):
    ours, reference = state.convert(state.df, None), reference_ndarray_from_df(state.df)
    assert ours.dtype == reference.dtype and np.array_equal(ours, reference)


CASES = [
    history_case(240, "1m", None),
    history_case(48, "5m", None),
    Case(
        name="online_source: _ndarray_from_df, one day of 240 bars",
        setup=frame_setup,
        ours=lambda s: s.convert(s.df, None),
        reference=lambda s: reference_ndarray_from_df(s.df),
        check=frame_check,
    ),
]
