#pragma once
// corvex_mod_mirexa_data.data_sources.bundle_source: BundleDataSource, the data source of
// backtests, over a local data bundle:
//
//   <bundle>/instruments.json     a list of instrument attribute dictionaries
//   <bundle>/trading_dates.npy    the exchange's trading dates, integers YYYYMMDD, ascending
//   <bundle>/day_bars.h5          one dataset per order_book_id: day bars, "datetime" YYYYMMDD000000
//                                 first, then "open", "close", "high", "low" and any further fields
//   <h5_minbar_path>              minute bars, one <order_book_id>.h5 at any depth (H5MinBarStore),
//                                 by default <bundle>/h5/minbar
//   <h5_tick_path>                ticks, one <order_book_id>.h5 with a dataset per day (H5TicksLoader),
//                                 by default <bundle>/ticks; or the online service with tick_type "kovrac"
//   <bundle>/auto_update          the self-extending stores, when the data service is available
//
// Nothing is read at construction but the bundle folder's existence: each file is read on first
// use and kept (instruments, calendar, day bars per instrument). Minute bars are read one trading
// day at a time through H5MinBarStore and kept, with their limit columns filled from the day bar,
// in a 512-day least-recently-used cache held by a C++ object (`_minute_days`), so that every bar
// of a day is served from memory. Every collaborator is reached through this module's attributes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ext/common/late.hpp"
#include "ext/common/py_util.hpp"

namespace mirexa::ext::bundle {
namespace py = pybind11;

extern ModuleAttrs late;

// A clock time read from a date, date-time or time stamp.
struct Clock {
    std::int64_t date = 0;      // YYYYMMDD
    int hhmmss = 0;
    int millisecond = 0;
    std::uint64_t bar_datetime() const { return std::uint64_t(date) * 1000000u + std::uint64_t(hhmmss); }
    std::uint64_t tick_datetime() const { return bar_datetime() * 1000u + std::uint64_t(millisecond); }
};
void import_datetime_api();
Clock clock_of(const py::handle& dt);
// A date number from a date number, a date, a date-time or a time stamp.
std::int64_t date_number_of(const py::handle& date);

// Re-raises the Python error in flight as RuntimeError with `message`, the original as its cause.
[[noreturn]] void raise_from(py::error_already_set& error, const std::string& message);
// "<type>: <message>" of the error, without the traceback that what() appends.
std::string error_text(py::error_already_set& error);
// The error is one of a file that cannot be read (a corrupt, truncated or missing HDF5 file).
bool is_file_error(py::error_already_set& error);

std::string order_book_id_of(const py::handle& instrument);

// Construction, instruments, calendar, day bars, reference answers (catalog.cpp).
void init(const py::object& self, const py::object& path, const py::object& h5_minbar_path,
          const py::object& h5_tick_path, const py::object& tick_type, const py::object& custom_future_info);
py::object trading_calendars(const py::object& self);
py::object get_trading_calendars(const py::object& self);
py::object get_instruments(const py::object& self, const py::object& id_or_syms, const py::object& types);
py::object available_data_range(const py::object& self, const py::object& frequency);
py::object day_bars(const py::object& self, const py::object& order_book_id);
py::object day_bar_of(const py::object& self, const py::object& order_book_id, std::int64_t date);
py::object is_suspended(const py::object& self, const py::object& order_book_id, const py::object& dates);
py::object is_st_stock(const py::object& self, const py::object& order_book_id, const py::object& dates);
py::object get_settle_price(const py::object& self, const py::object& instrument, const py::object& date);
py::object history_day_bars(const py::object& self, const py::object& instrument, std::int64_t bar_count,
                            const py::object& fields, const py::object& dt, bool skip_suspended);

// Minute bars and history (minutes.cpp).
void register_minute_days(py::module_& m);
py::object minute_bars_of_day(const py::object& self, const py::object& instrument, const py::object& date);
// Rows [start, end) of an instrument's "data" (to the end when `end` is None) in the layout of
// H5MinBarStore.get_minute_bar, limits NaN: several days read with one opening of the file.
py::object read_minute_rows(const py::object& self, const py::object& order_book_id, std::int64_t start,
                            const py::object& end);
py::object get_bar(const py::object& self, const py::object& instrument, const py::object& dt,
                   const py::object& frequency);
py::object history_bars(const py::object& self, const py::object& instrument, std::int64_t bar_count,
                        const py::object& frequency, const py::object& fields, const py::object& dt,
                        bool skip_suspended, const py::object& include_now, const py::object& adjust_type,
                        const py::object& adjust_orig);
// The fields `fields` (None, a name or names) of rows [begin, end) of a record array, as a new
// array: packed records, or a plain array of one field when `fields` is one name.
py::object pick(const py::object& self, const py::array& records, std::size_t begin, std::size_t end,
                const py::object& fields);
// The calendar as date numbers (kept by `_minute_days`).
std::optional<std::int64_t> trading_date_at(const py::object& self, const Clock& clock);
std::optional<std::int64_t> last_complete_day_at(const py::object& self, const Clock& clock);

// Ticks and snapshots (ticks.cpp).
py::object ticks_of_day(const py::object& self, const py::object& order_book_id, const py::object& date);
py::object get_ticks(const py::object& self, const py::object& order_book_id, const py::object& date);
py::object current_snapshot(const py::object& self, const py::object& instrument, const py::object& frequency,
                            const py::object& dt);

// The stores of the data service (stores.cpp).
py::object get_futures_trading_parameters(const py::object& self, const py::object& instrument, const py::object& dt);
py::object get_open_auction_volume(const py::object& self, const py::object& instrument, const py::object& dt);
py::object get_open_auction_bar(const py::object& self, const py::object& instrument, const py::object& dt);

}  // namespace mirexa::ext::bundle
