#include "ext/common/fast_method.hpp"

#include "ext/common/py_util.hpp"

#include <string>

namespace mirexa::ext {

void def_fast_methods(py::handle cls, PyMethodDef* defs) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    for (PyMethodDef* def = defs; def->ml_name != nullptr; ++def) {
        py::object descriptor = steal_or_throw(PyDescr_NewMethod(type, def));
        if (PyObject_SetAttrString(cls.ptr(), def->ml_name, descriptor.ptr()) < 0) throw py::error_already_set();
    }
    if (py::hasattr(cls, "__abstractmethods__")) {
        py::module_::import("abc").attr("update_abstractmethods")(cls);
    }
}

void bind_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::initializer_list<const char*> names, std::size_t required, PyObject** out) {
    const std::size_t count = names.size();
    const std::string name(function);
    if (static_cast<std::size_t>(nargs) > count) {
        raise(PyExc_TypeError, name + "() takes " + std::to_string(count + 1) + " positional arguments but " +
                                   std::to_string(nargs + 1) + " were given");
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
        const std::string key = py::str(keyword);
        if (i == count) raise(PyExc_TypeError, name + "() got an unexpected keyword argument '" + key + "'");
        if (filled & (std::size_t{1} << i)) raise(PyExc_TypeError, name + "() got multiple values for argument '" + key + "'");
        out[i] = args[nargs + k];
        filled |= std::size_t{1} << i;
    }
    std::size_t i = 0;
    for (const char* candidate : names) {
        if (i < required && !(filled & (std::size_t{1} << i))) {
            raise(PyExc_TypeError, name + "() missing required argument: '" + candidate + "'");
        }
        ++i;
    }
}

}  // namespace mirexa::ext
