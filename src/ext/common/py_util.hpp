#pragma once
// Small pieces every module needs when it talks to Python objects directly: owning a new
// reference, raising with a message, comparing a text, reading a `fields` or `frequency`
// argument. One copy here, so that every module answers the same way.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mirexa::ext {
namespace py = pybind11;

// Takes ownership of a new reference from the C API; nullptr means a Python error is set.
py::object steal_or_throw(PyObject* result);

// `text` as an interned Python str, made once per text and kept for the process (borrowed).
// Attribute lookups want interned names: the interpreter's attribute cache is keyed by the
// name's identity, so a str made for one lookup (what `obj.attr("name")` does) misses it, walks
// the class hierarchy and evicts what other code had cached.
PyObject* interned(const char* text);

// object.<name>, with `name` an interned str (from `interned`).
py::object get_attr(PyObject* object, PyObject* name);
// object.<name> for hot paths: `object.attr("name")` with the name interned.
py::object attr_of(const py::handle& object, const char* name);

// `key in container`, with the key interned.
bool has(const py::handle& container, const char* key);

// Raises `type` (a Python exception class, e.g. PyExc_ValueError) with `message`.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// Raises NotImplementedError without a message, as an abstract method of the host does.
[[noreturn]] void raise_not_implemented();

// `value` is a Python str equal to `text`.
bool text_is(const py::handle& value, const char* text);

// Python truth of a value (raises what __bool__ raises).
bool truthy(const py::handle& value);

// The name of a value's type, for messages ("got list").
std::string type_name(const py::handle& value);

// str(value), as a C++ string (for messages).
std::string str_of(const py::handle& value);

// A `fields` argument: None (every field), one name, or a sequence of names.
struct Fields {
    bool all = false;      // None was given
    bool single = false;   // one name was given (answers are plain arrays of it)
    std::vector<std::string> names;
};
Fields read_fields(const py::handle& fields);

// A bar frequency: "1d", "1w", "tick" or "<n>m" with n >= 1.
struct Frequency {
    enum class Kind { day, week, minute, tick };
    Kind kind;
    std::int64_t minutes = 0;  // for Kind::minute
};
// Raises ValueError naming the frequency when it is none of the above.
Frequency read_frequency(const py::handle& frequency);

}  // namespace mirexa::ext
