#pragma once
// Locating one trading day in the day index of a minute-bar file. The index holds one row per
// day, ascending by date number, with the row of "data" where the day's bars begin; a day's bars
// end where the next day's begin, the last day's at the end of "data".
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/store/element_type.hpp"

namespace mirexa::core::store {

// One numeric column of records (a field of a structured array): an integer column of the index,
// or the date-times of a day's bars.
struct IndexColumn {
    const void* first;
    std::size_t size;
    std::ptrdiff_t stride;
    ElementType type;  // an integer type (is_integer); all_on_day also takes floating types
};

// Index row of `date`, found by leftmost binary search; nullopt when the day has no row.
std::optional<std::size_t> find_day(const IndexColumn& dates, std::int64_t date);

struct RowRange {
    std::size_t start;
    std::size_t end;       // one past the last row
    bool damaged = false;  // a line number was negative or past the data, or the range ran backward
};

// The "data" rows of the day in index row `pos` (pos < line_nos.size). A damaged index never
// yields rows outside [0, data_rows): line numbers are clamped, a backward range is empty, and
// the range is marked damaged.
RowRange day_rows(const IndexColumn& line_nos, std::size_t pos, std::size_t data_rows);

// Whether every stamp of `stamps` (an integer or floating column) falls on the day `date`
// (YYYYMMDD), that is stamp // scale == date: scale 1,000,000 for bar date-times YYYYMMDDHHMMSS,
// 1 for trading dates YYYYMMDD. A damaged index (negative, backward or unsorted line numbers) can
// point into another day's rows; those must not be handed out as the requested day's. False for
// a column of any other type. scale >= 1.
bool all_on_day(const IndexColumn& stamps, std::int64_t scale, std::int64_t date);

}  // namespace mirexa::core::store
