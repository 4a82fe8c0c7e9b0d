#pragma once
// Column work behind the conversion of data frames into record arrays: copying a column into a
// record field, selecting the unflagged entries of a flag series, and splitting rows by day.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirexa::core::frames {

// Copies `n` elements of `size` bytes each; both sides are strided (a column into a record field).
void copy_strided(const std::byte* src, std::ptrdiff_t src_stride, std::byte* dst, std::ptrdiff_t dst_stride,
                  std::size_t size, std::size_t n);

// The entries whose flag is 0 (of a suspension series: the days of trading), with their times
// in nanoseconds since the epoch.
struct UnflaggedEntries {
    std::vector<std::size_t> positions;
    std::vector<std::int64_t> ns;
};
UnflaggedEntries unflagged_entries(const std::uint8_t* flags, const std::int64_t* ticks, std::size_t n,
                                   std::int64_t ticks_per_second);

// The rows of one day, in row order.
struct DayRows {
    std::int64_t day;  // days since 1970-01-01
    std::vector<std::size_t> rows;
};

// Groups the rows by the day of their time stamp, days ascending, rows in their order; rows
// without a time are left out (as a group-by drops missing keys).
std::vector<DayRows> group_rows_by_day(const std::int64_t* ticks, std::size_t n, std::int64_t ticks_per_second);

}  // namespace mirexa::core::frames
