import numpy as np
import pytest

from corvex_mod_mirexa_data.data_sources import fast_kernels
from corvex_mod_mirexa_data.data_sources.fast_kernels import to_minutes, unique_sorted


def numpy_minutes(dts):
    hhmmss = dts % 1000000
    minutes = (hhmmss // 10000 * 60 + hhmmss % 10000 // 100).astype(np.int64)
    elapsed = minutes - minutes[0]
    return np.where(elapsed < 0, elapsed + 1440, elapsed)


@pytest.mark.parametrize(
    "dts, expected",
    [
        ([20240102093100, 20240102093200, 20240102113000], [0, 1, 119]),
        ([20240102210100, 20240103010000, 20240103090100], [0, 239, 720]),
        ([20240102093100, 20240102093159, 20240102093200], [0, 0, 1]),
        ([20240102093159], [0]),
        ([20240102210100, 20240103210000], [0, 1439]),
    ],
    ids=["same-morning", "night-session", "seconds-ignored", "one-bar", "just-under-a-day"],
)
def test_to_minutes(dts, expected):
    result = to_minutes(np.array(dts, dtype=np.uint64))
    assert result.dtype == np.int64
    assert result.tolist() == expected


def test_to_minutes_reads_strided_and_misaligned_columns():
    bars = np.zeros(5, dtype=[("flag", "u4"), ("datetime", "u8")])  # packed: datetime at byte 4
    bars["datetime"] = [20240102225900, 20240102230000, 20240103000100, 20240103013000, 20240103090000]
    assert to_minutes(bars["datetime"]).tolist() == [0, 1, 62, 151, 601]
    assert to_minutes(bars["datetime"][::2]).tolist() == [0, 62, 601]
    assert to_minutes(bars["datetime"][::-1]).tolist() == [0, 990, 901, 840, 839]


@pytest.mark.parametrize(
    "values, expected",
    [([0, 0, 3, 3, 3, 7], [0, 3, 7]), ([5], [5]), ([1, 2, 3], [1, 2, 3]), ([4, 4], [4]), ([-3, -3, 0], [-3, 0]),
     ([3, 1, 1, 2, 3], [3, 1, 2, 3])],  # unsorted: only equal neighbours collapse
)
def test_unique_sorted(values, expected):
    result = unique_sorted(np.array(values, dtype=np.int64))
    assert result.dtype == np.int64
    assert result.tolist() == expected


def test_unique_sorted_reads_strided_arrays():
    values = np.array([1, 9, 1, 9, 2, 9, 2, 9, 3], dtype=np.int64)
    assert unique_sorted(values[::2]).tolist() == [1, 2, 3]


@pytest.mark.parametrize("kernel, name, good", [(to_minutes, "dt_array", np.uint64), (unique_sorted, "array", np.int64)])
def test_refusals_name_the_argument(kernel, name, good):
    with pytest.raises(TypeError, match="'{}' must be a numpy.ndarray, not list".format(name)):
        kernel([1, 2])
    with pytest.raises(ValueError, match="{} is empty".format(name)):
        kernel(np.array([], dtype=good))
    with pytest.raises(ValueError, match="{} must be one-dimensional".format(name)):
        kernel(np.zeros((2, 2), dtype=good))
    for wrong in (np.float64, np.bool_, object):
        with pytest.raises(TypeError, match="{} must hold integers".format(name)):
            kernel(np.zeros(3, dtype=wrong))
    assert len(kernel(**{name: np.ones(3, dtype=good)})) >= 1


@pytest.mark.parametrize("dtype", [np.int64, np.dtype(">u8"), np.dtype(">i8")])
def test_other_integer_arrays_are_converted(dtype):
    dts = np.array([20240102210100, 20240103010000, 20240103090100], dtype=dtype)
    assert to_minutes(dts).tolist() == [0, 239, 720]
    assert unique_sorted(np.array([0, 0, 3, 7], dtype=dtype)).tolist() == [0, 3, 7]
    assert unique_sorted(np.array([0, 0, 3, 7], dtype=np.uint32)).tolist() == [0, 3, 7]


def test_values_the_target_type_cannot_hold_are_refused():
    with pytest.raises(ValueError, match="negative"):
        to_minutes(np.array([20240102093100, -1], dtype=np.int64))
    # Unsigned positions of 2**63 and more would wrap around to negative ones.
    with pytest.raises(OverflowError, match="2\\*\\*63"):
        unique_sorted(np.array([0, 2**63], dtype=np.uint64))
    with pytest.raises(OverflowError):
        unique_sorted(np.array([2**64 - 1], dtype=">u8"))
    assert unique_sorted(np.array([0, 2**63 - 1], dtype=np.uint64)).tolist() == [0, 2**63 - 1]


@pytest.mark.parametrize("size", [1, 7, 300_000])
def test_against_numpy_on_random_trading_times(size):
    rng = np.random.default_rng(size)
    days = rng.integers(20240101, 20240130, size).astype(np.uint64)
    times = rng.integers(0, 24, size) * 10000 + rng.integers(0, 60, size) * 100 + rng.integers(0, 60, size)
    dts = days * 1000000 + times.astype(np.uint64)
    np.testing.assert_array_equal(to_minutes(dts), numpy_minutes(dts))
    ordered = np.sort(rng.integers(0, size // 3 + 1, size)).astype(np.int64)
    np.testing.assert_array_equal(unique_sorted(ordered), np.unique(ordered))


def test_module_exposes_numpy():
    assert fast_kernels.np is np
