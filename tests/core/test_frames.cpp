/*
 * Tests civil-date arithmetic and the epoch encoders built on it. Day counts round-trip through
 * civil dates, and epoch ticks in a given number of units per second become YYYYMMDDHHMMSS or
 * YYYYMMDD numbers written into strided records. Further tests cover column copying between
 * strides, filtering by flag and grouping rows by day.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "core/frames/columns.hpp"
#include "core/frames/epoch_codes.hpp"

using namespace mirexa::core;
using namespace mirexa::core::frames;

namespace {
constexpr std::int64_t kNs = 1'000'000'000;

// Gives nanoseconds since the epoch for a UTC civil time, so tests can feed the encoders with kNs
// as the unit.
std::int64_t epoch_ns(std::int64_t y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return (days_from_civil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss) * kNs;
}
}  // namespace

TEST(EpochCodes, CivilRoundTripAcrossEras) {
    // Day counts before and after the epoch must map back to themselves.
    for (std::int64_t days : {-719468LL, -1LL, 0LL, 59LL, 60LL, 10957LL, 11016LL, 19723LL, 2932896LL}) {
        const CivilDate d = civil_from_days(days);
        EXPECT_EQ(days_from_civil(d.year, d.month, d.day), days);
    }
    const CivilDate leap = civil_from_days(days_from_civil(2024, 2, 29));
    EXPECT_EQ(leap.year, 2024);
    EXPECT_EQ(leap.month, 2u);
    EXPECT_EQ(leap.day, 29u);
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
}

TEST(EpochCodes, BarDatetimeOfNightSessionsAndUnits) {
    // The second argument is ticks per second: kNs for nanoseconds, 1 for seconds, 1'000'000 for
    // microseconds; sub-second parts are dropped, so 00:59:59.999999999 stays 005959.
    EXPECT_EQ(bar_datetime_of_epoch(epoch_ns(2024, 1, 2, 21, 1, 0), kNs), 20240102210100u);
    EXPECT_EQ(bar_datetime_of_epoch(epoch_ns(2024, 1, 3, 0, 59, 59) + 999'999'999, kNs), 20240103005959u);
    EXPECT_EQ(bar_datetime_of_epoch(epoch_ns(2023, 12, 31, 23, 59, 0) / kNs, 1), 20231231235900u);
    EXPECT_EQ(bar_datetime_of_epoch(epoch_ns(2005, 1, 4, 9, 31, 0) / 1000, 1'000'000), 20050104093100u);
    // Before the epoch the floor keeps the wall clock right.
    EXPECT_EQ(bar_datetime_of_epoch(epoch_ns(1969, 12, 31, 23, 59, 59), kNs), 19691231235959u);
    EXPECT_EQ(date_number_of_epoch(epoch_ns(1900, 3, 1, 12, 0, 0), kNs), 19000301u);
}

TEST(EpochCodes, EncodersWriteStridedFieldsAndMarkMissingTimes) {
    const std::array<std::int64_t, 3> ticks{epoch_ns(2024, 1, 2, 9, 31, 0), kNotATime, epoch_ns(2024, 1, 3, 15, 0, 0)};
    std::array<std::byte, 3 * 12> records{};
    // Records are 12 bytes with the 8-byte code at offset 4, so codes land at 4, 16 and 28, and
    // kNotATime is written as 0.
    EXPECT_FALSE(encode_bar_datetimes(ticks.data(), ticks.size(), kNs, records.data() + 4, 12));
    std::uint64_t v = 0;
    std::memcpy(&v, records.data() + 4, 8);
    EXPECT_EQ(v, 20240102093100u);
    std::memcpy(&v, records.data() + 16, 8);
    EXPECT_EQ(v, 0u);
    std::memcpy(&v, records.data() + 28, 8);
    EXPECT_EQ(v, 20240103150000u);

    std::array<std::uint32_t, 3> dates{};
    encode_date_numbers(ticks.data(), ticks.size(), kNs, reinterpret_cast<std::byte*>(dates.data()), 4);
    EXPECT_EQ(dates, (std::array<std::uint32_t, 3>{20240102u, 0u, 20240103u}));
}

TEST(Columns, CopyStridedIntoRecordField) {
    const std::array<double, 3> column{1.5, 2.5, 3.5};
    std::array<std::byte, 3 * 16> records{};
    // Arguments are source, source stride, destination, destination stride, width and count; the
    // third double lands at 8 + 2 * 16 = 40, and copying back restores the column.
    copy_strided(reinterpret_cast<const std::byte*>(column.data()), 8, records.data() + 8, 16, 8, 3);
    double v = 0;
    std::memcpy(&v, records.data() + 40, 8);
    EXPECT_EQ(v, 3.5);
    std::array<double, 3> back{};
    copy_strided(records.data() + 8, 16, reinterpret_cast<std::byte*>(back.data()), 8, 8, 3);
    EXPECT_EQ(back, column);
}

TEST(Columns, UnflaggedEntriesInNanoseconds) {
    const std::array<std::uint8_t, 5> flags{0, 1, 1, 0, 0};
    const std::array<std::int64_t, 5> seconds{10, 20, 30, 40, 50};
    // Rows with a zero flag are kept, and at 1 unit per second their times are multiplied by 1e9.
    const UnflaggedEntries entries = unflagged_entries(flags.data(), seconds.data(), flags.size(), 1);
    EXPECT_EQ(entries.positions, (std::vector<std::size_t>{0, 3, 4}));
    EXPECT_EQ(entries.ns, (std::vector<std::int64_t>{10 * kNs, 40 * kNs, 50 * kNs}));
}

TEST(Columns, GroupRowsByDaySortsDaysAndSkipsMissingTimes) {
    const std::array<std::int64_t, 6> ticks{epoch_ns(2024, 1, 3, 21, 1, 0), epoch_ns(2024, 1, 4, 9, 1, 0), kNotATime,
                                            epoch_ns(2024, 1, 2, 14, 0, 0), epoch_ns(2024, 1, 3, 22, 0, 0),
                                            epoch_ns(2024, 1, 4, 10, 0, 0)};
    // Rows group by the UTC calendar day of their time, so 21:01 and 22:00 share a day; days come
    // out ascending, rows keep their order and kNotATime rows are left out.
    const auto groups = group_rows_by_day(ticks.data(), ticks.size(), kNs);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].day, days_from_civil(2024, 1, 2));
    EXPECT_EQ(groups[0].rows, (std::vector<std::size_t>{3}));
    EXPECT_EQ(groups[1].rows, (std::vector<std::size_t>{0, 4}));
    EXPECT_EQ(groups[2].rows, (std::vector<std::size_t>{1, 5}));
}
