/*
 * Parses trading-hours text into clock ranges and turns packed integer tick dates and times into
 * DateTime fields. read_trading_hours splits the text on commas and each range on ':' and '-'. It
 * reads every number with whole_number and reports any failure through bad_hours, which throws.
 * tick_datetime and ms_datetime peel decimal fields off from the most significant end with
 * floor_divmod. in_closing_cut compares a time of day in microseconds against a fixed window, for
 * two exchange suffixes only.
 */
#include "core/events/ticks.hpp"

#include <stdexcept>
#include <string>

namespace mirexa::core::events {
namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    // Empty or all-blank text trims to empty, which whole_number then refuses.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// After trimming, accepts an optional '+' and one to four digits: " 09" gives 9 and "+30" gives
// 30, while a '-' sign or a fifth digit fails. Hour and minute ranges are checked by the caller.
bool whole_number(std::string_view text, int& value) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > 4) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

[[noreturn]] void bad_hours(std::string_view text, std::string_view why) {
    throw std::invalid_argument("cannot read trading hours '" + std::string(text) + "': " + std::string(why));
}

}  // namespace

std::vector<HoursRange> read_trading_hours(std::string_view text) {
    std::vector<HoursRange> ranges;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = text.find(',', from);
        // A range ends at the next comma or at the end of the text. A trailing comma, as in
        // "9:30-11:30,", leaves an empty part whose only number is empty, so it fails.
        const std::string_view part = text.substr(from, comma == std::string_view::npos ? text.npos : comma - from);
        int fields[4];
        int count = 0;
        std::size_t at = 0;
        while (true) {
            // Colons and dashes are interchangeable separators here, so "9-30:11-30" reads the
            // same as "9:30-11:30".
            const std::size_t sep = part.find_first_of(":-", at);
            const std::string_view number = part.substr(at, sep == std::string_view::npos ? part.npos : sep - at);
            // The count == 4 test stops a fifth number before it is written past the end of
            // fields.
            if (count == 4 || !whole_number(number, fields[count])) {
                bad_hours(text, "expected ranges HH:MM-HH:MM joined by commas");
            }
            ++count;
            if (sep == std::string_view::npos) break;
            at = sep + 1;
        }
        // Fewer than four numbers, as in "9:30-11", fail here.
        if (count != 4) bad_hours(text, "expected ranges HH:MM-HH:MM joined by commas");
        if (fields[0] > 23 || fields[2] > 23) bad_hours(text, "hour must be in 0..23");
        if (fields[1] > 59 || fields[3] > 59) bad_hours(text, "minute must be in 0..59");
        const ClockTime start{fields[0], fields[1]}, end{fields[2], fields[3]};
        // A range across midnight is split: 21:00-02:30 becomes 21:00-23:59 and 00:00-02:30. Equal
        // start and end stay a single range.
        if (start <= end) {
            ranges.push_back({start, end});
        } else {
            ranges.push_back({start, {23, 59}});
            ranges.push_back({{0, 0}, end});
        }
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return ranges;
}

DivMod floor_divmod(std::int64_t value, std::int64_t divisor) {
    std::int64_t q = value / divisor, r = value % divisor;
    // Integer division in C++ truncates toward zero. When the remainder's sign differs from the
    // divisor's, the quotient steps down and the remainder gains the divisor: -7 by 10 goes from
    // 0, -7 to -1, 3.
    if (r != 0 && ((r < 0) != (divisor < 0))) {
        --q;
        r += divisor;
    }
    return {q, r};
}

DateTime tick_datetime(std::int64_t date, std::int64_t time) {
    // Date 20240105 with time 93100500 gives 2024, 1, 5, 9, 31, 0 and 500000 microseconds.
    const auto [year, month_day] = floor_divmod(date, 10000);
    const auto [month, day] = floor_divmod(month_day, 100);
    const auto [hour, rest] = floor_divmod(time, 10000000);
    const auto [minute, rest2] = floor_divmod(rest, 100000);
    const auto [second, millisecond] = floor_divmod(rest2, 1000);
    return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
            static_cast<int>(minute), static_cast<int>(second), static_cast<int>(millisecond * 1000)};
}

DateTime ms_datetime(std::int64_t value) {
    // The same split applied to one 17-digit value: 20240105093100500 gives the same fields as the
    // example above.
    const auto [year, r1] = floor_divmod(value, 10000000000000);
    const auto [month, r2] = floor_divmod(r1, 100000000000);
    const auto [day, r3] = floor_divmod(r2, 1000000000);
    const auto [hour, r4] = floor_divmod(r3, 10000000);
    const auto [minute, r5] = floor_divmod(r4, 100000);
    const auto [second, millisecond] = floor_divmod(r5, 1000);
    return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
            static_cast<int>(minute), static_cast<int>(second), static_cast<int>(millisecond * 1000)};
}

bool in_closing_cut(std::string_view order_book_id, int hour, int minute, int second, int microsecond) {
    // The suffix test comes first, so other instruments return false without any time arithmetic.
    if (!order_book_id.ends_with(".XSHE") && !order_book_id.ends_with(".XSHG")) return false;
    // The time and both bounds are microseconds since midnight, so hour, minute, second and
    // microsecond combine into one comparable number.
    const long long t = ((hour * 60LL + minute) * 60 + second) * 1000000LL + microsecond;
    constexpr long long from = (14 * 60LL + 57) * 60 * 1000000LL;
    constexpr long long to = 15 * 3600LL * 1000000LL;
    return from <= t && t <= to;
}

}  // namespace mirexa::core::events
