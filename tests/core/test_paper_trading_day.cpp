#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/paper/day_values.hpp"
#include "core/paper/trading_day.hpp"

using namespace mirexa::core;
using namespace mirexa::core::paper;

TEST(TradingDay, StampsAreCutToTheirLeadingDigits) {
    EXPECT_EQ(second_stamp(20240105093000500), 20240105093000);
    EXPECT_EQ(second_stamp(20240105093000), 20240105093000);
    EXPECT_EQ(day_stamp(20240105093000500), 20240105);
    EXPECT_EQ(day_stamp(20240105), 20240105);
}

TEST(TradingDay, MillisecondStampsOfYesterdayDoNotPassForToday) {
    const std::int64_t midnight = 20240105000000;
    const std::vector<std::int64_t> stamps{20240104145959500, 20240105000000000, 20240105093000, 20240104150000};
    EXPECT_EQ(at_or_after(stamps, midnight), (std::vector<std::size_t>{1, 2}));
}

TEST(TradingDay, DatesAndEquality) {
    const std::vector<std::int64_t> dates{20240104, 20240105, 20240108};
    EXPECT_EQ(on_or_after_day(dates, 20240105), (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(equal_to(dates, 20240108), (std::vector<std::size_t>{2}));
    EXPECT_TRUE(at_or_after({}, 1).empty());
}

TEST(TradingDay, DistinctDaysInOrderAndTheBarsOffThem) {
    const std::vector<std::int64_t> stamps{20240105093000, 20240104150000, 20240105093100, 20240104150000500,
                                           20240108093000, 20240105140000};
    EXPECT_EQ(days_of(stamps), (std::vector<std::int64_t>{20240105, 20240104, 20240108}));
    EXPECT_TRUE(days_of({}).empty());
    const std::vector<std::int64_t> suspended{20240108, 20240104};
    EXPECT_EQ(not_on_days(stamps, suspended), (std::vector<std::size_t>{0, 2, 5}));
    EXPECT_EQ(not_on_days(stamps, {}).size(), stamps.size());
    // Many days: each is found once, however the bars interleave.
    std::vector<std::int64_t> many;
    for (int round = 0; round < 3; ++round) {
        for (std::int64_t day = 20240101; day < 20240131; ++day) many.push_back(day * 1000000 + 93000 + round);
    }
    EXPECT_EQ(days_of(many).size(), 30u);
    EXPECT_EQ(days_of(many).front(), 20240101);
}

TEST(DayValues, SpreadsEachDaysValueOverItsBars) {
    const std::vector<std::uint64_t> stamps{20240104210100, 20240104230000, 20240105090100, 20240105150000};
    const auto days = distinct_days(StridedColumn<std::uint64_t>(stamps.data(), stamps.size()));
    ASSERT_EQ(days, (std::vector<std::int64_t>{20240104, 20240105}));
    const std::vector<double> limits{11.0, NAN};
    std::vector<double> out(stamps.size());
    spread_by_day(StridedColumn<std::uint64_t>(stamps.data(), stamps.size()), days, limits,
                  StridedOutput<double>(out.data()));
    EXPECT_EQ(out[0], 11.0);
    EXPECT_EQ(out[1], 11.0);
    EXPECT_TRUE(std::isnan(out[2]) && std::isnan(out[3]));
}
