#pragma once
// Locating one trading day in the day index of a minute-bar file. The index holds one row per
// day, ascending by date number, with the row of "data" where the day's bars begin; a day's bars
// end where the next day's begin, the last day's at the end of "data".
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/store/element_type.hpp"

namespace mirexa::core {

// One integer column of the index records (a field of a structured array).
struct IndexColumn {
    const void* first;
    std::size_t size;
    std::ptrdiff_t stride;
    ElementType type;  // an integer type (is_integer)
};

// Index row of `date`, found by leftmost binary search; nullopt when the day has no row.
std::optional<std::size_t> find_day(const IndexColumn& dates, std::int64_t date);

struct RowRange {
    std::size_t start;
    std::size_t end;  // one past the last row
};

// The "data" rows of the day in index row `pos` (pos < line_nos.size). A damaged index never
// yields rows outside [0, data_rows): line numbers are clamped and a backward range is empty.
RowRange day_rows(const IndexColumn& line_nos, std::size_t pos, std::size_t data_rows);

}  // namespace mirexa::core
