#include <gtest/gtest.h>

#include "core/trading/clock.hpp"
#include "core/trading/periods.hpp"

namespace trading = mirexa::core::trading;
using trading::Exchange;
using trading::time_of_day;

TEST(TradingPeriods, ExchangeBySuffix) {
    EXPECT_EQ(trading::exchange_of("000001.XSHE"), Exchange::shenzhen);
    EXPECT_EQ(trading::exchange_of("600000.XSHG"), Exchange::shanghai);
    EXPECT_EQ(trading::exchange_of("XSHE"), Exchange::other);
    EXPECT_EQ(trading::exchange_of("000001.XSHE.X"), Exchange::other);
    EXPECT_EQ(trading::exchange_of("IF2401"), Exchange::other);
    EXPECT_EQ(trading::exchange_of(""), Exchange::other);
}

struct Case {
    int hour, minute, second, microsecond;
    bool shanghai, shenzhen;
};

class SubmissionAt : public ::testing::TestWithParam<Case> {};

TEST_P(SubmissionAt, Boundaries) {
    const Case c = GetParam();
    const auto t = time_of_day(c.hour, c.minute, c.second, c.microsecond);
    EXPECT_EQ(trading::accepts_submission(Exchange::shanghai, t), c.shanghai);
    EXPECT_EQ(trading::accepts_submission(Exchange::shenzhen, t), c.shenzhen);
    EXPECT_TRUE(trading::accepts_submission(Exchange::other, t));
}

INSTANTIATE_TEST_SUITE_P(TradingDay, SubmissionAt, ::testing::Values(
    Case{0, 0, 0, 0, false, false},
    Case{9, 29, 59, 999999, false, false},
    Case{9, 30, 0, 0, true, true},
    Case{11, 29, 59, 999999, true, true},
    Case{11, 30, 0, 0, false, false},
    Case{12, 59, 59, 999999, false, false},
    Case{13, 0, 0, 0, true, true},
    Case{14, 46, 59, 999999, true, true},
    Case{14, 47, 0, 0, true, false},
    Case{14, 50, 0, 0, true, false},
    Case{14, 59, 59, 999999, true, false},
    Case{15, 0, 0, 0, false, false},
    Case{15, 0, 0, 1, false, false},
    Case{23, 59, 59, 999999, false, false}));

TEST(TradingPeriods, ClosingMinutesIncludeBothEnds) {
    EXPECT_FALSE(trading::in_shenzhen_closing_minutes(time_of_day(14, 46, 59, 999999)));
    EXPECT_TRUE(trading::in_shenzhen_closing_minutes(time_of_day(14, 47)));
    EXPECT_TRUE(trading::in_shenzhen_closing_minutes(time_of_day(15, 0)));
    EXPECT_FALSE(trading::in_shenzhen_closing_minutes(time_of_day(15, 0, 0, 1)));
}

TEST(TradingClock, DaysFromCivil) {
    static_assert(trading::days_from_civil(1970, 1, 1) == 0);
    static_assert(trading::days_from_civil(2000, 3, 1) == 11017);
    static_assert(trading::days_from_civil(1969, 12, 31) == -1);
    EXPECT_EQ(trading::days_from_civil(2024, 3, 1) - trading::days_from_civil(2024, 2, 28), 2);  // leap year
    EXPECT_EQ(trading::days_from_civil(2023, 3, 1) - trading::days_from_civil(2023, 2, 28), 1);
}

TEST(TradingClock, FreshnessAcrossMidnightAndAtFiveSeconds) {
    const trading::DateTimeFields tick{2023, 12, 31, 23, 59, 58, 0};
    const trading::DateTimeFields now{2024, 1, 1, 0, 0, 3, 0};
    EXPECT_EQ(trading::microseconds_between(tick, now), 5'000'000);
    EXPECT_TRUE(trading::is_fresh(trading::microseconds_between(tick, now)));
    const trading::DateTimeFields later{2024, 1, 1, 0, 0, 3, 1000};
    EXPECT_FALSE(trading::is_fresh(trading::microseconds_between(tick, later)));
    EXPECT_TRUE(trading::is_fresh(trading::microseconds_between(later, tick)));  // a tick from the future
}
