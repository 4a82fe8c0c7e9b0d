#pragma once
// Daily VWAP and TWAP of an intraday time window, from minute bars: the values that backtests
// fill algorithmic orders at. A bar belongs to its day's window when its clock time HHMMSS lies
// between start × 100 and end × 100 (window ends given as HHMM), both ends included; the day a
// bar belongs to is its trading day from the minute file's day index, not its calendar date.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirexa::core::algo {

// Contiguous columns of the minute bars, row r of each is bar r.
struct MinuteColumns {
    const std::int64_t* datetime;  // bar date-time YYYYMMDDHHMMSS
    const double* close;
    const double* volume;
    const double* total_turnover;
    const double* high;
    const double* low;
    std::size_t rows;
};

struct Window {
    std::int64_t start_hhmm;
    std::int64_t end_hhmm;
};

// The values of one day. NaN prices and volume 0 when no bar of the day lies in the window.
// Missing values (NaN) in a column are skipped by the sums and the mean.
struct DayValues {
    double vwap;
    double twap;
    std::uint64_t volume;
    // VWAP is turnover_sum / volume_sum / multiplier, but the divisor is zero or NaN: the caller
    // divides with its own rule for that case and writes vwap.
    bool needs_safe_div;
    double turnover_sum;
    double volume_sum;
    std::size_t bars;  // bars of the day in the window
};

// Day d's bars are rows day_starts[d] up to day_starts[d + 1] (the last day's run to `rows`).
// day_starts must be ascending and within [0, rows] (check with valid_day_starts).
bool valid_day_starts(const std::vector<std::size_t>& day_starts, std::size_t rows);

std::vector<DayValues> window_days(const MinuteColumns& bars, const std::vector<std::size_t>& day_starts,
                                   Window window, double contract_multiplier);

// The VWAP rule for one group of bars (all of them in the window): when every bar has high equal
// to low and all highs are one price, that price; else turnover / volume / multiplier.
DayValues window_values(const MinuteColumns& bars, std::size_t begin, std::size_t end, Window window,
                        double contract_multiplier, bool filter_window = true);

}  // namespace mirexa::core::algo
