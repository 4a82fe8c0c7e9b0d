#pragma once
// A day index is a sorted column of day keys (date numbers), one entry per stored day; a day's
// rows are found by locating its key. The search is the leftmost insertion point, so an absent
// day lands where it would be inserted and the caller decides whether the entry there matches.
#include <concepts>
#include <cstddef>
#include <utility>

#include "core/strided.hpp"

namespace mirexa::core {

// First position whose key is not less than `day` (size() when every key is less).
// Keys and the searched day may differ in width and signedness; they compare as numbers.
template <std::integral T, std::integral V>
std::size_t leftmost_position(StridedColumn<T> index, V day) {
    std::size_t low = 0;
    std::size_t high = index.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (std::cmp_less(index[mid], day)) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

}  // namespace mirexa::core
