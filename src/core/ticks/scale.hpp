#pragma once
// Ticks as the local tick files store them: each column multiplied by its scale (prices in units
// of 1/10000), in whatever numeric type the file chose. Reading a day divides every column back
// by its scale into the fixed tick layout (float64 values, uint32 date and time numbers).
// The clock of ticks fetched as time stamps is encoded here too.
#include <cstddef>
#include <cstdint>

#include "core/store/element_type.hpp"

namespace mirexa::core::ticks {

using store::ElementType;
using store::kFloat64;

inline constexpr ElementType kUInt32{'u', 4};

struct ScaledColumn {
    const void* from;            // first stored value (a field of the stored records)
    std::ptrdiff_t from_stride;  // bytes from one stored value to the next
    ElementType from_type;       // any numeric type (is_number)
    void* to;                    // first result value
    std::ptrdiff_t to_stride;
    ElementType to_type;         // kFloat64 or kUInt32
    double scale;                // stored value / scale = value
};

// Whether a stored column of `from` can be read into a result column of `to`.
bool can_scale(ElementType from, ElementType to);

// Writes value / scale of `rows` stored values. Into uint32 the quotient is truncated, and
// saturates at the type's bounds (NaN gives 0) rather than wrapping.
void scale_column(const ScaledColumn& column, std::size_t rows);

// scale_column for several columns of the same records, block of rows by block of rows, so that
// each block of both record arrays stays in cache while all its columns are scaled.
void scale_columns(const ScaledColumn* columns, std::size_t count, std::size_t rows);

// Date numbers YYYYMMDD and time numbers HHMMSSmmm (milliseconds truncated) of `n` wall-clock
// time stamps counted in `ticks_per_second` units from the epoch, written as uint32 into two
// strided outputs. A stamp that is not a time gives 0 in both.
void encode_tick_clock(const std::int64_t* stamps, std::size_t n, std::int64_t ticks_per_second, void* dates,
                       std::ptrdiff_t date_stride, void* times, std::ptrdiff_t time_stride);

}  // namespace mirexa::core::ticks
