// corvex_mod_mirexa_data.minute_quotes: the price board of minute backtests.
//
// During the trading day last prices come from the current bars, as on the host's bar-dictionary
// board. From the after-trading event until the next pre-before-trading event they come from
// the trading date's day bar instead (its close, element 2), read once per instrument and day,
// so a strategy that asks for prices after the close does not make the engine load intraday
// data. The mode is switched by replacing the instance's `get_last_price`.
//
// get_last_price and get_last_price_from_day_bar are asked for every position on every bar, so
// they are C-level methods (ext/common/fast_method.hpp).
#include "ext/common/fast_method.hpp"
#include "ext/common/late.hpp"
#include "ext/common/py_util.hpp"
#include "ext/common/pyclass.hpp"
#include "ext/common/signatures.hpp"

namespace py = pybind11;
using mirexa::ext::bind_arguments;
using mirexa::ext::call_method;
using mirexa::ext::get_attr;
using mirexa::ext::InstanceAttrs;
using mirexa::ext::interned;
using mirexa::ext::guarded;
using mirexa::ext::ModuleAttrs;
using mirexa::ext::PyClass;
using mirexa::ext::steal_or_throw;
using mirexa::ext::super_of;

namespace {

ModuleAttrs late;
// The class built here, as a method's `__class__` cell holds it: `super()` starts from it even
// when the module attribute `MinuteQuotes` has been replaced.
py::handle minute_quotes_class;

struct Names {
    PyObject* get_last_price;
    PyObject* last_price_dict;
    PyObject* trading_dt;
    PyObject* env;
    PyObject* data_proxy;
    PyObject* data_source;
    PyObject* instruments;
    PyObject* get_bar;
    PyObject* day;
} names;

py::handle nan_object;

// super(MinuteQuotes, self).get_last_price(order_book_id). A plain Python function found after
// this class in the MRO is called directly, without the super and bound-method objects.
py::object base_get_last_price(PyObject* self, PyObject* order_book_id) {
    PyObject* mro = Py_TYPE(self)->tp_mro;
    const Py_ssize_t count = mro == nullptr ? 0 : PyTuple_GET_SIZE(mro);
    Py_ssize_t i = 0;
    while (i < count && PyTuple_GET_ITEM(mro, i) != minute_quotes_class.ptr()) ++i;
    for (++i; i < count; ++i) {
        PyObject* dict = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))->tp_dict;
        PyObject* found = dict == nullptr ? nullptr : PyDict_GetItemWithError(dict, names.get_last_price);
        if (found == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            continue;
        }
        if (PyFunction_Check(found)) {
            PyObject* args[] = {self, order_book_id};
            return steal_or_throw(PyObject_Vectorcall(found, args, 2, nullptr));
        }
        break;
    }
    return super_of(minute_quotes_class, self).attr("get_last_price")(py::handle(order_book_id));
}

py::object get_last_price_from_day_bar(PyObject* self, PyObject* order_book_id) {
    const InstanceAttrs own(self);
    py::object cache = own[names.last_price_dict];
    PyObject* cached = PyDict_CheckExact(cache.ptr()) ? PyDict_GetItemWithError(cache.ptr(), order_book_id) : nullptr;
    if (cached != nullptr && cached != Py_None) return py::reinterpret_borrow<py::object>(cached);
    if (PyErr_Occurred()) throw py::error_already_set();
    if (!PyDict_CheckExact(cache.ptr())) {
        py::object res = cache.attr("get")(py::handle(order_book_id));
        if (!res.is_none()) return res;
    }
    py::object env = own[names.env];
    py::object instrument = call_method(get_attr(env.ptr(), names.data_proxy).ptr(), names.instruments, order_book_id);
    py::object bar = call_method(get_attr(env.ptr(), names.data_source).ptr(), names.get_bar, instrument.ptr(),
                                 own[names.trading_dt].ptr(), names.day);
    // Without a day bar of the date the price is unknown (NaN), read once like any other.
    py::object res = bar.is_none() ? py::reinterpret_borrow<py::object>(nan_object)
                                   : steal_or_throw(PyObject_GetItem(bar.ptr(), py::int_(2).ptr()));
    if (PyObject_SetItem(cache.ptr(), order_book_id, res.ptr()) < 0) throw py::error_already_set();
    return res;
}

PyObject* order_book_id_of(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* value = nullptr;
    bind_arguments(name, args, nargs, kwnames, {"order_book_id"}, 1, &value);
    return value;
}

PyObject* py_get_last_price(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] { return base_get_last_price(self, order_book_id_of("get_last_price", args, nargs, kwnames)); });
}

PyObject* py_get_last_price_from_day_bar(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        return get_last_price_from_day_bar(self, order_book_id_of("get_last_price_from_day_bar", args, nargs, kwnames));
    });
}

PyMethodDef fast_methods[] = {
    {"get_last_price", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_get_last_price)),
     METH_FASTCALL | METH_KEYWORDS,
     "get_last_price($self, order_book_id)\n--\n\nLast price from the current bar, as the bar-dictionary board "
     "answers it."},
    {"get_last_price_from_day_bar",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_get_last_price_from_day_bar)),
     METH_FASTCALL | METH_KEYWORDS,
     "get_last_price_from_day_bar($self, order_book_id)\n--\n\nClose of the instrument's day bar of the "
     "trading date of the last after-trading event, read once and kept until the next one."},
    {nullptr, nullptr, 0, nullptr},
};

void init(const py::object& self) {
    super_of(minute_quotes_class, self).attr("__init__")();
    py::object event_bus = self.attr("_env").attr("event_bus");
    py::object EVENT = late["EVENT"];
    event_bus.attr("prepend_listener")(EVENT.attr("PRE_BEFORE_TRADING"), self.attr("_change_get_last_price"));
    event_bus.attr("prepend_listener")(EVENT.attr("AFTER_TRADING"), self.attr("_change_get_last_price"));
}

void change_get_last_price(const py::object& self, const py::object& event) {
    py::object event_type = event.attr("event_type");
    py::object EVENT = late["EVENT"];
    if (event_type.equal(EVENT.attr("PRE_BEFORE_TRADING"))) {
        self.attr("get_last_price") = super_of(minute_quotes_class, self).attr("get_last_price");
    } else if (event_type.equal(EVENT.attr("AFTER_TRADING"))) {
        self.attr("last_price_dict") = py::dict();
        self.attr("trading_dt") = event.attr("trading_dt");
        self.attr("get_last_price") = self.attr("get_last_price_from_day_bar");
    }
}

void register_minute_quotes(py::module_& m) {
    py::object cls = PyClass("MinuteQuotes", {late["BarDictPriceBoard"]})
        .doc("\n    For bt.\n    In the strategy, avoid loading tick data without operating on the object\n"
             "    Using day data instead of tick data to obtain close\n    ")
        .def("__init__", &init, py::arg("self"))
        .def("_change_get_last_price", &change_get_last_price, py::arg("self"), py::arg("event"))
        .build(m);
    mirexa::ext::def_fast_methods(cls, fast_methods);
    minute_quotes_class = cls.release();
}

}  // namespace

PYBIND11_MODULE(minute_quotes, m) {
    names = {interned("get_last_price"), interned("last_price_dict"), interned("trading_dt"), interned("_env"),
             interned("data_proxy"), interned("data_source"), interned("instruments"), interned("get_bar"), interned("1d")};
    late.bind(m);
    late.import_module("numpy", "np");
    late.import_from("corvex.core.events", "EVENT");
    late.import_from("corvex.data.bar_dict_price_board", "BarDictPriceBoard");
    nan_object = py::object(late["np"].attr("nan")).release();
    register_minute_quotes(m);
    mirexa::ext::expose_signatures(m);
}
