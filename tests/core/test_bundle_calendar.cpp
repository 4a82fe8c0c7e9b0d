/*
 * Tests calendar lookups over a sorted list of trading days, lookups in sorted 14-digit time
 * stamps, and the gather that packs chosen fields of fixed-size rows into records. Evening and
 * weekend times map forward to the next listed day, and a day counts as complete from 15:00.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bundle/calendar.hpp"
#include "core/bundle/gather.hpp"

namespace b = mirexa::core::bundle;

namespace {
// Friday 5 January 2024, then Monday 8 and Tuesday 9.
const std::vector<std::int64_t> kCalendar = {20240104, 20240105, 20240108, 20240109};
}  // namespace

TEST(BundleCalendar, TradingDateOfDayAndNightTimes) {
    EXPECT_EQ(b::trading_date_of(kCalendar, 20240105, 93100), 20240105);
    EXPECT_EQ(b::trading_date_of(kCalendar, 20240105, 210100), 20240108);  // Friday night trades for Monday
    EXPECT_EQ(b::trading_date_of(kCalendar, 20240106, 10000), 20240108);   // Saturday early morning too
    // A time with no listed trading day to fall on gives nullopt.
    EXPECT_EQ(b::trading_date_of(kCalendar, 20240109, 190000), std::nullopt);
    EXPECT_EQ(b::trading_date_of(kCalendar, 20240110, 93100), std::nullopt);
}

TEST(BundleCalendar, LastCompleteDay) {
    // Before 15:00 the latest complete day is the previous listed one; from 15:00, night included,
    // it is the same day; with no earlier day the result is nullopt, and a date past the end gives
    // the last entry.
    EXPECT_EQ(b::last_complete_day(kCalendar, 20240105, 145900), 20240104);
    EXPECT_EQ(b::last_complete_day(kCalendar, 20240105, 150000), 20240105);
    EXPECT_EQ(b::last_complete_day(kCalendar, 20240105, 213000), 20240105);
    EXPECT_EQ(b::last_complete_day(kCalendar, 20240104, 93100), std::nullopt);
    EXPECT_EQ(b::last_complete_day(kCalendar, 20240201, 93100), 20240109);
}

TEST(BundleCalendar, TimesUntilAndExact) {
    const std::vector<std::uint64_t> times = {20240105093100, 20240105093200, 20240105093300};
    // count_until includes a stamp equal to the bound, while find_time needs an exact match.
    EXPECT_EQ(b::count_until(times, 20240105093200), 2u);
    EXPECT_EQ(b::count_until(times, 20240105093000), 0u);
    EXPECT_EQ(b::count_until(times, 20240105150000), 3u);
    EXPECT_EQ(b::find_time(times, 20240105093200), 1u);
    EXPECT_EQ(b::find_time(times, 20240105093130), std::nullopt);
}

TEST(BundleGather, PicksFieldsIntoPackedRecords) {
    struct Row { double a; std::int32_t b; double c; };
    const Row rows[2] = {{1.0, 7, 3.0}, {4.0, 8, 6.0}};
    // Each slice is source offset, destination offset and width, packing c then b into 12-byte
    // records, so row 1's b lands at 12 + 8 = 20.
    const b::FieldSlice fields[] = {{offsetof(Row, c), 0, 8}, {offsetof(Row, b), 8, 4}};
    char out[24];
    b::gather_fields(reinterpret_cast<const char*>(rows), sizeof(Row), 2, out, 12, fields);
    double c1;
    std::int32_t b2;
    std::memcpy(&c1, out, 8);
    std::memcpy(&b2, out + 20, 4);
    EXPECT_EQ(c1, 3.0);
    EXPECT_EQ(b2, 8);
}
