#include <gtest/gtest.h>

#include "core/time_codes.hpp"

using namespace mirexa::core;

#include <cstdint>
#include <limits>

TEST(TimeCodes, DateNumber) { EXPECT_EQ(date_number(2021, 3, 2), 20210302); }

TEST(TimeCodes, FieldsFarOutOfRangeDoNotOverflow) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Beyond a C int, still within 64 bits: the exact value.
    EXPECT_EQ(date_number(2021, 3'000'000'000, 2), 2021LL * 10000 + 300'000'000'000LL + 2);
    EXPECT_EQ(date_number(kMax, 1, 1), std::nullopt);
    EXPECT_EQ(date_number(1, kMax / 50, 0), std::nullopt);
    EXPECT_EQ(date_number(0, 0, kMax), kMax);
    EXPECT_EQ(date_number(1, 0, kMax), std::nullopt);
    EXPECT_DOUBLE_EQ(*time_number(0, 30'000, 0, 0), 3'000'000'000.0);
    EXPECT_EQ(time_number(kMax / 1000, 0, 0, 0), std::nullopt);
    EXPECT_EQ(time_number(0, 0, kMax, 0), std::nullopt);
}

TEST(TimeCodes, TimeNumberKeepsMillisecondFractions) {
    EXPECT_DOUBLE_EQ(*time_number(9, 31, 5, 250000), 93105250.0);
    EXPECT_DOUBLE_EQ(*time_number(15, 0, 0, 0), 150000000.0);
    EXPECT_DOUBLE_EQ(*time_number(9, 31, 5, 250500), 93105250.5);
}

TEST(TimeCodes, BarDatetimeAndClockMinute) {
    EXPECT_EQ(bar_datetime(20210302, 9, 31, 0), 20210302093100u);
    EXPECT_EQ(clock_minute(20240102093159u), 9 * 60 + 31);
    EXPECT_EQ(clock_minute(20240103000000u), 0);
}
