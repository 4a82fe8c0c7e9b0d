#include <gtest/gtest.h>

#include <cstdint>
#include <cstddef>
#include <vector>

#include "core/resample/aggregate.hpp"
#include "core/resample/records.hpp"

using namespace mirexa::core;
using namespace mirexa::core::resample;

namespace {

// A packed bar record, as NumPy lays out a structured array by default: `close` sits at byte 12,
// misaligned for a double.
#pragma pack(push, 1)
struct Bar {
    std::uint64_t datetime;
    float open;
    double close;
    std::int32_t volume;
};
#pragma pack(pop)

struct Out {
    double close;
    std::uint64_t datetime;
    std::int32_t volume;
    float open;
};

}  // namespace

TEST(ResampleRecords, EveryFieldByItsRuleIntoItsOutputSlot) {
    std::vector<Bar> bars;
    for (int i = 0; i < 7; ++i) {
        bars.push_back(Bar{std::uint64_t(20240102093100 + 100 * i), float(10 + i), 20.5 + i, 100 + i});
    }
    const FieldPlan fields[] = {
        {offsetof(Bar, datetime), offsetof(Out, datetime), ColumnType::uint64, Rule::last},
        {offsetof(Bar, open), offsetof(Out, open), ColumnType::float32, Rule::first},
        {offsetof(Bar, volume), offsetof(Out, volume), ColumnType::int32, Rule::sum},
        {offsetof(Bar, close), offsetof(Out, close), ColumnType::float64, Rule::last},
    };
    std::vector<Out> out(3);
    const RecordBlock block{bars.data(), sizeof(Bar), out.data(), sizeof(Out)};

    resample_records(block, fields, FixedGroups(bars.size(), 3, true));
    EXPECT_EQ(out[0].datetime, 20240102093300u);
    EXPECT_EQ(out[2].datetime, 20240102093700u);
    EXPECT_EQ(out[1].open, 13.0f);
    EXPECT_EQ(out[0].volume, 303);
    EXPECT_EQ(out[2].volume, 106);
    EXPECT_EQ(out[1].close, 25.5);

    const std::vector<std::int64_t> starts{0, 2, 6};
    resample_records(block, fields, StartGroups(starts, 6));
    EXPECT_EQ(out[1].datetime, 20240102093600u);
    EXPECT_EQ(out[1].volume, 102 + 103 + 104 + 105);
    EXPECT_EQ(out[2].open, 16.0f);
}

TEST(ResampleRecords, CopyRulesMoveAnyItemOfTheirWidth) {
    // A 2-byte signed field copied as uint16 keeps its bits.
    const std::vector<std::int16_t> values{-1, -2, -3, -4};
    std::vector<std::int16_t> out(2);
    const FieldPlan fields[] = {{0, 0, ColumnType::uint16, Rule::last}};
    resample_records(RecordBlock{values.data(), 2, out.data(), 2}, fields, FixedGroups(4, 2, true));
    EXPECT_EQ(out, (std::vector<std::int16_t>{-2, -4}));
}

TEST(ResampleRecords, LargeArraysGiveWhatEachFieldsLoopGives) {
    // Enough records to be worked through in several cache-sized blocks.
    struct Record {
        double price;
        std::int64_t size;
    };
    std::vector<Record> records(20000);
    std::vector<std::int64_t> starts;
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i] = Record{double((i * 7919) % 1009) / 7, std::int64_t((i * 104729) % 997) - 300};
        if (i % 7 == 0 || i % 11 == 0) {
            starts.push_back(std::int64_t(i));
        }
    }
    const StartGroups groups(starts, records.size());
    const FieldPlan fields[] = {
        {offsetof(Record, price), offsetof(Record, price), ColumnType::float64, Rule::sum},
        {offsetof(Record, size), offsetof(Record, size), ColumnType::int64, Rule::max},
    };
    std::vector<Record> out(starts.size());
    resample_records(RecordBlock{records.data(), sizeof(Record), out.data(), sizeof(Record)}, fields, groups);

    std::vector<double> sums(starts.size());
    std::vector<std::int64_t> maxima(starts.size());
    sum_of_groups(StridedColumn<double>(&records[0].price, records.size(), sizeof(Record)), StridedOutput<double>(sums.data()), groups);
    max_of_groups(StridedColumn<std::int64_t>(&records[0].size, records.size(), sizeof(Record)), StridedOutput<std::int64_t>(maxima.data()), groups);
    for (std::size_t g = 0; g < starts.size(); ++g) {
        ASSERT_EQ(out[g].price, sums[g]) << g;
        ASSERT_EQ(out[g].size, maxima[g]) << g;
    }
}
