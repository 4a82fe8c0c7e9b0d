// Cached records (dictionaries decoded from the live cache) into NumPy arrays: one pass over the
// records, reading each requested number straight into the array's memory.
#include <cmath>
#include <cstring>
#include <limits>

#include "ext/data_sources/paper_source/paper_source.hpp"

namespace mirexa::ext::paper_source {
namespace {

// The only column stored as unsigned 64-bit; every other column name is float64.
constexpr const char* kDatetime = "datetime";

// record[key], with the KeyError a dictionary lookup raises.
py::object field_of(PyObject* record, PyObject* key) {
    // For an exact dict a missing key returns null without an error set, so the KeyError is raised
    // here by hand, matching dict[key]; other mappings go through their own __getitem__.
    if (PyDict_CheckExact(record)) {
        PyObject* value = PyDict_GetItemWithError(record, key);
        if (value == nullptr) {
            if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
            throw py::error_already_set();
        }
        // The dict lends its reference; taking a reference of our own keeps the value alive even
        // if the record is changed later.
        return py::reinterpret_borrow<py::object>(value);
    }
    return steal_or_throw(PyObject_GetItem(record, key));
}

// Non-integers go through int(), so a float is truncated; a negative or too-large value raises
// OverflowError, detected by the -1 return together with a set error.
std::uint64_t as_uint64(PyObject* value) {
    py::object integer = PyLong_Check(value) ? py::reinterpret_borrow<py::object>(value)
                                             : steal_or_throw(PyNumber_Long(value));
    const unsigned long long v = PyLong_AsUnsignedLongLong(integer.ptr());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

py::dtype column_dtype(const std::string& name) { return py::dtype(name == kDatetime ? "<u8" : "<f8"); }

}  // namespace

// A JSON null is a missing number, as NumPy reads None into a float column.
double as_double(const py::handle& number) {
    // Checked in this order: exact float, int (OverflowError when it does not fit a double), None
    // as NaN, and anything else through float(), so a numeric string such as "1.5" is parsed.
    PyObject* value = number.ptr();
    if (PyFloat_CheckExact(value)) return PyFloat_AS_DOUBLE(value);
    if (PyLong_Check(value)) {
        const double d = PyLong_AsDouble(value);
        if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return d;
    }
    if (value == Py_None) return std::numeric_limits<double>::quiet_NaN();
    return PyFloat_AS_DOUBLE(steal_or_throw(PyNumber_Float(value)).ptr());
}

// Truncates toward zero through int(): 3.9 gives 3 and -3.9 gives -3; a value outside 64 bits
// raises OverflowError.
std::int64_t as_int64(const py::handle& value) {
    PyObject* v = value.ptr();
    py::object integer = PyLong_Check(v) ? py::reinterpret_borrow<py::object>(v) : steal_or_throw(PyNumber_Long(v));
    const long long result = PyLong_AsLongLong(integer.ptr());
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    return result;
}

std::vector<std::int64_t> int_column(const py::list& records, const py::str& key) {
    // A record's item access or number conversion may run Python code that changes the list: the
    // loop reads a snapshot that holds every record.
    const py::tuple items(records);
    const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
    std::vector<std::int64_t> values(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        values[std::size_t(i)] = as_int64(field_of(PyTuple_GET_ITEM(items.ptr(), i), key.ptr()));
    }
    return values;
}

// The positions may come from a snapshot of the list, so each one is checked against the list's
// current size before it is read.
py::list pick(const py::list& records, const std::vector<std::size_t>& positions) {
    py::list out(positions.size());
    const Py_ssize_t size = PyList_GET_SIZE(records.ptr());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (Py_ssize_t(positions[i]) >= size) {
            raise(PyExc_IndexError, "the cached records changed while they were being filtered");
        }
        PyObject* record = PyList_GET_ITEM(records.ptr(), Py_ssize_t(positions[i]));
        // PyList_SET_ITEM steals a reference, so one is added for the record that stays in
        // `records` too.
        Py_INCREF(record);
        PyList_SET_ITEM(out.ptr(), Py_ssize_t(i), record);
    }
    return out;
}

// Every column is 8 bytes and the dtype is packed, so column j starts at byte j*8 of a record; for
// names {"datetime", "close"} a record is 16 bytes with close at byte 8.
py::array records_to_array(const py::list& records, const std::vector<std::string>& names) {
    py::list layout;
    for (const auto& name : names) layout.append(py::make_tuple(name, column_dtype(name)));
    py::dtype dtype = py::dtype::from_args(layout);  // raises for a name given twice
    const py::tuple items(records);  // a snapshot: reading a record may run Python code
    const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
    py::array out(dtype, std::vector<py::ssize_t>{n});
    const std::size_t itemsize = std::size_t(dtype.itemsize());
    std::vector<py::str> keys;
    std::vector<bool> is_datetime;
    for (const auto& name : names) {
        keys.emplace_back(name);
        is_datetime.push_back(name == kDatetime);
    }
    auto* base = static_cast<std::byte*>(out.mutable_data());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* record = PyTuple_GET_ITEM(items.ptr(), i);
        std::byte* row = base + std::size_t(i) * itemsize;
        for (std::size_t j = 0; j < keys.size(); ++j) {
            py::object value = field_of(record, keys[j].ptr());
            if (is_datetime[j]) {
                const std::uint64_t v = as_uint64(value.ptr());
                std::memcpy(row + j * 8, &v, 8);
            } else {
                const double v = as_double(value);
                std::memcpy(row + j * 8, &v, 8);
            }
        }
    }
    return out;
}

// The copy detaches the single column from the one-field structured array, giving a contiguous
// plain array.
py::array records_to_column(const py::list& records, const std::string& name) {
    return records_to_array(records, {name}).attr("__getitem__")(name).attr("copy")();
}

// Each field keeps its dtype from the source array; a name the source lacks makes the dtype lookup
// raise.
py::array select_fields(const py::object& array, const std::vector<std::string>& names) {
    py::object source_dtype = array.attr("dtype");
    py::list layout;
    for (const auto& name : names) layout.append(py::make_tuple(name, source_dtype[py::str(name)]));
    py::array out(py::dtype::from_args(layout), std::vector<py::ssize_t>{py::ssize_t(py::len(array))});
    for (const auto& name : names) out[py::str(name)] = array[py::str(name)];
    return out;
}

}  // namespace mirexa::ext::paper_source
