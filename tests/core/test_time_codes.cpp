#include <gtest/gtest.h>

#include "core/time_codes.hpp"

using namespace mirexa::core;

TEST(TimeCodes, DateNumber) { EXPECT_EQ(date_number(2021, 3, 2), 20210302); }

TEST(TimeCodes, TimeNumberKeepsMillisecondFractions) {
    EXPECT_DOUBLE_EQ(time_number(9, 31, 5, 250000), 93105250.0);
    EXPECT_DOUBLE_EQ(time_number(15, 0, 0, 0), 150000000.0);
    EXPECT_DOUBLE_EQ(time_number(9, 31, 5, 250500), 93105250.5);
}

TEST(TimeCodes, BarDatetimeAndClockMinute) {
    EXPECT_EQ(bar_datetime(20210302, 9, 31, 0), 20210302093100u);
    EXPECT_EQ(clock_minute(20240102093159u), 9 * 60 + 31);
    EXPECT_EQ(clock_minute(20240103000000u), 0);
}
