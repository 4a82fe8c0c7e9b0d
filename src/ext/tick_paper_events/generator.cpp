// The generator of `TickPaperEvents.events`, as a state machine: each `__next__` runs until the
// next event is ready. Stages of a cycle: read and filter the market events, dispatch them, read
// the ticks (newest per instrument), dispatch them, follow the universe. The protocol and the
// error policy: common/event_generator.hpp.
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
#include "ext/common/event_generator.hpp"
#include "ext/common/market_events.hpp"
#include "ext/common/order_book.hpp"
#include "ext/common/py_util.hpp"
#include "ext/tick_paper_events/tick_paper_events.hpp"

namespace mirexa::ext::tick_paper_events {
namespace ev = mirexa::core::events;
namespace me = mirexa::ext::market_events;
namespace {

// This bounds the wait for the first market-event message of a cycle. Later messages of the same
// read are polled without waiting.
constexpr double kMarketWaitSeconds = 0.01;
// The wait for the first tick message. An idle cycle blocks about 0.11 seconds, or about 0.01 with
// an empty universe, because ticks are then not read.
constexpr double kTickWaitSeconds = 0.1;
constexpr std::string_view kTickPrefix = "tick_";


// Example: "000001.XSHE" becomes "tick_000001.XSHE"; dispatch_tick gets the id back by dropping
// the prefix.
std::string channel_of(const std::string& order_book_id) { return std::string(kTickPrefix) + order_book_id; }

// A std::set keeps the ids sorted and unique, which the std::set_difference calls in
// follow_universe require.
std::set<std::string> ids_of(const py::object& universe) {
    std::set<std::string> ids;
    for (py::handle id : universe) ids.insert(py::str(id).cast<std::string>());
    return ids;
}

class TickEvents : public me::EventGenerator<TickEvents> {
public:
    TickEvents(py::object source, py::object frequency)
        : EventGenerator(late, std::move(source), std::move(frequency)) {}

private:
    friend class me::EventGenerator<TickEvents>;
    enum class Stage { subscribe, read_market, dispatch_market, read_ticks, dispatch_ticks, follow_universe };

    // _gen_trading_period runs on the source before the frequency check, and any frequency other
    // than "tick" raises RuntimeError.
    void start() {
        source().attr("_gen_trading_period")();
        if (!text_is(frequency(), "tick")) raise(PyExc_RuntimeError, "Tick event source support tick only");
    }

    // Each call runs one stage and returns either an event to yield or nullopt to keep stepping.
    // The dispatch stages resume from market_next_ and ticks_next_, so one cycle can yield many
    // events across calls. After follow_universe the machine goes back to read_market;
    // Stage::subscribe comes again only through after_error.
    std::optional<py::object> step() {
        switch (stage_) {
            case Stage::subscribe:
                subscribe();
                stage_ = Stage::read_market;
                return std::nullopt;
            case Stage::read_market: {
                read_market();
                filter_market(market_);
                // The index restarts after filter_market, since the filter may drop entries.
                market_next_ = 0;
                stage_ = Stage::dispatch_market;
                return std::nullopt;
            }
            case Stage::dispatch_market:
                while (market_next_ < market_.size()) {
                    // The index moves on before the dispatch, so after a failure market_next_ - 1
                    // is the failing message; after_error relies on this.
                    const std::string message = market_[market_next_++];
                    if (std::optional<py::object> event = dispatch_market(message)) return event;
                }
                // Cleared only once every message has been dispatched; an early return keeps the
                // rest for the next call.
                market_.clear();
                market_next_ = 0;
                stage_ = Stage::read_ticks;
                return std::nullopt;
            case Stage::read_ticks:
                // With an empty universe nothing is read, ticks_ stays empty and the dispatch
                // stage passes straight through.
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
                // tick_slot_ holds indices into ticks_, so the two are cleared together.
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

    // Opens new pub/sub objects each time it runs: at the start and after every error.
    // should_get_tick_ is reset first, so an empty universe leaves the tick connection
    // unsubscribed and unread.
    void subscribe() {
        bar_ps_ = source().attr("_bar_redis").attr("pubsub")();
        bar_ps_.attr("subscribe")("market_event");
        should_get_tick_ = false;
        tick_ps_ = source().attr("_tick_redis").attr("pubsub")();
        subscribed_ = ids_of(source().attr("_env").attr("get_universe")());
        if (!subscribed_.empty()) {
            should_get_tick_ = true;
            subscribe_ticks(subscribed_, "subscribe");
        }
    }

    // Passes every channel in one call; command names the pub/sub method to call.
    void subscribe_ticks(const std::set<std::string>& ids, const char* command) {
        py::list channels;
        for (const auto& id : ids) channels.append(py::str(channel_of(id)));
        tick_ps_.attr(command)(*channels);
    }

    void follow_universe() {
        // The universe is compared with the ids actually subscribed. Example: subscribed {A, B}
        // and universe {B, C} give gone {A} and came {C}; A's channel is unsubscribed, C's is
        // subscribed and B is untouched.
        std::set<std::string> now = ids_of(source().attr("_env").attr("get_universe")());
        should_get_tick_ = !now.empty();
        std::set<std::string> gone, came;
        std::set_difference(subscribed_.begin(), subscribed_.end(), now.begin(), now.end(),
                            std::inserter(gone, gone.end()));
        std::set_difference(now.begin(), now.end(), subscribed_.begin(), subscribed_.end(),
                            std::inserter(came, came.end()));
        // An unsubscribe without channels would drop every subscription.
        if (!gone.empty()) subscribe_ticks(gone, "unsubscribe");
        if (!came.empty()) subscribe_ticks(came, "subscribe");
        // If a subscribe call raises, this line is not reached and subscribed_ keeps its old
        // value. after_error then returns to subscribe, which reads the universe afresh.
        subscribed_ = std::move(now);
    }

    void read_market() {
        // Takes every message available now: one bounded wait, then polls until get_message
        // returns None. take_market collects the messages into market_.
        py::object get_message = attr_of(bar_ps_, "get_message");
        py::object message = me::wait_message(get_message, kMarketWaitSeconds);
        while (!message.is_none()) {
            take_market(message, market_);
            message = me::poll_message(get_message);
        }
    }

    // The newest tick of each channel: in C++ while `_filter_ticks` is the class's own, else through
    // the source's `_filter_ticks` over every payload read, as text, by channel.
    void read_ticks() {
        py::object filter = attr_of(source(), "_filter_ticks");
        // Looking up a static method yields the plain function. Identity with the handle saved at
        // class creation therefore shows that no subclass, class or instance replaced it.
        const bool own_filter = filter.is(own_filter_ticks);
        py::dict read;
        std::size_t read_count = 0;
        py::object get_message = attr_of(tick_ps_, "get_message");
        py::object message = me::wait_message(get_message, kTickWaitSeconds);
        while (!message.is_none()) {
            count(me::ticks_read);
            log_received(message);
            std::optional<std::string> channel = me::member_text(message, "channel");
            // A message whose channel cannot be read as text is counted as malformed and dropped.
            if (!channel) {
                count(me::ticks_malformed);
            } else if (own_filter) {
                // The own path keeps the raw data object, bytes included; dispatch_tick decodes
                // it.
                keep_newest(std::move(*channel), message["data"]);
            } else if (std::optional<std::string> data = me::member_text(message, "data")) {
                py::str key(*channel);
                if (!read.contains(key)) read[key] = py::list();
                read[key].cast<py::list>().append(py::str(*data));
                ++read_count;
            } else {
                count(me::ticks_malformed);
            }
            message = me::poll_message(get_message);
        }
        // The filter is not called when nothing was read.
        if (own_filter || read_count == 0) return;
        std::size_t kept = 0;
        for (py::handle item : filter(read).attr("items")()) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            keep_newest(str_of(pair[0]), pair[1]);
            ++kept;
        }
        // Example: three ticks of tick_A and one of tick_B give read_count 4. A filter returning
        // one per channel keeps 2, so 2 are counted as superseded.
        if (read_count > kept) count(me::ticks_superseded, read_count - kept);
    }

    void keep_newest(std::string channel, const py::object& payload) {
        // A channel keeps the position of its first arrival in the cycle. Example: ticks A1, B1,
        // A2 give ticks_ [A with A2, B with B1] and one superseded count.
        auto [slot, fresh] = tick_slot_.try_emplace(channel, ticks_.size());
        if (fresh) {
            ticks_.emplace_back(std::move(channel), payload);
        } else {
            ticks_[slot->second].second = payload;  // the newest tick of the channel wins
            count(me::ticks_superseded);
        }
    }

    // self._convert_tick_datetime(date, time), straight to C++ while it is the class's own.
    py::object convert_tick_datetime(const py::handle& date, const py::handle& time) {
        py::object convert = attr_of(source(), "_convert_tick_datetime");
        // Identity with the saved static function means no override, so the C++ tick_datetime runs
        // without a Python call.
        if (convert.is(own_convert_tick_datetime)) return tick_datetime(date, time);
        return convert(date, time);
    }

    // No delays here, and "open_auction" makes no event.
    std::optional<py::object> dispatch_market(const std::string& message) {
        // prepare gives nothing for a message that makes no event. A BAR outside the trading
        // period is dropped as well.
        std::optional<Due> due = prepare(message);
        if (!due) return std::nullopt;
        switch (due->word) {
            case ev::Word::before_trading:
                return market_event("BEFORE_TRADING", *due);
            case ev::Word::after_trading:
                // The statistics are logged before the AFTER_TRADING event is returned.
                log_stats();
                return market_event("AFTER_TRADING", *due);
            case ev::Word::bar:
                if (!in_trading_period(due->trading_dt)) return std::nullopt;
                return market_event("BAR", *due);
            case ev::Word::open_auction:
                return std::nullopt;
        }
        return std::nullopt;
    }

    // Skips a tick the feeder got wrong, with a warning; the ticks after it still arrive.
    void skip_malformed(const std::string& order_book_id, const std::string& why) {
        count(me::ticks_malformed);
        source().attr("_logger").attr("warn")(
            py::str("skipped a tick of {} that cannot be read: {}").format(order_book_id, why));
    }

    std::optional<py::object> dispatch_tick(const std::string& channel, const py::object& payload) {
        // A channel no longer than "tick_" gives an empty id.
        const std::string order_book_id = channel.size() > kTickPrefix.size() ? channel.substr(kTickPrefix.size()) : "";
        py::object tick;
        py::object calendar_dt;
        try {
            // The payload is UTF-8 (decoding it here is cheaper than json.loads' own detection).
            py::object text = PyBytes_Check(payload.ptr())
                                  ? steal_or_throw(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(payload.ptr()),
                                                                        PyBytes_GET_SIZE(payload.ptr()), "strict"))
                                  : payload;
            // A payload that is not bytes is passed to json.loads as it is.
            tick = attr_of(late["json"], "loads")(text);
            if (!PyDict_Check(tick.ptr())) {
                skip_malformed(order_book_id, "not a JSON object");
                return std::nullopt;
            }
            // "date" with "time" wins over "datetime". A payload with only one of "date" and
            // "time" falls through to "datetime".
            if (has(tick, "date") && has(tick, "time")) {
                calendar_dt = convert_tick_datetime(tick["date"], tick["time"]);
            } else if (has(tick, "datetime")) {
                calendar_dt = late["convert_ms_int_to_datetime"](tick["datetime"]);
            } else {
                skip_malformed(order_book_id, "neither \"date\" and \"time\" nor \"datetime\"");
                return std::nullopt;
            }
        } catch (py::error_already_set& error) {
            // Only Exception subclasses are treated as a malformed tick; others, such as
            // KeyboardInterrupt, propagate.
            if (!error.matches(PyExc_Exception)) throw;
            skip_malformed(order_book_id, py::str(error.value()).cast<std::string>());
            return std::nullopt;
        }
        // The data proxy is looked up for each tick through Environment.get_instance() rather than
        // stored.
        py::object data_proxy = attr_of(attr_of(late["Environment"], "get_instance")(), "data_proxy");
        py::object trading_dt;
        try {
            trading_dt = attr_of(data_proxy, "get_trading_dt")(calendar_dt);
        } catch (py::error_already_set& error) {
            // A tick at a time no trading date covers is the feeder's fault, like an unreadable
            // one: it must not end the run.
            if (!error.matches(PyExc_RuntimeError)) throw;
            skip_malformed(order_book_id, py::str(error.value()).cast<std::string>());
            return std::nullopt;
        }
        py::str id(order_book_id);
        // A tick outside its instrument's tick trading hours is counted as off hours and dropped.
        // get_tick_trading_period is memoized, so kovrac is asked about an id again only after it
        // leaves the 128-entry cache.
        if (!truthy(late["is_trading"](calendar_dt, late["get_tick_trading_period"](id)))) {
            count(me::ticks_off_hours);
            return std::nullopt;
        }
        if (ev::in_closing_cut(order_book_id, attr_of(calendar_dt, "hour").cast<int>(),
                               attr_of(calendar_dt, "minute").cast<int>(), attr_of(calendar_dt, "second").cast<int>(),
                               attr_of(calendar_dt, "microsecond").cast<int>())) {
            count(me::ticks_closing_cut);
            return std::nullopt;
        }
        // The tick's "datetime" is replaced by the converted calendar datetime before the
        // TickObject is built, whichever time form arrived.
        tick["datetime"] = calendar_dt;
        fill_order_book_sides(tick);
        py::object instrument = attr_of(data_proxy, "instruments")(id);
        count(me::ticks_delivered);
        return late["Event"](attr_of(late["EVENT"], "TICK"), py::arg("calendar_dt") = calendar_dt,
                             py::arg("trading_dt") = trading_dt, py::arg("tick") = late["TickObject"](instrument, tick));
    }

    // Both connections are closed and dropped, so subscribe builds new ones when the machine
    // restarts at Stage::subscribe.
    void after_error() {
        me::close_pubsub(bar_ps_);
        me::close_pubsub(tick_ps_);
        bar_ps_ = py::none();
        tick_ps_ = py::none();
        // What was read but not yet dispatched (the failing one included) waits for the new subscriptions.
        if (stage_ == Stage::dispatch_market && market_next_ > 0) {
            // Example: market_ [m0, m1, m2] failing at m1 leaves market_next_ at 2. Erasing one
            // entry keeps [m1, m2], which read_market then extends with new messages, so the
            // retried ones are dispatched first.
            market_.erase(market_.begin(), market_.begin() + static_cast<std::ptrdiff_t>(market_next_ - 1));
        }
        if (stage_ == Stage::dispatch_ticks && ticks_next_ > 0) {
            // Ticks are trimmed the same way. The indices shift, so tick_slot_ is rebuilt; a newer
            // tick of a kept channel then replaces its payload in place.
            ticks_.erase(ticks_.begin(), ticks_.begin() + static_cast<std::ptrdiff_t>(ticks_next_ - 1));
            tick_slot_.clear();
            for (std::size_t i = 0; i < ticks_.size(); ++i) tick_slot_[ticks_[i].first] = i;
        }
        market_next_ = 0;
        ticks_next_ = 0;
        stage_ = Stage::subscribe;
    }

    // Drops the references and buffers; unlike after_error, it makes no close_pubsub call.
    void release() {
        bar_ps_ = py::none();
        tick_ps_ = py::none();
        market_.clear();
        ticks_.clear();
        tick_slot_.clear();
    }

    py::object bar_ps_ = py::none();
    py::object tick_ps_ = py::none();
    // False while the universe is empty, which makes the read_ticks stage skip reading.
    bool should_get_tick_ = false;
    Stage stage_ = Stage::subscribe;
    // The order_book_ids whose channels are currently subscribed on tick_ps_.
    std::set<std::string> subscribed_;
    // Market-event messages of the current cycle, dispatched from market_next_ on.
    std::vector<std::string> market_;
    std::size_t market_next_ = 0;
    // Ticks of one cycle in order of first arrival, one per channel, and where each channel sits.
    std::vector<std::pair<std::string, py::object>> ticks_;
    std::unordered_map<std::string, std::size_t> tick_slot_;
    std::size_t ticks_next_ = 0;
};

}  // namespace

py::object make_tick_events(const py::object& source, const py::object& frequency) {
    // Wraps the value in the Python type that register_generator defines as _TickEventGenerator,
    // which the module init registers first.
    return py::cast(TickEvents(source, frequency));
}

void register_generator(py::module_& m) {
    TickEvents::define(m, "_TickEventGenerator",
                       "The generator of TickPaperEvents.events: iterate it, or close() it to stop.");
}

}  // namespace mirexa::ext::tick_paper_events
