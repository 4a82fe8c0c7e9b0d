#pragma once
// The trading calendar of a bundle as a sorted column of date numbers (YYYYMMDD), and the questions
// a backtest asks of it for one clock time: which trading date a time belongs to, and which is the
// newest day whose day bar is complete at that time.
#include <cstdint>
#include <optional>
#include <span>

namespace mirexa::core::bundle {

// A session that opens at or after 19:00 trades for the next trading date.
constexpr int kNightSessionStart = 190000;  // HHMMSS
// A day bar is complete from the close on.
constexpr int kDayClose = 150000;

// The trading date of the time `hhmmss` on the calendar day `date`: from 19:00 on, the first
// trading date after `date`; before, `date` itself or, when `date` is no trading date (a
// weekend's early-morning night session), the next trading date. nullopt past the calendar's end.
std::optional<std::int64_t> trading_date_of(std::span<const std::int64_t> calendar, std::int64_t date, int hhmmss);

// The newest trading date whose day bar is complete at (`date`, `hhmmss`): the trading date
// itself from its close on, else the trading date before it. nullopt when there is none.
std::optional<std::int64_t> last_complete_day(std::span<const std::int64_t> calendar, std::int64_t date, int hhmmss);

// Number of leading entries of the ascending `times` that are not after `until`.
std::size_t count_until(std::span<const std::uint64_t> times, std::uint64_t until);

// Position of `time` in the ascending `times`, or nullopt when it is absent.
std::optional<std::size_t> find_time(std::span<const std::uint64_t> times, std::uint64_t time);

}  // namespace mirexa::core::bundle
