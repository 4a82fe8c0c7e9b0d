// Ticks, snapshots and price limits of the paper-trading data source: the live quote objects of
// the cache as host tick objects, today's daily bar from the snapshot, and the limit columns of
// one-minute bars.
#include <string>

#include "core/paper/day_values.hpp"
#include "core/paper/trading_day.hpp"
#include "ext/common/order_book.hpp"
#include "ext/data_sources/paper_source/paper_source.hpp"

namespace mirexa::ext::paper_source {
namespace {

// obj[key], or `fallback` when the key is missing.
py::object item_or(const py::object& obj, const char* key, const py::object& fallback) {
    // Only a missing key falls back; any other error raised by the lookup, such as a TypeError
    // from an object that cannot be indexed by a string, propagates unchanged.
    try {
        return obj[key];
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_KeyError)) throw;
        return fallback;
    }
}

// NumPy describes each field of a structured dtype as a tuple (dtype, byte offset[, title]), so
// item 1 is where the field starts inside one record; add_limit_fields uses it to aim its strided
// writes at the limit columns.
std::size_t field_offset(const py::dtype& dtype, const char* name) {
    return py::cast<std::size_t>(dtype.attr("fields")[name][py::int_(1)]);
}

}  // namespace

// The field order here fixes the record layout of add_limit_fields and the class's future_columns:
// one unsigned 64-bit stamp and seven float64 fields, 64 bytes a record.
py::list future_min_field_type_list() {
    py::list layout;
    layout.append(py::make_tuple("datetime", "<u8"));
    for (const char* name : {"low", "open", "high", "volume", "close", "limit_up", "limit_down"}) {
        layout.append(py::make_tuple(name, "<f8"));
    }
    return layout;
}

// The frequency is ignored. The result is None when a continuous contract has no dominant contract
// on dt or when the cache holds no snapshot; otherwise the cached snapshot is wrapped with the
// instrument that was asked for, not with the dominant contract.
py::object current_snapshot(const py::object& self, const py::object& instrument, const py::object&,
                            const py::object& dt) {
    py::object id = cache_id(self, instrument, dt);
    if (id.is_none()) return py::none();
    py::object snapshot = self.attr("_live_cache").attr("get_snapshot")(id);
    if (snapshot.is_none()) return py::none();
    return late["TickObject"](instrument, snapshot);
}

py::object redis_ticks_history(const py::object& self, const py::object& instrument, const py::object& ticks_needed,
                               const py::object& dt) {
    return cached_list(self, instrument, dt, "history_ticks", ticks_needed);
}

// date is a number YYYYMMDD and time is HHMMSSmmm, e.g. time 93005123 gives hour 9, minute 30,
// second 5 and 123 ms, passed to datetime as 123000 microseconds.
py::object convert_tick_datetime(const py::object& date, const py::object& time) {
    const std::int64_t d = as_int64(date);
    const std::int64_t t = as_int64(time);
    const std::int64_t year = d / 10000, month = d / 100 % 100, day = d % 100;
    const std::int64_t hour = t / 10000000, minute = t / 100000 % 100, second = t / 1000 % 100, ms = t % 1000;
    return late["datetime"].attr("datetime")(year, month, day, hour, minute, second, ms * 1000);
}

// The raw ticks and the filter are reached through self, so a subclass's versions are used. Each
// tick dictionary is modified in place (its "datetime" and order book sides) before it is wrapped
// as a TickObject.
py::list history_ticks(const py::object& self, const py::object& instrument, const py::object& count,
                       const py::object& dt) {
    py::object ticks = self.attr("_redis_ticks_history")(instrument, count, dt);
    ticks = self.attr("_filter_out")(instrument, dt, ticks);
    py::object convert = self.attr("_convert_tick_datetime");
    py::object tick_object = late["TickObject"];
    py::list result;
    for (auto item : ticks) {
        py::object tick = py::reinterpret_borrow<py::object>(item);
        py::object stamp;
        py::object date, time;
        // Only when both "date" and "time" are present is the stamp built from them; a missing one
        // falls back to the millisecond "datetime" field, and if that is missing too its KeyError
        // propagates.
        try {
            date = tick["date"];
            time = tick["time"];
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_KeyError)) throw;
            stamp = late["convert_ms_int_to_datetime"](tick["datetime"]);
        }
        // A default-constructed handle is null, so this branch runs only when no KeyError was
        // caught.
        if (!stamp) stamp = convert(date, time);
        tick["datetime"] = stamp;
        // Quotes written under the plural names are kept; only missing sides come from the
        // singular names.
        fill_order_book_sides(tick);
        result.append(tick_object(instrument, tick));
    }
    return result;
}

// Rolls the window of daily bars forward by one day without changing its length: rows d1, d2, d3
// become d2, d3, today, where today's values come from the snapshot's tick dictionary and a field
// it lacks is NaN.
py::object append_snapshot(const py::object& self, const py::object& bars, const py::object& fields,
                           const py::object& snapshot) {
    // A None or otherwise falsy snapshot leaves the bars as they are, so callers get the history
    // alone.
    if (!truthy(snapshot)) return bars;
    // Without daily history there is no record layout to put today's row into.
    if (bars.is_none() || py::len(bars) == 0) return bars;
    py::object np = late["np"];
    py::object result = np.attr("empty_like")(bars);
    result[py::slice(0, -1, 1)] = bars[py::slice(1, py::len(bars), 1)];
    py::object tick = snapshot.attr("_tick_dict");
    py::object get = self.attr("_get_item");
    // A single field name means the bars are a plain one-column array, so the last element is set
    // directly.
    if (PyUnicode_Check(fields.ptr())) {
        result[py::int_(-1)] = get(tick, fields, nan());
        return result;
    }
    // The row is filled by the names of the bars' own dtype, not by `fields`, so every field of a
    // structured array gets today's value.
    for (auto name : bars.attr("dtype").attr("names")) {
        result[name][py::int_(-1)] = get(tick, name, nan());
    }
    return result;
}

// Returns a new array in the layout of future_min_field_type_list: the six bar columns copied from
// `bars` and, for each bar, the limit_up and limit_down of its trading day, NaN where unknown.
py::object add_limit_fields(const py::object& self, const py::object& instrument, const py::object& day,
                            const py::object& adjust_type, const py::object& bars) {
    if (bars.is_none()) return bars;
    py::object np = late["np"];
    py::object env = late["Environment"].attr("get_instance")();
    py::object today = late["pd"].attr("Timestamp")(env.attr("trading_dt")).attr("date")();
    py::object get_prev = env.attr("data_proxy").attr("get_previous_trading_date");

    // forcecast converts the stamps to unsigned 64-bit and c_style makes them contiguous, copying
    // when needed, so the raw pointer below is valid.
    auto stamps_array = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>(bars["datetime"]);
    // The limits are written one per bar: a stamp for every row of `bars`, no more.
    if (stamps_array.ndim() != 1 || stamps_array.shape(0) != py::ssize_t(py::len(bars))) {
        raise(PyExc_ValueError, "the bars must be one record per bar, one-dimensional");
    }
    const core::StridedColumn<std::uint64_t> stamps(stamps_array.data(), std::size_t(stamps_array.size()));
    const auto days = core::paper::distinct_days(stamps);

    // Calendar day of the bars -> the host's trading date of that day.
    std::vector<py::object> trading_dates;
    bool covers_today = false;
    for (auto d : days) {
        // Each distinct day of the bars is looked up through the host's data proxy; covers_today
        // turns true when any of them is today's trading date.
        py::object date = get_prev(py::str(std::to_string(d * 1000000)), py::arg("n") = 0).attr("date")();
        covers_today = covers_today || date.equal(today);
        trading_dates.push_back(date);
    }
    py::dict up, down;
    // As many daily bars as there are distinct days are requested up to `day`, and their limits
    // are keyed by the index's dates.
    py::object day_bars = self.attr("_kovra_source").attr("_get_day_bars")(instrument, days.size(), day, adjust_type);
    // With no daily bars the dictionaries stay empty, and every limit but today's becomes NaN.
    if (!day_bars.is_none() && !truthy(day_bars.attr("empty"))) {
        py::object builtins = py::module_::import("builtins");
        py::object dates = day_bars.attr("index").attr("date");
        up = builtins.attr("dict")(builtins.attr("zip")(dates, day_bars["limit_up"].attr("tolist")()));
        down = builtins.attr("dict")(builtins.attr("zip")(dates, day_bars["limit_down"].attr("tolist")()));
    }
    // Today's entry replaces any limit the online source gave for the same date.
    if (covers_today) {
        // Today's limits are the live snapshot's; without one they are unknown (NaN).
        py::object snapshot = self.attr("current_snapshot")(instrument, "1m", day);
        up[today] = snapshot.is_none() ? nan() : item_or(snapshot, "limit_up", nan());
        down[today] = snapshot.is_none() ? nan() : item_or(snapshot, "limit_down", nan());
    }
    std::vector<double> up_values, down_values;
    for (const auto& date : trading_dates) {
        // A date absent from the dictionaries gives NaN, and a None limit also turns into NaN
        // through as_double.
        up_values.push_back(as_double(up.attr("get")(date, nan())));
        down_values.push_back(as_double(down.attr("get")(date, nan())));
    }

    py::dtype dtype = py::dtype::from_args(future_min_field_type_list());
    py::array result(dtype, std::vector<py::ssize_t>{py::ssize_t(py::len(bars))});
    for (const char* name : {"datetime", "low", "open", "high", "volume", "close"}) result[name] = bars[name];
    // Each limit field is addressed as its byte offset plus one record stride per row, so
    // spread_by_day writes straight into the records.
    auto* base = static_cast<std::byte*>(result.mutable_data());
    const auto stride = std::ptrdiff_t(dtype.itemsize());
    core::paper::spread_by_day(stamps, days, up_values,
                               core::StridedOutput<double>(base + field_offset(dtype, "limit_up"), stride));
    core::paper::spread_by_day(stamps, days, down_values,
                               core::StridedOutput<double>(base + field_offset(dtype, "limit_down"), stride));
    return result;
}

// Futures keep the records of the current trading day; other instruments keep the records chosen
// by on_or_after_day from their "date" numbers and dt's YYYYMMDD number. A record without "date"
// raises KeyError.
py::list filter_out_ticks(const py::object& self, const py::object& instrument, const py::object& dt,
                          const py::object& bars) {
    py::list records = as_list(bars);
    if (is_future(instrument)) return of_the_futures_trading_day(self, records, dt);
    return pick(records, core::paper::on_or_after_day(int_column(records, py::str("date")), date_number(dt)));
}

// _convert_tick_datetime is static, so history_ticks can reach it through self without an instance
// argument.
void register_quotes(PyClass& cls) {
    cls.def("current_snapshot", &current_snapshot, py::arg("self"), py::arg("instrument"), py::arg("frequency"),
            py::arg("dt"))
        .def("_redis_ticks_history", &redis_ticks_history, py::arg("self"), py::arg("instrument"),
             py::arg("ticks_needed"), py::arg("dt"))
        .def_static("_convert_tick_datetime", &convert_tick_datetime, py::arg("date"), py::arg("time"))
        .def("history_ticks", &history_ticks, py::arg("self"), py::arg("instrument"), py::arg("count"), py::arg("dt"))
        .def("_append_snapshot", &append_snapshot, py::arg("self"), py::arg("bars"), py::arg("fields"),
             py::arg("snapshot"))
        .def("add_limit_fields", &add_limit_fields, py::arg("self"), py::arg("instrument"), py::arg("day"),
             py::arg("adjust_type"), py::arg("bars"))
        .def("_filter_out_ticks", &filter_out_ticks, py::arg("self"), py::arg("instrument"), py::arg("dt"),
             py::arg("bars"));
}

}  // namespace mirexa::ext::paper_source
