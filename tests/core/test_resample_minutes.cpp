#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/resample/minutes.hpp"

using namespace mirexa::core;
using namespace mirexa::core::resample;

namespace {

std::vector<std::int64_t> minutes_of(const std::vector<std::uint64_t>& dts) {
    std::vector<std::int64_t> out(dts.size());
    to_minutes(StridedColumn<std::uint64_t>(dts.data(), dts.size()), out.data());
    return out;
}

std::vector<std::int64_t> unique_of(const std::vector<std::int64_t>& values) {
    std::vector<std::int64_t> out(values.size());
    out.resize(unique_sorted(StridedColumn<std::int64_t>(values.data(), values.size()), out.data()));
    return out;
}

}  // namespace

TEST(ToMinutes, ElapsedFromFirstBarIgnoringSeconds) {
    EXPECT_EQ(minutes_of({20240102093100, 20240102093200, 20240102113000}), (std::vector<std::int64_t>{0, 1, 119}));
    EXPECT_EQ(minutes_of({20240102093100, 20240102093159}), (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(minutes_of({20240102093159}), (std::vector<std::int64_t>{0}));
}

TEST(ToMinutes, NightSessionWrapsPastMidnight) {
    EXPECT_EQ(minutes_of({20240102210100, 20240103000000, 20240103010000, 20240103090100}),
              (std::vector<std::int64_t>{0, 179, 239, 720}));
    // One minute before the start on the next day is the longest elapsed time.
    EXPECT_EQ(minutes_of({20240102210100, 20240103210000}), (std::vector<std::int64_t>{0, 1439}));
}

TEST(ToMinutes, StridedInput) {
    const std::vector<std::uint64_t> rows{20240102093100, 1, 20240102094000, 2, 20240102100000, 3};
    std::vector<std::int64_t> out(3);
    to_minutes(StridedColumn<std::uint64_t>(rows.data(), 3, 2 * sizeof(std::uint64_t)), out.data());
    EXPECT_EQ(out, (std::vector<std::int64_t>{0, 9, 29}));
}

TEST(UniqueSorted, KeepsOneOfEachRun) {
    EXPECT_EQ(unique_of({0, 0, 3, 3, 3, 7}), (std::vector<std::int64_t>{0, 3, 7}));
    EXPECT_EQ(unique_of({5}), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(unique_of({1, 2, 3}), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(unique_of({4, 4, 4}), (std::vector<std::int64_t>{4}));
    EXPECT_EQ(unique_of({-3, -3, 0, 9, 9}), (std::vector<std::int64_t>{-3, 0, 9}));
}

TEST(UniqueSorted, StridedInput) {
    const std::vector<std::int64_t> rows{1, -1, 1, -1, 2, -1};
    std::vector<std::int64_t> out(3);
    out.resize(unique_sorted(StridedColumn<std::int64_t>(rows.data(), 3, 2 * sizeof(std::int64_t)), out.data()));
    EXPECT_EQ(out, (std::vector<std::int64_t>{1, 2}));
}
