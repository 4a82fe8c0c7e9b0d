#pragma once
// The generator object that an event source's `events(...)` returns: a C++ state machine with
// the generator protocol (`__iter__`, `__next__`, `send`, `throw`, `close`). Each `__next__`
// runs the source's steps until one of them has an event ready. What the sources share lives
// here: the first advance runs the source's start (what precedes the first yield), a Redis error
// of any step makes the generator warn "redis error: {}", close its pub/sub objects, keep what
// it read but did not dispatch, pause 3 seconds (the module's `time.sleep`) and start over; any
// other error ends the generator, as it would end a Python generator.
//
// Derived implements, as members the base may call (befriend the base):
//   void start();                         before the first step (trading period, frequency check)
//   std::optional<py::object> step();     one stage of the cycle; an event when one is ready
//   void after_error();                   drop the pub/sub objects (closed by close_pubsub), keep pending work
//   void release();                       drop everything when the generator ends
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/events/market_event.hpp"
#include "ext/common/late.hpp"
#include "ext/common/market_events.hpp"
#include "ext/common/py_util.hpp"

namespace mirexa::ext::market_events {

template <typename Derived>
class EventGenerator {
public:
    EventGenerator(const ModuleAttrs& late, py::object source, py::object frequency)
        : late_(late), source_(std::move(source)), frequency_(std::move(frequency)) {}

    py::object next() {
        if (finished_) throw py::stop_iteration();
        try {
            py::object event = advance();
            flush();
            return event;
        } catch (...) {
            finish();
            throw;
        }
    }

    void close() { finish(); }

    // Nothing in the generator catches what is thrown in at a yield: it ends and the error leaves.
    py::object throw_in(const py::object& type, const py::object& value, const py::object& traceback) {
        finish();
        py::object error = value.is_none() ? type() : value;
        if (!py::isinstance<py::type>(type) || !PyExceptionInstance_Check(error.ptr())) error = type;
        if (!traceback.is_none()) PyException_SetTraceback(error.ptr(), traceback.ptr());
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }

    static void define(py::module_& m, const char* name, const char* doc) {
        py::class_<Derived>(m, name, doc)
            .def("__iter__", [](py::object self) { return self; })
            .def("__next__", &Derived::next)
            .def("send", [](Derived& self, const py::object&) { return self.next(); }, py::arg("value"))
            .def("throw", &Derived::throw_in, py::arg("type"), py::arg("value") = py::none(),
                 py::arg("traceback") = py::none())
            .def("close", &Derived::close);
    }

protected:
    py::object attr(const char* name) const { return late_[name]; }
    const py::object& source() const { return source_; }
    const py::object& frequency() const { return frequency_; }
    void count(Stat stat, std::size_t n = 1) { counts_[stat] += n; }
    void flush() { flush_stats(source_, counts_); }

    // A received "market_event" record: counted, logged ("redis msg {}", debug) and its text kept;
    // bytes that are not UTF-8 are counted as invalid.
    void take_market(const py::object& message, std::vector<std::string>& pending) {
        count(messages_read);
        log_received(message);
        if (std::optional<std::string> text = member_text(message, "data")) {
            pending.push_back(std::move(*text));
        } else {
            count(invalid_dropped);
        }
    }

    void log_received(const py::object& message) {
        py::object log = late_["system_log"];
        if (wants_debug(log)) attr_of(log, "debug")(py::str("redis msg {}").format(message));
    }

    // Drops the invalid messages and collapses the bar runs of `pending`, in place.
    void filter_market(std::vector<std::string>& pending) {
        const py::object replaced = replaced_validity_check(late_["PaperEvents"]);
        const py::object mapper = replaced.is_none() ? trading_dt_mapper(late_["Environment"]) : py::none();
        Filtered filtered = filter_bars(pending, late_["parse"], mapper, replaced);
        count(invalid_dropped, filtered.invalid);
        count(bars_collapsed, filtered.collapsed);
        pending = std::move(filtered.kept);
    }

    struct Due {
        core::events::Word word;
        py::object calendar_dt;
        py::object trading_dt;
    };

    // The steps every market event goes through before its own: the "Event Source: {}" line, the
    // time parsed, night messages skipped (counted) while no instrument trades at night, the
    // trading time mapped by the host.
    std::optional<Due> prepare(const std::string& message) {
        attr_of(late_["system_log"], "info")(py::str("Event Source: {}").format(py::str(message)));
        const auto read = core::events::read_message(message);
        if (!read) return std::nullopt;
        py::object calendar_dt = parse_datetime(late_["parse"], read->datetime);
        if (core::events::is_night_hour(attr_of(calendar_dt, "hour").cast<int>()) &&
            !truthy(attr_of(source_, "_need_night_trading"))) {
            count(night_skipped);
            return std::nullopt;
        }
        py::object trading_dt = trading_dt_mapper(late_["Environment"])(calendar_dt);
        return Due{read->word, std::move(calendar_dt), std::move(trading_dt)};
    }

    // Whether a bar's trading time is in the universe's trading period; a bar outside is counted.
    bool in_trading_period(const py::object& trading_dt) {
        if (truthy(late_["is_trading"](trading_dt, attr_of(source_, "_trading_period")))) return true;
        count(off_period_skipped);
        return false;
    }

    // The counters so far, through system_log.debug (at each after-trading event).
    void log_stats() {
        flush();
        late_["system_log"].attr("debug")(py::str("Event Source stats: {}").format(source_.attr("stats")));
    }

    py::object market_event(const char* type, const Due& due) const {
        return late_["Event"](late_["EVENT"].attr(type), py::arg("calendar_dt") = due.calendar_dt,
                              py::arg("trading_dt") = due.trading_dt);
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }

    py::object advance() {
        if (!started_) {
            started_ = true;
            self().start();
        }
        // The module's `redis` may be a stand-in without the exceptions submodule: redis-py's own then.
        py::object redis_module = late_["redis"];
        py::object redis_error = PyObject_HasAttr(redis_module.ptr(), interned("exceptions"))
                                     ? attr_of(attr_of(redis_module, "exceptions"), "RedisError")
                                     : py::object(py::module_::import("redis.exceptions").attr("RedisError"));
        while (true) {
            try {
                if (std::optional<py::object> event = self().step()) return *event;
            } catch (py::error_already_set& error) {
                if (!error.matches(redis_error)) throw;
                recover(error);
            }
        }
    }

    void recover(py::error_already_set& error) {
        constexpr double kPauseAfterErrorSeconds = 3.0;
        source_.attr("_logger").attr("warn")(py::str("redis error: {}").format(error.value()));
        ++counts_[resubscriptions];
        self().after_error();
        flush();
        late_["time"].attr("sleep")(py::float_(kPauseAfterErrorSeconds));
    }

    void finish() {
        if (finished_) return;
        finished_ = true;
        self().release();
        try {
            flush();
        } catch (py::error_already_set&) {
            // The source's stats were replaced by something that takes no counts; the run goes on.
        }
    }

    ModuleAttrs late_;
    py::object source_;
    py::object frequency_;
    bool started_ = false;
    bool finished_ = false;
    Counts counts_{};
};

}  // namespace mirexa::ext::market_events
