#pragma once
// Per-day values spread over the bars of those days: the price limits of one-minute bars come
// from the daily bar (or today's snapshot) of the trading date that each bar's calendar day
// maps to.
#include <cstdint>
#include <span>
#include <vector>

#include "core/strided.hpp"

namespace mirexa::core::paper {

// The distinct calendar days (YYYYMMDD = stamp / 1000000) of bar stamps YYYYMMDDHHMMSS, ascending.
std::vector<std::int64_t> distinct_days(StridedColumn<std::uint64_t> stamps);

// out[i] = values[k] where days[k] is the calendar day of stamps[i]; `days` ascending and holding
// every such day (as distinct_days gives them).
void spread_by_day(StridedColumn<std::uint64_t> stamps, std::span<const std::int64_t> days,
                   std::span<const double> values, StridedOutput<double> out);

}  // namespace mirexa::core::paper
