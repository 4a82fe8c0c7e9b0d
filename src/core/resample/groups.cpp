/*
 * Builds and checks the group starts that StartGroups reads: check_starts vets starts handed in
 * from outside, and clock_groups derives starts and a bar count from elapsed minutes for
 * ClockGroups to wrap.
 */
#include "core/resample/groups.hpp"

#include <stdexcept>
#include <string>

namespace mirexa::core::resample {

void check_starts(std::span<const std::int64_t> starts, std::size_t bars) {
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // Negative starts fail before the cast to unsigned, so the comparison with bars is exact;
        // with bars 0 every start fails here.
        if (starts[i] < 0 || std::uint64_t(starts[i]) >= bars) {
            throw std::out_of_range("group " + std::to_string(i) + " starts at bar " + std::to_string(starts[i]) +
                                    ", outside the " + std::to_string(bars) + " bars (0.." +
                                    std::to_string(std::int64_t(bars) - 1) + ")");
        }
        // Equal starts are rejected too, since they would make an empty group.
        if (i > 0 && starts[i] <= starts[i - 1]) {
            throw std::invalid_argument("group " + std::to_string(i) + " starts at bar " + std::to_string(starts[i]) +
                                        ", not after group " + std::to_string(i - 1) + " (bar " +
                                        std::to_string(starts[i - 1]) + "): group starts must increase");
        }
    }
}

ClockGroups clock_groups(std::span<const std::int64_t> minutes, std::int64_t resample, bool include_last) {
    ClockGroups result;
    if (minutes.empty()) {
        return result;
    }
    // A new group starts at the first bar at or past the next boundary; a division happens once
    // per group, not once per bar.
    std::int64_t next_boundary = (minutes[0] / resample + 1) * resample;
    result.starts.push_back(0);
    for (std::size_t i = 1; i < minutes.size(); ++i) {
        // Equal neighbouring minutes are allowed and stay in one group.
        if (minutes[i] < minutes[i - 1]) {
            throw std::invalid_argument(
                "bar " + std::to_string(i) + " is earlier on the clock than bar " + std::to_string(i - 1) +
                ": resampling by clock needs the one-minute bars of one trading day in time order");
        }
        if (minutes[i] >= next_boundary) {
            result.starts.push_back(std::int64_t(i));
            next_boundary = (minutes[i] / resample + 1) * resample;
        }
    }
    result.bars = minutes.size();
    // With resample 5, a last minute of 14 ends its interval and the group is kept; 12 drops it,
    // and bars shrinks to that group's first bar, possibly to 0 with no group left.
    if (!include_last && (minutes.back() + 1) % resample != 0) {
        result.bars = std::size_t(result.starts.back());
        result.starts.pop_back();
    }
    return result;
}

}  // namespace mirexa::core::resample
