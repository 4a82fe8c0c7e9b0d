// Bars and history of the paper-trading data source: today's bars from the live cache, older ones
// from the online source, a continuous futures contract read under its dominant contract.
#include <algorithm>
#include <array>
#include <string>

#include <pybind11/stl.h>

#include "core/paper/trading_day.hpp"
#include "ext/data_sources/paper_source/paper_source.hpp"

namespace mirexa::ext::paper_source {
namespace {

// Asking for either name sends a one-minute history through fields_for_limit_bars and
// add_limit_fields, because the cached bars do not carry these columns themselves.
constexpr std::array<const char*, 2> kLimitFields{"limit_up", "limit_down"};
// What one-minute bars with price limits are built from.
constexpr std::array<const char*, 6> kLimitBarColumns{"datetime", "low", "open", "high", "volume", "close"};
// The fields of a history asked for without naming any: what both the cache and the online
// source carry for every instrument.
constexpr std::array<const char*, 7> kDefaultFields{"datetime", "open", "high", "low", "close", "volume",
                                                    "total_turnover"};
// A resampled history reads this many cached one-minute bars, whatever the bar count.
constexpr int kCachedMinuteBars = 1000;

// The KovraDataSource created in init; every online call of this source goes through it.
py::object kovra(const py::object& self) { return self.attr("_kovra_source"); }

// Only futures count. For example, a future with the order_book_id "AB88" is continuous, while a
// stock whose id ends in 88 is not.
bool is_continuous(const py::object& instrument) {
    if (!is_future(instrument)) return false;
    return py::str(instrument.attr("order_book_id")).attr("endswith")("88").cast<bool>();
}

// A single str gives one name rather than its characters, so "close" becomes {"close"} and not
// five one-letter names. None cannot be iterated; asks_for_limits checks for it first.
std::vector<std::string> field_names(const py::object& fields) {
    if (PyUnicode_Check(fields.ptr())) return {fields.cast<std::string>()};
    std::vector<std::string> names;
    for (auto name : fields) names.push_back(py::str(name).cast<std::string>());
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The caller's history arguments, passed through to the online source unchanged.
struct HistoryRequest {
    // Seven fields: the caller's values, kept unchanged so that every online fallback sends the
    // same request.
    py::object instrument, frequency, fields, skip_suspended, include_now, adjust_type, adjust_orig;

    // Only the count and the end vary. The same request serves the suspended-today fallback, the
    // empty-cache fallback and the top-up, which asks for fewer bars ending earlier.
    py::object online(const py::object& self, const py::object& count, const py::object& end) const {
        return kovra(self).attr("history_bars")(instrument, count, frequency, fields, end,
                                                py::arg("skip_suspended") = skip_suspended,
                                                py::arg("include_now") = include_now,
                                                py::arg("adjust_type") = adjust_type,
                                                py::arg("adjust_orig") = adjust_orig);
    }
};

// Drops the bars of the days the online source reports suspended; every distinct day is asked.
py::list without_suspended_days(const py::object& self, const py::object& instrument, const py::list& bars) {
    const auto stamps = int_column(bars, py::str("datetime"));
    py::object order_book_id = instrument.attr("order_book_id");
    std::vector<std::int64_t> suspended;
    for (const std::int64_t day : core::paper::days_of(stamps)) {
        py::list dates;
        dates.append(py::int_(day));
        // is_suspended takes a list of dates, so each day is sent as a one-element list and answer
        // [0] is read. That makes one online call per distinct day in the bars.
        if (truthy(kovra(self).attr("is_suspended")(order_book_id, dates)[py::int_(0)])) suspended.push_back(day);
    }
    // When no day is suspended, the list is returned as it is, not copied.
    if (suspended.empty()) return bars;
    return pick(bars, core::paper::not_on_days(stamps, suspended));
}

// None means the default fields, and those never include limit columns.
bool asks_for_limits(const py::object& fields) {
    if (fields.is_none()) return false;
    const auto names = field_names(fields);
    return std::any_of(kLimitFields.begin(), kLimitFields.end(), [&](const char* f) { return contains(names, f); });
}

// The requested names without the limit columns, plus whatever the limit bars are built from.
py::list fields_for_limit_bars(const py::object& fields) {
    // Duplicates are dropped. For example, ["close", "limit_up", "close"] becomes ["close"], and
    // the loop below then appends datetime, low, open, high and volume, giving ["close",
    // "datetime", "low", "open", "high", "volume"].
    std::vector<std::string> names;
    for (const auto& name : field_names(fields)) {
        if (name != kLimitFields[0] && name != kLimitFields[1] && !contains(names, name)) names.push_back(name);
    }
    for (const char* column : kLimitBarColumns) {
        if (!contains(names, column)) names.emplace_back(column);
    }
    // A list is returned even when fields was a single str, so the caller always gets record
    // arrays back.
    return py::cast(names);
}

}  // namespace

// An existing list is borrowed, so it is the same object the caller holds; any other iterable is
// copied into a new list.
py::list as_list(const py::object& records) {
    if (PyList_Check(records.ptr())) return py::reinterpret_borrow<py::list>(records);
    return py::list(records);
}

std::int64_t futures_trading_day(const py::object& self, const py::object& dt) {
    return date_number(kovra(self).attr("get_future_trading_date")(dt));
}

// The result is year*10000 + month*100 + day; for example, month 3 and day 5 add 305, so the
// number ends in 0305, and numbers sort in date order.
std::int64_t date_number(const py::object& date) {
    return date.attr("year").cast<std::int64_t>() * 10000 + date.attr("month").cast<std::int64_t>() * 100 +
           date.attr("day").cast<std::int64_t>();
}

bool is_future(const py::object& instrument) { return py::object(instrument.attr("type")).equal(py::str("Future")); }

py::object nan() { return late["np"].attr("nan"); }

// A continuous contract is read under the dominant contract of its underlying_symbol on date. None
// means no dominant contract was found, which callers turn into None, nan or an empty list.
py::object cache_id(const py::object& self, const py::object& instrument, const py::object& date) {
    if (!is_continuous(instrument)) return instrument.attr("order_book_id");
    return self.attr("_dominant_future")(instrument.attr("underlying_symbol"), date);
}

// Each paper source creates its own KovraDataSource.
void init(const py::object& self, const py::object& live_cache, const py::object& future_info) {
    py::object online = late["KovraDataSource"]();
    self.attr("_kovra_source") = online;
    self.attr("_live_cache") = live_cache;
    self.attr("_customized_future_info") = future_info;
    // These host calls go straight to the online source.
    for (const char* name : {"is_st_stock", "is_suspended", "get_instruments", "get_trading_calendars"}) {
        // Instance attributes shadow the class methods, so these four calls go to the online
        // instance's bound methods.
        self.attr(name) = online.attr(name);
    }
}

// The dominant future is asked for the one-day range date..date. Only a pandas Series of exactly
// one element yields a contract; an empty result, several rows or any other type gives None.
// Results are memoized per (self, underlying_symbol, date), up to 512 entries.
py::object dominant_future(const py::object&, const py::object& underlying_symbol, const py::object& date) {
    py::object found = late["kovrac"].attr("get_dominant_future")(underlying_symbol, date, date);
    if (py::isinstance(found, late["pd"].attr("Series")) && py::object(found.attr("size")).equal(py::int_(1))) {
        return found.attr("item")();
    }
    return py::none();
}

py::object get_bar(const py::object& self, const py::object& instrument, const py::object& dt,
                   const py::object& frequency) {
    if (frequency.equal(py::str("1d"))) {
        // Today's daily bar is not complete before the close; the daily history path builds it.
        raise(PyExc_RuntimeError, "get current day bar in pt");
    }
    // No contract, or no bar in the live cache, gives None instead of raising.
    py::object id = cache_id(self, instrument, dt);
    if (id.is_none()) return py::none();
    py::object bar = self.attr("_live_cache").attr("get_current_bar")(id);
    if (!truthy(bar)) return py::none();
    // A newest cached bar older than the time asked for means the bar of that time is missing.
    py::object stamp = late["convert_int_to_datetime"](bar["datetime"]);
    // A stamp equal to dt counts as fresh. A result of -1 means the comparison itself raised, and
    // that pending Python error is rethrown.
    const int fresh = PyObject_RichCompareBool(stamp.ptr(), dt.ptr(), Py_GE);
    if (fresh < 0) throw py::error_already_set();
    return fresh ? bar : py::none();
}

py::object get_open_auction_bar(const py::object& self, const py::object& instrument, const py::object& dt) {
    // The snapshot is taken at the configured base frequency of the running environment.
    py::object frequency = late["Environment"].attr("get_instance")().attr("config").attr("base").attr("frequency");
    py::object snapshot = self.attr("current_snapshot")(instrument, frequency, dt);
    // Before the feeder writes today's first snapshot there is no auction to report.
    if (snapshot.is_none()) return py::none();
    py::dict bar;
    // getattr has no default here, so a field missing from the snapshot raises AttributeError.
    for (auto name : self.attr("OPEN_AUCTION_BAR_FIELDS")) bar[name] = py::getattr(snapshot, name);
    return bar;
}

py::object get_settle_price(const py::object& self, const py::object& instrument, const py::object& date) {
    py::object id = cache_id(self, instrument, date);
    // No contract gives numpy nan, not None.
    if (id.is_none()) return nan();
    return self.attr("_live_cache").attr("get_settle_price")(id);
}

// A "close" key is read as "last". Only a KeyError becomes default_value, including a missing
// "datetime"; any other error propagates. For example, a 17-digit stamp keeps its first 14 digits
// and drops the three millisecond digits.
py::object get_item(const py::object& obj, const py::object& key, const py::object& default_value) {
    try {
        if (text_is(key, "datetime")) {
            // A millisecond stamp YYYYMMDDHHMMSSmmm becomes the bar stamp YYYYMMDDHHMMSS.
            py::str text = py::str(obj["datetime"]);
            return py::int_(text[py::slice(0, 14, 1)]);
        }
        return obj[text_is(key, "close") ? py::object(py::str("last")) : key];
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_KeyError)) throw;
        return default_value;
    }
}

// An empty list for a missing contract makes callers see "no cached bars" and fall back to the
// online source.
py::object cached_list(const py::object& self, const py::object& instrument, const py::object& dt,
                       const char* method, const py::object& count) {
    py::object id = cache_id(self, instrument, dt);
    if (id.is_none()) return py::list();
    return self.attr("_live_cache").attr(method)(id, count);
}

py::object redis_history(const py::object& self, const py::object& instrument, const py::object& bars_needed,
                         const py::object& dt) {
    return cached_list(self, instrument, dt, "history", bars_needed);
}

// Futures bars are kept by their trading_date column, compared with the futures trading day of dt
// as a YYYYMMDD number, not by their clock time.
py::list of_the_futures_trading_day(const py::object& self, const py::list& records, const py::object& dt) {
    return pick(records, core::paper::equal_to(int_column(records, py::str("trading_date")),
                                               futures_trading_day(self, dt)));
}

// Other instruments keep the bars stamped at or after midnight of dt's day, with that midnight
// converted by convert_dt_to_int into the integer form of the datetime column.
py::list filter_out(const py::object& self, const py::object& instrument, const py::object& dt, const py::object& bars) {
    py::list records = as_list(bars);
    if (is_future(instrument)) return of_the_futures_trading_day(self, records, dt);
    py::object midnight_dt = dt.attr("replace")(py::arg("hour") = 0, py::arg("minute") = 0, py::arg("second") = 0);
    const std::int64_t midnight = as_int64(late["convert_dt_to_int"](midnight_dt));
    return pick(records, core::paper::at_or_after(int_column(records, py::str("datetime")), midnight));
}

py::object _history_bars(const py::object& self, const py::object& instrument, const py::object& bar_count,
                         const py::object& frequency, const py::object& fields, const py::object& dt,
                         const py::object& skip_suspended, const py::object& include_now,
                         const py::object& adjust_type, const py::object& adjust_orig) {
    const py::object requested = fields.is_none() ? py::object(py::cast(std::vector<std::string>(
                                                         kDefaultFields.begin(), kDefaultFields.end())))
                                                   : fields;
    const HistoryRequest request{instrument,  frequency,   requested,  skip_suspended,
                                 include_now, adjust_type, adjust_orig};
    // A suspension today sends the whole request online without reading the cache.
    if (truthy(skip_suspended)) {
        py::list today;
        today.append(dt.attr("date")());
        py::object suspended = kovra(self).attr("is_suspended")(instrument.attr("order_book_id"), today);
        if (truthy(suspended[py::int_(0)])) return request.online(self, bar_count, dt);
    }
    const std::string frequency_text = py::str(frequency);
    // The frequency is read as a number plus one trailing unit letter: "5m" gives 5 and "1m" gives
    // 1. An empty frequency leaves "", and int() raises ValueError.
    const long n = py::int_(py::str(frequency_text.substr(0, frequency_text.empty() ? 0 : frequency_text.size() - 1)))
                       .cast<long>();
    // For example, 5m with bar_count 300 reads 1000 one-minute bars, which resample to at most 200
    // bars. The rest come from the online top-up below.
    py::object bars_needed = n == 1 ? bar_count : py::int_(kCachedMinuteBars);
    // These calls go through self.attr, so Python overrides of _redis_history and _filter_out take
    // effect.
    py::object bars = self.attr("_redis_history")(instrument, bars_needed, dt);
    py::list today = as_list(self.attr("_filter_out")(instrument, dt, bars));
    today = without_suspended_days(self, instrument, today);
    if (today.empty()) return request.online(self, bar_count, dt);

    const auto names = field_names(requested);
    py::object arr;
    if (n == 1) {
        // A str field gives a single-column array; a list gives a record array.
        arr = PyUnicode_Check(requested.ptr()) ? py::object(records_to_column(today, names.front()))
                                               : py::object(records_to_array(today, names));
    } else {
        auto extended = names;
        // resample_bars needs the datetime column, so it is added here and cut off again below.
        if (!contains(extended, "datetime")) extended.emplace_back("datetime");
        arr = late["resample_bars"](instrument, records_to_array(today, extended), py::cast(extended), n,
                                    py::arg("include_last") = include_now);
        // Cut to the caller's fields, so that the result and the online top-up share a layout.
        if (PyUnicode_Check(requested.ptr())) {
            arr = arr[requested].attr("copy")();
        } else if (extended != names) {
            // extended differs from names only when datetime was added, so only then is a
            // selection needed.
            arr = select_fields(arr, names);
        }
    }
    const Py_ssize_t have = py::len(arr);
    const std::int64_t wanted = as_int64(bar_count);
    // Only the newest bars are kept. For example, have 200 and wanted 150 returns rows 50 to 199.
    if (have >= wanted) return arr[py::slice(have - wanted, have, 1)];
    // The online source ends with the trading day before the oldest cached bar.
    py::object oldest_day = py::str(py::reinterpret_borrow<py::object>(today[0])["trading_date"]);
    py::object prev = kovra(self).attr("get_previous_trading_date")(oldest_day);
    // Only the shortfall wanted - have is requested, ending at prev, so the cached and online bars
    // do not overlap.
    py::object older = request.online(self, py::int_(wanted - have), prev);
    // None from the online source leaves the cached bars alone, fewer than bar_count.
    if (older.is_none()) return arr;
    // The older bars go first, so the stacked result stays in time order.
    return late["np"].attr("hstack")(py::make_tuple(older, arr));
}

// Three routes: daily, one-minute bars with limit fields, and everything else through
// _history_bars.
py::object history_bars(const py::object& self, const py::object& instrument, const py::object& bar_count,
                        const py::object& frequency, const py::object& fields, const py::object& dt,
                        const py::object& skip_suspended, const py::object& include_now,
                        const py::object& adjust_type, const py::object& adjust_orig) {
    if (frequency.equal(py::str("1d"))) {
        // Daily history ends with yesterday online; today comes from the live snapshot.
        py::object trading_dt = late["Environment"].attr("get_instance")().attr("trading_dt");
        // The online end is the trading day before the environment's trading_dt, not before dt.
        py::object prev = kovra(self).attr("get_previous_trading_date")(trading_dt);
        const HistoryRequest request{instrument,  frequency,   fields,     skip_suspended,
                                     include_now, adjust_type, adjust_orig};
        py::object bars = request.online(self, bar_count, prev);
        if (!truthy(include_now)) return bars;
        // The one-minute snapshot at dt stands in for today's unfinished daily bar.
        py::object snapshot = self.attr("current_snapshot")(instrument, "1m", dt);
        return self.attr("_append_snapshot")(bars, fields, snapshot);
    }
    // Only 1m takes the limit path; other frequencies that ask for limit fields go straight to
    // _history_bars.
    if (frequency.equal(py::str("1m")) && asks_for_limits(fields)) {
        py::object bars = self.attr("_history_bars")(instrument, bar_count, frequency, fields_for_limit_bars(fields),
                                                     dt, skip_suspended, include_now, adjust_type, adjust_orig);
        return self.attr("add_limit_fields")(instrument, dt, adjust_type, bars);
    }
    return self.attr("_history_bars")(instrument, bar_count, frequency, fields, dt, skip_suspended, include_now,
                                      adjust_type, adjust_orig);
}

// _get_item is static, so it can be called without an instance. _dominant_future is memoized
// through lru_cache(512), so repeated lookups of the same underlying_symbol and date during a day
// do not call kovrac again.
void register_bars(PyClass& cls) {
    cls.def("__init__", &init, py::arg("self"), py::arg("live_cache"), py::arg("future_info"))
        .def("get_bar", &get_bar, py::arg("self"), py::arg("instrument"), py::arg("dt"), py::arg("frequency") = "1d")
        .def("get_open_auction_bar", &get_open_auction_bar, py::arg("self"), py::arg("instrument"), py::arg("dt"))
        .def("get_settle_price", &get_settle_price, py::arg("self"), py::arg("instrument"), py::arg("date"))
        .def("history_bars", &history_bars, py::arg("self"), py::arg("instrument"), py::arg("bar_count"),
             py::arg("frequency"), py::arg("fields"), py::arg("dt"), py::arg("skip_suspended") = true,
             py::arg("include_now") = false, py::arg("adjust_type") = "pre", py::arg("adjust_orig") = py::none())
        .def("_history_bars", &_history_bars, py::arg("self"), py::arg("instrument"), py::arg("bar_count"),
             py::arg("frequency"), py::arg("fields"), py::arg("dt"), py::arg("skip_suspended"),
             py::arg("include_now"), py::arg("adjust_type"), py::arg("adjust_orig"))
        .def("_filter_out", &filter_out, py::arg("self"), py::arg("instrument"), py::arg("dt"), py::arg("bars"))
        .def_static("_get_item", &get_item, py::arg("obj"), py::arg("key"), py::arg("default"))
        .def("_redis_history", &redis_history, py::arg("self"), py::arg("instrument"), py::arg("bars_needed"),
             py::arg("dt"))
        .def_memoized("_dominant_future", late["lru_cache"](512), &dominant_future, py::arg("self"),
                      py::arg("underlying_symbol"), py::arg("date"));
}

}  // namespace mirexa::ext::paper_source
