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
void bind_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::initializer_list<const char*> names, std::size_t required, PyObject** out);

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
