/*
 * Cuts time stamps of any length down to their leading digits and picks positions whose cut value
 * meets a test. positions is the shared loop, which keeps the input order. days_of and not_on_days
 * work at day precision through day_stamp.
 */
#include "core/paper/trading_day.hpp"

#include <algorithm>

namespace mirexa::core::paper {
namespace {

std::int64_t leading_digits(std::int64_t stamp, std::int64_t digits) {
    std::int64_t limit = 1;
    // limit is 10^digits. Dividing by 10 until the stamp falls below it keeps its first `digits`
    // digits: leading_digits(123456789, 8) gives 12345678.
    for (std::int64_t i = 0; i < digits; ++i) limit *= 10;
    while (stamp >= limit) stamp /= 10;
    return stamp;
}

template <class Keep>
std::vector<std::size_t> positions(std::span<const std::int64_t> values, Keep keep) {
    std::vector<std::size_t> out;
    // At most every position is kept, so one reservation covers the worst case.
    out.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (keep(values[i])) out.push_back(i);
    }
    return out;
}

}  // namespace

std::int64_t second_stamp(std::int64_t stamp) { return leading_digits(stamp, 14); }

std::int64_t day_stamp(std::int64_t stamp) { return leading_digits(stamp, 8); }

std::vector<std::size_t> at_or_after(std::span<const std::int64_t> stamps, std::int64_t since) {
    return positions(stamps, [since](std::int64_t v) { return second_stamp(v) >= since; });
}

std::vector<std::size_t> on_or_after_day(std::span<const std::int64_t> dates, std::int64_t since) {
    return positions(dates, [since](std::int64_t v) { return day_stamp(v) >= since; });
}

std::vector<std::size_t> equal_to(std::span<const std::int64_t> values, std::int64_t value) {
    return positions(values, [value](std::int64_t v) { return v == value; });
}

// Cached bars come in time order, so a day's bars are mostly neighbours: the previous day is
// checked first, a sorted set of the days seen otherwise.
std::vector<std::int64_t> days_of(std::span<const std::int64_t> stamps) {
    std::vector<std::int64_t> days;
    std::vector<std::int64_t> seen;  // sorted
    for (const std::int64_t stamp : stamps) {
        const std::int64_t day = day_stamp(stamp);
        if (!days.empty() && days.back() == day) continue;
        const auto at = std::lower_bound(seen.begin(), seen.end(), day);
        // A day met earlier but not just before (bars out of order) is not added again, so each
        // day keeps the position where it first appeared.
        if (at != seen.end() && *at == day) continue;
        seen.insert(at, day);
        days.push_back(day);
    }
    return days;
}

std::vector<std::size_t> not_on_days(std::span<const std::int64_t> stamps, std::span<const std::int64_t> days) {
    // The days are copied and sorted because binary_search needs sorted input and the caller's
    // order is not assumed.
    std::vector<std::int64_t> sorted(days.begin(), days.end());
    std::sort(sorted.begin(), sorted.end());
    return positions(stamps, [&sorted](std::int64_t v) {
        return !std::binary_search(sorted.begin(), sorted.end(), day_stamp(v));
    });
}

}  // namespace mirexa::core::paper
