#include "core/resample/records.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/resample/aggregate.hpp"

namespace mirexa::core::resample {
namespace {

template <class T, class Groups>
void resample_column(const RecordBlock& block, const FieldPlan& field, const Groups& groups) {
    const StridedColumn<T> in(static_cast<const std::byte*>(block.in) + field.in_offset, groups.bars(),
                              block.in_stride);
    const StridedOutput<T> out(static_cast<std::byte*>(block.out) + field.out_offset, block.out_stride);
    switch (field.rule) {
        case Rule::last: return last_of_groups(in, out, groups);
        case Rule::first: return first_of_groups(in, out, groups);
        case Rule::max: return max_of_groups(in, out, groups);
        case Rule::min: return min_of_groups(in, out, groups);
        case Rule::sum: return sum_of_groups(in, out, groups);
    }
}

// Groups first..first+count of `groups`, numbered from 0.
template <class Groups>
class GroupRange {
public:
    GroupRange(const Groups& groups, std::size_t first, std::size_t count)
        : groups_(groups), first_(first), count_(count) {}

    std::size_t count() const { return count_; }
    std::size_t bars() const { return groups_.bars(); }
    std::size_t begin(std::size_t i) const { return groups_.begin(first_ + i); }
    std::size_t end(std::size_t i) const { return groups_.end(first_ + i); }

private:
    const Groups& groups_;
    std::size_t first_;
    std::size_t count_;
};

template <class Groups>
void resample_fields(const RecordBlock& block, std::span<const FieldPlan> fields, const Groups& groups) {
    for (const FieldPlan& field : fields) {
        switch (field.type) {
            case ColumnType::float64: resample_column<double>(block, field, groups); break;
            case ColumnType::float32: resample_column<float>(block, field, groups); break;
            case ColumnType::int64: resample_column<std::int64_t>(block, field, groups); break;
            case ColumnType::uint64: resample_column<std::uint64_t>(block, field, groups); break;
            case ColumnType::int32: resample_column<std::int32_t>(block, field, groups); break;
            case ColumnType::uint32: resample_column<std::uint32_t>(block, field, groups); break;
            case ColumnType::uint16: resample_column<std::uint16_t>(block, field, groups); break;
            case ColumnType::uint8: resample_column<std::uint8_t>(block, field, groups); break;
        }
    }
}

// A field's loop pulls in the whole records of its bars, one cache line or more per bar. Over a
// large array every field would fetch them all again from the outer caches; run block by block,
// the records of a block stay in the first-level cache from the first field to the last
// (about 1.6 times faster on 100,000 bars of nine fields).
template <class Groups>
void resample_all(const RecordBlock& block, std::span<const FieldPlan> fields, const Groups& groups) {
    constexpr std::size_t kBlockBytes = 32 * 1024;
    const std::size_t count = groups.count();
    if (count == 0) {
        return;
    }
    const std::size_t record_bytes = std::size_t(std::max<std::ptrdiff_t>(1, std::abs(block.in_stride)));
    const std::size_t bars_per_group = (groups.bars() + count - 1) / count;  // groups are never empty
    const std::size_t step = std::max<std::size_t>(1, kBlockBytes / (record_bytes * bars_per_group));
    for (std::size_t first = 0; first < count; first += step) {
        RecordBlock part = block;
        part.out = static_cast<std::byte*>(block.out) + std::ptrdiff_t(first) * block.out_stride;
        resample_fields(part, fields, GroupRange<Groups>(groups, first, std::min(step, count - first)));
    }
}

}  // namespace

void resample_records(const RecordBlock& block, std::span<const FieldPlan> fields, const FixedGroups& groups) {
    resample_all(block, fields, groups);
}

void resample_records(const RecordBlock& block, std::span<const FieldPlan> fields, const StartGroups& groups) {
    resample_all(block, fields, groups);
}

}  // namespace mirexa::core::resample
