#pragma once
// One resampled value per group of bars, for one column: the first or last bar's value, the
// largest, the smallest, or the sum. Each function is one loop writing into a preallocated output.
//
// The results equal NumPy's `ufunc.reduceat` over the same groups bit for bit: maximum and
// minimum propagate NaN, integer sums wrap around in the column's own type, and floating sums
// add the group's first value to the pairwise sum of the rest, as NumPy does.
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "core/strided.hpp"

namespace mirexa::core::resample {

template <class T, class Groups>
void first_of_groups(StridedColumn<T> in, StridedOutput<T> out, const Groups& groups) {
    for (std::size_t g = 0; g < groups.count(); ++g) {
        out.set(g, in[groups.begin(g)]);
    }
}

template <class T, class Groups>
void last_of_groups(StridedColumn<T> in, StridedOutput<T> out, const Groups& groups) {
    for (std::size_t g = 0; g < groups.count(); ++g) {
        out.set(g, in[groups.end(g) - 1]);
    }
}

namespace detail {

template <class T>
bool is_nan(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        return std::isnan(value);
    } else {
        return false;
    }
}

// NumPy's summation order for floating values: below 8 values one running sum from zero, up
// to 128 eight interleaved sums combined pairwise, above that the halves summed recursively.
template <class T>
T pairwise_sum(StridedColumn<T> in, std::size_t first, std::size_t n) {
    constexpr std::size_t kBlock = 128;
    if (n < 8) {
        T sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += in[first + i];
        }
        return sum;
    }
    if (n <= kBlock) {
        T r[8];
        for (std::size_t j = 0; j < 8; ++j) {
            r[j] = in[first + j];
        }
        std::size_t i = 8;
        for (; i < n - n % 8; i += 8) {
            for (std::size_t j = 0; j < 8; ++j) {
                r[j] += in[first + i + j];
            }
        }
        T sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) {
            sum += in[first + i];
        }
        return sum;
    }
    std::size_t half = n / 2;
    half -= half % 8;
    return pairwise_sum(in, first, half) + pairwise_sum(in, first + half, n - half);
}

}  // namespace detail

namespace detail {

// The extreme by `better`, NaN if the group holds one (the first of them). The running choice is
// a select, not a branch: on market data the extreme changes too often to predict.
template <class T, class Better, class Groups>
void extreme_of_groups(StridedColumn<T> in, StridedOutput<T> out, const Groups& groups, Better better) {
    for (std::size_t g = 0; g < groups.count(); ++g) {
        const std::size_t begin = groups.begin(g);
        const std::size_t end = groups.end(g);
        T best = in[begin];
        bool nan = is_nan(best);
        for (std::size_t i = begin + 1; i < end; ++i) {
            const T value = in[i];
            best = better(value, best) ? value : best;
            nan |= is_nan(value);
        }
        if constexpr (std::is_floating_point_v<T>) {
            for (std::size_t i = begin; nan; ++i) {
                best = in[i];
                nan = !is_nan(best);
            }
        }
        out.set(g, best);
    }
}

}  // namespace detail

template <class T, class Groups>
void max_of_groups(StridedColumn<T> in, StridedOutput<T> out, const Groups& groups) {
    detail::extreme_of_groups(in, out, groups, [](T a, T b) { return a > b; });
}

template <class T, class Groups>
void min_of_groups(StridedColumn<T> in, StridedOutput<T> out, const Groups& groups) {
    detail::extreme_of_groups(in, out, groups, [](T a, T b) { return a < b; });
}

template <class T, class Groups>
void sum_of_groups(StridedColumn<T> in, StridedOutput<T> out, const Groups& groups) {
    for (std::size_t g = 0; g < groups.count(); ++g) {
        const std::size_t begin = groups.begin(g);
        const std::size_t rest = groups.end(g) - begin - 1;
        if constexpr (std::is_floating_point_v<T>) {
            out.set(g, rest == 0 ? in[begin] : in[begin] + detail::pairwise_sum(in, begin + 1, rest));
        } else {
            using Wrapping = std::make_unsigned_t<T>;
            Wrapping sum = Wrapping(in[begin]);
            for (std::size_t i = begin + 1; i <= begin + rest; ++i) {
                sum += Wrapping(in[i]);
            }
            out.set(g, T(sum));
        }
    }
}

}  // namespace mirexa::core::resample
