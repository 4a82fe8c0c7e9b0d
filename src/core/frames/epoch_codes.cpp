/*
 * Writes the YYYYMMDDHHMMSS and YYYYMMDD encodings of a column of time stamps into record fields,
 * advancing the output by out_stride bytes per stamp.
 */
#include "core/frames/epoch_codes.hpp"

#include <cstring>

namespace mirexa::core::frames {

bool encode_bar_datetimes(const std::int64_t* ticks, std::size_t n, std::int64_t ticks_per_second,
                          std::byte* out, std::ptrdiff_t out_stride) {
    bool all_times = true;
    for (std::size_t i = 0; i < n; ++i, out += out_stride) {
        std::uint64_t code = 0;
        // A not-a-time stamp writes 0 and makes the result false, but the loop keeps going, so
        // every slot is written.
        if (ticks[i] == kNotATime) {
            all_times = false;
        } else {
            code = bar_datetime_of_epoch(ticks[i], ticks_per_second);
        }
        std::memcpy(out, &code, sizeof code);  // record fields need not be aligned
    }
    return all_times;
}

void encode_date_numbers(const std::int64_t* ticks, std::size_t n, std::int64_t ticks_per_second,
                         std::byte* out, std::ptrdiff_t out_stride) {
    for (std::size_t i = 0; i < n; ++i, out += out_stride) {
        // Uses the same not-a-time test as encode_bar_datetimes, but there is no result to report,
        // so the 0 code is the only sign of a missing time.
        const std::uint32_t code = ticks[i] == kNotATime ? 0u : date_number_of_epoch(ticks[i], ticks_per_second);
        std::memcpy(out, &code, sizeof code);
    }
}

}  // namespace mirexa::core::frames
