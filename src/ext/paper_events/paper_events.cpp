// `PaperEvents`: constructor, persisted state, the trading-period listener and the message
// checks. The generator of `events` is in generator.cpp.
#include <string>
#include <vector>

#include "ext/common/market_events.hpp"
#include "ext/common/py_util.hpp"
#include "ext/common/pyclass.hpp"
#include "ext/common/redis_policy.hpp"
#include "ext/paper_events/paper_events.hpp"

namespace mirexa::ext::paper_events {
namespace me = mirexa::ext::market_events;

namespace {

// redis-py's own `from_url`, as the module found it at import.
py::handle stock_from_url;

// Only the attributes of the source's state are set here; stats appears on first read.
void init(const py::object& self, const py::object& redis_url, const py::object& logger) {
    py::object from_url = late["redis"].attr("from_url");
    // Compared by identity with the factory captured at registration. Only the unreplaced
    // redis.from_url gets the no-retry options, whose second argument is true unless the URL is a
    // unix-socket one.
    if (from_url.is(stock_from_url)) {
        py::dict options;
        put_no_retry_policy(options, !is_unix_url(redis_url));
        self.attr("_redis") = from_url(redis_url, **options);
    } else {
        // A replaced factory gets the URL alone: the retry policy is redis-py's vocabulary.
        self.attr("_redis") = from_url(redis_url);
    }
    self.attr("_logger") = logger;
    // Stays None until _gen_trading_period runs, which the generator's start does before reading
    // any message.
    self.attr("_trading_period") = py::none();
    self.attr("_need_night_trading") = false;
    self.attr("_env") = late["Environment"].attr("get_instance")();
    // Every universe change recomputes the trading period and the night-trading flag. The listener
    // is called with the event, which gen_trading_period ignores.
    self.attr("_env").attr("event_bus").attr("add_listener")(late["EVENT"].attr("POST_UNIVERSE_CHANGED"),
                                                             self.attr("_gen_trading_period"));
    // Makes the first before-trading message of the run sleep its short random delay.
    self.attr("_is_first_before_trading_bar") = true;
}

// `stats` lives in the instance's dictionary from its first use on, so that the constructor
// sets exactly the attributes of the event source's state.
py::object get_stats(const py::object& self) {
    // A property is a data descriptor, so the stats entry in __dict__ never shadows it; reads and
    // writes both pass through these functions.
    py::dict own = self.attr("__dict__");
    // Created on first read, so a new instance has no stats entry until then.
    if (!own.contains("stats")) own["stats"] = me::fresh_stats();
    return own["stats"];
}

void set_stats(const py::object& self, const py::object& value) {
    py::dict own = self.attr("__dict__");
    own["stats"] = value;
}

py::bytes get_state(const py::object& self) {
    py::dict state;
    // Coerced to a real bool, so the JSON holds true or false whatever value the flag carried.
    state["_need_night_trading"] = py::bool_(truthy(self.attr("_need_night_trading")));
    py::object text = late["json_utils"].attr("convert_dict_to_json")(state);
    return text.attr("encode")("utf-8");
}

void set_state(const py::object& self, const py::object& state) {
    py::object text = state.attr("decode")("utf-8");
    py::object values = late["json_utils"].attr("convert_json_to_dict")(text);
    // A state without this key raises; any other keys are ignored.
    self.attr("_need_night_trading") = values["_need_night_trading"];
}

// Extra positional arguments, such as the event a listener is called with, are accepted and
// ignored.
void gen_trading_period(const py::object& self, const py::args&) {
    py::object env = self.attr("_env");
    py::object universe = env.attr("get_universe")();
    self.attr("_trading_period") =
        late["get_trading_period"](universe, env.attr("config").attr("base").attr("accounts"));
    self.attr("_need_night_trading") = late["is_night_trading"](universe);
}

std::vector<std::string> texts_of(const py::object& events) {
    std::vector<std::string> texts;
    for (py::handle e : events) {
        // A message that is not text (or not encodable) can never be valid.
        std::string text;
        if (PyUnicode_Check(e.ptr())) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(e.ptr(), &size);
            if (data != nullptr) {
                text.assign(data, static_cast<std::size_t>(size));
            } else {
                // A string with lone surrogates fails to encode. The error is cleared, so the
                // entry becomes an empty, invalid text instead of raising.
                PyErr_Clear();
            }
        }
        // An empty string still takes its slot, so texts stays aligned one-to-one with the input.
        texts.push_back(std::move(text));
    }
    return texts;
}

bool is_valid_event_static(const py::object& e) {
    // Wrapped in a one-item tuple to reuse texts_of, so texts[0] always exists.
    const auto texts = texts_of(py::make_tuple(e));
    return me::is_valid_event(texts[0], late["parse"], me::trading_dt_mapper(late["Environment"]));
}

py::list filter_bars(const py::object& events) {
    const auto texts = texts_of(events);
    py::list result;
    // An empty input returns before any class or validity-check lookup.
    if (texts.empty()) return result;
    // The class is named, as the description has it: a replaced PaperEvents._is_valid_event is
    // followed, a subclass's own is not.
    const py::object replaced = me::replaced_validity_check(late["PaperEvents"]);
    // The mapper is built only for the default check; a replaced check gets None in its place.
    const py::object mapper = replaced.is_none() ? me::trading_dt_mapper(late["Environment"]) : py::none();
    const auto filtered = me::filter_bars(texts, late["parse"], mapper, replaced);
    for (const auto& text : filtered.kept) result.append(py::str(text));
    return result;
}

py::object events(const py::object& self, const py::object& start_date, const py::object& end_date,
                  const py::object& frequency) {
    (void)start_date;
    (void)end_date;
    // The dates are ignored: the generator runs until it is closed, paced by the channel's
    // messages.
    return make_bar_events(self, frequency);
}

}  // namespace

void register_paper_events(py::module_& m) {
    // Captured at registration, so init treats any from_url swapped in later as replaced.
    stock_from_url = py::object(py::module_::import("redis").attr("from_url")).release();
    py::object stats = py::module_::import("builtins").attr("property")(
        py::cpp_function(&get_stats, py::name("stats"), py::arg("self")),
        py::cpp_function(&set_stats, py::name("stats"), py::arg("self"), py::arg("value")), py::none(),
        "Counters of what the generator read, dropped, collapsed, skipped and resubscribed.");
    py::set words;
    for (const char* word : {"bar", "before_trading", "after_trading", "open_auction"}) words.add(word);
    // The generator reads EVENT_DELAY_MAX (600 seconds) through the instance. _is_valid_event and
    // _filter_bars are static and need no source instance.
    PyClass("PaperEvents", {late["AbstractEventSource"]})
        .doc("Event source of minute-frequency paper trading: turns the messages of the Redis "
             "channel \"market_event\" into the engine's before-trading, open-auction, bar and "
             "after-trading events.")
        .attr("EVENTS", words)
        .attr("EVENT_DELAY_MAX", py::int_(600))
        .attr("stats", stats)
        .def("__init__", &init, py::arg("self"), py::arg("redis_url"), py::arg("logger"))
        .def("get_state", &get_state, py::arg("self"))
        .def("set_state", &set_state, py::arg("self"), py::arg("state"))
        .def("_gen_trading_period", &gen_trading_period, py::arg("self"))
        .def_static("_is_valid_event", &is_valid_event_static, py::arg("e"))
        .def_static("_filter_bars", &filter_bars, py::arg("events"))
        .def("events", &events, py::arg("self"), py::arg("start_date"), py::arg("end_date"), py::arg("frequency"))
        .build(m);
}

}  // namespace mirexa::ext::paper_events
