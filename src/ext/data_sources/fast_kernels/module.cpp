// corvex_mod_mirexa_data.data_sources.fast_kernels: the per-bar loops of clock-based resampling,
// over one-dimensional NumPy arrays of any stride, read straight from their buffers.
//
// Both kernels need at least one element (the first date-time is the start of the count; the
// last value is always kept), so an empty array is refused before anything is read.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/resample/minutes.hpp"
#include "ext/common/gil.hpp"
#include "ext/common/int_column.hpp"
#include "ext/common/py_util.hpp"
#include "ext/common/signatures.hpp"

namespace py = pybind11;
namespace core = mirexa::core;
using mirexa::ext::ReleaseGilForLargeWork;

namespace {

// A one-dimensional, non-empty array of the 64-bit integers of `kind` ('u' or 'i'). Integer
// arrays of another width, sign or byte order are converted (a copy); values the target type
// cannot hold (negative date-times, positions of 2**63 or more) are refused, not wrapped around.
py::array require_int64_column(const py::object& arg, const char* function, const char* name, char kind) {
    if (!py::isinstance<py::array>(arg)) {
        throw py::type_error(std::string(function) + "() argument '" + name + "' must be a numpy.ndarray, not " +
                             mirexa::ext::type_name(arg));
    }
    py::array array = mirexa::ext::native_int64_column(py::reinterpret_borrow<py::array>(arg), kind, name);
    if (array.shape(0) == 0) {
        throw py::value_error(std::string(name) + " is empty: " + function + "() needs at least one value");
    }
    return array;
}

template <class T>
core::StridedColumn<T> column_of(const py::array& array) {
    return {array.data(), std::size_t(array.shape(0)), array.strides(0)};
}

py::array_t<std::int64_t> to_minutes(const py::object& dt_array) {
    const py::array dts = require_int64_column(dt_array, "to_minutes", "dt_array", 'u');
    py::array_t<std::int64_t> minutes(dts.shape(0));
    std::int64_t* out = minutes.mutable_data();
    {
        ReleaseGilForLargeWork release(std::size_t(dts.shape(0)));
        core::resample::to_minutes(column_of<std::uint64_t>(dts), out);
    }
    return minutes;
}

py::array_t<std::int64_t> unique_sorted(const py::object& array) {
    const py::array values = require_int64_column(array, "unique_sorted", "array", 'i');
    std::vector<std::int64_t> kept(std::size_t(values.shape(0)));
    {
        ReleaseGilForLargeWork release(kept.size());
        kept.resize(core::resample::unique_sorted(column_of<std::int64_t>(values), kept.data()));
    }
    return py::array_t<std::int64_t>(py::ssize_t(kept.size()), kept.data());
}

}  // namespace

PYBIND11_MODULE(fast_kernels, m) {
    m.attr("np") = py::module_::import("numpy");

    m.def("to_minutes", &to_minutes, py::arg("dt_array"),
          "Clock minutes elapsed from the first date-time (YYYYMMDDHHMMSS, uint64) to each one, as "
          "int64 in 0..1439; a time past midnight counts on from the previous evening. Seconds are "
          "ignored.");
    m.def("unique_sorted", &unique_sorted, py::arg("array"),
          "One copy of each run of equal neighbours of an int64 array: for a sorted array, each "
          "distinct value once, in ascending order.");
    mirexa::ext::expose_signatures(m);
}
