#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/resample/aggregate.hpp"
#include "core/resample/groups.hpp"

using namespace mirexa::core;
using namespace mirexa::core::resample;

template <class T>
class AggregateOfGroups : public ::testing::Test {
protected:
    // Two groups of three and a trailing one: [5 1 9] [2 7 3] [4]
    std::vector<T> values{5, 1, 9, 2, 7, 3, 4};
    FixedGroups groups{7, 3, true};
    std::vector<T> out = std::vector<T>(3);

    StridedColumn<T> in() const { return {values.data(), values.size()}; }
    StridedOutput<T> sink() { return {out.data()}; }
};

using ColumnTypes = ::testing::Types<double, float, std::int64_t, std::uint64_t, std::int32_t, std::uint32_t>;
TYPED_TEST_SUITE(AggregateOfGroups, ColumnTypes);

TYPED_TEST(AggregateOfGroups, EveryRule) {
    using T = TypeParam;
    first_of_groups(this->in(), this->sink(), this->groups);
    EXPECT_EQ(this->out, (std::vector<T>{5, 2, 4}));
    last_of_groups(this->in(), this->sink(), this->groups);
    EXPECT_EQ(this->out, (std::vector<T>{9, 3, 4}));
    max_of_groups(this->in(), this->sink(), this->groups);
    EXPECT_EQ(this->out, (std::vector<T>{9, 7, 4}));
    min_of_groups(this->in(), this->sink(), this->groups);
    EXPECT_EQ(this->out, (std::vector<T>{1, 2, 4}));
    sum_of_groups(this->in(), this->sink(), this->groups);
    EXPECT_EQ(this->out, (std::vector<T>{15, 12, 4}));
}

TYPED_TEST(AggregateOfGroups, StridedInputAndOutput) {
    using T = TypeParam;
    // Records of two values; the column is the second one; output records of three.
    const std::vector<T> records{0, 5, 0, 1, 0, 9, 0, 2};
    std::vector<T> out(6, T(0));
    const FixedGroups groups(4, 2, true);
    max_of_groups(StridedColumn<T>(records.data() + 1, 4, 2 * sizeof(T)), StridedOutput<T>(out.data() + 2, 3 * sizeof(T)), groups);
    EXPECT_EQ(out, (std::vector<T>{0, 0, 5, 0, 0, 9}));
}

TYPED_TEST(AggregateOfGroups, IntegerSumsWrapInTheColumnType) {
    using T = TypeParam;
    if constexpr (std::is_integral_v<T>) {
        const std::vector<T> values{std::numeric_limits<T>::max(), 2};
        std::vector<T> out(1);
        sum_of_groups(StridedColumn<T>(values.data(), 2), StridedOutput<T>(out.data()), FixedGroups(2, 2, true));
        EXPECT_EQ(out[0], T(std::numeric_limits<T>::min() + 1));
    }
}

TEST(AggregateOfGroupsFloat, MaxAndMinPropagateNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const std::vector<double>& values : {std::vector<double>{nan, 1, 2}, std::vector<double>{1, nan, 2}, std::vector<double>{1, 2, nan}}) {
        std::vector<double> out(1);
        max_of_groups(StridedColumn<double>(values.data(), 3), StridedOutput<double>(out.data()), FixedGroups(3, 3, true));
        EXPECT_TRUE(std::isnan(out[0]));
        min_of_groups(StridedColumn<double>(values.data(), 3), StridedOutput<double>(out.data()), FixedGroups(3, 3, true));
        EXPECT_TRUE(std::isnan(out[0]));
    }
}

TEST(AggregateOfGroupsFloat, LongGroupsSumPairwise) {
    // 1 followed by many values of 2**-53: added one by one each would vanish against the 1.
    const double tiny = std::ldexp(1.0, -53);
    std::vector<double> values(1001, tiny);
    values[0] = 1.0;
    std::vector<double> out(1);
    sum_of_groups(StridedColumn<double>(values.data(), values.size()), StridedOutput<double>(out.data()),
                  FixedGroups(values.size(), values.size(), true));
    EXPECT_DOUBLE_EQ(out[0], 1.0 + 1000 * tiny);
    EXPECT_GT(out[0], 1.0);
}
