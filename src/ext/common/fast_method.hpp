#pragma once
// Methods on the hottest paths (a price board is asked for every position on every bar) are
// called through CPython's vectorcall protocol directly: pybind11's dispatcher alone costs more
// than the whole body of such a method. Each is a METH_FASTCALL | METH_KEYWORDS function,
// installed on a class built by PyClass as a method descriptor, so a call goes through neither
// pybind11 nor a bound-method object. Its docstring starts with a text signature
// ("name($self, order_book_id)\n--\n\n"), so inspect reports its arguments as for Python code.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <initializer_list>

namespace mirexa::ext {
namespace py = pybind11;

// Installs `defs` (an array with static storage, ended by an entry whose ml_name is nullptr) on
// `cls` as method descriptors, then lets an ABC recompute its abstract methods, so that methods
// added here count as implemented.
void def_fast_methods(py::handle cls, PyMethodDef* defs);

// Binds the arguments of a fast call by position and keyword, as Python does: names[i] names
// argument i, the first `required` must be given, and out[i] (borrowed) keeps what the caller
// put there when an optional argument is not passed. Raises TypeError as Python would.
void bind_arguments_slow(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         std::initializer_list<const char*> names, std::size_t required, PyObject** out);
inline void bind_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                           std::initializer_list<const char*> names, std::size_t required, PyObject** out) {
    if (kwnames == nullptr && static_cast<std::size_t>(nargs) == names.size()) {  // the usual call
        for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
        return;
    }
    bind_arguments_slow(function, args, nargs, kwnames, names, required, out);
}

// The attributes an instance keeps in its own __dict__ (those its __init__ set), read from that
// dictionary directly; a name it lacks is looked up as usual (class attributes, properties,
// __getattr__). A generic attribute lookup searches the whole class hierarchy first, which costs
// more than the body of a price query.
class InstanceAttrs {
public:
    explicit InstanceAttrs(PyObject* self);
    py::object operator[](PyObject* name) const;
    // Whether the instance's own dictionary holds `name` (it then shadows a method of the class).
    bool has_own(PyObject* name) const;

private:
    PyObject* self_;
    py::object dict_;
};

// self.<name>(args...) through vectorcall: no argument tuple and, for plain methods, no bound
// method object (both would be garbage-collector work on every call).
template <class... Args>
py::object call_method(PyObject* self, PyObject* name, Args... args) {
    PyObject* stack[] = {self, static_cast<PyObject*>(args)...};
    PyObject* result = PyObject_VectorcallMethod(name, stack, 1 + sizeof...(Args), nullptr);
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// Runs `body` (returning a py::object) for a C-level method: a C++ exception becomes the Python
// error it stands for and the call returns nullptr.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        return body().release().ptr();
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (...) {
        try {
            py::detail::try_translate_exceptions();
        } catch (...) {
            PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
        }
    }
    return nullptr;
}

}  // namespace mirexa::ext
