#pragma once
// Pieces of PaperSource shared by its source files; module.cpp assembles the class.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ext/common/late.hpp"
#include "ext/common/py_util.hpp"

namespace mirexa::ext::paper_source {
namespace py = pybind11;

// The module's attributes (np, pd, kovrac, Environment, the host conversions, resample_bars,
// KovraDataSource, PaperSource, ...), reached at call time.
extern ModuleAttrs late;

// --- cached records (records.cpp) ---
// A number of a cached record as an integer (JSON ints; floats are truncated).
std::int64_t as_int64(const py::handle& value);
// A number of a cached record as a float; None (JSON null) is NaN.
double as_double(const py::handle& value);
// record[key] for every record, as integers; a missing key raises KeyError.
std::vector<std::int64_t> int_column(const py::list& records, const py::str& key);
// The records at the given positions, in order.
py::list pick(const py::list& records, const std::vector<std::size_t>& positions);
// One structured record per cached record, one column per name ("datetime" as unsigned 64-bit,
// every other name as float64), filled in one pass over the records.
py::array records_to_array(const py::list& records, const std::vector<std::string>& names);
// One column of the records as a plain array (unsigned 64-bit for "datetime", else float64).
py::array records_to_column(const py::list& records, const std::string& name);
// A packed copy of a structured array holding only the named fields, in that order.
py::array select_fields(const py::object& array, const std::vector<std::string>& names);

// --- continuous contracts and the trading day (bars.cpp) ---
// The id to read the cache under: the instrument's own, or for a continuous futures contract the
// dominant contract on `date`; None when there is none.
py::object cache_id(const py::object& self, const py::object& instrument, const py::object& date);
bool is_future(const py::object& instrument);
// self._live_cache.<method>(id, count) under the cache id of `instrument` on `dt`; an empty list
// when a continuous contract has no dominant contract that day.
py::object cached_list(const py::object& self, const py::object& instrument, const py::object& dt,
                       const char* method, const py::object& count);
py::object nan();

// --- methods (bars.cpp, quotes.cpp, reference.cpp) ---
void init(const py::object& self, const py::object& live_cache, const py::object& future_info);
py::object dominant_future(const py::object& self, const py::object& underlying_symbol, const py::object& date);
py::object get_bar(const py::object& self, const py::object& instrument, const py::object& dt,
                   const py::object& frequency);
py::object get_open_auction_bar(const py::object& self, const py::object& instrument, const py::object& dt);
py::object get_settle_price(const py::object& self, const py::object& instrument, const py::object& date);
py::object redis_history(const py::object& self, const py::object& instrument, const py::object& bars_needed,
                         const py::object& dt);
py::list filter_out(const py::object& self, const py::object& instrument, const py::object& dt, const py::object& bars);
py::list filter_out_ticks(const py::object& self, const py::object& instrument, const py::object& dt,
                          const py::object& bars);
py::object history_bars(const py::object& self, const py::object& instrument, const py::object& bar_count,
                        const py::object& frequency, const py::object& fields, const py::object& dt,
                        const py::object& skip_suspended, const py::object& include_now,
                        const py::object& adjust_type, const py::object& adjust_orig);
py::object _history_bars(const py::object& self, const py::object& instrument, const py::object& bar_count,
                         const py::object& frequency, const py::object& fields, const py::object& dt,
                         const py::object& skip_suspended, const py::object& include_now,
                         const py::object& adjust_type, const py::object& adjust_orig);

py::object get_item(const py::object& obj, const py::object& key, const py::object& default_value);
py::object current_snapshot(const py::object& self, const py::object& instrument, const py::object& frequency,
                            const py::object& dt);
py::object redis_ticks_history(const py::object& self, const py::object& instrument, const py::object& ticks_needed,
                               const py::object& dt);
py::object convert_tick_datetime(const py::object& date, const py::object& time);
py::list history_ticks(const py::object& self, const py::object& instrument, const py::object& count,
                       const py::object& dt);
py::object append_snapshot(const py::object& self, const py::object& bars, const py::object& fields,
                           const py::object& snapshot);
py::object add_limit_fields(const py::object& self, const py::object& instrument, const py::object& day,
                            const py::object& adjust_type, const py::object& bars);

py::object get_dividend(const py::object& self, const py::object& instrument);
py::object get_split(const py::object& self, const py::object& instrument);
py::object get_yield_curve(const py::object& self, const py::object& start_date, const py::object& end_date,
                           const py::object& tenor);
py::object get_share_transformation(const py::object& self, const py::object& order_book_id);
py::object get_futures_trading_parameters(const py::object& self, const py::object& instrument,
                                          const py::object& dt);
py::object get_commission_info(const py::object& self, const py::object& instrument);
py::object available_data_range(const py::object& self, const py::object& frequency);
py::object get_trading_minutes_for(const py::object& self, const py::object& instrument, const py::object& trading_dt);

// The field layout of one-minute bars with price limits.
py::list future_min_field_type_list();

}  // namespace mirexa::ext::paper_source
