/*
 * Copies selected fields of strided source records into packed target records, following a list of
 * byte offsets and sizes per field.
 */
#include "core/bundle/gather.hpp"

#include <cstring>

namespace mirexa::core::bundle {

void gather_fields(const char* from, std::ptrdiff_t from_stride, std::size_t rows, char* to, std::size_t to_itemsize,
                   std::span<const FieldSlice> fields) {
    // A whole packed record moves in one copy.
    if (fields.size() == 1 && fields[0].from_offset == 0 && fields[0].to_offset == 0 &&
        fields[0].size == to_itemsize && from_stride == static_cast<std::ptrdiff_t>(to_itemsize)) {
        std::memcpy(to, from, rows * to_itemsize);
        return;
    }
    // Each field walks all rows before the next field starts, with source advancing by from_stride
    // and target by to_itemsize. Target bytes that no field covers are left untouched.
    for (const FieldSlice& field : fields) {
        const char* source = from + field.from_offset;
        char* target = to + field.to_offset;
        for (std::size_t row = 0; row < rows; ++row) {
            std::memcpy(target, source, field.size);
            source += from_stride;
            target += to_itemsize;
        }
    }
}

}  // namespace mirexa::core::bundle
