#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/store/day_slice.hpp"

using namespace mirexa::core;
using namespace mirexa::core::store;

namespace {

// An index as stored: records of (date int32, line_no uint64), packed.
struct IndexRow {
    std::int32_t date;
    std::uint64_t line_no;
};

struct Index {
    std::vector<IndexRow> rows;
    IndexColumn dates() const { return {&rows[0].date, rows.size(), sizeof(IndexRow), {'i', 4}}; }
    IndexColumn line_nos() const { return {&rows[0].line_no, rows.size(), sizeof(IndexRow), {'u', 8}}; }
};

}  // namespace

TEST(StoreDaySlice, FindsIndexedDaysOnly) {
    const Index index{{{20240102, 0}, {20240103, 240}, {20240105, 480}}};
    EXPECT_EQ(find_day(index.dates(), 20240102), 0u);
    EXPECT_EQ(find_day(index.dates(), 20240105), 2u);
    EXPECT_EQ(find_day(index.dates(), 20240104), std::nullopt);  // between two days
    EXPECT_EQ(find_day(index.dates(), 20240101), std::nullopt);  // before the first
    EXPECT_EQ(find_day(index.dates(), 20240106), std::nullopt);  // after the last
    EXPECT_EQ(find_day(IndexColumn{nullptr, 0, 12, {'i', 4}}, 20240102), std::nullopt);
}

TEST(StoreDaySlice, DayRowsRunToTheNextDayOrTheEndOfData) {
    const Index index{{{20240102, 0}, {20240103, 240}, {20240105, 480}}};
    EXPECT_EQ(day_rows(index.line_nos(), 0, 700).start, 0u);
    EXPECT_EQ(day_rows(index.line_nos(), 0, 700).end, 240u);
    EXPECT_EQ(day_rows(index.line_nos(), 2, 700).start, 480u);
    EXPECT_EQ(day_rows(index.line_nos(), 2, 700).end, 700u);
    EXPECT_FALSE(day_rows(index.line_nos(), 1, 700).damaged);
    // Two days at one line number: the first has no bars, which is no damage.
    const Index empty_day{{{20240102, 0}, {20240103, 240}, {20240104, 240}}};
    EXPECT_FALSE(day_rows(empty_day.line_nos(), 1, 300).damaged);
}

TEST(StoreDaySlice, DamagedIndexStaysInsideData) {
    const Index index{{{20240102, 300}, {20240103, 100}, {20240104, 9000}}};
    const RowRange backward = day_rows(index.line_nos(), 0, 500);
    EXPECT_EQ(backward.start, backward.end);
    EXPECT_TRUE(backward.damaged);
    EXPECT_TRUE(day_rows(index.line_nos(), 1, 500).damaged);  // runs past the data
    const RowRange beyond = day_rows(index.line_nos(), 2, 500);
    EXPECT_EQ(beyond.start, 500u);
    EXPECT_EQ(beyond.end, 500u);
}

TEST(StoreDaySlice, AllOnDayChecksEveryBarOfTheSlice) {
    constexpr std::int64_t kPerDay = 1000000;
    const std::vector<std::uint64_t> day{20240103093100, 20240103093200, 20240103150000};
    EXPECT_TRUE(all_on_day({day.data(), day.size(), 8, {'u', 8}}, kPerDay, 20240103));
    EXPECT_FALSE(all_on_day({day.data(), day.size(), 8, {'u', 8}}, kPerDay, 20240102));
    // The last bar belongs to the next day: the slice ran past the day's end.
    const std::vector<std::uint64_t> spilling{20240103145900, 20240103150000, 20240104093100};
    EXPECT_FALSE(all_on_day({spilling.data(), spilling.size(), 8, {'u', 8}}, kPerDay, 20240103));
    const std::vector<std::int64_t> negative{-20240103093100};
    EXPECT_FALSE(all_on_day({negative.data(), negative.size(), 8, {'i', 8}}, kPerDay, -20240103));
    const std::vector<double> floating{20240103093100.0, 20240103235900.0};
    EXPECT_TRUE(all_on_day({floating.data(), floating.size(), 8, {'f', 8}}, kPerDay, 20240103));
    EXPECT_FALSE(all_on_day({floating.data(), floating.size(), 8, {'f', 8}}, kPerDay, 20240104));
    // Strided: the date-times are one field of wider records.
    struct Bar {
        std::uint64_t datetime;
        double close;
    };
    const std::vector<Bar> bars{{20240103093100, 1.0}, {20240103093200, 2.0}};
    EXPECT_TRUE(all_on_day({&bars[0].datetime, bars.size(), sizeof(Bar), {'u', 8}}, kPerDay, 20240103));
    EXPECT_FALSE(all_on_day({day.data(), day.size(), 8, {'S', 8}}, kPerDay, 20240103));
    // Futures: a night session's bars carry the evening before, their trading date the day.
    const std::vector<std::uint32_t> trading_dates{20240103, 20240103, 20240103};
    EXPECT_TRUE(all_on_day({trading_dates.data(), trading_dates.size(), 4, {'u', 4}}, 1, 20240103));
    EXPECT_FALSE(all_on_day({trading_dates.data(), trading_dates.size(), 4, {'u', 4}}, 1, 20240102));
}
