// `TickPaperEvents` and the module functions: tick trading hours and tick time decoding.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/events/ticks.hpp"
#include "ext/common/py_util.hpp"
#include "ext/common/pyclass.hpp"
#include "ext/tick_paper_events/tick_paper_events.hpp"

namespace mirexa::ext::tick_paper_events {
namespace ev = mirexa::core::events;
// Set once by register_tick_paper_events and held for the whole process. The generator compares
// looked-up attributes with them by identity.
py::handle own_filter_ticks;
py::handle own_convert_tick_datetime;

namespace {

// The class object, passed to super() in init.
py::handle tick_paper_events_class;

// Example: numpy.int64(42) passes through __index__, while 42.0 raises TypeError naming float. A
// value outside int64 fails in the cast.
std::int64_t whole(const py::handle& value, const char* what) {
    // Any integer type (numpy's among them) does, as in integer arithmetic; floats do not.
    if (!PyIndex_Check(value.ptr())) {
        raise(PyExc_TypeError, std::string(what) + " must be an integer, not " +
                                   std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    return steal_or_throw(PyNumber_Index(value.ptr())).cast<std::int64_t>();
}

py::object make_datetime(const ev::DateTime& dt) {
    return attr_of(late["datetime"], "datetime")(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second,
                                             dt.microsecond);
}

// The text from kovrac becomes one TimeRange(time(h, m), time(h, m)) per range, so seconds are not
// kept. register_functions memoizes this with an lru_cache of 128 entries.
py::list get_tick_trading_period(const py::object& order_book_id) {
    py::object text = attr_of(late["kovrac"], "get_trading_hours")(order_book_id, py::arg("frequency") = "tick");
    std::vector<ev::HoursRange> ranges;
    try {
        ranges = ev::read_trading_hours(py::str(text).cast<std::string>());
    } catch (const std::invalid_argument& error) {
        // A parse error becomes a ValueError that names the instrument.
        raise(PyExc_ValueError, std::string(error.what()) + " (tick trading hours of " +
                                    std::string(py::str(order_book_id)) + ")");
    }
    py::object time_class = attr_of(late["datetime"], "time");
    py::object time_range = late["TimeRange"];
    py::list periods;
    for (const auto& r : ranges) {
        periods.append(time_range(time_class(r.start.hour, r.start.minute), time_class(r.end.hour, r.end.minute)));
    }
    return periods;
}

py::object convert_int_to_datetime_with_ms(const py::object& dt_int) {
    // py::int_ converts through int(), so any object int() accepts will do.
    py::int_ value(dt_int);
    return make_datetime(ev::ms_datetime(value.cast<std::int64_t>()));
}

void init(const py::object& self, const py::object& bar_redis_url, const py::object& logger) {
    // The parent's __init__ creates self._redis, which both attributes then share, so it must run
    // first.
    super_of(tick_paper_events_class, self).attr("__init__")(bar_redis_url, logger);
    self.attr("_tick_redis") = self.attr("_redis");
    self.attr("_bar_redis") = self.attr("_redis");
    self.attr("_env").attr("system_log").attr("debug")("You are using tick paper event source");
}

py::dict filter_ticks(const py::object& events) {
    py::dict newest;
    for (py::handle item : events.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        // Keeps the last element of each channel's list, the newest one, since the generator
        // appends in arrival order.
        newest[pair[0]] = pair[1][py::int_(-1)];
    }
    return newest;
}

// The dates are ignored; the generator runs until it is closed.
py::object events(const py::object& self, const py::object& start_date, const py::object& end_date,
                  const py::object& frequency) {
    (void)start_date;
    (void)end_date;
    return make_tick_events(self, frequency);
}

}  // namespace

// The static _convert_tick_datetime and the generator's direct path both run this, so they give
// the same datetime for one date and time.
py::object tick_datetime(const py::handle& date, const py::handle& time) {
    return make_datetime(ev::tick_datetime(whole(date, "date"), whole(time, "time")));
}

void register_functions(py::module_& m) {
    def_memoized_function(m, "get_tick_trading_period", late["lru_cache"](128), &get_tick_trading_period,
                          py::arg("order_book_id"));
    m.def("convert_int_to_datetime_with_ms", &convert_int_to_datetime_with_ms, py::arg("dt_int"),
          "YYYYMMDDHHMMSSmmm as a naive datetime.datetime (milliseconds as microseconds).");
}

void register_tick_paper_events(py::module_& m) {
    tick_paper_events_class =
        PyClass("TickPaperEvents", {late["PaperEvents"]})
            .doc("Event source of tick-frequency paper trading: market events of \"market_event\" "
                 "and the newest tick of every instrument of the universe from its \"tick_\" channel.")
            .attr("EVENT_DELAY_MAX", py::int_(600))
            .def("__init__", &init, py::arg("self"), py::arg("bar_redis_url"), py::arg("logger"))
            .def("events", &events, py::arg("self"), py::arg("start_date"), py::arg("end_date"),
                 py::arg("frequency"))
            .def_static("_filter_ticks", &filter_ticks, py::arg("events"))
            .def_static("_convert_tick_datetime", &tick_datetime, py::arg("date"), py::arg("time"))
            .build(m)
            .release();
    // getattr on the class returns the function that the staticmethod wraps. A lookup through an
    // instance yields that same object while nothing replaces it.
    own_filter_ticks = py::getattr(tick_paper_events_class, "_filter_ticks").release();
    own_convert_tick_datetime = py::getattr(tick_paper_events_class, "_convert_tick_datetime").release();
}

}  // namespace mirexa::ext::tick_paper_events
