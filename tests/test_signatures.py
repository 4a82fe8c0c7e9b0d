"""inspect reads the argument names and defaults of our compiled functions and classes."""

import inspect

import pytest

from corvex_mod_mirexa_data import live_cache, mod
from corvex_mod_mirexa_data.data_sources import (
    bar_resampler,
    deferred_tick,
    fast_kernels,
    online_source,
    paper_source,
    store_kit,
)


@pytest.mark.parametrize("function, expected", [
    (mod.MirexaDataMod, "()"),
    (mod.MirexaDataMod.tear_down, "(self, success, exception=None)"),
    (fast_kernels.to_minutes, "(dt_array)"),
    (bar_resampler.resample_bars, "(instrument, bars, fields, resample, include_last=True)"),
    (store_kit.date_to_number, "(dt)"),  # through the memo wrapper
    (store_kit.H5MinBarStore._get_empty, "(self, fields, instrument_type)"),
    (online_source.KovraDataSource.history_bars,
     "(self, instrument, bar_count, frequency, fields, dt, skip_suspended=True, include_now=False, "
     "adjust_type='pre', adjust_orig=None)"),
    (online_source.KovraDataSource._ndarray_from_df, "(df, fields)"),
    (paper_source.PaperSource, "(live_cache, future_info)"),
    (paper_source.PaperSource.get_bar, "(self, instrument, dt, frequency='1d')"),
    (live_cache.LiveCache, "(redis_url)"),
    (live_cache.Redis.from_url, "(url, **kwargs)"),
    (live_cache.Redis.execute_command, "(self, *args, **options)"),
    (deferred_tick.DeferredTick, "(instrument, raw_tick, trading_date)"),
])
def test_signatures(function, expected):
    assert str(inspect.signature(function)) == expected


def test_class_default_is_the_object_itself():
    default = inspect.signature(store_kit.H5MinBarStore).parameters["dtypes_map"].default
    assert default is store_kit.DTYPE_MAP


def test_docstrings_lose_only_the_signature_line():
    assert bar_resampler.resample_bars.__doc__.startswith("One-minute bars to bars of")


def test_subclasses_report_their_own_constructor():
    class Inherits(paper_source.PaperSource):
        pass

    class Overrides(paper_source.PaperSource):
        def __init__(self, a, b=2):
            pass

    assert str(inspect.signature(Inherits)) == "(live_cache, future_info)"
    assert str(inspect.signature(Overrides)) == "(a, b=2)"
