/*
 * Spreads one value per calendar day over many stamps. distinct_days turns the stamps into an
 * ascending list of unique days, with the time of day dropped. spread_by_day maps each stamp's day
 * to its index in that list by binary search and writes the value at that index.
 */
#include "core/paper/day_values.hpp"

#include <algorithm>

namespace mirexa::core::paper {
namespace {
constexpr std::uint64_t kTimeModulus = 1000000;
}

std::vector<std::int64_t> distinct_days(StridedColumn<std::uint64_t> stamps) {
    std::vector<std::int64_t> days;
    days.reserve(8);
    // Integer division drops the last six digits (HHMMSS) and leaves YYYYMMDD.
    for (std::size_t i = 0; i < stamps.size(); ++i) days.push_back(std::int64_t(stamps[i] / kTimeModulus));
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
}

void spread_by_day(StridedColumn<std::uint64_t> stamps, std::span<const std::int64_t> days,
                   std::span<const double> values, StridedOutput<double> out) {
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        const auto day = std::int64_t(stamps[i] / kTimeModulus);
        // lower_bound finds the right index only when `days` is ascending and holds this day.
        // Otherwise k points at another day, or at days.size(), which is past the end of the list.
        const auto k = std::size_t(std::lower_bound(days.begin(), days.end(), day) - days.begin());
        out.set(i, values[k]);
    }
}

}  // namespace mirexa::core::paper
