#pragma once
// Calendar arithmetic on epoch time stamps (NumPy datetime64 / pandas ticks of one unit), and
// their numeric encodings: bar date-time YYYYMMDDHHMMSS and date number YYYYMMDD. A time stamp
// here is always the wall-clock time, so a zone-aware index is stripped of its zone first.
#include <cstddef>
#include <cstdint>
#include <limits>

namespace mirexa::core::frames {

// NumPy's and pandas' "not a time", whatever the unit.
inline constexpr std::int64_t kNotATime = std::numeric_limits<std::int64_t>::min();

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A time stamp split into its day since the epoch and its second of that day.
struct EpochSplit {
    std::int64_t day;
    std::int64_t second_of_day;
};

constexpr EpochSplit split_epoch(std::int64_t ticks, std::int64_t ticks_per_second) {
    const std::int64_t seconds = floor_div(ticks, ticks_per_second);
    const std::int64_t day = floor_div(seconds, 86400);
    return {day, seconds - day * 86400};
}

constexpr std::uint64_t bar_datetime_of_epoch(std::int64_t ticks, std::int64_t ticks_per_second) {
    const EpochSplit s = split_epoch(ticks, ticks_per_second);
    const CivilDate d = civil_from_days(s.day);
    const std::int64_t sec = s.second_of_day;
    const std::int64_t hhmmss = sec / 3600 * 10000 + sec % 3600 / 60 * 100 + sec % 60;
    return static_cast<std::uint64_t>((d.year * 10000 + d.month * 100 + d.day) * 1000000 + hhmmss);
}

constexpr std::uint32_t date_number_of_epoch(std::int64_t ticks, std::int64_t ticks_per_second) {
    const CivilDate d = civil_from_days(split_epoch(ticks, ticks_per_second).day);
    return static_cast<std::uint32_t>(d.year * 10000 + d.month * 100 + d.day);
}

// Bar date-times of `n` time stamps, written as uint64 at `out`, `out_stride` bytes apart (the
// field of a record array). Returns false, leaving 0 in its place, when a stamp is not a time.
bool encode_bar_datetimes(const std::int64_t* ticks, std::size_t n, std::int64_t ticks_per_second,
                          std::byte* out, std::ptrdiff_t out_stride);

// Date numbers of `n` time stamps, written as uint32 at `out`, `out_stride` bytes apart;
// a stamp that is not a time encodes as 0.
void encode_date_numbers(const std::int64_t* ticks, std::size_t n, std::int64_t ticks_per_second,
                         std::byte* out, std::ptrdiff_t out_stride);

}  // namespace mirexa::core::frames
