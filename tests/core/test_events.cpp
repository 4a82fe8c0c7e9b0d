/*
 * Tests the free parsing helpers behind market events and ticks: whitespace splitting, two-token
 * event messages, bar-run collapsing, night hours, ISO date-time reading, trading-hour ranges,
 * tick time decoding and the closing cut. Each helper is checked on its own with accepted and
 * refused inputs.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>
#include <string>
#include <vector>

#include "core/events/market_event.hpp"
#include "core/events/ticks.hpp"

using namespace mirexa::core::events;

TEST(MarketEvent, SplitsOnWhiteSpaceAsPythonDoes) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_whitespace("bar 2024-01-05T09:31:00"), (V{"bar", "2024-01-05T09:31:00"}));
    EXPECT_EQ(split_whitespace("  bar\t\n x  "), (V{"bar", "x"}));
    EXPECT_EQ(split_whitespace(""), V{});
    // The 0x1F control byte counts as whitespace, so a string of separators yields no tokens.
    EXPECT_EQ(split_whitespace(" \x1f "), V{});
    // No-break space and ideographic space separate tokens, as in Python.
    EXPECT_EQ(split_whitespace("bar\xc2\xa0x\xe3\x80\x80y"), (V{"bar", "x", "y"}));
    // Other multi-byte characters stay inside their token.
    EXPECT_EQ(split_whitespace("b\xc3\xa4r x"), (V{"b\xc3\xa4r", "x"}));
}

TEST(MarketEvent, ReadsTwoTokenMessagesWithAnEventWord) {
    // A message must be exactly two tokens, the first one of the known lowercase event words.
    const auto bar = read_message("bar 2024-01-05T09:31:00");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->word, Word::bar);
    EXPECT_EQ(bar->datetime, "2024-01-05T09:31:00");
    EXPECT_EQ(read_message("open_auction x")->word, Word::open_auction);
    EXPECT_FALSE(read_message("bar 2024-01-05 09:31:00"));  // three tokens
    EXPECT_FALSE(read_message("tick 2024-01-05T09:31:00"));
    EXPECT_FALSE(read_message("bar"));
    EXPECT_FALSE(read_message("BAR x"));
}

TEST(MarketEvent, BarTestNeedsTheBlank) {
    // Only a literal space after bar counts, unlike split_whitespace, which also splits on tabs.
    EXPECT_TRUE(is_bar("bar x"));
    EXPECT_FALSE(is_bar("bar\tx"));
    EXPECT_FALSE(is_bar("barx"));
    EXPECT_FALSE(is_bar("before_trading x"));
}

TEST(MarketEvent, CollapsesRunsOfBarsToTheLast) {
    using P = std::vector<std::size_t>;
    // Each run of consecutive bars keeps only its last position while every non-bar stays; in the
    // last case runs 1-2 and 4-5 keep 2 and 5.
    EXPECT_EQ(collapse_bar_runs({}), P{});
    EXPECT_EQ(collapse_bar_runs({true}), P{0});
    EXPECT_EQ(collapse_bar_runs({true, true, true}), P{2});
    EXPECT_EQ(collapse_bar_runs({true, false, true}), (P{0, 1, 2}));
    EXPECT_EQ(collapse_bar_runs({true, true, false}), (P{1, 2}));
    EXPECT_EQ(collapse_bar_runs({false, true, true, false, true, true}), (P{0, 2, 3, 5}));
}

TEST(MarketEvent, NightHours) {
    // Night covers hours 20 to 23 and 0 to 3.
    for (int hour : {20, 23, 0, 3}) EXPECT_TRUE(is_night_hour(hour)) << hour;
    for (int hour : {19, 4, 9, 15}) EXPECT_FALSE(is_night_hour(hour)) << hour;
}

TEST(MarketEvent, ReadsTheCommonDateTimeForms) {
    const auto check = [](const char* token, DateTime want) {
        const auto got = read_iso_datetime(token);
        ASSERT_TRUE(got) << token;
        EXPECT_EQ(std::tie(got->year, got->month, got->day, got->hour, got->minute, got->second, got->microsecond),
                  std::tie(want.year, want.month, want.day, want.hour, want.minute, want.second, want.microsecond))
            << token;
    };
    check("2024-01-05T09:31:00", {2024, 1, 5, 9, 31, 0, 0});
    check("2024-01-05T21:01", {2024, 1, 5, 21, 1, 0, 0});
    // A fraction of one to six digits scales to microseconds, so .5 becomes 500000 and .000123
    // becomes 123.
    check("2024-02-29T09:31:00.5", {2024, 2, 29, 9, 31, 0, 500000});
    check("2024-01-05T09:31:00.000123", {2024, 1, 5, 9, 31, 0, 123});
    check("20240105093100", {2024, 1, 5, 9, 31, 0, 0});
    // Refused: date only, impossible calendar values, an empty or seven-digit fraction, unpadded
    // fields, a short compact form, a space separator and a year below 1000.
    for (const char* other : {"2024-01-05", "2023-02-29T09:31:00", "2024-13-01T09:31:00", "2024-01-05T24:00:00",
                              "2024-01-05T09:31:00.", "2024-01-05T09:31:00.1234567", "2024-1-5T09:31:00",
                              "20240105", "2024-01-05 09:31", "0999-01-05T09:31:00", "yesterday"}) {
        EXPECT_FALSE(read_iso_datetime(other)) << other;
    }
}

TEST(TickHours, SplitsRangesAcrossMidnight) {
    // A range ending before it starts is split at midnight into start to 23:59 and 00:00 to end,
    // so three ranges become four.
    const auto ranges = read_trading_hours("21:01-02:30,09:01-10:15,10:31-11:30");
    ASSERT_EQ(ranges.size(), 4u);
    const auto eq = [](ClockTime a, int h, int m) { return a.hour == h && a.minute == m; };
    EXPECT_TRUE(eq(ranges[0].start, 21, 1) && eq(ranges[0].end, 23, 59));
    EXPECT_TRUE(eq(ranges[1].start, 0, 0) && eq(ranges[1].end, 2, 30));
    EXPECT_TRUE(eq(ranges[2].start, 9, 1) && eq(ranges[2].end, 10, 15));
    EXPECT_TRUE(eq(ranges[3].start, 10, 31) && eq(ranges[3].end, 11, 30));
    // Equal ends are one range; blanks around numbers are accepted.
    EXPECT_EQ(read_trading_hours(" 09:30 - 09:30").size(), 1u);
}

TEST(TickHours, RejectsMalformedText) {
    for (const char* text : {"", "09:30", "09:30-11", "09:30-11:30-12:00", "9h-10:00", "24:00-01:00", "09:60-10:00",
                             "09:30-11:30,"}) {
        EXPECT_THROW(read_trading_hours(text), std::invalid_argument) << text;
    }
}

TEST(TickTimes, DecodesDateAndTime) {
    // The time packs HHMMSS then milliseconds, so 93000500 is 09:30:00 plus 500 ms, or 500000
    // microseconds.
    const auto dt = tick_datetime(20240105, 93000500);
    EXPECT_EQ(std::tie(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.microsecond),
              std::make_tuple(2024, 1, 5, 9, 30, 0, 500000));
    const auto ms = ms_datetime(20240105145959999);
    EXPECT_EQ(std::tie(ms.year, ms.month, ms.day, ms.hour, ms.minute, ms.second, ms.microsecond),
              std::make_tuple(2024, 1, 5, 14, 59, 59, 999000));
    // floor_divmod rounds toward minus infinity: -7 / 2 gives -4 remainder 1, where built-in C++
    // division gives -3 and -1.
    EXPECT_EQ(floor_divmod(-7, 2).quotient, -4);
    EXPECT_EQ(floor_divmod(-7, 2).remainder, 1);
}

TEST(TickTimes, ClosingCutOfExchangeStocks) {
    // The cut runs from 14:57:00 through exactly 15:00:00.000000, and only for codes ending in
    // exactly .XSHE or .XSHG.
    EXPECT_TRUE(in_closing_cut("000001.XSHE", 14, 57, 0, 0));
    EXPECT_TRUE(in_closing_cut("600000.XSHG", 14, 59, 59, 999999));
    EXPECT_TRUE(in_closing_cut("600000.XSHG", 15, 0, 0, 0));
    EXPECT_FALSE(in_closing_cut("600000.XSHG", 15, 0, 0, 1));
    EXPECT_FALSE(in_closing_cut("600000.XSHG", 14, 56, 59, 999999));
    EXPECT_FALSE(in_closing_cut("600000.XSHG", 15, 0, 1, 0));
    EXPECT_FALSE(in_closing_cut("IF2401", 14, 58, 0, 0));
    EXPECT_FALSE(in_closing_cut("000001.XSHEX", 14, 58, 0, 0));
}
