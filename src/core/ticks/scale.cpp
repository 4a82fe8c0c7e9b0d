/*
 * Converts numeric tick columns into float64 or uint32 target columns, dividing by each column's
 * scale, and encodes tick stamps as YYYYMMDD dates and HHMMSSmmm times. scale_columns walks the
 * rows in blocks of 256 and converts every column of a block before the next block; scale_column
 * picks the typed loop from the source type.
 */
#include "core/ticks/scale.hpp"

#include <cmath>
#include <limits>

#include "core/frames/epoch_codes.hpp"
#include "core/strided.hpp"

namespace mirexa::core::ticks {

using namespace frames;
using store::visit_number;

namespace {

std::uint32_t to_uint32(double value) {
    // NaN and values at or below zero give 0, values at or above 4294967295 saturate, and the cast
    // truncates fractions, so 12.9 gives 12.
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

template <class From>
void scale_from(const ScaledColumn& c, std::size_t rows) {
    const StridedColumn<From> in(c.from, rows, c.from_stride);
    if (c.to_type == kFloat64) {
        const StridedOutput<double> out(c.to, c.to_stride);
        // Dividing by 1.0 leaves a double unchanged, so skipping it gives the same results.
        if (c.scale == 1.0) {
            for (std::size_t i = 0; i < rows; ++i) out.set(i, static_cast<double>(in[i]));
        } else {
            for (std::size_t i = 0; i < rows; ++i) out.set(i, static_cast<double>(in[i]) / c.scale);
        }
    } else {
        const StridedOutput<std::uint32_t> out(c.to, c.to_stride);
        // The uint32 target always divides, even when the scale is 1.
        for (std::size_t i = 0; i < rows; ++i) out.set(i, to_uint32(static_cast<double>(in[i]) / c.scale));
    }
}

}  // namespace

bool can_scale(ElementType from, ElementType to) {
    return is_number(from) && (to == kFloat64 || to == kUInt32);
}

void scale_column(const ScaledColumn& column, std::size_t rows) {
    visit_number(column.from_type, [&](auto tag) { scale_from<typename decltype(tag)::type>(column, rows); });
}

void scale_columns(const ScaledColumn* columns, std::size_t count, std::size_t rows) {
    constexpr std::size_t kBlock = 256;
    for (std::size_t first = 0; first < rows; first += kBlock) {
        // Example: 600 rows run as blocks of 256, 256 and 88.
        const std::size_t n = rows - first < kBlock ? rows - first : kBlock;
        for (std::size_t c = 0; c < count; ++c) {
            ScaledColumn block = columns[c];
            // Both pointers move ahead by `first` rows, so scale_column indexes the block from 0.
            block.from = static_cast<const std::byte*>(block.from) + std::ptrdiff_t(first) * block.from_stride;
            block.to = static_cast<std::byte*>(block.to) + std::ptrdiff_t(first) * block.to_stride;
            scale_column(block, n);
        }
    }
}

void encode_tick_clock(const std::int64_t* stamps, std::size_t n, std::int64_t ticks_per_second, void* dates,
                       std::ptrdiff_t date_stride, void* times, std::ptrdiff_t time_stride) {
    const StridedOutput<std::uint32_t> date_out(dates, date_stride);
    const StridedOutput<std::uint32_t> time_out(times, time_stride);
    for (std::size_t i = 0; i < n; ++i) {
        // Stamps equal to kNotATime get date 0 and time 0.
        if (stamps[i] == kNotATime) {
            date_out.set(i, 0);
            time_out.set(i, 0);
            continue;
        }
        const EpochSplit split = split_epoch(stamps[i], ticks_per_second);
        const CivilDate d = civil_from_days(split.day);
        const std::int64_t sec = split.second_of_day;
        const std::int64_t sub = stamps[i] - floor_div(stamps[i], ticks_per_second) * ticks_per_second;
        // The sub-second ticks in whole milliseconds, truncated: with 1,000,000 ticks per second,
        // 250,999 ticks give 250.
        const std::int64_t millis = sub * 1000 / ticks_per_second;
        date_out.set(i, static_cast<std::uint32_t>(d.year * 10000 + d.month * 100 + d.day));
        // Hours, minutes, seconds and milliseconds packed as HHMMSSmmm: 09:30:15.250 gives 9·10^7
        // + 30·10^5 + 15·1000 + 250 = 93015250.
        time_out.set(i, static_cast<std::uint32_t>(sec / 3600 * 10000000 + sec % 3600 / 60 * 100000 +
                                                   sec % 60 * 1000 + millis));
    }
}

}  // namespace mirexa::core::ticks
