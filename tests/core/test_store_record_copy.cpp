#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/store/record_copy.hpp"

using namespace mirexa::core;
using namespace mirexa::core::store;

namespace {

#pragma pack(push, 1)
struct Stored {  // datetime as int64, volume as int32, close as float32: all need converting
    std::int64_t datetime;
    std::int32_t volume;
    float close;
    double high;
};
struct Result {
    double limit_up;
    double limit_down;
    std::uint64_t datetime;
    double volume;
    double high;
};
#pragma pack(pop)

}  // namespace

TEST(StoreRecordCopy, CopiesConvertsAndFillsByPlan) {
    const std::vector<Stored> in{{20240102093100, 1500, 10.5f, 11.25}, {20240102093200, -3, 10.0f, 11.5}};
    std::vector<Result> out(in.size());
    RecordCopyPlan plan;
    plan.fields = {
        {offsetof(Stored, datetime), {'i', 8}, offsetof(Result, datetime), kUInt64},
        {offsetof(Stored, volume), {'i', 4}, offsetof(Result, volume), kFloat64},
        {offsetof(Stored, high), kFloat64, offsetof(Result, high), kFloat64},
    };
    plan.nan_offsets = {offsetof(Result, limit_up), offsetof(Result, limit_down)};
    copy_records(plan, {in.data(), sizeof(Stored), out.data(), sizeof(Result), in.size()});
    EXPECT_EQ(out[0].datetime, 20240102093100u);
    EXPECT_EQ(out[1].volume, -3.0);
    EXPECT_EQ(out[1].high, 11.5);
    EXPECT_TRUE(std::isnan(out[0].limit_up));
    EXPECT_TRUE(std::isnan(out[1].limit_down));
}

TEST(StoreRecordCopy, FloatToIntegerSaturatesInsteadOfOverflowing) {
    const std::vector<double> in{std::nan(""), -5.7, 1e30, 20240102093100.0, 3.9};
    std::vector<std::uint64_t> out(in.size());
    RecordCopyPlan plan;
    plan.fields = {{0, kFloat64, 0, kUInt64}};
    copy_records(plan, {in.data(), sizeof(double), out.data(), sizeof(std::uint64_t), in.size()});
    EXPECT_EQ(out, (std::vector<std::uint64_t>{0, 0, std::numeric_limits<std::uint64_t>::max(), 20240102093100u, 3}));
}

TEST(StoreRecordCopy, OnlySameOrNumericTypesCopy) {
    EXPECT_TRUE(can_copy({'S', 8}, {'S', 8}));
    EXPECT_TRUE(can_copy({'b', 1}, kFloat64));
    EXPECT_FALSE(can_copy({'S', 8}, kUInt64));
    EXPECT_FALSE(can_copy({'f', 2}, kFloat64));
}
