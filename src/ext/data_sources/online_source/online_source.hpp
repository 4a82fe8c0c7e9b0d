#pragma once
// corvex_mod_mirexa_data.data_sources.online_source: KovraDataSource, the host data source that
// answers from the online data service through its client `kovrac`.
//
// What is kept between calls: the instrument tables and the exchange calendar (fixed at
// construction), day-bar frames per (order_book_id, adjust_type) for one trading day, one day
// of minute bars per (order_book_id, day, adjust_type) in a 512-entry LRU dictionary (None for
// a day without bars), and, at module level, the client's suspension series (128 instruments)
// and tick sizes (256). Every collaborator is reached through this module's attributes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "ext/common/late.hpp"
#include "ext/common/py_util.hpp"

namespace mirexa::ext::online {
namespace py = pybind11;

extern ModuleAttrs late;

// Construction, instruments, calendars, trading status (catalog.cpp).
void init(const py::object& self);
py::object get_trading_calendars(const py::object& self);
py::object get_instruments(const py::object& self, const py::object& id_or_syms, const py::object& types);
py::object is_st_stock(const py::object& self, const py::object& order_book_id, const py::object& dates);
py::object is_suspended(const py::object& self, const py::object& order_book_id, const py::object& dates);
py::object available_data_range(const py::object& self, const py::object& frequency);
py::object _is_suspended(const py::object& order_book_id);
py::object get_tick_size(const py::object& order_book_id);
bool is_valid_order_book_ie(const py::object& order_book_id);

// Bars and history (history.cpp).
py::object get_minute_bars_of_day(const py::object& self, const py::object& order_book_id, const py::object& day,
                                  const py::object& adjust_type);
void prepare_for(const py::object& self, const py::object& instrument, const py::object& dates,
                 const py::object& adjust_type);
py::object n_trading_days_before(const py::object& self, const py::object& dt, std::int64_t count);
// The class-private `__get_day_bars` (a C++ name may not hold a double underscore).
py::object class_private_get_day_bars(const py::object& self, const py::object& order_book_id,
                                      std::int64_t bar_count, const py::object& dt, const py::object& adjust_type);
py::object get_day_bars(const py::object& self, const py::object& instrument, std::int64_t bar_count,
                        const py::object& dt, const py::object& adjust_type);
py::object history_day_bars(const py::object& self, const py::object& instrument, std::int64_t bar_count,
                            const py::object& fields, const py::object& dt, bool skip_suspended,
                            const py::object& adjust_type);
py::object history_bars(const py::object& self, const py::object& instrument, std::int64_t bar_count,
                        const py::object& frequency, const py::object& fields, const py::object& dt,
                        bool skip_suspended, const py::object& include_now, const py::object& adjust_type,
                        const py::object& adjust_orig);

// Data frames to record arrays (frames.cpp).
struct EpochTicks {
    py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> ticks;
    std::int64_t ticks_per_second;
};
// Wall-clock time stamps of a DatetimeIndex, a date-time column or anything pandas reads as one.
EpochTicks wall_clock_ticks(py::object datetimes);
// The time stamps must match the `rows` they are written beside (what a replaced client returns
// is not trusted to be a well-formed frame); ValueError naming `what` otherwise.
void require_rows(const EpochTicks& times, std::size_t rows, const char* what);
// Wall-clock nanoseconds since the epoch of one date, date-time or time stamp.
std::int64_t wall_clock_ns(const py::handle& dt);
py::array ndarray_from_df(const py::object& df, const py::object& fields);
// A copy of an array (cached days must never be handed out themselves).
py::object copy_records(const py::object& records);

// Corporate actions and trading parameters (corporate.cpp).
py::object get_dividend(const py::object& self, const py::object& instrument);
py::object get_yield_curve(const py::object& self, const py::object& start_date, const py::object& end_date,
                           const py::object& tenor);
py::object get_commission_info(const py::object& self, const py::object& instrument);
py::object get_future_info(const py::object& self, const py::object& instrument, const py::object& hedge_type);
py::object get_split(const py::object& self, const py::object& instrument);
py::object get_share_transformation(const py::object& self, const py::object& order_book_id);
py::object get_futures_trading_parameters(const py::object& self, const py::object& instrument,
                                          const py::object& dt);

// Small shared answers.
inline bool is_missing(const py::object& frame) { return frame.is_none() || py::cast<bool>(frame.attr("empty")); }
inline py::list all_false(std::size_t n) {
    py::list result(n);
    for (std::size_t i = 0; i < n; ++i) result[i] = py::bool_(false);
    return result;
}

}  // namespace mirexa::ext::online
