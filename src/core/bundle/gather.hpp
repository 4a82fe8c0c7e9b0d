#pragma once
// Copying some fields of a block of records into packed records of another layout: the Python
// side plans where each field sits on both sides, this side only loops.
#include <cstddef>
#include <span>

namespace mirexa::core::bundle {

struct FieldSlice {
    std::size_t from_offset;  // byte offset in a source record
    std::size_t to_offset;    // byte offset in a target record
    std::size_t size;         // bytes of the field (same type on both sides)
};

// Copies `rows` records from `from` (records `from_stride` bytes apart) to `to` (packed records of
// `to_itemsize` bytes), field by field.
void gather_fields(const char* from, std::ptrdiff_t from_stride, std::size_t rows, char* to, std::size_t to_itemsize,
                   std::span<const FieldSlice> fields);

}  // namespace mirexa::core::bundle
