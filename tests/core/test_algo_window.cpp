/*
 * Tests window_days and window_values, which aggregate the minute bars inside an inclusive clock
 * window for each day, and valid_day_starts, which checks the day boundaries they are given. Bars
 * builds parallel columns and passes them on as a MinuteColumns view of raw pointers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/algo/window.hpp"

using namespace mirexa::core::algo;

namespace {

struct Bars {
    std::vector<std::int64_t> datetime;
    std::vector<double> close, volume, turnover, high, low;
    void add(std::int64_t dt, double c, double v, double t, double h, double l) {
        datetime.push_back(dt);
        close.push_back(c);
        volume.push_back(v);
        turnover.push_back(t);
        high.push_back(h);
        low.push_back(l);
    }
    // The view points into the vectors, so it is valid only while this Bars lives and no later add
    // reallocates them.
    MinuteColumns columns() const {
        return {datetime.data(), close.data(), volume.data(), turnover.data(), high.data(), low.data(), datetime.size()};
    }
};

}  // namespace

TEST(AlgoWindow, BothEndsInsideAndDaysWithoutWindowBarsAreNaN) {
    Bars bars;
    bars.add(20240102092900, 99, 1000, 99000, 100, 98);  // before the window
    bars.add(20240102093000, 10, 100, 2000, 11, 9);
    bars.add(20240102100000, 12, 300, 3000, 13, 11);
    bars.add(20240102100100, 99, 1000, 99000, 100, 98);  // after it
    bars.add(20240103140000, 5, 10, 50, 6, 4);            // a day with no bar in the window
    // Starts {0, 4} put rows 0 to 3 on day one and row 4 on day two; 09:29 and 10:01 fall outside
    // {930, 1000}, so turnover 5000 over volume 400, divided by 2.0, gives 6.25, and closes 10 and
    // 12 average to 11.
    const auto days = window_days(bars.columns(), {0, 4}, {930, 1000}, 2.0);
    ASSERT_EQ(days.size(), 2u);
    EXPECT_DOUBLE_EQ(days[0].vwap, 5000.0 / 400 / 2);
    EXPECT_DOUBLE_EQ(days[0].twap, 11.0);
    EXPECT_EQ(days[0].volume, 400u);
    EXPECT_TRUE(std::isnan(days[1].vwap));
    EXPECT_TRUE(std::isnan(days[1].twap));
    EXPECT_EQ(days[1].volume, 0u);
}

TEST(AlgoWindow, FlatDayIsItsPriceAndZeroVolumeAsksForSafeDivision) {
    Bars flat;
    flat.add(20240102093100, 10, 0, 0, 10, 10);
    flat.add(20240102093200, 10, 0, 0, 10, 10);
    // When every bar sits at one price, that price is returned undivided, even with zero volume.
    const DayValues f = window_values(flat.columns(), 0, 2, {930, 1000}, 3.0);
    EXPECT_DOUBLE_EQ(f.vwap, 10.0);
    EXPECT_FALSE(f.needs_safe_div);

    Bars moved;
    moved.add(20240102093100, 10, 0, 0, 11, 10);
    moved.add(20240102093200, 12, std::nan(""), 0, 12, 12);
    // High 11 breaks the flat price, and the NaN volume leaves the sum at exactly 0, so the
    // division by volume is flagged.
    const DayValues m = window_values(moved.columns(), 0, 2, {930, 1000}, 3.0);
    EXPECT_TRUE(m.needs_safe_div);
    EXPECT_EQ(m.volume_sum, 0.0);
    EXPECT_DOUBLE_EQ(m.twap, 11.0);
}

TEST(AlgoWindow, DayStartsMustAscendWithinTheRows) {
    // Equal starts make an empty day and the last start may equal the row count; descending starts
    // or a start past it fail.
    EXPECT_TRUE(valid_day_starts({0, 2, 2, 5}, 5));
    EXPECT_FALSE(valid_day_starts({0, 3, 2}, 5));
    EXPECT_FALSE(valid_day_starts({0, 6}, 5));
}
