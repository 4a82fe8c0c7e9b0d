#pragma once
// Numeric date and time encodings shared by the stores, the resampler and the live sources:
//   date number       YYYYMMDD
//   time number       HHMMSSmmm (a double: the milliseconds may carry a fraction)
//   bar date-time     YYYYMMDDHHMMSS
#include <cstdint>

namespace mirexa::core {

constexpr std::int64_t date_number(int year, int month, int day) {
    return std::int64_t{year} * 10000 + month * 100 + day;
}

constexpr double time_number(int hour, int minute, int second, int microsecond) {
    return double(std::int64_t{hour} * 10000000 + minute * 100000 + second * 1000) + microsecond / 1000.0;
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
