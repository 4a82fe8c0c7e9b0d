#pragma once
// The glue both paper-trading event sources share around the "market_event" channel: reading
// the received pub/sub records, the validation of a message (its grammar in
// core/events/market_event.hpp, its time mapped by the host), the collapse of bar runs, and the
// pub/sub reads themselves.
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirexa::ext::market_events {
namespace py = pybind11;

// The counters of an event source's `stats` dictionary, in the order it shows them: messages
// read from "market_event", messages dropped as invalid, bar messages a newer bar overtook,
// messages skipped at night or outside the trading period, ticks read, ticks a newer tick of the
// same instrument overtook, ticks outside their instrument's hours or in the closing cut, tick
// payloads that cannot be read, ticks delivered, resubscriptions after a Redis error.
enum Stat : std::size_t {
    messages_read, invalid_dropped, bars_collapsed, night_skipped, off_period_skipped, ticks_read,
    ticks_superseded, ticks_off_hours, ticks_closing_cut, ticks_malformed, ticks_delivered, resubscriptions,
    stat_count
};
inline constexpr std::array<const char*, stat_count> kStatNames{
    "messages_read",    "invalid_dropped", "bars_collapsed",    "night_skipped",   "off_period_skipped",
    "ticks_read",       "ticks_superseded", "ticks_off_hours",  "ticks_closing_cut", "ticks_malformed",
    "ticks_delivered",  "resubscriptions"};
using Counts = std::array<std::size_t, stat_count>;

// A fresh `stats` dictionary, every counter at 0.
py::dict fresh_stats();

// Adds `counts` to the `stats` dictionary of `source` and sets them back to 0.
void flush_stats(const py::handle& source, Counts& counts);

// Remembers dateutil's `parse` and `datetime.datetime`; call once at module import.
void remember_stock_parser();

// `parse(token)`. While `parse` is still dateutil's own function, the common ISO forms are read
// in C++ (to the same value dateutil gives); any other text, or a replaced `parse`, is handed to
// `parse` itself.
py::object parse_datetime(const py::handle& parse, std::string_view token);

// A member ("data", "channel") of a received record as text: bytes decoded as UTF-8, or a str as
// it is; nothing when the member is neither or its bytes are not UTF-8.
std::optional<std::string> member_text(const py::handle& record, const char* member);

// Whether the message is valid: exactly two tokens, an event word, a date-time that `parse`
// accepts (any exception of the parser makes the message invalid) and that `get_trading_dt`
// maps without RuntimeError (other errors of get_trading_dt propagate).
bool is_valid_event(std::string_view message, const py::handle& parse, const py::handle& get_trading_dt);

struct Filtered {
    std::vector<std::string> kept;
    std::size_t invalid = 0;    // dropped by validation
    std::size_t collapsed = 0;  // bar messages that a newer bar overtook
};

// Validation, then the collapse of every run of consecutive bar messages to its newest.
// `replaced_check`: None while `PaperEvents._is_valid_event` is the class's own (the check runs in
// C++), else the replacement, called with each message (see replaced_validity_check).
Filtered filter_bars(const std::vector<std::string>& messages, const py::handle& parse,
                     const py::handle& get_trading_dt, const py::handle& replaced_check);

// `PaperEvents._is_valid_event` as the class holds it now, when something replaced it (a test, a
// subclass of the module's attribute); None while it is the compiled original.
py::object replaced_validity_check(const py::handle& paper_events_class);

// The data proxy's get_trading_dt of the current environment (`Environment` as the module holds it).
py::object trading_dt_mapper(const py::handle& environment_class);

// `get_message(ignore_subscribe_messages=True)`: returns at once.
py::object poll_message(const py::handle& get_message);

// `get_message(ignore_subscribe_messages=True, timeout=seconds)`: one read, as the cycle has it.
// An early None (redis-py answers so once after reading the subscription confirmation) costs one
// more drain-and-wait cycle, nothing else.
py::object wait_message(const py::handle& get_message, double seconds);

// Closes a pub/sub object that failed. redis-py's failure handler reconnects the connection and
// replays its subscriptions even when no retry follows (6.x and later), and the error's traceback
// keeps the object alive: without a close it would stay subscribed next to the new subscription
// and swallow messages. Errors of the close itself are of no interest.
void close_pubsub(const py::handle& pubsub);

// Whether a debug line would be written: a logger without `isEnabledFor`, or with a `debug` of
// its own instance, is asked every time.
bool wants_debug(const py::handle& logger);

}  // namespace mirexa::ext::market_events
