#pragma once
// The per-bar kernels of clock-based resampling: bar date-times to minutes elapsed on the clock
// since the first bar, and the collapse of repeated values in a sorted index column.
#include <cstddef>
#include <cstdint>

#include "core/strided.hpp"
#include "core/time_codes.hpp"

namespace mirexa::core::resample {

constexpr std::int64_t kMinutesPerDay = 1440;

// out[i] = clock minutes from the first bar to bar i, in 0..1439: a bar past midnight counts on
// from the previous evening. Needs at least one date-time; out holds dts.size() values.
inline void to_minutes(StridedColumn<std::uint64_t> dts, std::int64_t* out) {
    const std::int64_t start = clock_minute(dts[0]);
    for (std::size_t i = 0; i < dts.size(); ++i) {
        std::int64_t elapsed = clock_minute(dts[i]) - start;
        if (elapsed < 0) {
            elapsed += kMinutesPerDay;
        }
        out[i] = elapsed;
    }
}

// Copies one value of every run of equal neighbours to out (room for values.size() values) and
// returns how many it wrote; a sorted column comes out with each distinct value once.
// Needs at least one value.
inline std::size_t unique_sorted(StridedColumn<std::int64_t> values, std::int64_t* out) {
    std::size_t kept = 0;
    std::int64_t current = values[0];
    for (std::size_t i = 1; i < values.size(); ++i) {
        const std::int64_t next = values[i];
        if (next != current) {
            out[kept++] = current;
            current = next;
        }
    }
    out[kept++] = current;
    return kept;
}

}  // namespace mirexa::core::resample
