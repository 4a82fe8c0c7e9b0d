#include "core/store/day_slice.hpp"

#include <algorithm>
#include <utility>

#include "core/day_index.hpp"
#include "core/strided.hpp"

namespace mirexa::core {
namespace {

template <class T>
StridedColumn<T> typed(const IndexColumn& column) {
    return StridedColumn<T>(column.first, column.size, column.stride);
}

std::size_t row_at(const IndexColumn& line_nos, std::size_t pos, std::size_t data_rows) {
    std::size_t row = 0;
    visit_integer(line_nos.type, [&](auto tag) {
        const auto value = typed<typename decltype(tag)::type>(line_nos)[pos];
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
        if (pos < column.size() && std::cmp_equal(column[pos], date)) found = pos;
    });
    return found;
}

RowRange day_rows(const IndexColumn& line_nos, std::size_t pos, std::size_t data_rows) {
    const std::size_t start = row_at(line_nos, pos, data_rows);
    const std::size_t end = pos + 1 < line_nos.size ? row_at(line_nos, pos + 1, data_rows) : data_rows;
    return {start, std::max(start, end)};
}

}  // namespace mirexa::core
