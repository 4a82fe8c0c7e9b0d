// corvex_mod_mirexa_data.tick_quotes: the price board of tick-frequency runs.
//
// The board keeps the newest tick of every instrument from the engine's tick events. In paper
// trading (built with the live cache) a tick older than 5 seconds on the engine's calendar
// clock is dropped and the instrument's snapshot is read from the live cache instead, so an
// instrument whose feed went quiet is priced from Redis rather than from a stale quote. In a
// tick backtest (built with None) prices come from the data source's current tick snapshot.
// Best ask and bid are read from the tick-event board only.
//
// The five price queries and the tick listener run on every order and every tick, so they are
// C-level methods (ext/common/fast_method.hpp); the rest is ordinary PyClass methods.
#include "ext/common/fast_method.hpp"

#include <datetime.h>

#include "core/trading/clock.hpp"
#include "ext/common/late.hpp"
#include "ext/common/py_util.hpp"
#include "ext/common/pyclass.hpp"
#include "ext/common/signatures.hpp"

namespace py = pybind11;
namespace trading = mirexa::core::trading;
using mirexa::ext::bind_arguments;
using mirexa::ext::call_method;
using mirexa::ext::get_attr;
using mirexa::ext::InstanceAttrs;
using mirexa::ext::interned;
using mirexa::ext::guarded;
using mirexa::ext::ModuleAttrs;
using mirexa::ext::PyClass;
using mirexa::ext::steal_or_throw;
using mirexa::ext::truthy;

namespace {

ModuleAttrs late;

// Interned attribute and key names, created once at import and kept for the process.
struct Names {
    PyObject* env;
    PyObject* live_cache;
    PyObject* tick_board;
    PyObject* tick_updated_dt;
    PyObject* get_last;
    PyObject* last;
    PyObject* limit_up;
    PyObject* limit_down;
    PyObject* asks;
    PyObject* bids;
    PyObject* tick;
    PyObject* order_book_id;
    PyObject* datetime;
    PyObject* calendar_dt;
    PyObject* get_instance;
    PyObject* get_snapshot;
    PyObject* data_proxy;
    PyObject* data_source;
    PyObject* instrument;
    PyObject* current_snapshot;
    PyObject* tick_frequency;
    PyObject* Environment;
} names;

// numpy.nan, the object the price queries answer for an absent price.
py::handle nan_object;
// The class's own _get_last, to recognise when neither a subclass nor the instance replaces it.
py::handle own_get_last;

// ---- freshness ----------------------------------------------------------------------------

trading::DateTimeFields fields_of(PyObject* dt) {
    // Date fields come first, then time fields; tzinfo is not carried, which is why only naive
    // datetimes are passed here.
    return {PyDateTime_GET_YEAR(dt), PyDateTime_GET_MONTH(dt), PyDateTime_GET_DAY(dt),
            PyDateTime_DATE_GET_HOUR(dt), PyDateTime_DATE_GET_MINUTE(dt), PyDateTime_DATE_GET_SECOND(dt),
            PyDateTime_DATE_GET_MICROSECOND(dt)};
}

// CheckExact excludes subclasses and the tzinfo test excludes aware values. Either one sends
// tick_is_fresh to the Python subtraction.
bool naive_datetime(PyObject* value) {
    return PyDateTime_CheckExact(value) && PyDateTime_DATE_GET_TZINFO(value) == Py_None;
}

// (now - tick_time).total_seconds() <= 5, without building the timedelta for plain datetimes.
bool tick_is_fresh(PyObject* tick_time, PyObject* now) {
    if (naive_datetime(tick_time) && naive_datetime(now)) {
        return trading::is_fresh(trading::microseconds_between(fields_of(tick_time), fields_of(now)));
    }
    // Example: a tick at 10:00:00 and a now of 10:00:05 give 5.0 <= 5, so the tick is fresh; one
    // microsecond later it is stale. Subtracting naive from aware raises TypeError here.
    py::object age = steal_or_throw(PyNumber_Subtract(now, tick_time));
    py::object seconds = age.attr("total_seconds")();
    return truthy(steal_or_throw(PyObject_RichCompare(seconds.ptr(), py::int_(5).ptr(), Py_LE)));
}

// ---- _get_last ------------------------------------------------------------------------------

// mapping[key] (new reference), or nullptr without a Python error when the key is absent.
PyObject* lookup(PyObject* mapping, PyObject* key) {
    // An exact dict takes one lookup, and the borrowed result gets its own reference.
    if (PyDict_CheckExact(mapping)) {
        PyObject* value = PyDict_GetItemWithError(mapping, key);
        if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
        Py_XINCREF(value);
        return value;
    }
    // Other mappings are asked with `in` first, so a missing key gives nullptr rather than a
    // KeyError.
    const int known = PySequence_Contains(mapping, key);
    if (known < 0) throw py::error_already_set();
    return known ? steal_or_throw(PyObject_GetItem(mapping, key)).release().ptr() : nullptr;
}

// The branch depends only on whether _live_cache is None: None means a tick backtest, anything
// else paper trading.
py::object get_last(const InstanceAttrs& own, PyObject* order_book_id) {
    py::object live_cache = own[names.live_cache];
    if (live_cache.is_none()) {
        py::object env = own[names.env];
        py::object instrument =
            call_method(get_attr(env.ptr(), names.data_proxy).ptr(), names.instrument, order_book_id);
        // The data source's current snapshot at _env's calendar_dt, asked for with the "tick"
        // frequency. A None result becomes a TickObject built from a new NANDict, so callers still
        // get an object.
        py::object res =
            call_method(get_attr(env.ptr(), names.data_source).ptr(), names.current_snapshot, instrument.ptr(),
                        names.tick_frequency, get_attr(env.ptr(), names.calendar_dt).ptr());
        if (res.is_none()) res = late["TickObject"](instrument, late["NANDict"]());
        return res;
    }
    py::object updated = own[names.tick_updated_dt];
    // A stored time exists only for ids whose tick _on_tick has kept.
    if (PyObject* stored = lookup(updated.ptr(), order_book_id)) {
        py::object tick_time = py::reinterpret_steal<py::object>(stored);
        // Unlike the backtest branch, this one reads calendar_dt from Environment.get_instance()
        // rather than from _env.
        py::object env = call_method(get_attr(late.module().ptr(), names.Environment).ptr(), names.get_instance);
        if (tick_is_fresh(tick_time.ptr(), get_attr(env.ptr(), names.calendar_dt).ptr())) {
            return steal_or_throw(PyObject_GetItem(own[names.tick_board].ptr(), order_book_id));
        }
        // A stale tick leaves both dicts, so later calls go straight to the live cache until a new
        // tick arrives.
        if (PyObject_DelItem(updated.ptr(), order_book_id) < 0) throw py::error_already_set();
        if (PyObject_DelItem(own[names.tick_board].ptr(), order_book_id) < 0) throw py::error_already_set();
    }
    // Reached when no tick is stored or the stored one was stale; the cache may answer None.
    return call_method(live_cache.ptr(), names.get_snapshot, order_book_id);
}

// self._get_last(order_book_id): straight to the C++ body unless a subclass or the instance
// replaced it.
py::object call_get_last(PyObject* self, PyObject* order_book_id) {
    const InstanceAttrs own(self);
    // _PyType_Lookup walks the type's MRO and returns the borrowed class attribute, so an override
    // in a subclass differs from own_get_last. An instance attribute would shadow the method, so
    // the instance's own attributes are checked separately.
    if (_PyType_Lookup(Py_TYPE(self), names.get_last) == own_get_last.ptr() && !own.has_own(names.get_last)) {
        return get_last(own, order_book_id);
    }
    return call_method(self, names.get_last, order_book_id);
}

// tick[key] of the newest tick or snapshot; NaN without one or without the key.
py::object entry_of_last(PyObject* self, PyObject* order_book_id, PyObject* key) {
    py::object tick = call_get_last(self, order_book_id);
    // A falsy result, such as a None snapshot, gives the shared numpy.nan object.
    if (!truthy(tick)) return py::reinterpret_borrow<py::object>(nan_object);
    PyObject* value = PyObject_GetItem(tick.ptr(), key);
    if (value == nullptr) {
        // Only KeyError counts as an absent key; any other error propagates.
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
        PyErr_Clear();
        return py::reinterpret_borrow<py::object>(nan_object);
    }
    return py::reinterpret_steal<py::object>(value);
}

// _tick_board[order_book_id].<side>[0]; the integer 0 without a tick or without quotes.
py::object best_quote(PyObject* self, PyObject* order_book_id, PyObject* side) {
    // Reads only _tick_board, never the live cache or the data source. A tick that get_last
    // removed as stale also makes this answer 0.
    py::object board = InstanceAttrs(self)[names.tick_board];
    PyObject* tick = PyObject_GetItem(board.ptr(), order_book_id);
    PyObject* quotes = tick == nullptr ? nullptr : PyObject_GetAttr(tick, side);
    Py_XDECREF(tick);
    PyObject* best = quotes == nullptr ? nullptr : PySequence_GetItem(quotes, 0);
    Py_XDECREF(quotes);
    if (best == nullptr) {
        // KeyError (no tick), TypeError (a side that cannot be indexed) and IndexError (an empty
        // side) all give 0. An AttributeError from a tick without the side propagates.
        if (!PyErr_ExceptionMatches(PyExc_KeyError) && !PyErr_ExceptionMatches(PyExc_TypeError) &&
            !PyErr_ExceptionMatches(PyExc_IndexError)) {
            throw py::error_already_set();
        }
        PyErr_Clear();
        return py::int_(0);
    }
    return py::reinterpret_steal<py::object>(best);
}

// ---- the C-level methods ---------------------------------------------------------------------

PyObject* one_argument(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       const char* argument) {
    // A borrowed reference taken from args, valid for the duration of the call.
    PyObject* value = nullptr;
    bind_arguments(name, args, nargs, kwnames, {argument}, 1, &value);
    return value;
}

// Defines a FASTCALL wrapper that takes exactly one order_book_id argument and evaluates body
// inside guarded.
#define MIREXA_QUERY(function, name, body)                                                              \
    PyObject* function(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {  \
        return guarded([&] {                                                                            \
            PyObject* order_book_id = one_argument(name, args, nargs, kwnames, "order_book_id");       \
            return body;                                                                                \
        });                                                                                             \
    }

// _get_last runs the C++ body directly with no override check, since this is the method itself.
MIREXA_QUERY(py_get_last, "_get_last", get_last(InstanceAttrs(self), order_book_id))
MIREXA_QUERY(py_get_last_price, "get_last_price", entry_of_last(self, order_book_id, names.last))
MIREXA_QUERY(py_get_limit_up, "get_limit_up", entry_of_last(self, order_book_id, names.limit_up))
MIREXA_QUERY(py_get_limit_down, "get_limit_down", entry_of_last(self, order_book_id, names.limit_down))
MIREXA_QUERY(py_get_a1, "get_a1", best_quote(self, order_book_id, names.asks))
MIREXA_QUERY(py_get_b1, "get_b1", best_quote(self, order_book_id, names.bids))
#undef MIREXA_QUERY

PyObject* py_on_tick(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        PyObject* event = one_argument("_on_tick", args, nargs, kwnames, "event");
        const InstanceAttrs own(self);
        py::object tick = get_attr(event, names.tick);
        py::object order_book_id = get_attr(tick.ptr(), names.order_book_id);
        // The board holds the tick that get_last returns when it is fresh; the time stored below
        // is what the freshness check reads.
        if (PyObject_SetItem(own[names.tick_board].ptr(), order_book_id.ptr(), tick.ptr()) < 0) {
            throw py::error_already_set();
        }
        py::object tick_time = get_attr(tick.ptr(), names.datetime);
        if (PyObject_SetItem(own[names.tick_updated_dt].ptr(), order_book_id.ptr(), tick_time.ptr()) < 0) {
            throw py::error_already_set();
        }
        return py::none();
    });
}

#define MIREXA_FAST(name, function, doc) \
    {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)), METH_FASTCALL | METH_KEYWORDS, doc}

PyMethodDef fast_methods[] = {
    MIREXA_FAST("_on_tick", py_on_tick, "_on_tick($self, event)\n--\n\n"
                "Keeps the event's tick and its time as the instrument's newest."),
    MIREXA_FAST("_get_last", py_get_last, "_get_last($self, order_book_id)\n--\n\n"
                "The newest tick if at most 5 seconds old, else the live cache's snapshot (None without "
                "one); without a live cache the data source's current tick snapshot."),
    MIREXA_FAST("get_last_price", py_get_last_price, "get_last_price($self, order_book_id)\n--\n\n"
                "Last price of the newest tick or snapshot; NaN without one."),
    MIREXA_FAST("get_limit_up", py_get_limit_up, "get_limit_up($self, order_book_id)\n--\n\n"
                "Upper price limit of the newest tick or snapshot; NaN without one."),
    MIREXA_FAST("get_limit_down", py_get_limit_down, "get_limit_down($self, order_book_id)\n--\n\n"
                "Lower price limit of the newest tick or snapshot; NaN without one."),
    MIREXA_FAST("get_a1", py_get_a1, "get_a1($self, order_book_id)\n--\n\n"
                "Best ask of the newest tick event; 0 without a tick or without asks."),
    MIREXA_FAST("get_b1", py_get_b1, "get_b1($self, order_book_id)\n--\n\n"
                "Best bid of the newest tick event; 0 without a tick or without bids."),
    {nullptr, nullptr, 0, nullptr},
};
#undef MIREXA_FAST

// prepend_listener puts _on_tick ahead of the TICK listeners already registered on the bus.
// self.attr("_on_tick") is the bound fast method.
void init(const py::object& self, const py::object& live_cache) {
    py::object env = late["Environment"].attr("get_instance")();
    self.attr("_env") = env;
    self.attr("_live_cache") = live_cache;
    env.attr("event_bus").attr("prepend_listener")(late["EVENT"].attr("TICK"), self.attr("_on_tick"));
    self.attr("_tick_board") = py::dict();
    self.attr("_tick_updated_dt") = py::dict();
}

void register_tick_quotes(py::module_& m) {
    py::object cls = PyClass("TickQuotes", {late["AbstractPriceBoard"]})
        .doc("Price board of tick runs: the newest tick of each instrument from the tick events; in "
             "paper trading a tick older than 5 seconds gives way to the live cache's snapshot.")
        .def("__init__", &init, py::arg("self"), py::arg("live_cache"))
        .build(m);
    mirexa::ext::def_fast_methods(cls, fast_methods);
    // Taken from __dict__ to get the descriptor itself, the object that _PyType_Lookup returns,
    // and released so it stays alive for the process.
    own_get_last = py::object(cls.attr("__dict__")["_get_last"]).release();
    cls.release();
}

}  // namespace

PYBIND11_MODULE(tick_quotes, m) {
    // The datetime C API serves the macros in fields_of and naive_datetime.
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    // "tick" is interned twice: once as the attribute an event carries and once as the frequency
    // passed to current_snapshot.
    names = {interned("_env"), interned("_live_cache"), interned("_tick_board"), interned("_tick_updated_dt"),
             interned("_get_last"), interned("last"), interned("limit_up"), interned("limit_down"), interned("asks"),
             interned("bids"), interned("tick"), interned("order_book_id"), interned("datetime"), interned("calendar_dt"),
             interned("get_instance"), interned("get_snapshot"), interned("data_proxy"), interned("data_source"),
             interned("instrument"), interned("current_snapshot"), interned("tick"), interned("Environment")};
    late.bind(m);
    late.import_module("numpy", "np");
    late.import_from("corvex.environment", "Environment");
    late.import_from("corvex.core.events", "EVENT");
    late.import_from("corvex.interface", "AbstractPriceBoard");
    late.import_from("corvex.model.bar", "NANDict");
    late.import_from("corvex.model.tick", "TickObject");
    // Fetched once; every NaN answer returns this same object.
    nan_object = py::object(late["np"].attr("nan")).release();
    register_tick_quotes(m);
    mirexa::ext::expose_signatures(m);
}
