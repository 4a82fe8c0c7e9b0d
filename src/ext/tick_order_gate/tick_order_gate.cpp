// corvex_mod_mirexa_data.tick_order_gate: the front-end order validator of tick paper trading.
//
// Stock orders of the Shenzhen (".XSHE") and Shanghai (".XSHG") exchanges are refused outside
// continuous trading, and Shenzhen stock orders also in the closing minutes from 14:47 on; the
// periods live in core/trading/periods.hpp. Other instruments and cancellations always pass.
// validate_submission runs on every order, so it is a C-level method
// (ext/common/fast_method.hpp).
#include "ext/common/fast_method.hpp"

#include <datetime.h>

#include <string>
#include <string_view>

#include "core/trading/periods.hpp"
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
using mirexa::ext::raise;
using mirexa::ext::steal_or_throw;
using mirexa::ext::text_is;

namespace {

// Module attributes are imported once in the module init and looked up by name when a call needs
// them. They include gettext bound as "_", Optional and AbstractFrontendValidator.
ModuleAttrs late;
// The text goes through gettext before format, so a translation is found only for this exact text
// with its placeholders.
constexpr const char* kReason = "Not supported trading period for {order_book_id} on {date}";

// The time of day of the engine's calendar time, in microseconds since midnight.
std::int64_t time_of_day(const py::object& calendar_dt) {
    // PyDateTime_Check also accepts datetime subclasses, whose fields the macros read directly.
    // The macros need the C API that PyDateTime_IMPORT loads in the module init.
    if (PyDateTime_Check(calendar_dt.ptr())) {
        PyObject* dt = calendar_dt.ptr();
        return trading::time_of_day(PyDateTime_DATE_GET_HOUR(dt), PyDateTime_DATE_GET_MINUTE(dt),
                                    PyDateTime_DATE_GET_SECOND(dt), PyDateTime_DATE_GET_MICROSECOND(dt));
    }
    // Any other object is asked for .time(). Only a real datetime.time result is accepted;
    // anything else raises TypeError with the calendar time's repr.
    py::object t = calendar_dt.attr("time")();
    if (!PyTime_Check(t.ptr())) {
        raise(PyExc_TypeError, "the calendar time must be a datetime, got " + std::string(py::repr(calendar_dt)));
    }
    return trading::time_of_day(PyDateTime_TIME_GET_HOUR(t.ptr()), PyDateTime_TIME_GET_MINUTE(t.ptr()),
                                PyDateTime_TIME_GET_SECOND(t.ptr()), PyDateTime_TIME_GET_MICROSECOND(t.ptr()));
}

// The view points into the UTF-8 buffer that the str object caches, so it is valid only while the
// caller holds order_book_id. validate_submission keeps it alive across the exchange_of call.
std::string_view text_of(const py::object& order_book_id) {
    Py_ssize_t size = 0;
    // Non-str ids skip the conversion and get the TypeError below. A str that cannot be encoded
    // returns nullptr with a Python error set, and that error is rethrown unchanged.
    const char* data = PyUnicode_Check(order_book_id.ptr()) ? PyUnicode_AsUTF8AndSize(order_book_id.ptr(), &size) : nullptr;
    if (data == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        raise(PyExc_TypeError, "the order's order_book_id must be a text, got " + std::string(py::repr(order_book_id)));
    }
    return {data, static_cast<std::size_t>(size)};
}

// Interned names, filled once in the module init and used as borrowed pointers for the attribute
// lookups. They are null until the init runs.
struct Names {
    PyObject* env;
    PyObject* order_book_id;
    PyObject* data_proxy;
    PyObject* instruments;
    PyObject* type;
    PyObject* calendar_dt;
} names;

// Returns None to let the order through, else the translated reason. The instrument's type is
// checked before the id is read as text, so an order whose instrument type is not "CS" passes even
// when its order_book_id is not a str.
py::object validate_submission(PyObject* self, PyObject* order) {
    py::object env = InstanceAttrs(self)[names.env];
    py::object order_book_id = get_attr(order, names.order_book_id);
    py::object instrument = call_method(get_attr(env.ptr(), names.data_proxy).ptr(), names.instruments, order_book_id.ptr());
    if (!text_is(get_attr(instrument.ptr(), names.type), "CS")) return py::none();
    // exchange_of decides from the id's text alone; ids of neither exchange give Exchange::other
    // and pass.
    const trading::Exchange exchange = trading::exchange_of(text_of(order_book_id));
    if (exchange == trading::Exchange::other) return py::none();
    // Only the time of day of calendar_dt is compared with the periods; the date plays no part.
    // Example: an ".XSHE" stock order at 14:50:00 is refused (closing minutes), while the same
    // order on ".XSHG" passes.
    if (trading::accepts_submission(exchange, time_of_day(get_attr(env.ptr(), names.calendar_dt)))) return py::none();
    // trading_dt is read only on the refusal path, through a plain attribute lookup.
    return late["_"](kReason).attr("format")(py::arg("order_book_id") = order_book_id,
                                             py::arg("date") = env.attr("trading_dt"));
}

PyObject* py_validate_submission(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] {
        // account defaults to None through bound[1], and a minimum of one argument makes order
        // required. account is bound but never read.
        PyObject* bound[2] = {nullptr, Py_None};
        bind_arguments("validate_submission", args, nargs, kwnames, {"order", "account"}, 1, bound);
        return validate_submission(self, bound[0]);
    });
}

// The "$self, ...\n--\n\n" header is the text-signature form that CPython turns into
// __text_signature__. The double cast through void(*)() turns the fastcall function into a
// PyCFunction.
PyMethodDef fast_methods[] = {
    {"validate_submission", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_validate_submission)),
     METH_FASTCALL | METH_KEYWORDS,
     "validate_submission($self, order, account=None)\n--\n\nNone when the order may go on, else the reason "
     "(a text): stock orders of \".XSHE\" and \".XSHG\" outside 09:30-11:30 and 13:00-15:00, and of "
     "\".XSHE\" from 14:47 on, are refused."},
    {nullptr, nullptr, 0, nullptr},
};

// validate_submission is annotated `-> Optional[str]`, as the host's interface declares it. A
// C-level method cannot carry annotations, so the class holds it through a partial object that
// does (its __annotations__ and __signature__), which calls the method descriptor unchanged.
void annotate_validate_submission(const py::object& cls) {
    // Read from __dict__ rather than through getattr, so the raw method descriptor is wrapped and
    // not an attribute already bound to the class.
    const py::object descriptor = cls.attr("__dict__")["validate_submission"];
    // A partial with no bound arguments forwards every call unchanged. PyInstanceMethod_New below
    // makes it bind like a method, so instance.validate_submission(order) calls
    // descriptor(instance, order).
    py::object method = py::module_::import("functools").attr("partial")(descriptor);
    // Optional[str], built from the type of an empty str.
    const py::object returns = late["Optional"][py::type::of(py::str())];
    py::dict annotations;
    annotations["return"] = returns;
    const py::object inspect = py::module_::import("inspect");
    const py::object Parameter = inspect.attr("Parameter");
    const py::object positional = Parameter.attr("POSITIONAL_OR_KEYWORD");
    py::list parameters;
    parameters.append(Parameter("self", positional));
    parameters.append(Parameter("order", positional));
    // The None default matches the minimum of one argument in bind_arguments.
    parameters.append(Parameter("account", positional, py::arg("default") = py::none()));
    method.attr("__annotations__") = annotations;
    method.attr("__signature__") =
        inspect.attr("Signature")(parameters, py::arg("return_annotation") = returns);
    method.attr("__name__") = "validate_submission";
    method.attr("__qualname__") = "TickPTIsTradingValidator.validate_submission";
    method.attr("__module__") = cls.attr("__module__");
    const std::string doc = py::str(descriptor.attr("__doc__"));
    // Example: "validate_submission($self, order, account=None)\n--\n\nNone when..." becomes "None
    // when...". The marker is five characters long, hence body + 5. A doc without the marker is
    // kept whole.
    const std::size_t body = doc.find("\n--\n\n");
    method.attr("__doc__") = body == std::string::npos ? doc : doc.substr(body + 5);
    // Replaces the descriptor in the class namespace with the annotated wrapper.
    cls.attr("validate_submission") = steal_or_throw(PyInstanceMethod_New(method.ptr()));
}

void register_validator(py::module_& m) {
    py::object cls = PyClass("TickPTIsTradingValidator", {late["AbstractFrontendValidator"]})
        .doc("Refuses stock orders of the Shenzhen and Shanghai exchanges submitted outside continuous "
             "trading, and Shenzhen stock orders in the closing minutes; cancellations always pass.")
        .def("__init__", [](const py::object& self, const py::object& env) { self.attr("_env") = env; },
             py::arg("self"), py::arg("env"))
        .def("validate_cancellation", [](const py::object&, const py::object&, const py::object&) { return py::none(); },
             py::arg("self"), py::arg("order"), py::arg("account") = py::none())
        .build(m);
    // Must run before annotate_validate_submission, which reads the descriptor from the class
    // __dict__.
    mirexa::ext::def_fast_methods(cls, fast_methods);
    annotate_validate_submission(cls);
}

}  // namespace

PYBIND11_MODULE(tick_order_gate, m) {
    PyDateTime_IMPORT;
    // PyDateTime_IMPORT leaves PyDateTimeAPI null with an error set when it fails. Stopping here
    // keeps the datetime macros in time_of_day from using a null API.
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    // Filled before register_validator, so the names exist before any instance can be built or
    // called.
    names = {interned("_env"), interned("order_book_id"), interned("data_proxy"), interned("instruments"),
             interned("type"), interned("calendar_dt")};
    late.bind(m);
    late.import_module("datetime", "datetime");
    late.import_from("typing", "Optional");
    late.import_from("corvex.interface", "AbstractFrontendValidator");
    late.import_from("corvex.model.order", "Order");
    late.import_from("corvex.portfolio.account", "Account");
    // gettext is bound under the name "_", the key that validate_submission looks up.
    late.import_from("corvex.utils.i18n", "gettext", "_");
    register_validator(m);
    mirexa::ext::expose_signatures(m);
}
