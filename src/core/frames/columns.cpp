/*
 * Moves column data and groups rows by day for the conversion of frames into records. copy_strided
 * chooses between one block copy and element-wise copies. unflagged_entries converts the ticks of
 * zero-flagged rows to nanoseconds. group_rows_by_day buckets rows by the day that split_epoch
 * gives them, skipping kNotATime stamps.
 */
#include "core/frames/columns.hpp"

#include <algorithm>
#include <cstring>

#include "core/frames/epoch_codes.hpp"

namespace mirexa::core::frames {

void copy_strided(const std::byte* src, std::ptrdiff_t src_stride, std::byte* dst, std::ptrdiff_t dst_stride,
                  std::size_t size, std::size_t n) {
    // A single memcpy is used only when both sides are packed at exactly size bytes; a packed
    // column copied into a wider record field takes the loop.
    if (src_stride == dst_stride && src_stride == static_cast<std::ptrdiff_t>(size)) {
        std::memcpy(dst, src, size * n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i, src += src_stride, dst += dst_stride) std::memcpy(dst, src, size);
}

UnflaggedEntries unflagged_entries(const std::uint8_t* flags, const std::int64_t* ticks, std::size_t n,
                                   std::int64_t ticks_per_second) {
    // Integer division, so ticks_per_second is expected to divide 10^9: 1000 ticks per second
    // gives 1000000 ns per tick.
    const std::int64_t ns_per_tick = 1'000'000'000 / ticks_per_second;
    UnflaggedEntries entries;
    entries.positions.reserve(n);
    entries.ns.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (flags[i]) continue;
        entries.positions.push_back(i);
        entries.ns.push_back(ticks[i] * ns_per_tick);
    }
    return entries;
}

std::vector<DayRows> group_rows_by_day(const std::int64_t* ticks, std::size_t n, std::int64_t ticks_per_second) {
    std::vector<DayRows> groups;
    // Rows come in time order, so a day is nearly always the last group; search only otherwise.
    for (std::size_t i = 0; i < n; ++i) {
        if (ticks[i] == kNotATime) continue;
        const std::int64_t day = split_epoch(ticks[i], ticks_per_second).day;
        if (groups.empty() || groups.back().day != day) {
            // For a day that is not the last group, its place is found among the ascending groups
            // and a new group is inserted there if none exists. This keeps groups sorted by day
            // and each day's rows in row order.
            auto at = std::lower_bound(groups.begin(), groups.end(), day,
                                       [](const DayRows& g, std::int64_t d) { return g.day < d; });
            if (at == groups.end() || at->day != day) at = groups.insert(at, DayRows{day, {}});
            at->rows.push_back(i);
        } else {
            groups.back().rows.push_back(i);
        }
    }
    return groups;
}

}  // namespace mirexa::core::frames
