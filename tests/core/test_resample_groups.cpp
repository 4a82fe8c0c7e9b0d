#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/resample/groups.hpp"

using namespace mirexa::core;
using namespace mirexa::core::resample;

namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

template <class Groups>
Spans spans_of(const Groups& groups) {
    Spans spans;
    for (std::size_t g = 0; g < groups.count(); ++g) {
        spans.emplace_back(groups.begin(g), groups.end(g));
    }
    return spans;
}

}  // namespace

TEST(FixedGroups, TrailingRunKeptOrDropped) {
    const FixedGroups with_last(10, 3, true);
    EXPECT_EQ(spans_of(with_last), (Spans{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
    EXPECT_EQ(with_last.bars(), 10u);

    const FixedGroups without_last(10, 3, false);
    EXPECT_EQ(spans_of(without_last), (Spans{{0, 3}, {3, 6}, {6, 9}}));
    EXPECT_EQ(without_last.bars(), 9u);

    EXPECT_EQ(spans_of(FixedGroups(9, 3, false)), (Spans{{0, 3}, {3, 6}, {6, 9}}));
    EXPECT_EQ(spans_of(FixedGroups(3, 1, true)), (Spans{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(FixedGroups(2, 5, false).count(), 0u);
    EXPECT_EQ(FixedGroups(0, 5, true).count(), 0u);
}

TEST(ClockGroups, PauseLongerThanAnIntervalYieldsNoGroup) {
    // 09:01..09:06, pause, 09:21..09:23 with resample 5: boundaries 0, 5, 10, 15, 20.
    const std::vector<std::int64_t> minutes{0, 1, 2, 3, 4, 5, 20, 21, 22};
    const ClockGroups clock = clock_groups(minutes, 5, true);
    EXPECT_EQ(spans_of(clock.groups()), (Spans{{0, 5}, {5, 6}, {6, 9}}));
}

TEST(ClockGroups, IncompleteLastGroupDroppedOnRequest) {
    const std::vector<std::int64_t> minutes{0, 1, 2, 3, 4, 5, 6};
    const ClockGroups clock = clock_groups(minutes, 5, false);
    EXPECT_EQ(spans_of(clock.groups()), (Spans{{0, 5}}));
    EXPECT_EQ(clock.bars, 5u);
}

TEST(ClockGroups, LastMinuteAtGroupEndKeepsLastGroup) {
    const std::vector<std::int64_t> minutes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const ClockGroups clock = clock_groups(minutes, 5, false);
    EXPECT_EQ(spans_of(clock.groups()), (Spans{{0, 5}, {5, 10}}));
}

TEST(ClockGroups, MissingBarsInsideAGroupAndRepeatedMinutes) {
    const std::vector<std::int64_t> minutes{0, 0, 3, 9, 9, 10};
    EXPECT_EQ(spans_of(clock_groups(minutes, 5, true).groups()), (Spans{{0, 3}, {3, 5}, {5, 6}}));
}

TEST(ClockGroups, SingleIncompleteGroup) {
    const std::vector<std::int64_t> minutes{0, 1};
    EXPECT_EQ(spans_of(clock_groups(minutes, 60, true).groups()), (Spans{{0, 2}}));
    const ClockGroups dropped = clock_groups(minutes, 60, false);
    EXPECT_EQ(dropped.groups().count(), 0u);
    EXPECT_EQ(dropped.bars, 0u);
}

TEST(ClockGroups, NoBars) {
    const ClockGroups clock = clock_groups({}, 5, true);
    EXPECT_EQ(clock.groups().count(), 0u);
}

TEST(ClockGroups, BarsOutOfOrderAreRefused) {
    const std::vector<std::int64_t> minutes{0, 1, 2, 1};
    EXPECT_THROW(clock_groups(minutes, 5, true), std::invalid_argument);
}

TEST(GroupPositions, FirstOrLastBarOfEachGroup) {
    const FixedGroups fixed(10, 3, true);
    std::vector<std::int64_t> out(fixed.count());
    group_positions(fixed, false, out.data());
    EXPECT_EQ(out, (std::vector<std::int64_t>{0, 3, 6, 9}));
    group_positions(fixed, true, out.data());
    EXPECT_EQ(out, (std::vector<std::int64_t>{2, 5, 8, 9}));
    const std::vector<std::int64_t> starts{0, 4, 7};
    const StartGroups by_start(starts, 9);
    out.resize(by_start.count());
    group_positions(by_start, true, out.data());
    EXPECT_EQ(out, (std::vector<std::int64_t>{3, 6, 8}));
}

TEST(CheckStarts, AcceptsIncreasingStartsWithinTheBars) {
    const std::vector<std::int64_t> starts{0, 3, 9};
    EXPECT_NO_THROW(check_starts(starts, 10));
    EXPECT_NO_THROW(check_starts({}, 0));
    // A first group that does not begin at bar 0 leaves the bars before it out, as reduceat does.
    const std::vector<std::int64_t> late_first{2, 5};
    EXPECT_NO_THROW(check_starts(late_first, 6));
}

TEST(CheckStarts, RefusesStartsOutsideTheBars) {
    for (const std::vector<std::int64_t>& starts :
         {std::vector<std::int64_t>{0, 10}, {-1, 3}, {0, 3, -5}, {std::int64_t{1} << 62}}) {
        EXPECT_THROW(check_starts(starts, 10), std::out_of_range);
    }
    const std::vector<std::int64_t> one{0};
    EXPECT_THROW(check_starts(one, 0), std::out_of_range);
}

TEST(CheckStarts, RefusesStartsThatDoNotIncrease) {
    for (const std::vector<std::int64_t>& starts :
         {std::vector<std::int64_t>{0, 3, 3}, {5, 2}, {0, 4, 1, 8}}) {
        EXPECT_THROW(check_starts(starts, 10), std::invalid_argument);
    }
}
