#pragma once
// Resampling of record arrays (NumPy structured arrays): every field of the output is filled
// from the same field of the input records, group by group, in one typed loop per field.
// The caller plans the fields (where each sits in the input and output records, its type, its
// rule); this layer only loops.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/resample/groups.hpp"

namespace mirexa::core::resample {

// Element types of the columns. Copy rules (first, last) move bits without interpreting them, so
// any column whose item is 1, 2, 4 or 8 bytes wide can be copied as the unsigned type of that
// width; the reductions need the column's own numeric type.
enum class ColumnType : std::uint8_t { float64, float32, int64, uint64, int32, uint32, uint16, uint8 };

enum class Rule : std::uint8_t { last, first, max, min, sum };

struct FieldPlan {
    std::ptrdiff_t in_offset;   // byte offset of the field in an input record
    std::ptrdiff_t out_offset;  // byte offset of the field in an output record
    ColumnType type;
    Rule rule;
};

struct RecordBlock {
    const void* in;            // first input record
    std::ptrdiff_t in_stride;  // bytes from one input record to the next
    void* out;                 // first output record, room for one record per group
    std::ptrdiff_t out_stride;
};

void resample_records(const RecordBlock& block, std::span<const FieldPlan> fields, const FixedGroups& groups);
void resample_records(const RecordBlock& block, std::span<const FieldPlan> fields, const StartGroups& groups);

}  // namespace mirexa::core::resample
