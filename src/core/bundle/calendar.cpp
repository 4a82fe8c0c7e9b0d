/*
 * Answers calendar questions with binary searches over sorted date and time columns, so each
 * column must be in ascending order. last_complete_day builds on trading_date_of and steps back
 * one trading date unless the close of that date has passed.
 */
#include "core/bundle/calendar.hpp"

#include <algorithm>

namespace mirexa::core::bundle {

std::optional<std::int64_t> trading_date_of(std::span<const std::int64_t> calendar, std::int64_t date, int hhmmss) {
    // From the night-session start on, upper_bound skips the date itself. With calendar {20240105,
    // 20240108}, date 20240105 at 210000 gives 20240108. Before that time, lower_bound keeps a
    // matching date.
    const auto it = hhmmss >= kNightSessionStart ? std::upper_bound(calendar.begin(), calendar.end(), date)
                                                 : std::lower_bound(calendar.begin(), calendar.end(), date);
    if (it == calendar.end()) return std::nullopt;
    return *it;
}

std::optional<std::int64_t> last_complete_day(std::span<const std::int64_t> calendar, std::int64_t date, int hhmmss) {
    const std::optional<std::int64_t> trading = trading_date_of(calendar, date, hhmmss);
    // Past the calendar's end every day of the calendar is complete.
    if (!trading) return calendar.empty() ? std::nullopt : std::optional(calendar.back());
    // A night-session time maps to a later trading date, so it never passes this test and falls
    // through to the day before.
    if (*trading == date && hhmmss >= kDayClose) return trading;
    const auto it = std::lower_bound(calendar.begin(), calendar.end(), *trading);
    // The first calendar date has no predecessor.
    if (it == calendar.begin()) return std::nullopt;
    return *(it - 1);
}

std::size_t count_until(std::span<const std::uint64_t> times, std::uint64_t until) {
    return static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), until) - times.begin());
}

std::optional<std::size_t> find_time(std::span<const std::uint64_t> times, std::uint64_t time) {
    const auto it = std::lower_bound(times.begin(), times.end(), time);
    if (it == times.end() || *it != time) return std::nullopt;
    return static_cast<std::size_t>(it - times.begin());
}

}  // namespace mirexa::core::bundle
