/*
 * Computes each day's TWAP, VWAP and volume from the minute bars that fall inside a clock window.
 * window_days cuts the bar rows into per-day runs using day_starts and passes each run to
 * window_values. window_values filters bars by the HHMMSS part of their date-time and sums close,
 * volume and turnover, skipping NaN values. It then chooses which VWAP rule applies, and to_volume
 * turns the floating volume sum into an unsigned count.
 */
#include "core/algo/window.hpp"

#include <cmath>
#include <limits>

namespace mirexa::core::algo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Saturates instead of converting values out of range. NaN, zero and negative sums give 0, sums at
// or above 2^64 give the maximum, and any other sum truncates toward zero (1234.9 becomes 1234).
std::uint64_t to_volume(double sum) {
    if (std::isnan(sum) || sum <= 0) return 0;
    if (sum >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(sum);
}

}  // namespace

bool valid_day_starts(const std::vector<std::size_t>& day_starts, std::size_t rows) {
    for (std::size_t d = 0; d < day_starts.size(); ++d) {
        // Rejects a start past rows or one lower than the start before it. Equal neighbours pass
        // and mean an empty day: {0, 5, 5} with rows 8 gives days of 5, 0 and 3 bars.
        if (day_starts[d] > rows || (d > 0 && day_starts[d] < day_starts[d - 1])) return false;
    }
    return true;
}

DayValues window_values(const MinuteColumns& bars, std::size_t begin, std::size_t end, Window window,
                        double contract_multiplier, bool filter_window) {
    // The window bounds become HHMMSS values: start 930 and end 1130 admit clocks 93000 through
    // 113000, so a bar at 11:30:00 counts but one at 11:30:01 does not.
    const std::int64_t low_clock = window.start_hhmm * 100;
    const std::int64_t high_clock = window.end_hhmm * 100;
    std::size_t count = 0;
    std::size_t closes = 0;
    double close_sum = 0;
    double volume_sum = 0;
    double turnover_sum = 0;
    bool flat = true;  // every high equals its low, and all highs are one price
    double first_high = 0;
    for (std::size_t r = begin; r < end; ++r) {
        if (filter_window) {
            // Floor division keeps the clock of a (nonsensical) negative date-time in 0..999999.
            std::int64_t clock = bars.datetime[r] % 1000000;
            if (clock < 0) clock += 1000000;
            if (clock < low_clock || clock > high_clock) continue;
        }
        const double high = bars.high[r];
        // first_high comes from the first bar that passes the filter, so flatness is judged
        // against the window's first bar, not the day's.
        if (count == 0) first_high = high;
        flat = flat && high == bars.low[r] && high == first_high;
        ++count;
        // A bar with a NaN close still counts toward bars and flatness but not toward the TWAP
        // mean.
        if (!std::isnan(bars.close[r])) {
            close_sum += bars.close[r];
            ++closes;
        }
        if (!std::isnan(bars.volume[r])) volume_sum += bars.volume[r];
        if (!std::isnan(bars.total_turnover[r])) turnover_sum += bars.total_turnover[r];
    }
    // The fields start as the empty-window result. turnover_sum and volume_sum stay raw so a
    // caller can do its own division when needs_safe_div is set.
    DayValues day{kNaN, kNaN, 0, false, turnover_sum, volume_sum, count};
    if (count == 0) return day;
    // With bars present but every close NaN, closes is 0 and TWAP stays NaN instead of dividing by
    // zero.
    day.twap = closes ? close_sum / double(closes) : kNaN;
    day.volume = to_volume(volume_sum);
    // Flatness takes priority over the division: bars that all have high equal to low at one price
    // give that price even when volume is zero. A NaN high fails the equality, so such a day is
    // never flat.
    if (flat) {
        day.vwap = first_high;
    } else if (volume_sum == 0 || std::isnan(volume_sum)) {
        day.needs_safe_div = true;
    } else {
        day.vwap = turnover_sum / volume_sum / contract_multiplier;
    }
    return day;
}

std::vector<DayValues> window_days(const MinuteColumns& bars, const std::vector<std::size_t>& day_starts,
                                   Window window, double contract_multiplier) {
    std::vector<DayValues> days;
    days.reserve(day_starts.size());
    for (std::size_t d = 0; d < day_starts.size(); ++d) {
        // The next day's start ends this day, and the last day runs to bars.rows.
        const std::size_t end = d + 1 < day_starts.size() ? day_starts[d + 1] : bars.rows;
        // filter_window keeps its default, so every day's run is filtered by clock.
        days.push_back(window_values(bars, day_starts[d], end, window, contract_multiplier));
    }
    return days;
}

}  // namespace mirexa::core::algo
