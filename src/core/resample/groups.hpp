#pragma once
// Groups of consecutive bars that become one resampled bar each. Group i spans the bars
// [begin(i), end(i)); groups are non-empty, in order, and cover the first bars() bars.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mirexa::core::resample {

// Consecutive runs of `length` bars. A trailing shorter run forms its own group when
// include_last is set and is left out otherwise.
class FixedGroups {
public:
    FixedGroups(std::size_t bars, std::size_t length, bool include_last)
        : length_(length),
          count_(include_last ? (bars + length - 1) / length : bars / length),
          bars_(include_last ? bars : count_ * length) {}

    std::size_t count() const { return count_; }
    std::size_t bars() const { return bars_; }
    std::size_t begin(std::size_t i) const { return i * length_; }
    std::size_t end(std::size_t i) const { return std::min(begin(i) + length_, bars_); }

private:
    std::size_t length_;
    std::size_t count_;
    std::size_t bars_;
};

// Groups given by the position of their first bar; the last group runs to bars().
class StartGroups {
public:
    StartGroups(std::span<const std::int64_t> starts, std::size_t bars) : starts_(starts), bars_(bars) {}

    std::size_t count() const { return starts_.size(); }
    std::size_t bars() const { return bars_; }
    std::size_t begin(std::size_t i) const { return std::size_t(starts_[i]); }
    std::size_t end(std::size_t i) const { return i + 1 < starts_.size() ? std::size_t(starts_[i + 1]) : bars_; }

private:
    std::span<const std::int64_t> starts_;
    std::size_t bars_;
};

// Groups by clock: boundaries every `resample` minutes of elapsed time from the first bar
// (0, resample, 2·resample, …); the bars between two boundaries form a group, so the intervals of
// a trading pause, which hold no bar, yield no group. The last group is incomplete when the last
// bar's minute is not the final minute of its interval; it is dropped unless include_last.
struct ClockGroups {
    std::vector<std::int64_t> starts;  // first bar of each kept group
    std::size_t bars = 0;              // bars covered by the kept groups

    StartGroups groups() const { return {starts, bars}; }
};

// The bar of every group that a copy rule reads: its first bar, or with `last` its last one.
// `out` holds groups.count() values. (The positions NumPy indexes with when a field is
// aggregated by a rule the compiled loops do not know.)
template <class Groups>
void group_positions(const Groups& groups, bool last, std::int64_t* out) {
    for (std::size_t g = 0; g < groups.count(); ++g) {
        out[g] = std::int64_t(last ? groups.end(g) - 1 : groups.begin(g));
    }
}

// Group starts that came from outside (a replaced kernel) are checked before they index a bar:
// each must lie in 0..bars-1 and be greater than the one before. Throws std::out_of_range
// naming the first start outside the bars, std::invalid_argument naming the first that does not
// increase.
void check_starts(std::span<const std::int64_t> starts, std::size_t bars);

// `minutes` are elapsed minutes (to_minutes), non-decreasing; resample >= 1.
// Throws std::invalid_argument naming the first bar that is earlier than the one before it.
ClockGroups clock_groups(std::span<const std::int64_t> minutes, std::int64_t resample, bool include_last);

}  // namespace mirexa::core::resample
