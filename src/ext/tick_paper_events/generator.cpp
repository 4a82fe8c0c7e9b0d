// The generator of `TickPaperEvents.events`, as a state machine: each `__next__` runs until the
// next event is ready. Stages of a cycle: read and filter the market events, dispatch them, read
// the ticks (newest per instrument), dispatch them, follow the universe.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/events/market_event.hpp"
#include "core/events/ticks.hpp"
#include "ext/common/market_events.hpp"
#include "ext/common/order_book.hpp"
#include "ext/common/py_util.hpp"
#include "ext/tick_paper_events/tick_paper_events.hpp"

namespace mirexa::ext::tick_paper_events {
namespace ev = mirexa::core::events;
namespace me = mirexa::ext::market_events;
namespace {

constexpr double kMarketWaitSeconds = 0.01;
constexpr double kTickWaitSeconds = 0.1;
constexpr double kPauseAfterErrorSeconds = 3.0;
constexpr std::string_view kTickPrefix = "tick_";

using namespace me;  // the Stat counters

std::string channel_of(const std::string& order_book_id) { return std::string(kTickPrefix) + order_book_id; }

std::set<std::string> ids_of(const py::object& universe) {
    std::set<std::string> ids;
    for (py::handle id : universe) ids.insert(py::str(id).cast<std::string>());
    return ids;
}

class TickEvents {
public:
    TickEvents(py::object source, py::object frequency) : source_(std::move(source)), frequency_(std::move(frequency)) {}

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
        finish();
        py::object error = value.is_none() ? type() : value;
        if (!py::isinstance<py::type>(type) || !PyExceptionInstance_Check(error.ptr())) error = type;
        if (!traceback.is_none()) PyException_SetTraceback(error.ptr(), traceback.ptr());
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }

private:
    enum class Stage { subscribe, read_market, dispatch_market, read_ticks, dispatch_ticks, follow_universe };

    py::object advance() {
        if (!started_) {
            started_ = true;
            source_.attr("_gen_trading_period")();
            if (!text_is(frequency_, "tick")) raise(PyExc_RuntimeError, "Tick event source support tick only");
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

    std::optional<py::object> step() {
        switch (stage_) {
            case Stage::subscribe:
                subscribe();
                stage_ = Stage::read_market;
                return std::nullopt;
            case Stage::read_market: {
                read_market();
                me::Filtered filtered =
                    me::filter_bars(market_, late["parse"], me::trading_dt_mapper(late["Environment"]));
                counts_[invalid_dropped] += filtered.invalid;
                counts_[bars_collapsed] += filtered.collapsed;
                market_ = std::move(filtered.kept);
                market_next_ = 0;
                stage_ = Stage::dispatch_market;
                return std::nullopt;
            }
            case Stage::dispatch_market:
                while (market_next_ < market_.size()) {
                    const std::string message = market_[market_next_++];
                    if (std::optional<py::object> event = dispatch_market(message)) return event;
                }
                market_.clear();
                market_next_ = 0;
                stage_ = Stage::read_ticks;
                return std::nullopt;
            case Stage::read_ticks:
                if (should_get_tick_) read_ticks();
                ticks_next_ = 0;
                stage_ = Stage::dispatch_ticks;
                return std::nullopt;
            case Stage::dispatch_ticks:
                while (ticks_next_ < ticks_.size()) {
                    const auto tick = ticks_[ticks_next_++];
                    if (std::optional<py::object> event = dispatch_tick(tick.first, tick.second)) return event;
                }
                ticks_.clear();
                tick_slot_.clear();
                ticks_next_ = 0;
                stage_ = Stage::follow_universe;
                return std::nullopt;
            case Stage::follow_universe:
                follow_universe();
                stage_ = Stage::read_market;
                return std::nullopt;
        }
        return std::nullopt;
    }

    void subscribe() {
        bar_ps_ = source_.attr("_bar_redis").attr("pubsub")();
        bar_ps_.attr("subscribe")("market_event");
        should_get_tick_ = false;
        tick_ps_ = source_.attr("_tick_redis").attr("pubsub")();
        subscribed_ = ids_of(source_.attr("_env").attr("get_universe")());
        if (!subscribed_.empty()) {
            should_get_tick_ = true;
            subscribe_ticks(subscribed_, "subscribe");
        }
    }

    void subscribe_ticks(const std::set<std::string>& ids, const char* command) {
        py::list channels;
        for (const auto& id : ids) channels.append(py::str(channel_of(id)));
        tick_ps_.attr(command)(*channels);
    }

    void follow_universe() {
        std::set<std::string> now = ids_of(source_.attr("_env").attr("get_universe")());
        should_get_tick_ = !now.empty();
        std::set<std::string> gone, came;
        std::set_difference(subscribed_.begin(), subscribed_.end(), now.begin(), now.end(),
                            std::inserter(gone, gone.end()));
        std::set_difference(now.begin(), now.end(), subscribed_.begin(), subscribed_.end(),
                            std::inserter(came, came.end()));
        // An unsubscribe without channels would drop every subscription.
        if (!gone.empty()) subscribe_ticks(gone, "unsubscribe");
        if (!came.empty()) subscribe_ticks(came, "subscribe");
        subscribed_ = std::move(now);
    }

    void log_received(const py::object& message) {
        py::object log = late["system_log"];
        if (me::wants_debug(log)) log.attr("debug")(py::str("redis msg {}").format(message));
    }

    void read_market() {
        py::object get_message = bar_ps_.attr("get_message");
        py::object message = me::wait_message(get_message, kMarketWaitSeconds);
        while (!message.is_none()) {
            ++counts_[messages_read];
            log_received(message);
            if (std::optional<std::string> text = me::member_text(message, "data")) {
                market_.push_back(std::move(*text));
            } else {
                ++counts_[invalid_dropped];
            }
            message = me::poll_message(get_message);
        }
    }

    void read_ticks() {
        py::object get_message = tick_ps_.attr("get_message");
        py::object message = me::wait_message(get_message, kTickWaitSeconds);
        while (!message.is_none()) {
            ++counts_[ticks_read];
            log_received(message);
            std::optional<std::string> channel = me::member_text(message, "channel");
            if (!channel) {
                ++counts_[ticks_malformed];
            } else {
                py::object data = message["data"];
                auto [slot, fresh] = tick_slot_.try_emplace(*channel, ticks_.size());
                if (fresh) {
                    ticks_.emplace_back(std::move(*channel), data);
                } else {
                    ticks_[slot->second].second = data;  // the newest tick of the channel wins
                    ++counts_[ticks_superseded];
                }
            }
            message = me::poll_message(get_message);
        }
    }

    std::optional<py::object> dispatch_market(const std::string& message) {
        late["system_log"].attr("info")(py::str("Event Source: {}").format(py::str(message)));
        const auto read = ev::read_message(message);
        if (!read) return std::nullopt;
        py::object calendar_dt = me::parse_datetime(late["parse"], read->datetime);
        if (ev::is_night_hour(calendar_dt.attr("hour").cast<int>()) && !truthy(source_.attr("_need_night_trading"))) {
            ++counts_[night_skipped];
            return std::nullopt;
        }
        py::object trading_dt = me::trading_dt_mapper(late["Environment"])(calendar_dt);
        const char* type = nullptr;
        switch (read->word) {
            case ev::Word::before_trading:
                type = "BEFORE_TRADING";
                break;
            case ev::Word::after_trading:
                flush_stats();
                late["system_log"].attr("debug")(py::str("Event Source stats: {}").format(source_.attr("stats")));
                type = "AFTER_TRADING";
                break;
            case ev::Word::bar:
                if (!truthy(late["is_trading"](trading_dt, source_.attr("_trading_period")))) {
                    ++counts_[off_period_skipped];
                    return std::nullopt;
                }
                type = "BAR";
                break;
            case ev::Word::open_auction:
                return std::nullopt;
        }
        return late["Event"](late["EVENT"].attr(type), py::arg("calendar_dt") = calendar_dt,
                             py::arg("trading_dt") = trading_dt);
    }

    // Skips a tick the feeder got wrong, with a warning; the ticks after it still arrive.
    void skip_malformed(const std::string& order_book_id, const std::string& why) {
        ++counts_[ticks_malformed];
        source_.attr("_logger").attr("warn")(
            py::str("skipped a tick of {} that cannot be read: {}").format(order_book_id, why));
    }

    std::optional<py::object> dispatch_tick(const std::string& channel, const py::object& payload) {
        const std::string order_book_id = channel.size() > kTickPrefix.size() ? channel.substr(kTickPrefix.size()) : "";
        py::object tick;
        py::object calendar_dt;
        try {
            // The payload is UTF-8 (decoding it here is cheaper than json.loads' own detection).
            py::object text = PyBytes_Check(payload.ptr())
                                  ? steal_or_throw(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(payload.ptr()),
                                                                        PyBytes_GET_SIZE(payload.ptr()), "strict"))
                                  : payload;
            tick = late["json"].attr("loads")(text);
            if (!PyDict_Check(tick.ptr())) {
                skip_malformed(order_book_id, "not a JSON object");
                return std::nullopt;
            }
            if (tick.contains("date") && tick.contains("time")) {
                calendar_dt = tick_datetime(tick["date"], tick["time"]);
            } else if (tick.contains("datetime")) {
                calendar_dt = late["convert_ms_int_to_datetime"](tick["datetime"]);
            } else {
                skip_malformed(order_book_id, "neither \"date\" and \"time\" nor \"datetime\"");
                return std::nullopt;
            }
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_Exception)) throw;
            skip_malformed(order_book_id, py::str(error.value()).cast<std::string>());
            return std::nullopt;
        }
        py::object data_proxy = late["Environment"].attr("get_instance")().attr("data_proxy");
        py::object trading_dt = data_proxy.attr("get_trading_dt")(calendar_dt);
        py::str id(order_book_id);
        if (!truthy(late["is_trading"](calendar_dt, late["get_tick_trading_period"](id)))) {
            ++counts_[ticks_off_hours];
            return std::nullopt;
        }
        if (ev::in_closing_cut(order_book_id, calendar_dt.attr("hour").cast<int>(),
                               calendar_dt.attr("minute").cast<int>(), calendar_dt.attr("second").cast<int>(),
                               calendar_dt.attr("microsecond").cast<int>())) {
            ++counts_[ticks_closing_cut];
            return std::nullopt;
        }
        tick["datetime"] = calendar_dt;
        fill_order_book_sides(tick);
        py::object instrument = data_proxy.attr("instruments")(id);
        ++counts_[ticks_delivered];
        return late["Event"](late["EVENT"].attr("TICK"), py::arg("calendar_dt") = calendar_dt,
                             py::arg("trading_dt") = trading_dt, py::arg("tick") = late["TickObject"](instrument, tick));
    }

    static void sleep(const py::object& seconds) { late["time"].attr("sleep")(seconds); }

    void recover(py::error_already_set& error) {
        source_.attr("_logger").attr("warn")(py::str("redis error: {}").format(error.value()));
        ++counts_[resubscriptions];
        me::close_pubsub(bar_ps_);
        me::close_pubsub(tick_ps_);
        bar_ps_ = py::none();
        tick_ps_ = py::none();
        // What was read but not yet dispatched waits for the new subscriptions.
        if (stage_ == Stage::dispatch_market && market_next_ > 0) {
            market_.erase(market_.begin(), market_.begin() + static_cast<std::ptrdiff_t>(market_next_ - 1));
        }
        if (stage_ == Stage::dispatch_ticks && ticks_next_ > 0) {
            ticks_.erase(ticks_.begin(), ticks_.begin() + static_cast<std::ptrdiff_t>(ticks_next_ - 1));
            tick_slot_.clear();
            for (std::size_t i = 0; i < ticks_.size(); ++i) tick_slot_[ticks_[i].first] = i;
        }
        market_next_ = 0;
        ticks_next_ = 0;
        stage_ = Stage::subscribe;
        flush_stats();
        sleep(py::float_(kPauseAfterErrorSeconds));
    }

    void flush_stats() { me::flush_stats(source_, counts_); }

    void finish() {
        if (finished_) return;
        finished_ = true;
        bar_ps_ = py::none();
        tick_ps_ = py::none();
        market_.clear();
        ticks_.clear();
        tick_slot_.clear();
        try {
            flush_stats();
        } catch (py::error_already_set&) {
            // The source's stats were replaced by something that takes no counts; the run goes on.
        }
    }

    py::object source_;
    py::object frequency_;
    py::object bar_ps_ = py::none();
    py::object tick_ps_ = py::none();
    bool started_ = false;
    bool finished_ = false;
    bool should_get_tick_ = false;
    Stage stage_ = Stage::subscribe;
    std::set<std::string> subscribed_;
    std::vector<std::string> market_;
    std::size_t market_next_ = 0;
    // Ticks of one cycle in order of first arrival, one per channel, and where each channel sits.
    std::vector<std::pair<std::string, py::object>> ticks_;
    std::unordered_map<std::string, std::size_t> tick_slot_;
    std::size_t ticks_next_ = 0;
    me::Counts counts_{};
};

}  // namespace

py::object make_tick_events(const py::object& source, const py::object& frequency) {
    return py::cast(TickEvents(source, frequency));
}

void register_generator(py::module_& m) {
    py::class_<TickEvents>(m, "_TickEventGenerator",
                           "The generator of TickPaperEvents.events: iterate it, or close() it to stop.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &TickEvents::next)
        .def("send", [](TickEvents& self, const py::object&) { return self.next(); }, py::arg("value"))
        .def("throw", &TickEvents::throw_in, py::arg("type"), py::arg("value") = py::none(),
             py::arg("traceback") = py::none())
        .def("close", &TickEvents::close);
}

}  // namespace mirexa::ext::tick_paper_events
