#pragma once
// Numeric date and time encodings shared by the stores, the resampler and the live sources:
//   date number       YYYYMMDD
//   time number       HHMMSSmmm (a double: the milliseconds may carry a fraction)
//   bar date-time     YYYYMMDDHHMMSS
#include <cstdint>
#include <optional>

namespace mirexa::core {

namespace detail {

// a * b + c, or nullopt when it leaves the 64-bit range.
constexpr std::optional<std::int64_t> multiply_add(std::int64_t a, std::int64_t b, std::int64_t c) {
    std::int64_t product = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) return std::nullopt;
    return sum;
}

}  // namespace detail

// year×10000 + month×100 + day; nullopt when fields far out of range overflow 64 bits.
constexpr std::optional<std::int64_t> date_number(std::int64_t year, std::int64_t month, std::int64_t day) {
    const auto month_day = detail::multiply_add(month, 100, day);
    if (!month_day) return std::nullopt;
    return detail::multiply_add(year, 10000, *month_day);
}

// hour×10,000,000 + minute×100,000 + second×1,000 + microsecond÷1,000 (a true division);
// nullopt when the whole part overflows 64 bits.
constexpr std::optional<double> time_number(std::int64_t hour, std::int64_t minute, std::int64_t second,
                                            std::int64_t microsecond) {
    const auto seconds = detail::multiply_add(second, 1000, 0);
    const auto minutes = seconds ? detail::multiply_add(minute, 100000, *seconds) : std::nullopt;
    const auto whole = minutes ? detail::multiply_add(hour, 10000000, *minutes) : std::nullopt;
    if (!whole) return std::nullopt;
    return double(*whole) + double(microsecond) / 1000.0;
}

constexpr std::uint64_t bar_datetime(std::int64_t date_num, int hour, int minute, int second) {
    return std::uint64_t(date_num) * 1000000u + std::uint64_t(hour * 10000 + minute * 100 + second);
}

// Minutes since midnight of a bar date-time; seconds are ignored.
constexpr std::int64_t clock_minute(std::uint64_t dt) {
    const std::uint64_t t = dt % 1000000u;
    return std::int64_t(t / 10000u) * 60 + std::int64_t((t % 10000u) / 100u);
}

}  // namespace mirexa::core
