import types

import numpy as np
import pytest
from corvex.model.instrument import Instrument

from corvex_mod_mirexa_data.data_sources import bar_resampler, fast_kernels
from corvex_mod_mirexa_data.data_sources.bar_resampler import (
    FIELD_AGG_FUNCTIONS,
    _resample_future_bars,
    _simple_resample_bars,
    resample_bars,
)

STOCK = types.SimpleNamespace(type="CS", exchange="XSHE")
COMMODITY = types.SimpleNamespace(type="Future", exchange="DCE")

BAR_FIELDS = ["datetime", "open", "high", "low", "close", "volume", "total_turnover", "open_interest", "trading_date"]


# --- a straightforward NumPy version of the same algorithms, to compare against ---


def reference_dtype(bars, fields):
    if fields is None:
        return bars.dtype
    if isinstance(fields, str):
        return np.dtype([(fields, bars.dtype[fields])])
    return np.dtype([(f, bars.dtype[f]) for f in fields])


def reference_aggregate(bars, dtype, starts, fields):
    result = np.empty(len(starts), dtype)
    if len(starts):
        for f in dtype.names:
            how = FIELD_AGG_FUNCTIONS[f]
            if how == "last":
                result[f][:-1] = bars[f][starts[1:] - 1]
                result[f][-1] = bars[f][-1]
            elif how == "first":
                result[f] = bars[f][starts]
            else:
                result[f] = how.reduceat(bars[f], starts)
    return result[fields] if isinstance(fields, str) else result


def reference_simple(bars, fields, resample, include_last=True):
    if include_last:
        count = (len(bars) + resample - 1) // resample
    else:
        count = len(bars) // resample
        bars = bars[: count * resample]
    return reference_aggregate(bars, reference_dtype(bars, fields), np.arange(count) * resample, fields)


def reference_future(bars, fields, resample, include_last=True):
    hhmmss = bars["datetime"] % 1000000
    clock = (hhmmss // 10000 * 60 + hhmmss % 10000 // 100).astype(np.int64)
    minutes = clock - clock[0]
    minutes[minutes < 0] += 1440
    boundaries = np.arange(0, minutes[-1] + 1, resample)
    starts = np.unique(minutes.searchsorted(boundaries))
    if not include_last and (minutes[-1] + 1) % resample:
        bars = bars[: starts[-1]]
        starts = starts[:-1]
    return reference_aggregate(bars, reference_dtype(bars, fields), starts, fields)


def bits(values):
    return np.ascontiguousarray(values).view(np.uint8)


def assert_same(result, expected):
    assert result.dtype == expected.dtype
    assert result.shape == expected.shape
    names = result.dtype.names or [None]
    for name in names:
        got, want = (result, expected) if name is None else (result[name], expected[name])
        # Bit for bit: the sums follow NumPy's order of addition.
        np.testing.assert_array_equal(bits(got), bits(want), err_msg=str(name))


# --- bars ---


def datetimes(day, clock_minutes):
    """Bar date-times of `day` at the given minutes after midnight; 1440 and more are the next day."""
    minutes = np.asarray(clock_minutes)
    days = np.where(minutes >= 1440, day + 1, day).astype(np.uint64)
    minutes = minutes % 1440
    return days * 1000000 + (minutes // 60 * 10000 + minutes % 60 * 100).astype(np.uint64)


def make_bars(clock_minutes, day=20240102, dtype=None, seed=0):
    dtype = dtype or np.dtype([(f, "u8" if f == "datetime" else "f8") for f in BAR_FIELDS])
    rng = np.random.default_rng(seed)
    bars = np.zeros(len(clock_minutes), dtype)
    for name in dtype.names:
        kind = dtype[name].kind
        if kind == "f":
            bars[name] = rng.normal(100, 30, len(bars))
        elif kind in "iu":
            info = np.iinfo(dtype[name])
            bars[name] = rng.integers(info.min, info.max, len(bars), dtype=dtype[name], endpoint=True)
    bars["datetime"] = datetimes(day, clock_minutes)
    return bars


def minutes_from(hour, minute, count):
    return list(range(hour * 60 + minute, hour * 60 + minute + count))


# The trading day of a commodity future: night 21:01-23:00, morning 09:01-10:15, pause,
# 10:31-11:30, lunch, 13:31-15:00.
FUTURES_DAY = (
    minutes_from(21, 1, 120)
    + [m + 1440 for m in minutes_from(9, 1, 75) + minutes_from(10, 31, 60) + minutes_from(13, 31, 90)]
)
STOCK_DAY = minutes_from(9, 31, 120) + minutes_from(13, 1, 120)


# --- the plain method ---


@pytest.mark.parametrize(
    "include_last, count, last_bars",
    [(True, 4, [9, 9, 9]), (False, 3, [6, 8, 8])],
    ids=["trailing-group-kept", "trailing-group-dropped"],
)
def test_ten_bars_by_three(include_last, count, last_bars):
    bars = make_bars(minutes_from(9, 31, 10))
    bars["volume"] = np.arange(1, 11)
    result = _simple_resample_bars(bars, None, 3, include_last=include_last)
    assert len(result) == count
    open_at, close_at, datetime_at = last_bars
    assert result["open"][-1] == bars["open"][open_at]
    assert result["close"][-1] == bars["close"][close_at]
    assert result["datetime"][-1] == bars["datetime"][datetime_at]
    assert result["volume"].tolist() == ([6, 15, 24, 10] if include_last else [6, 15, 24])
    assert result["high"][0] == bars["high"][:3].max() and result["low"][1] == bars["low"][3:6].min()


@pytest.mark.parametrize("method", [_simple_resample_bars, _resample_future_bars])
@pytest.mark.parametrize("fields", [None, "close", ["close", "datetime", "volume"]], ids=["all", "one", "list"])
def test_resample_one_keeps_the_bars(method, fields):
    bars = make_bars(STOCK_DAY[:30])
    result = method(bars, fields, 1)
    if isinstance(fields, str):
        np.testing.assert_array_equal(result, bars[fields])
        return
    assert result.dtype == reference_dtype(bars, fields)
    for name in fields or bars.dtype.names:
        np.testing.assert_array_equal(result[name], bars[name])


@pytest.mark.parametrize("method", [_simple_resample_bars, _resample_future_bars])
def test_record_type_of_the_result(method):
    dtype = np.dtype([("datetime", "u8"), ("open", "f4"), ("volume", "i4"), ("close", "f8")], align=True)
    bars = make_bars(STOCK_DAY[:12], dtype=dtype)
    assert method(bars, None, 5).dtype == dtype
    assert method(bars, ["volume", "open"], 5).dtype == np.dtype([("volume", "i4"), ("open", "f4")])
    single = method(bars, "volume", 5)
    assert single.dtype == np.int32 and single.shape == (3,) and single.dtype.names is None


@pytest.mark.parametrize("fields", [None, "close", ["open", "close"]])
@pytest.mark.parametrize("include_last", [True, False])
def test_plain_method_on_no_bars(fields, include_last):
    bars = make_bars([])
    result = _simple_resample_bars(bars, fields, 5, include_last)
    assert len(result) == 0 and result.dtype == (
        bars.dtype["close"] if fields == "close" else reference_dtype(bars, fields)
    )


def test_too_few_bars_for_one_group_without_the_last():
    assert len(_simple_resample_bars(make_bars(STOCK_DAY[:4]), None, 5, include_last=False)) == 0


# --- the clock method ---


def test_pause_longer_than_the_interval_gives_no_bar():
    # 10:15 to 10:31 is a pause: with 5-minute groups from 21:01 nothing falls in 10:16..10:30.
    bars = make_bars(FUTURES_DAY)
    result = _resample_future_bars(bars, "datetime", 5)
    ends = [int(dt) % 1000000 for dt in result]
    assert 101500 in ends and 103500 in ends
    assert not any(101500 < t < 103500 for t in ends)
    assert len(result) == (120 + 75 + 60 + 90) // 5
    assert_same(result, reference_future(bars, "datetime", 5))


def test_groups_follow_the_clock_not_the_bar_count():
    # 15-minute groups from 21:01: the night groups end at 21:15, 21:30, ...; the morning starts a
    # new group at 09:01 (elapsed minute 720) whatever the count of bars before it.
    bars = make_bars(FUTURES_DAY)
    result = _resample_future_bars(bars, ["datetime", "open"], 15)
    assert [int(dt) % 1000000 for dt in result["datetime"][:2]] == [211500, 213000]
    morning = int(np.flatnonzero(result["open"] == bars["open"][120])[0])
    assert int(result["datetime"][morning - 1]) % 1000000 == 230000
    assert_same(result, reference_future(bars, ["datetime", "open"], 15))


@pytest.mark.parametrize("include_last", [True, False])
def test_replaced_kernels_are_followed(monkeypatch, include_last):
    calls = []

    def spy(name):
        kernel = getattr(fast_kernels, name)
        return lambda array: calls.append(name) or kernel(array)

    monkeypatch.setattr(bar_resampler, "to_minutes", spy("to_minutes"))
    monkeypatch.setattr(bar_resampler, "unique_sorted", spy("unique_sorted"))
    bars = make_bars(FUTURES_DAY)[:-3]
    result = _resample_future_bars(bars, None, 5, include_last)
    assert calls == ["to_minutes", "unique_sorted"]
    assert_same(result, reference_future(bars, None, 5, include_last))


# What a replaced kernel returns indexes the bars: out-of-range, negative or repeated group
# starts are refused with an error, as NumPy's indexing refuses them, never read from memory.
BAD_STARTS = [
    ([0, 5, 500], IndexError, "outside the 10 bars"),
    ([0, 5, 10], IndexError, "outside the 10 bars"),
    ([-3, 5], IndexError, "starts at bar -3"),
    ([0, 1 << 62], IndexError, "outside the 10 bars"),
    ([0, 5, 5], ValueError, "group starts must increase"),
    ([0, 7, 3], ValueError, "group starts must increase"),
]


@pytest.mark.parametrize("include_last", [True, False])
@pytest.mark.parametrize("starts, error, message", BAD_STARTS)
def test_unusable_group_starts_of_a_replaced_kernel_are_refused(monkeypatch, include_last, starts, error, message):
    monkeypatch.setattr(bar_resampler, "unique_sorted", lambda array: np.array(starts, np.int64))
    with pytest.raises(error, match=message):
        _resample_future_bars(make_bars(minutes_from(9, 1, 10)), None, 5, include_last)


def test_minutes_of_a_replaced_to_minutes_cannot_reach_past_the_bars(monkeypatch):
    # 25 minutes for 10 bars: the later group starts lie past the bars.
    monkeypatch.setattr(bar_resampler, "to_minutes", lambda dts: np.arange(25))
    monkeypatch.setattr(bar_resampler, "unique_sorted", np.unique)
    with pytest.raises(IndexError, match="group 2 starts at bar 10, outside the 10 bars"):
        _resample_future_bars(make_bars(minutes_from(9, 1, 10)), None, 5)


@pytest.mark.parametrize(
    "result, error",
    [(None, TypeError), ([0, 5], TypeError), (np.array([0.0, 5.0]), TypeError), (np.zeros((2, 2), np.int64), ValueError),
     (np.array([0, 2**63], np.uint64), OverflowError)],
)
def test_replaced_unique_sorted_must_return_an_integer_column(monkeypatch, result, error):
    monkeypatch.setattr(bar_resampler, "unique_sorted", lambda array: result)
    with pytest.raises(error):
        _resample_future_bars(make_bars(minutes_from(9, 1, 10)), None, 5)


@pytest.mark.parametrize("include_last, groups", [(True, 1), (False, 0)])
def test_negative_last_minute_leaves_no_boundary(monkeypatch, include_last, groups):
    # np.arange(0, last + 1, resample) is empty: one group of every bar, or none.
    monkeypatch.setattr(bar_resampler, "to_minutes", lambda dts: np.full(len(dts), -1, np.int64))
    bars = make_bars(minutes_from(9, 1, 10))
    result = _resample_future_bars(bars, None, 5, include_last)
    assert len(result) == groups
    if groups:
        assert_same(result, reference_aggregate(bars, bars.dtype, np.array([0]), None))


@pytest.mark.parametrize(
    "count, include_last, groups",
    [(10, False, 2), (10, True, 2), (12, False, 2), (12, True, 3), (4, False, 0), (4, True, 1)],
)
def test_last_group_complete_or_not(count, include_last, groups):
    bars = make_bars(minutes_from(9, 1, count))
    result = _resample_future_bars(bars, None, 5, include_last)
    assert len(result) == groups
    assert_same(result, reference_future(bars, None, 5, include_last))


@pytest.mark.parametrize("include_last", [True, False])
def test_clock_method_on_no_bars(include_last):
    result = _resample_future_bars(make_bars([]), ["close", "volume"], 5, include_last)
    assert len(result) == 0 and result.dtype.names == ("close", "volume")


def test_bars_out_of_order_are_refused():
    bars = make_bars(minutes_from(9, 1, 10))
    bars[[3, 4]] = bars[[4, 3]]
    with pytest.raises(ValueError, match="bar 4 is earlier on the clock than bar 3"):
        _resample_future_bars(bars, None, 5)


def test_clock_method_needs_a_64_bit_integer_datetime():
    bars = make_bars(minutes_from(9, 1, 10))
    with pytest.raises(ValueError, match="no field of name datetime"):
        _resample_future_bars(bars[["open", "close"]], "close", 5)
    signed = make_bars(minutes_from(9, 1, 10), dtype=np.dtype([("datetime", "i8"), ("close", "f8")]))
    assert_same(_resample_future_bars(signed, "close", 5), reference_future(signed, "close", 5))
    floating = make_bars(minutes_from(9, 1, 10), dtype=np.dtype([("datetime", "f8"), ("close", "f8")]))
    with pytest.raises(TypeError, match="must hold integers"):
        _resample_future_bars(floating, "close", 5)


@pytest.mark.parametrize("datetime_type", [">u8", ">i8"])
def test_clock_method_reads_any_integer_datetime_like_to_minutes(datetime_type):
    native = make_bars(FUTURES_DAY, dtype=np.dtype([("datetime", "u8"), ("close", "f8"), ("volume", "f8")]))
    other = native.astype([("datetime", datetime_type), ("close", "f8"), ("volume", "f8")])
    expected = _resample_future_bars(native, ["close", "volume"], 15)
    assert_same(_resample_future_bars(other, ["close", "volume"], 15), expected)
    negative = other.copy()
    if np.dtype(datetime_type).kind == "i":
        negative["datetime"][3] = -1
        with pytest.raises(ValueError, match="negative"):
            _resample_future_bars(negative, "close", 15)


# --- dispatch ---


def bars_at(times, day=20240102):
    """One bar per HHMM of `times`; times smaller than the first one fall on the next day. Bar k has
    open k, close k + 0.5, high k + 1, low k - 1 and volume 10^k."""
    layout = np.dtype([("datetime", "u8"), ("open", "f8"), ("high", "f8"), ("low", "f8"), ("close", "f8"),
                       ("volume", "f8")])
    bars = np.zeros(len(times), layout)
    days = [day if t >= times[0] else day + 1 for t in times]
    bars["datetime"] = [d * 1000000 + t * 100 for d, t in zip(days, times)]
    k = np.arange(len(times), dtype=float)
    bars["open"], bars["close"], bars["high"], bars["low"], bars["volume"] = k, k + 0.5, k + 1, k - 1, 10 ** k
    return bars


def future(exchange):
    return Instrument({"order_book_id": "X2405", "type": "Future", "exchange": exchange})


# A night session past midnight and a morning: 21:01, 21:02, 01:00, 09:01, 09:02. By clock, 240
# minutes from 21:01 hold [21:01, 21:02, 01:00] (01:00 is minute 239), then the morning; by bar
# count all five bars are one run of 240.
BY_CLOCK, BY_COUNT = [2.5, 4.5], [4.5]


@pytest.mark.parametrize("instrument, closes", [
    (future("SHFE"), BY_CLOCK),
    (future("DCE"), BY_CLOCK),
    (future("CFFEX"), BY_COUNT),  # financial futures: runs of bars
    (future("CCFX"), BY_COUNT),
    (Instrument({"order_book_id": "000001.XSHE", "type": "CS", "exchange": "XSHE"}), BY_COUNT),
    (types.SimpleNamespace(type="INDX", exchange="XSHG"), BY_COUNT),
], ids=["SHFE", "DCE", "CFFEX", "CCFX", "stock", "index"])
def test_method_by_instrument(instrument, closes):
    bars = bars_at([2101, 2102, 100, 901, 902])
    result = resample_bars(instrument=instrument, bars=bars, fields=("close", "volume"), resample=240)
    assert result.dtype.names == ("close", "volume")
    assert result["close"].tolist() == closes
    assert result["volume"].sum() == bars["volume"].sum()


@pytest.mark.parametrize("instrument, method", [
    (future("SHFE"), "_resample_future_bars"),
    (STOCK, "_simple_resample_bars"),
])
def test_replaced_methods_are_followed_with_every_argument(monkeypatch, instrument, method):
    monkeypatch.setattr(bar_resampler, method, lambda *args: ("replaced", args))
    bars = bars_at([931])
    assert resample_bars(instrument, bars, ["close"], 15, include_last=False) == ("replaced", (bars, ["close"], 15, False))
    assert resample_bars(instrument, bars, "close", 5) == ("replaced", (bars, "close", 5, True))


@pytest.mark.parametrize("method", [_simple_resample_bars, _resample_future_bars])
def test_include_last_defaults_to_true(method):
    bars = bars_at([931, 932, 933, 934, 935, 936, 937])
    kept = method(bars=bars, fields=None, resample=3)
    assert kept.dtype == bars.dtype
    assert kept["open"].tolist() == [0, 3, 6] and kept["close"].tolist() == [2.5, 5.5, 6.5]
    assert kept["high"].tolist() == [3, 6, 7] and kept["low"].tolist() == [-1, 2, 5]
    assert kept["volume"].tolist() == [111, 111000, 10 ** 6]
    assert kept["datetime"].tolist() == [20240102093300, 20240102093600, 20240102093700]
    assert len(method(bars, None, 3, False)) == 2


def test_methods_differ_across_a_pause():
    bars = make_bars(FUTURES_DAY)
    by_clock = resample_bars(COMMODITY, bars, None, 7)
    by_count = resample_bars(types.SimpleNamespace(type="Future", exchange="CFFEX"), bars, None, 7)
    assert_same(by_clock, reference_future(bars, None, 7))
    assert_same(by_count, reference_simple(bars, None, 7))
    # 345 bars make 50 runs of 7; by clock each session starts part-way into an interval:
    # 18 groups at night, 12 + 10 in the morning, 14 in the afternoon.
    assert len(by_count) == 50 and len(by_clock) == 54


# --- the rules table ---


def test_rule_lookup_follows_the_table(monkeypatch):
    bars = make_bars(minutes_from(9, 31, 10))
    monkeypatch.setitem(FIELD_AGG_FUNCTIONS, "close", np.add)
    monkeypatch.setitem(FIELD_AGG_FUNCTIONS, "open", "last")
    monkeypatch.setitem(FIELD_AGG_FUNCTIONS, "high", np.fmin)  # not compiled: NumPy's reduceat
    result = _simple_resample_bars(bars, ["close", "open", "high"], 5)
    np.testing.assert_array_equal(result["close"], np.add.reduceat(bars["close"], [0, 5]))
    np.testing.assert_array_equal(result["open"], bars["open"][[4, 9]])
    np.testing.assert_array_equal(result["high"], np.fmin.reduceat(bars["high"], [0, 5]))


def test_replaced_table_is_followed(monkeypatch):
    bars = make_bars(minutes_from(9, 31, 10))
    monkeypatch.setattr(bar_resampler, "FIELD_AGG_FUNCTIONS", {"close": "first"})
    np.testing.assert_array_equal(_resample_future_bars(bars, "close", 5), bars["close"][[0, 5]])


def test_field_without_a_rule_raises_key_error():
    dtype = np.dtype([("datetime", "u8"), ("close", "f8"), ("vwap", "f8")])
    bars = make_bars(minutes_from(9, 31, 10), dtype=dtype)
    for method in (_simple_resample_bars, _resample_future_bars):
        with pytest.raises(KeyError, match="vwap"):
            method(bars, None, 5)
        with pytest.raises(KeyError, match="missing"):
            method(bars, ["close", "missing"], 5)


def test_fields_the_loops_do_not_handle_go_through_numpy():
    dtype = np.dtype([("datetime", "u8"), ("close", "U6"), ("open", "O"), ("volume", "i2"), ("high", "f2")])
    bars = np.zeros(7, dtype)
    bars["datetime"] = datetimes(20240102, minutes_from(9, 31, 7))
    bars["close"] = ["a", "bb", "ccc", "dddd", "e", "f", "g"]
    bars["open"] = [object() for _ in range(7)]
    bars["volume"] = np.arange(7) - 3
    bars["high"] = np.arange(7) / 4
    for method, reference in ((_simple_resample_bars, reference_simple), (_resample_future_bars, reference_future)):
        result = method(bars, None, 3)
        expected = reference(bars, None, 3)
        for name in dtype.names:
            assert result[name].tolist() == expected[name].tolist()


# --- arguments ---


@pytest.mark.parametrize("method", [_simple_resample_bars, _resample_future_bars])
def test_bad_arguments(method):
    bars = make_bars(minutes_from(9, 31, 10))
    for resample in (0, -5):
        with pytest.raises(ValueError, match="resample must be at least 1 minute"):
            method(bars, None, resample)
    with pytest.raises(TypeError, match="resample must be a whole number of minutes"):
        method(bars, None, 2.5)
    with pytest.raises(TypeError, match="bars must be a NumPy structured array"):
        method(bars.tolist(), None, 5)
    with pytest.raises(ValueError, match="bars must be one-dimensional"):
        method(bars.reshape(2, 5), None, 5)
    with pytest.raises(TypeError, match="bars must be a structured array"):
        method(np.zeros(4), None, 5)
    assert len(method(bars=bars, fields="close", resample=np.int64(5), include_last=False)) == 2
    assert len(method(bars, "close", 2**70)) == 1


def test_module_names():
    assert bar_resampler.np is np
    assert bar_resampler.to_minutes is fast_kernels.to_minutes
    assert bar_resampler.unique_sorted is fast_kernels.unique_sorted
    for name, value in (("TIME_MODULER", 1000000), ("HUNDREND", 100), ("MINUTES_PER_HOUR", 60), ("MINUTES_PER_DAY", 1440)):
        constant = getattr(bar_resampler, name)
        assert type(constant) is np.int64 and constant == value
    assert FIELD_AGG_FUNCTIONS == {
        "datetime": "last", "open": "first", "close": "last", "high": np.maximum, "low": np.minimum,
        "limit_up": "first", "limit_down": "first", "total_turnover": np.add, "volume": np.add,
        "acc_net_value": "last", "unit_net_value": "last", "discount_rate": "last", "settlement": "last",
        "prev_settlement": "last", "open_interest": "last", "basis_spread": "last", "trading_date": "last",
    }
    assert FIELD_AGG_FUNCTIONS["high"] is np.maximum and FIELD_AGG_FUNCTIONS["low"] is np.minimum
    assert FIELD_AGG_FUNCTIONS["volume"] is np.add and FIELD_AGG_FUNCTIONS["total_turnover"] is np.add


# --- against the NumPy version over random bars of every column type ---

COLUMN_TYPES = ["f8", "f4", "i8", "u8", "i4", "u4"]
RULE_FIELDS = ["open", "high", "low", "close", "volume", "total_turnover", "open_interest"]


def random_session(rng, count):
    """Sorted clock minutes from a random start, with random gaps (pauses) and repeated minutes."""
    start = int(rng.integers(0, 1440))
    steps = rng.choice([0, 1, 1, 1, 1, 1, 1, 2, 7, 31], size=count)
    steps[0] = 0
    return start + np.minimum(np.cumsum(steps), 1439)


@pytest.mark.parametrize("column_type", COLUMN_TYPES)
@pytest.mark.parametrize("align", [False, True], ids=["packed", "aligned"])
def test_against_numpy(column_type, align):
    rng = np.random.default_rng(COLUMN_TYPES.index(column_type))
    dtype = np.dtype([("datetime", "u8")] + [(f, column_type) for f in RULE_FIELDS], align=align)
    for trial in range(40):
        count = int(rng.integers(1, 700))
        resample = int(rng.choice([1, 2, 3, 5, 15, 30, 60, 150, 400]))
        include_last = bool(trial % 2)
        fields = [None, list(rng.permutation(RULE_FIELDS)[:4]) + ["datetime"], "volume"][trial % 3]
        bars = make_bars(random_session(rng, count), dtype=dtype, seed=trial)
        if trial % 4 == 3:
            bars = make_bars(random_session(rng, 2 * count), dtype=dtype, seed=trial)[::2]
        context = dict(count=count, resample=resample, include_last=include_last, fields=fields)
        assert_same(_simple_resample_bars(bars, fields, resample, include_last),
                    reference_simple(bars, fields, resample, include_last)), context
        assert_same(_resample_future_bars(bars, fields, resample, include_last),
                    reference_future(bars, fields, resample, include_last)), context


def test_against_numpy_on_a_large_array():
    rng = np.random.default_rng(7)
    bars = make_bars(np.sort(rng.integers(0, 1440, 100_000)))
    for resample in (5, 240):
        assert_same(_simple_resample_bars(bars, None, resample), reference_simple(bars, None, resample))
        assert_same(_resample_future_bars(bars, None, resample, False), reference_future(bars, None, resample, False))


def test_nan_propagates_like_numpy():
    bars = make_bars(minutes_from(9, 31, 10))
    bars["high"][2] = bars["low"][7] = bars["volume"][4] = np.nan
    assert_same(_simple_resample_bars(bars, None, 5), reference_simple(bars, None, 5))
