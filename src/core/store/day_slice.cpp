/*
 * Reads index columns of any integer width through visit_integer. find_day finds a date's index
 * row, day_rows turns that row's and the next row's line numbers into a clamped "data" range, and
 * all_on_day checks the stamps of the rows handed out.
 */
#include "core/store/day_slice.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "core/day_index.hpp"
#include "core/strided.hpp"

namespace mirexa::core::store {
namespace {

template <class T>
StridedColumn<T> typed(const IndexColumn& column) {
    return StridedColumn<T>(column.first, column.size, column.stride);
}

// The line number in row `pos`, clamped into [0, data_rows]; `damaged` is set when it had to be.
std::size_t row_at(const IndexColumn& line_nos, std::size_t pos, std::size_t data_rows, bool& damaged) {
    std::size_t row = 0;
    visit_integer(line_nos.type, [&](auto tag) {
        const auto value = typed<typename decltype(tag)::type>(line_nos)[pos];
        // std::cmp_less and std::cmp_greater compare signed and unsigned values exactly, so a
        // negative int8 or a huge uint64 is caught without conversion. Example: -3 gives row 0 and
        // damaged; a value equal to data_rows is kept and not damaged.
        if (std::cmp_less(value, 0) || std::cmp_greater(value, data_rows)) damaged = true;
        row = std::cmp_less(value, 0) ? 0 : std::cmp_greater(value, data_rows) ? data_rows : std::size_t(value);
    });
    return row;
}

}  // namespace

std::optional<std::size_t> find_day(const IndexColumn& dates, std::int64_t date) {
    std::optional<std::size_t> found;
    visit_integer(dates.type, [&](auto tag) {
        const auto column = typed<typename decltype(tag)::type>(dates);
        const std::size_t pos = leftmost_position(column, date);
        // Both the bound and the equality are checked, so a date past the last row or between two
        // rows yields nullopt.
        if (pos < column.size() && std::cmp_equal(column[pos], date)) found = pos;
    });
    return found;
}

RowRange day_rows(const IndexColumn& line_nos, std::size_t pos, std::size_t data_rows) {
    bool damaged = false;
    const std::size_t start = row_at(line_nos, pos, data_rows, damaged);
    // The last index row has no successor, so its day runs to data_rows.
    const std::size_t end = pos + 1 < line_nos.size ? row_at(line_nos, pos + 1, data_rows, damaged) : data_rows;
    if (end < start) damaged = true;
    // Example: start 50, end 40 gives the empty range [50, 50), marked damaged.
    return {start, std::max(start, end), damaged};
}

bool all_on_day(const IndexColumn& stamps, std::int64_t scale, std::int64_t date) {
    bool on_day = false;
    visit_number(stamps.type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // A bool column leaves on_day false, as does any type visit_number does not dispatch.
        if constexpr (!std::is_same_v<T, bool>) {
            const auto column = typed<T>(stamps);
            // An empty column counts as all on the day.
            on_day = true;
            for (std::size_t i = 0; i < column.size() && on_day; ++i) {
                const T stamp = column[i];
                if constexpr (std::is_floating_point_v<T>) {
                    // Floor division matches Python's //, so a stamp below zero falls on a
                    // negative day.
                    on_day = std::floor(double(stamp) / double(scale)) == double(date);
                } else {
                    // Stamps are never negative; one that is belongs to no day.
                    on_day = !std::cmp_less(stamp, 0) &&
                             std::cmp_equal(std::uint64_t(stamp) / std::uint64_t(scale), date);
                }
            }
        }
    });
    return on_day;
}

}  // namespace mirexa::core::store
