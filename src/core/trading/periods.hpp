#pragma once
// When the two stock exchanges take orders in continuous trading, in local exchange time.
// Times of day are microseconds since midnight, so a clock read to the microsecond compares
// exactly at the edges (09:29:59.999999 is still before the open).
#include <cstdint>
#include <string_view>

namespace mirexa::core::trading {

constexpr std::int64_t time_of_day(int hour, int minute, int second = 0, int microsecond = 0) {
    return ((std::int64_t{hour} * 60 + minute) * 60 + second) * 1'000'000 + microsecond;
}

// The stock exchanges whose orders the tick paper-trading gate checks, by order_book_id suffix.
enum class Exchange { shenzhen, shanghai, other };

// ".XSHE" → shenzhen, ".XSHG" → shanghai, anything else → other.
Exchange exchange_of(std::string_view order_book_id);

// Morning [09:30, 11:30) or afternoon [13:00, 15:00).
bool in_continuous_trading(std::int64_t time);

// [14:47, 15:00], both ends included: the last minutes in which Shenzhen stock orders are
// refused.
bool in_shenzhen_closing_minutes(std::int64_t time);

// Whether a stock order submitted at `time` may go on; orders of other exchanges always may.
bool accepts_submission(Exchange exchange, std::int64_t time);

}  // namespace mirexa::core::trading
