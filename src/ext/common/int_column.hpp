#pragma once
// Integer columns handed to compiled loops: date-times, minutes, group starts. They may come
// from a user's array or a replaced kernel in any integer width, sign or byte order; the loops
// read native 64-bit values only, so anything else is converted first, and values the target
// type cannot hold are refused rather than wrapped around.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

namespace mirexa::ext {
namespace py = pybind11;

// Whether elements of `dtype` are in this machine's byte order (or have none, as single bytes).
bool native_order(const py::dtype& dtype);

// `array` as a one-dimensional array of native 64-bit integers of `kind`: 'u' (unsigned) or
// 'i' (signed). Returns `array` itself when it already is one, else a converted copy. Raises
// ValueError for more than one dimension, TypeError for a non-integer element type, ValueError
// for negative values into 'u', OverflowError for values of 2**63 or more into 'i'.
// `what` names the column in the messages.
py::array native_int64_column(const py::array& array, char kind, const std::string& what);

}  // namespace mirexa::ext
