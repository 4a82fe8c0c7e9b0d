#pragma once
// Which cached records belong to the current trading day. Cached bars stamp their time as
// YYYYMMDDHHMMSS, ticks and snapshots as YYYYMMDDHHMMSSmmm (or any integer whose first 14 digits
// are YYYYMMDDHHMMSS); stock records are compared by those first 14 digits with midnight of the
// day, futures records by their trading date (night trading belongs to the next trading day).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mirexa::core::paper {

// The first 14 digits of a longer time stamp (YYYYMMDDHHMMSS); shorter values unchanged.
std::int64_t second_stamp(std::int64_t stamp);

// The first 8 digits of a longer date or time stamp (YYYYMMDD); shorter values unchanged.
std::int64_t day_stamp(std::int64_t stamp);

// Positions, in order, of the stamps whose first 14 digits are at or after `since` (YYYYMMDDHHMMSS).
std::vector<std::size_t> at_or_after(std::span<const std::int64_t> stamps, std::int64_t since);

// Positions, in order, of the dates (first 8 digits) at or after the date `since` (YYYYMMDD).
std::vector<std::size_t> on_or_after_day(std::span<const std::int64_t> dates, std::int64_t since);

// Positions, in order, of the values equal to `value`.
std::vector<std::size_t> equal_to(std::span<const std::int64_t> values, std::int64_t value);

// The distinct days (day_stamp) of the stamps, in the order they first appear.
std::vector<std::int64_t> days_of(std::span<const std::int64_t> stamps);

// Positions, in order, of the stamps whose day (day_stamp) is none of `days`.
std::vector<std::size_t> not_on_days(std::span<const std::int64_t> stamps, std::span<const std::int64_t> days);

}  // namespace mirexa::core::paper
