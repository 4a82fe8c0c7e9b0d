// The generator of `PaperEvents.events`, as a state machine: each `__next__` runs until the
// next event is ready. Stages of the inner cycle: drain the subscription without waiting,
// filter, dispatch one message at a time (yielding its event), then one blocking read.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/events/market_event.hpp"
#include "ext/common/market_events.hpp"
#include "ext/common/py_util.hpp"
#include "ext/paper_events/paper_events.hpp"

namespace mirexa::ext::paper_events {
namespace ev = mirexa::core::events;
namespace me = mirexa::ext::market_events;
namespace {

constexpr double kWaitSeconds = 60.0;
constexpr double kPauseAfterErrorSeconds = 3.0;

using namespace me;  // the Stat counters

class BarEvents {
public:
    BarEvents(py::object source, py::object frequency) : source_(std::move(source)), frequency_(std::move(frequency)) {}

    py::object next() {
        if (finished_) throw py::stop_iteration();
        try {
            py::object event = advance();
            flush_stats();
            return event;
        } catch (...) {
            finish();
            throw;
        }
    }

    void close() { finish(); }

    py::object throw_in(const py::object& type, const py::object& value, const py::object& traceback) {
        // Nothing in the generator catches what is thrown in at a yield: it ends and the error leaves.
        finish();
        py::object error = value.is_none() ? type() : value;
        if (!py::isinstance<py::type>(type) || !PyExceptionInstance_Check(error.ptr())) error = type;
        if (!traceback.is_none()) PyException_SetTraceback(error.ptr(), traceback.ptr());
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }

private:
    py::object advance() {
        if (!started_) {
            started_ = true;
            source_.attr("_gen_trading_period")();
            if (!text_is(frequency_, "1m")) raise(PyExc_RuntimeError, "paper event source support 1m only");
        }
        py::object redis_error = late["redis"].attr("exceptions").attr("RedisError");
        while (true) {
            try {
                if (std::optional<py::object> event = step()) return *event;
            } catch (py::error_already_set& error) {
                if (!error.matches(redis_error)) throw;
                recover(error);
            }
        }
    }

    // One stage of the cycle; an event when one is ready.
    std::optional<py::object> step() {
        if (pubsub_.is_none()) {
            stage_ = Stage::drain;
            pubsub_ = source_.attr("_redis").attr("pubsub")();
            pubsub_.attr("subscribe")("market_event");
        }
        switch (stage_) {
            case Stage::drain: {
                drain();
                me::Filtered filtered =
                    me::filter_bars(pending_, late["parse"], me::trading_dt_mapper(late["Environment"]));
                counts_[invalid_dropped] += filtered.invalid;
                counts_[bars_collapsed] += filtered.collapsed;
                pending_ = std::move(filtered.kept);
                next_ = 0;
                stage_ = Stage::dispatch;
                return std::nullopt;
            }
            case Stage::dispatch:
                while (next_ < pending_.size()) {
                    // Counted as handled before the host sees its event: a message is never dispatched twice.
                    const std::string message = pending_[next_++];
                    if (std::optional<py::object> event = dispatch(message)) return event;
                }
                pending_.clear();
                next_ = 0;
                stage_ = Stage::wait;
                return std::nullopt;
            case Stage::wait: {
                py::object message = me::wait_message(pubsub_.attr("get_message"), kWaitSeconds);
                if (!message.is_none()) take(message);
                stage_ = Stage::drain;
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    void drain() {
        py::object get_message = pubsub_.attr("get_message");
        while (true) {
            py::object message = me::poll_message(get_message);
            if (message.is_none()) return;
            take(message);
        }
    }

    void take(const py::object& message) {
        ++counts_[messages_read];
        py::object log = late["system_log"];
        if (me::wants_debug(log)) log.attr("debug")(py::str("redis msg {}").format(message));
        if (std::optional<std::string> text = me::member_text(message, "data")) {
            pending_.push_back(std::move(*text));
        } else {
            ++counts_[invalid_dropped];
        }
    }

    std::optional<py::object> dispatch(const std::string& message) {
        late["system_log"].attr("info")(py::str("Event Source: {}").format(py::str(message)));
        const auto read = ev::read_message(message);
        if (!read) return std::nullopt;
        py::object calendar_dt = me::parse_datetime(late["parse"], read->datetime);
        const int hour = calendar_dt.attr("hour").cast<int>();
        if (ev::is_night_hour(hour) && !truthy(source_.attr("_need_night_trading"))) {
            ++counts_[night_skipped];
            return std::nullopt;
        }
        py::object trading_dt = me::trading_dt_mapper(late["Environment"])(calendar_dt);
        py::object EVENT = late["EVENT"];
        const char* type = nullptr;
        switch (read->word) {
            case ev::Word::before_trading:
                if (truthy(source_.attr("_is_first_before_trading_bar"))) {
                    sleep(steal_or_throw(PyNumber_FloorDivide(random_delay().ptr(), py::int_(60).ptr())));
                    source_.attr("_is_first_before_trading_bar") = false;
                }
                type = "BEFORE_TRADING";
                break;
            case ev::Word::open_auction:
                type = "OPEN_AUCTION";
                break;
            case ev::Word::after_trading:
                source_.attr("_is_first_before_trading_bar") = true;
                flush_stats();
                late["system_log"].attr("debug")(py::str("Event Source stats: {}").format(source_.attr("stats")));
                sleep(random_delay());
                type = "AFTER_TRADING";
                break;
            case ev::Word::bar:
                if (!truthy(late["is_trading"](trading_dt, source_.attr("_trading_period")))) {
                    ++counts_[off_period_skipped];
                    return std::nullopt;
                }
                type = "BAR";
                break;
        }
        return late["Event"](EVENT.attr(type), py::arg("calendar_dt") = calendar_dt, py::arg("trading_dt") = trading_dt);
    }

    // A uniform number in [0, 1) times EVENT_DELAY_MAX, read through the instance.
    py::object random_delay() {
        py::object fraction = late["random"].attr("random")();
        return steal_or_throw(PyNumber_Multiply(fraction.ptr(), source_.attr("EVENT_DELAY_MAX").ptr()));
    }

    static void sleep(const py::object& seconds) { late["time"].attr("sleep")(seconds); }

    void recover(py::error_already_set& error) {
        source_.attr("_logger").attr("warn")(py::str("redis error: {}").format(error.value()));
        ++counts_[resubscriptions];
        me::close_pubsub(pubsub_);
        pubsub_ = py::none();
        // Messages drained but not yet dispatched wait for the new subscription.
        if (stage_ == Stage::dispatch) {
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(next_ > 0 ? next_ - 1 : 0));
        }
        next_ = 0;
        flush_stats();
        sleep(py::float_(kPauseAfterErrorSeconds));
    }

    void flush_stats() { me::flush_stats(source_, counts_); }

    void finish() {
        if (finished_) return;
        finished_ = true;
        pubsub_ = py::none();
        pending_.clear();
        try {
            flush_stats();
        } catch (py::error_already_set&) {
            // The source's stats were replaced by something that takes no counts; the run goes on.
        }
    }

    enum class Stage { drain, dispatch, wait };

    py::object source_;
    py::object frequency_;
    py::object pubsub_ = py::none();
    bool started_ = false;
    bool finished_ = false;
    Stage stage_ = Stage::drain;
    std::vector<std::string> pending_;
    std::size_t next_ = 0;
    me::Counts counts_{};
};

}  // namespace

py::object make_bar_events(const py::object& source, const py::object& frequency) {
    return py::cast(BarEvents(source, frequency));
}

void register_generator(py::module_& m) {
    py::class_<BarEvents>(m, "_BarEventGenerator",
                          "The generator of PaperEvents.events: iterate it, or close() it to stop.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &BarEvents::next)
        .def("send", [](BarEvents& self, const py::object&) { return self.next(); }, py::arg("value"))
        .def("throw", &BarEvents::throw_in, py::arg("type"), py::arg("value") = py::none(),
             py::arg("traceback") = py::none())
        .def("close", &BarEvents::close);
}

}  // namespace mirexa::ext::paper_events
