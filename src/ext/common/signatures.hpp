#pragma once
// inspect.signature reads a builtin function's argument names and defaults from a text
// signature ("name(a, b=None)\n--\n\n" at the head of its docstring). pybind11 writes a typed
// signature line instead, which inspect cannot read; expose_signatures rewrites it into that
// form for every function of a module, so our functions report their names and defaults as
// Python code does.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace mirexa::ext {
namespace py = pybind11;

// The docstring with a text signature in place of pybind11's signature line, or nothing when
// the line is not one of pybind11's or a default is not a literal that inspect can read.
std::optional<std::string> with_text_signature(const std::string& name, const std::string& doc);

// Rewrites the docstrings of the module's functions and of the methods, static and class
// methods, properties and memoised methods of the classes defined in it. Call it last in
// PYBIND11_MODULE.
void expose_signatures(py::module_& module);

// pybind11 always names the catch-all parameters "*args" and "**kwargs"; this renames one of them
// ("**kwargs" to "**options", say) in the text signature of a function or method that
// expose_signatures has already rewritten.
void rename_parameter(const py::handle& function, const std::string& from, const std::string& to);

}  // namespace mirexa::ext
