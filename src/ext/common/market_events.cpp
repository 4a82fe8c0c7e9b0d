/*
 * Gives the event generators their shared work. Records read from pub/sub yield their data as
 * text. Each text is checked either by the built-in test (time parsed, then mapped to trading
 * time) or by a check the host put on PaperEvents. Bar runs among the valid messages are then
 * collapsed. What happened accumulates in a Counts array, which flush_stats adds into the source's
 * `stats` mapping. remember_stock_parser must have run before parse_datetime can skip dateutil for
 * plain ISO tokens.
 */
#include "ext/common/market_events.hpp"

#include "core/events/market_event.hpp"
#include "ext/common/py_util.hpp"

namespace mirexa::ext::market_events {
namespace ev = mirexa::core::events;
namespace {

// Module-lifetime handles (extension modules are never unloaded).
py::handle stock_parse;
py::handle datetime_class;

// This is the numeric level of logging.DEBUG, passed to isEnabledFor.
constexpr int kDebugLevel = 10;

}  // namespace

py::dict fresh_stats() {
    py::dict stats;
    for (const char* name : kStatNames) stats[name] = 0;
    return stats;
}

// Each non-zero count is added to what stats holds (0 when missing) with PyNumber_Add, so a stored
// value of any numeric type stays usable; zeroing the slot makes a second flush add nothing.
void flush_stats(const py::handle& source, Counts& counts) {
    py::object stats = source.attr("stats");
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0) continue;
        py::str key(kStatNames[i]);
        py::object now = stats.attr("get")(key, 0);
        stats[key] = steal_or_throw(PyNumber_Add(now.ptr(), py::int_(counts[i]).ptr()));
        counts[i] = 0;
    }
}

void remember_stock_parser() {
    // Only the first call imports. Until then stock_parse is null, no parser matches it, and every
    // token goes through the parser.
    if (!stock_parse) {
        stock_parse = py::object(py::module_::import("dateutil.parser").attr("parse")).release();
        datetime_class = py::object(py::module_::import("datetime").attr("datetime")).release();
    }
}

py::object parse_datetime(const py::handle& parse, std::string_view token) {
    // The shortcut applies only while the module's parse is still dateutil's own; a token
    // read_iso_datetime cannot read falls through to the parser.
    if (parse.is(stock_parse)) {
        if (const auto dt = ev::read_iso_datetime(token)) {
            return datetime_class(dt->year, dt->month, dt->day, dt->hour, dt->minute, dt->second, dt->microsecond);
        }
    }
    return parse(py::str(token.data(), token.size()));
}

std::optional<std::string> member_text(const py::handle& record, const char* member) {
    py::object value = record[member];
    if (PyBytes_Check(value.ptr())) {
        char* data = nullptr;
        Py_ssize_t size = 0;
        PyBytes_AsStringAndSize(value.ptr(), &data, &size);
        std::string_view bytes(data, static_cast<std::size_t>(size));
        // Only valid UTF-8 is text, as bytes.decode() would have it.
        PyObject* decoded = PyUnicode_DecodeUTF8(data, size, "strict");
        if (decoded == nullptr) {
            PyErr_Clear();
            return std::nullopt;
        }
        Py_DECREF(decoded);
        return std::string(bytes);
    }
    if (PyUnicode_Check(value.ptr())) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
        // This fails for strings holding lone surrogates, which then do not count as text.
        if (data == nullptr) {
            PyErr_Clear();
            return std::nullopt;
        }
        return std::string(data, static_cast<std::size_t>(size));
    }
    // Values that are neither bytes nor str, such as None, give nullopt, which take_market counts
    // as invalid.
    return std::nullopt;
}

bool is_valid_event(std::string_view message, const py::handle& parse, const py::handle& get_trading_dt) {
    const auto read = ev::read_message(message);
    if (!read) return false;
    py::object calendar_dt;
    try {
        calendar_dt = parse_datetime(parse, read->datetime);
    } catch (py::error_already_set& error) {
        // The publisher's text, not our fault: whatever the parser raises makes the message invalid.
        if (!error.matches(PyExc_Exception)) throw;
        return false;
    }
    try {
        // Only RuntimeError from the mapper marks a message invalid; any other error leaves, and
        // the generator ends unless it is a Redis error.
        get_trading_dt(calendar_dt);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_RuntimeError)) throw;
        return false;
    }
    return true;
}

Filtered filter_bars(const std::vector<std::string>& messages, const py::handle& parse,
                     const py::handle& get_trading_dt, const py::handle& replaced_check) {
    Filtered result;
    std::vector<std::size_t> valid;
    valid.reserve(messages.size());
    // Validity is decided before collapsing. Example: [bar, junk, bar] with junk invalid gives
    // valid = [0, 2] and bars = [true, true], so collapse_bar_runs sees the two bars as one run.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const bool ok = replaced_check.is_none()
                            ? is_valid_event(messages[i], parse, get_trading_dt)
                            : truthy(replaced_check(py::str(messages[i].data(), messages[i].size())));
        if (ok) valid.push_back(i);
    }
    result.invalid = messages.size() - valid.size();
    std::vector<bool> bars(valid.size());
    for (std::size_t k = 0; k < valid.size(); ++k) bars[k] = ev::is_bar(messages[valid[k]]);
    // kept holds positions in `valid`, not in `messages`, hence the double indexing below.
    const auto kept = ev::collapse_bar_runs(bars);
    result.collapsed = valid.size() - kept.size();
    result.kept.reserve(kept.size());
    for (std::size_t k : kept) result.kept.push_back(messages[valid[k]]);
    return result;
}

py::object replaced_validity_check(const py::handle& paper_events_class) {
    py::object check = paper_events_class.attr("_is_valid_event");
    // The compiled original is a builtin function of that name; anything else was put there.
    if (PyCFunction_Check(check.ptr()) && py::str(check.attr("__name__")).equal(py::str("_is_valid_event"))) {
        return py::none();
    }
    return check;
}

py::object trading_dt_mapper(const py::handle& environment_class) {
    // The chain is looked up on every call, so a replaced Environment instance or data proxy is
    // followed.
    return attr_of(attr_of(attr_of(environment_class, "get_instance")(), "data_proxy"), "get_trading_dt");
}

py::object poll_message(const py::handle& get_message) {
    // ignore_subscribe_messages keeps subscription confirmations from being returned as messages.
    return get_message(py::arg("ignore_subscribe_messages") = true);
}

py::object wait_message(const py::handle& get_message, double seconds) {
    return get_message(py::arg("ignore_subscribe_messages") = true, py::arg("timeout") = seconds);
}

void close_pubsub(const py::handle& pubsub) {
    // None stands for a pub/sub that was never opened. Errors derived from Exception are swallowed
    // so teardown goes on; others, such as KeyboardInterrupt, still leave.
    if (pubsub.is_none()) return;
    try {
        pubsub.attr("close")();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
    }
}

bool wants_debug(const py::handle& logger) {
    // A logger without isEnabledFor is treated as wanting every debug line.
    if (!PyObject_HasAttr(logger.ptr(), interned("isEnabledFor"))) return true;
    // A `debug` put on the logger itself (a recorder, a filter of the user's) hears every line,
    // whatever the logger's level says.
    py::object own = py::getattr(logger, py::handle(interned("__dict__")), py::none());
    if (PyDict_Check(own.ptr()) && has(own, "debug")) return true;
    return truthy(attr_of(logger, "isEnabledFor")(kDebugLevel));
}

}  // namespace mirexa::ext::market_events
