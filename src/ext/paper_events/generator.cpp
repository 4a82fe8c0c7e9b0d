// The generator of `PaperEvents.events`. Stages of the inner cycle: drain the subscription
// without waiting, filter, dispatch one message at a time (yielding its event), then one
// blocking read of up to 60 seconds. The protocol and the error policy: common/event_generator.hpp.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/events/market_event.hpp"
#include "ext/common/event_generator.hpp"
#include "ext/common/market_events.hpp"
#include "ext/common/py_util.hpp"
#include "ext/paper_events/paper_events.hpp"

namespace mirexa::ext::paper_events {
namespace ev = mirexa::core::events;
namespace me = mirexa::ext::market_events;
namespace {

// Passed to wait_message as the longest the wait stage blocks before the cycle goes back to
// draining.
constexpr double kWaitSeconds = 60.0;

class BarEvents : public me::EventGenerator<BarEvents> {
public:
    BarEvents(py::object source, py::object frequency) : EventGenerator(late, std::move(source), std::move(frequency)) {}

private:
    // Gives the CRTP base access to the private hooks start, step, after_error and release.
    friend class me::EventGenerator<BarEvents>;
    // Records what step does next. Each call runs one stage and advances to the next, cycling
    // drain, dispatch, wait.
    enum class Stage { drain, dispatch, wait };

    void start() {
        // The trading period is computed before the frequency check, so it is set even when that
        // check raises.
        source().attr("_gen_trading_period")();
        if (!text_is(frequency(), "1m")) raise(PyExc_RuntimeError, "paper event source support 1m only");
    }

    std::optional<py::object> step() {
        // No subscription means this is the first call or the one after after_error or release.
        // Restarting at drain keeps any messages still in pending_, and they are dispatched ahead
        // of the newly drained ones.
        if (pubsub_.is_none()) {
            stage_ = Stage::drain;
            pubsub_ = source().attr("_redis").attr("pubsub")();
            pubsub_.attr("subscribe")("market_event");
        }
        switch (stage_) {
            case Stage::drain: {
                drain();
                filter_market(pending_);
                // next_ indexes pending_ during dispatch; zero starts at the oldest message kept.
                next_ = 0;
                stage_ = Stage::dispatch;
                return std::nullopt;
            }
            case Stage::dispatch:
                while (next_ < pending_.size()) {
                    // Counted as handled before the host sees its event: a message is never dispatched twice.
                    const std::string message = pending_[next_++];
                    // A message that yields no event (rejected by prepare, or a bar outside the
                    // trading period) is skipped, and the loop moves to the next.
                    if (std::optional<py::object> event = dispatch(message)) return event;
                }
                pending_.clear();
                next_ = 0;
                stage_ = Stage::wait;
                return std::nullopt;
            case Stage::wait: {
                py::object message = me::wait_message(pubsub_.attr("get_message"), kWaitSeconds);
                // Only one message is taken here; anything published meanwhile is picked up by the
                // non-blocking drain that follows.
                if (!message.is_none()) take_market(message, pending_);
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
            take_market(message, pending_);
        }
    }

    std::optional<py::object> dispatch(const std::string& message) {
        std::optional<Due> due = prepare(message);
        if (!due) return std::nullopt;
        switch (due->word) {
            case ev::Word::before_trading:
                // Only the first before-trading message after an after-trading one sleeps, for the
                // random delay floor-divided by 60. With EVENT_DELAY_MAX 600 and a draw of 0.5,
                // 300 // 60 gives 5 seconds.
                if (truthy(source().attr("_is_first_before_trading_bar"))) {
                    sleep(steal_or_throw(PyNumber_FloorDivide(random_delay().ptr(), py::int_(60).ptr())));
                    source().attr("_is_first_before_trading_bar") = false;
                }
                return market_event("BEFORE_TRADING", *due);
            case ev::Word::open_auction:
                return market_event("OPEN_AUCTION", *due);
            case ev::Word::after_trading:
                // Re-arms the before-trading sleep for the next day. The after-trading sleep uses
                // the undivided delay, up to EVENT_DELAY_MAX seconds.
                source().attr("_is_first_before_trading_bar") = true;
                log_stats();
                sleep(random_delay());
                return market_event("AFTER_TRADING", *due);
            case ev::Word::bar:
                // A bar outside the trading period gives no event but still counts as handled.
                if (!in_trading_period(due->trading_dt)) return std::nullopt;
                return market_event("BAR", *due);
        }
        return std::nullopt;
    }

    // A uniform number in [0, 1) times EVENT_DELAY_MAX, read through the instance.
    py::object random_delay() {
        // Draws from the module's random, which is seeded at import, so sources started together
        // draw different delays.
        py::object fraction = late["random"].attr("random")();
        // Read through the instance, so an instance or subclass value of EVENT_DELAY_MAX replaces
        // the class's 600.
        return steal_or_throw(PyNumber_Multiply(fraction.ptr(), source().attr("EVENT_DELAY_MAX").ptr()));
    }

    static void sleep(const py::object& seconds) { late["time"].attr("sleep")(seconds); }

    void after_error() {
        // The broken subscription is closed and dropped, so the next step subscribes afresh.
        me::close_pubsub(pubsub_);
        pubsub_ = py::none();
        // Messages read but not yet dispatched (the failing one included) wait for the new subscription.
        if (stage_ == Stage::dispatch && next_ > 0) {
            // next_ has already passed the failing message. With five pending and the third
            // failing, next_ is 3, so two are erased and the failing one comes first. The next_ >
            // 0 test keeps next_ - 1 from wrapping. In the wait stage pending_ is already empty.
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(next_ - 1));
        }
        next_ = 0;
    }

    void release() {
        pubsub_ = py::none();
        // Unlike after_error, release also discards the messages not yet dispatched.
        pending_.clear();
    }

    py::object pubsub_ = py::none();
    Stage stage_ = Stage::drain;
    std::vector<std::string> pending_;
    std::size_t next_ = 0;
};

}  // namespace

py::object make_bar_events(const py::object& source, const py::object& frequency) {
    // py::cast needs _BarEventGenerator registered; the module registers it before PaperEvents.
    return py::cast(BarEvents(source, frequency));
}

void register_generator(py::module_& m) {
    BarEvents::define(m, "_BarEventGenerator", "The generator of PaperEvents.events: iterate it, or close() it to stop.");
}

}  // namespace mirexa::ext::paper_events
