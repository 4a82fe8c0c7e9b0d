#pragma once
// What the tick event source computes on its own: the instruments' tick trading hours, the date
// and time encodings of cached ticks, and the closing-auction cut of the Shanghai and Shenzhen
// exchanges.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/events/market_event.hpp"

namespace mirexa::core::events {

struct ClockTime {
    int hour, minute;
    friend constexpr bool operator<=(ClockTime a, ClockTime b) {
        return a.hour != b.hour ? a.hour < b.hour : a.minute <= b.minute;
    }
};

struct HoursRange {
    ClockTime start, end;
};

// The ranges of a trading-hours text "HH:MM-HH:MM,HH:MM-HH:MM,...", in the order of the text; a
// range that runs across midnight (start later than end) becomes start-23:59 and 00:00-end.
// Throws std::invalid_argument naming the text when a range is not four whole numbers or a
// number is not an hour (0-23) or a minute (0-59).
std::vector<HoursRange> read_trading_hours(std::string_view text);

// Floor division and remainder, as Python's divmod of integers.
struct DivMod {
    std::int64_t quotient, remainder;
};
DivMod floor_divmod(std::int64_t value, std::int64_t divisor);

// A tick's date YYYYMMDD and time HHMMSSmmm as date-time fields (milliseconds as microseconds).
// The fields are not range-checked: the caller's date-time constructor does that.
DateTime tick_datetime(std::int64_t date, std::int64_t time);

// A millisecond date-time YYYYMMDDHHMMSSmmm as date-time fields, unchecked as above.
DateTime ms_datetime(std::int64_t value);

// The quiet minutes before the close of ".XSHE" and ".XSHG" instruments: 14:57:00 to 15:00:00,
// both ends included (15:00:00.001 is past them).
bool in_closing_cut(std::string_view order_book_id, int hour, int minute, int second, int microsecond);

}  // namespace mirexa::core::events
