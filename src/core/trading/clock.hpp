#pragma once
// Naive wall-clock date-times as plain fields, and the distance between two of them, for
// freshness checks that must not allocate (a price board checks one on every price query).
#include <cstdint>

namespace mirexa::core::trading {

struct DateTimeFields {
    int year, month, day, hour, minute, second, microsecond;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// later - earlier, in microseconds (negative when `later` is in fact earlier).
constexpr std::int64_t microseconds_between(const DateTimeFields& earlier, const DateTimeFields& later) {
    auto micros = [](const DateTimeFields& t) {
        const std::int64_t days = days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
        return ((days * 24 + t.hour) * 60 + t.minute) * 60'000'000 + std::int64_t{t.second} * 1'000'000 + t.microsecond;
    };
    return micros(later) - micros(earlier);
}

// A tick is served from memory while it is at most this old; exactly 5 seconds is still fresh.
constexpr std::int64_t kFreshTickMicroseconds = 5'000'000;

constexpr bool is_fresh(std::int64_t age_microseconds) { return age_microseconds <= kFreshTickMicroseconds; }

}  // namespace mirexa::core::trading
