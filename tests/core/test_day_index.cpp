#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/day_index.hpp"

using namespace mirexa::core;

TEST(DayIndex, LeftmostPositionOfPresentAndAbsentDays) {
    const std::vector<std::int64_t> days{20240102, 20240103, 20240103, 20240105};
    const StridedColumn<std::int64_t> index(days.data(), days.size());
    EXPECT_EQ(leftmost_position(index, 20240102), 0u);
    EXPECT_EQ(leftmost_position(index, 20240103), 1u);  // first of the repeated keys
    EXPECT_EQ(leftmost_position(index, 20240104), 3u);  // where it would be inserted
    EXPECT_EQ(leftmost_position(index, 20240101), 0u);
    EXPECT_EQ(leftmost_position(index, 20240106), 4u);
}

TEST(DayIndex, EmptyIndex) {
    const StridedColumn<std::int64_t> index(nullptr, 0);
    EXPECT_EQ(leftmost_position(index, 20240102), 0u);
}

TEST(DayIndex, StridedUnsignedKeysAgainstSignedDay) {
    // Keys are every other element; the odd ones would break the order if read.
    const std::vector<std::uint32_t> rows{20240102, 99999999, 20240104, 0, 20240108, 7};
    const StridedColumn<std::uint32_t> index(rows.data(), 3, 2 * sizeof(std::uint32_t));
    EXPECT_EQ(leftmost_position(index, std::int64_t{20240104}), 1u);
    EXPECT_EQ(leftmost_position(index, std::int64_t{20240105}), 2u);
    EXPECT_EQ(leftmost_position(index, std::int64_t{-1}), 0u);
}
