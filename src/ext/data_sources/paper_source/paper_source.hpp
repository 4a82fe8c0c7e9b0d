#pragma once
// Pieces of PaperSource shared by its source files; module.cpp assembles the class.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ext/common/late.hpp"
#include "ext/common/pyclass.hpp"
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

// Records as a list (the list itself when it is one).
py::list as_list(const py::object& records);
// Date number YYYYMMDD of a date.
std::int64_t date_number(const py::object& date);
// The records of a future's current trading day on `dt` (night trading belongs to the next day).
py::list of_the_futures_trading_day(const py::object& self, const py::list& records, const py::object& dt);

// --- the members of PaperSource; module.cpp registers them in the order of the class body ---
void register_bars(PyClass& cls);       // __init__ ... _dominant_future (bars.cpp)
void register_reference(PyClass& cls);  // get_dividend ... available_data_range (reference.cpp)
void register_quotes(PyClass& cls);     // current_snapshot ... _filter_out_ticks (quotes.cpp)

// The field layout of one-minute bars with price limits.
py::list future_min_field_type_list();

}  // namespace mirexa::ext::paper_source
