#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/store/day_slice.hpp"

using namespace mirexa::core;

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
}

TEST(StoreDaySlice, DamagedIndexStaysInsideData) {
    const Index index{{{20240102, 300}, {20240103, 100}, {20240104, 9000}}};
    const RowRange backward = day_rows(index.line_nos(), 0, 500);
    EXPECT_EQ(backward.start, backward.end);
    const RowRange beyond = day_rows(index.line_nos(), 2, 500);
    EXPECT_EQ(beyond.start, 500u);
    EXPECT_EQ(beyond.end, 500u);
}
