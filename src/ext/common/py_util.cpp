/*
 * Implements the shared helpers for talking to Python objects through the C API. Calls that return
 * a new reference go through steal_or_throw, and a null result, or a -1 from a membership or truth
 * test, turns the Python error already set into py::error_already_set. Attribute and membership
 * lookups reuse interned names, cached per literal address. The argument readers turn `fields` and
 * `frequency` into C++ structs and raise TypeError or ValueError for anything else.
 */
#include "ext/common/py_util.hpp"

#include <charconv>
#include <cstring>
#include <unordered_map>

namespace mirexa::ext {

py::object steal_or_throw(PyObject* result) {
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

PyObject* interned(const char* text) {
    // Keyed by the text's address (names are literals), checked against the text itself in case
    // an address is reused for another text. Reached only with the GIL held.
    static std::unordered_map<const char*, PyObject*> names;
    PyObject*& name = names[text];
    // A hit needs both the same address and the same characters; on a miss a new interned str is
    // made, and the one held for that address is released and replaced.
    if (name != nullptr && std::strcmp(PyUnicode_AsUTF8(name), text) == 0) return name;
    PyObject* made = PyUnicode_InternFromString(text);
    if (made == nullptr) throw py::error_already_set();
    Py_XDECREF(name);
    name = made;
    return name;
}

// PyObject_GetAttr returns a new reference, or nullptr with AttributeError or the getter's error
// set.
py::object get_attr(PyObject* object, PyObject* name) { return steal_or_throw(PyObject_GetAttr(object, name)); }

py::object attr_of(const py::handle& object, const char* name) { return get_attr(object.ptr(), interned(name)); }

// PySequence_Contains answers 1, 0, or -1 when the container's __contains__ raised.
bool has(const py::handle& container, const char* key) {
    const int found = PySequence_Contains(container.ptr(), interned(key));
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

void raise_not_implemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

// A non-str value gives false without raising.
bool text_is(const py::handle& value, const char* text) {
    return PyUnicode_Check(value.ptr()) && PyUnicode_CompareWithASCIIString(value.ptr(), text) == 0;
}

bool truthy(const py::handle& value) {
    const int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

std::string str_of(const py::handle& value) { return py::str(value).cast<std::string>(); }

std::string type_name(const py::handle& value) {
    return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

// A str is taken as one name rather than iterated by character: "close" gives single with names
// ["close"], ["open", "close"] gives two names with single false, and None gives all with no
// names.
Fields read_fields(const py::handle& fields) {
    Fields result;
    if (fields.is_none()) {
        result.all = true;
    } else if (py::isinstance<py::str>(fields)) {
        result.single = true;
        result.names.push_back(fields.cast<std::string>());
    } else {
        for (const py::handle name : fields) {
            if (!py::isinstance<py::str>(name)) {
                raise(PyExc_TypeError, "field names must be texts, got " + std::string(py::repr(name)));
            }
            result.names.push_back(name.cast<std::string>());
        }
    }
    return result;
}

namespace {
[[noreturn]] void refuse_frequency(const py::handle& frequency) {
    raise(PyExc_ValueError, "unknown frequency " + std::string(py::repr(frequency)) +
                                ": use \"1d\", \"1w\", \"tick\" or \"<n>m\" with n >= 1");
}
}  // namespace

// Example: "15m" has from_chars read "15" and stop at the 'm', so it becomes minute 15; "0m" and
// "-1m" fail n >= 1, "1.5m" stops at '.', and "m" is too short.
Frequency read_frequency(const py::handle& frequency) {
    if (!py::isinstance<py::str>(frequency)) refuse_frequency(frequency);
    const std::string text = frequency.cast<std::string>();
    if (text == "1d") return {Frequency::Kind::day};
    if (text == "1w") return {Frequency::Kind::week};
    if (text == "tick") return {Frequency::Kind::tick};
    std::int64_t n = 0;
    if (text.size() >= 2 && text.back() == 'm') {
        const char* end = text.data() + text.size() - 1;
        const auto [stop, ec] = std::from_chars(text.data(), end, n);
        if (ec == std::errc() && stop == end && n >= 1) return {Frequency::Kind::minute, n};
    }
    refuse_frequency(frequency);
}

}  // namespace mirexa::ext
