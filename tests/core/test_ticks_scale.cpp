#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/ticks/scale.hpp"

using namespace mirexa::core;
using namespace mirexa::core::ticks;

TEST(TickScale, DividesIntoFloatAndTruncatesIntoUInt32) {
    const std::vector<std::int64_t> stored{35005000, -10000, 7};
    std::vector<double> prices(3);
    scale_column({stored.data(), 8, {'i', 8}, prices.data(), 8, kFloat64, 10000.0}, 3);
    EXPECT_DOUBLE_EQ(prices[0], 3500.5);
    EXPECT_DOUBLE_EQ(prices[1], -1.0);
    EXPECT_DOUBLE_EQ(prices[2], 0.0007);

    const std::vector<double> times{93000500.0, -3.0, std::nan(""), 1e12};
    std::vector<std::uint32_t> out(4, 99);
    scale_column({times.data(), 8, kFloat64, out.data(), 4, kUInt32, 1.0}, 4);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{93000500u, 0u, 0u, std::numeric_limits<std::uint32_t>::max()}));
}

TEST(TickScale, OnlyNumbersIntoFloatOrUInt32) {
    EXPECT_TRUE(can_scale({'f', 4}, kFloat64));
    EXPECT_TRUE(can_scale({'u', 8}, kUInt32));
    EXPECT_FALSE(can_scale({'S', 8}, kFloat64));
    EXPECT_FALSE(can_scale({'f', 8}, {'i', 8}));
}

TEST(TickClock, EncodesDateAndMillisecondClock) {
    // 2021-03-02 09:30:00.500999 and 1969-12-31 23:59:59.999 in nanoseconds, and not-a-time.
    const std::int64_t day = 18688LL * 86400;
    const std::vector<std::int64_t> stamps{(day + 34200) * 1000000000LL + 500999000LL, -1000000LL,
                                           std::numeric_limits<std::int64_t>::min()};
    std::vector<std::uint32_t> dates(3), times(3);
    encode_tick_clock(stamps.data(), 3, 1000000000LL, dates.data(), 4, times.data(), 4);
    EXPECT_EQ(dates, (std::vector<std::uint32_t>{20210302u, 19691231u, 0u}));
    EXPECT_EQ(times, (std::vector<std::uint32_t>{93000500u, 235959999u, 0u}));
}
