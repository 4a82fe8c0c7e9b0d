/*
 * Sorts an order_book_id into an exchange by its suffix and decides, from a microsecond time of
 * day, whether a stock order may be submitted: the continuous-trading windows are checked first,
 * then the Shenzhen closing minutes.
 */
#include "core/trading/periods.hpp"

namespace mirexa::core::trading {

namespace {
constexpr std::int64_t kMorningOpen = time_of_day(9, 30);
constexpr std::int64_t kMorningClose = time_of_day(11, 30);
constexpr std::int64_t kAfternoonOpen = time_of_day(13, 0);
constexpr std::int64_t kAfternoonClose = time_of_day(15, 0);
// The closing window runs up to 15:00 inclusive, but 15:00 itself is already refused by the
// continuous-trading check.
constexpr std::int64_t kShenzhenClosingFrom = time_of_day(14, 47);
}  // namespace

Exchange exchange_of(std::string_view order_book_id) {
    if (order_book_id.ends_with(".XSHE")) return Exchange::shenzhen;
    if (order_book_id.ends_with(".XSHG")) return Exchange::shanghai;
    return Exchange::other;
}

bool in_continuous_trading(std::int64_t time) {
    return (kMorningOpen <= time && time < kMorningClose) || (kAfternoonOpen <= time && time < kAfternoonClose);
}

bool in_shenzhen_closing_minutes(std::int64_t time) {
    return kShenzhenClosingFrom <= time && time <= kAfternoonClose;
}

bool accepts_submission(Exchange exchange, std::int64_t time) {
    // Other exchanges skip both window checks, so any time passes, including night or midday
    // hours.
    if (exchange == Exchange::other) return true;
    if (!in_continuous_trading(time)) return false;
    return !(exchange == Exchange::shenzhen && in_shenzhen_closing_minutes(time));
}

}  // namespace mirexa::core::trading
