#pragma once
// Copying the fields of one record layout into another, row by row of a block of records, in one
// loop per field. The caller plans where every field sits on both sides; fields of the same type
// move as bytes, numeric fields of different types are converted as NumPy's astype does, except
// that a floating value converted to an integer saturates (NaN gives 0) instead of being
// undefined.
#include <cstddef>
#include <vector>

#include "core/store/element_type.hpp"

namespace mirexa::core::store {

struct FieldCopy {
    std::size_t from_offset;  // byte offset of the field in a source record
    ElementType from;
    std::size_t to_offset;  // byte offset of the field in a target record
    ElementType to;
};

struct RecordCopyPlan {
    std::vector<FieldCopy> fields;
    std::vector<std::size_t> nan_offsets;  // float64 fields of the target that nothing fills
};

// A field can be copied when both sides have the same type (any kind) or both are numeric.
bool can_copy(ElementType from, ElementType to);

struct RecordBlock {
    const void* from;              // first source record
    std::ptrdiff_t from_stride;    // bytes from one source record to the next
    void* to;                      // first target record, room for `rows` records
    std::ptrdiff_t to_stride;
    std::size_t rows;
};

// Every field of `plan` must satisfy can_copy.
void copy_records(const RecordCopyPlan& plan, const RecordBlock& block);

}  // namespace mirexa::core::store
