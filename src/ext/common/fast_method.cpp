/*
 * Lets hot methods bypass pybind11. It installs C-level fastcall functions on a class as method
 * descriptors, reads instance attributes straight from the instance dictionary with normal lookup
 * as the fallback, and binds fastcall arguments given by keyword or left out. def_fast_methods
 * runs once per class. An InstanceAttrs is built per call. bind_arguments_slow only fills an
 * output array the caller owns and borrows references into it.
 */
#include "ext/common/fast_method.hpp"

#include "ext/common/py_util.hpp"

#include <string>

namespace mirexa::ext {

void def_fast_methods(py::handle cls, PyMethodDef* defs) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    for (PyMethodDef* def = defs; def->ml_name != nullptr; ++def) {
        // A descriptor made for `type` refuses, as CPython's method descriptors do, to be called
        // on an object that is not an instance of it.
        py::object descriptor = steal_or_throw(PyDescr_NewMethod(type, def));
        if (PyObject_SetAttrString(cls.ptr(), def->ml_name, descriptor.ptr()) < 0) throw py::error_already_set();
    }
    // Only an ABC has __abstractmethods__; without the update, an abstract name defined here would
    // still block instantiation.
    if (py::hasattr(cls, "__abstractmethods__")) {
        py::module_::import("abc").attr("update_abstractmethods")(cls);
    }
}

InstanceAttrs::InstanceAttrs(PyObject* self) : self_(self) {
    // This returns a new reference, creating the dictionary if the type has a dict slot; types
    // without one raise AttributeError.
    PyObject* dict = PyObject_GenericGetDict(self, nullptr);
    if (dict == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();  // no __dict__: every name is looked up as usual
        return;
    }
    dict_ = py::reinterpret_steal<py::object>(dict);
}

py::object InstanceAttrs::operator[](PyObject* name) const {
    if (dict_) {
        // The result is a borrowed reference. A nullptr with no error set means the name is
        // absent; with an error set, the key's hash or comparison failed.
        PyObject* value = PyDict_GetItemWithError(dict_.ptr(), name);
        if (value != nullptr) return py::reinterpret_borrow<py::object>(value);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    return get_attr(self_, name);
}

bool InstanceAttrs::has_own(PyObject* name) const {
    if (!dict_) return false;
    const int found = PyDict_Contains(dict_.ptr(), name);
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

void bind_arguments_slow(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         std::initializer_list<const char*> names, std::size_t required, PyObject** out) {
    // Messages are built only on failure: this runs on calls that leave out an optional argument.
    const std::size_t count = names.size();
    auto fail = [&](const std::string& what) { raise(PyExc_TypeError, std::string(function) + "() " + what); };
    // The counts add one for self, as Python's message does: with names {a, b} and 3 positional
    // arguments it reads "takes 3 positional arguments but 4 were given".
    if (static_cast<std::size_t>(nargs) > count) {
        fail("takes " + std::to_string(count + 1) + " positional arguments but " + std::to_string(nargs + 1) +
             " were given");
    }
    std::size_t filled = 0;  // bit i: argument i is given
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        out[i] = args[i];
        filled |= std::size_t{1} << i;
    }
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        std::size_t i = 0;
        for (const char* candidate : names) {
            if (PyUnicode_CompareWithASCIIString(keyword, candidate) == 0) break;
            ++i;
        }
        if (i == count) fail("got an unexpected keyword argument '" + std::string(py::str(keyword)) + "'");
        if (filled & (std::size_t{1} << i)) {
            fail("got multiple values for argument '" + std::string(py::str(keyword)) + "'");
        }
        // Under vectorcall, keyword values follow the positional ones in args, in kwnames order.
        out[i] = args[nargs + k];
        filled |= std::size_t{1} << i;
    }
    std::size_t i = 0;
    for (const char* candidate : names) {
        // Example: names {order_book_id, frequency}, required 1, called with frequency= only. Bit
        // 0 stays clear, so this fails naming 'order_book_id'. Unfilled optional slots keep
        // whatever the caller stored in out.
        if (i < required && !(filled & (std::size_t{1} << i))) fail("missing required argument: '" + std::string(candidate) + "'");
        ++i;
    }
}

}  // namespace mirexa::ext
