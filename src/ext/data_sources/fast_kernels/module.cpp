// corvex_mod_mirexa_data.data_sources.fast_kernels: the per-bar loops of clock-based resampling,
// over one-dimensional NumPy arrays of any stride, read straight from their buffers.
//
// Both kernels need at least one element (the first date-time is the start of the count; the
// last value is always kept), so an empty array is refused before anything is read.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "core/resample/minutes.hpp"
#include "ext/common/gil.hpp"
#include "ext/common/signatures.hpp"

namespace py = pybind11;
namespace core = mirexa::core;
using mirexa::ext::ReleaseGilForLargeWork;

namespace {

std::string type_name(const py::handle& obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

bool native_order(const py::dtype& dtype) {
    const char order = dtype.byteorder();
    return order == '=' || order == '|' || order == (std::endian::native == std::endian::little ? '<' : '>');
}

// A one-dimensional, non-empty array of the 64-bit integers of `kind` ('u' or 'i'). Integer
// arrays of another width, sign or byte order are converted (a copy); negative date-times are
// refused, since they would wrap around as unsigned values.
py::array require_int64_column(const py::object& arg, const char* function, const char* name, char kind) {
    if (!py::isinstance<py::array>(arg)) {
        throw py::type_error(std::string(function) + "() argument '" + name + "' must be a numpy.ndarray, not " +
                             type_name(arg));
    }
    py::array array = py::reinterpret_borrow<py::array>(arg);
    if (array.ndim() != 1) {
        throw py::value_error(std::string(name) + " must be one-dimensional, got an array of " +
                              std::to_string(array.ndim()) + " dimensions");
    }
    const py::dtype dtype = array.dtype();
    if (dtype.kind() != 'u' && dtype.kind() != 'i') {
        throw py::type_error(std::string(name) + " must hold integers (" +
                             (kind == 'u' ? "uint64" : "int64") + "), got " + std::string(py::str(dtype)));
    }
    if (array.shape(0) == 0) {
        throw py::value_error(std::string(name) + " is empty: " + function + "() needs at least one value");
    }
    if (dtype.kind() == kind && dtype.itemsize() == 8 && native_order(dtype)) return array;
    if (kind == 'u' && dtype.kind() == 'i' && py::bool_(array.attr("min")() < py::int_(0))) {
        throw py::value_error(std::string(name) + " holds negative values; date-times are YYYYMMDDHHMMSS numbers");
    }
    return array.attr("astype")(kind == 'u' ? "=u8" : "=i8");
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
        core::to_minutes(column_of<std::uint64_t>(dts), out);
    }
    return minutes;
}

py::array_t<std::int64_t> unique_sorted(const py::object& array) {
    const py::array values = require_int64_column(array, "unique_sorted", "array", 'i');
    std::vector<std::int64_t> kept(std::size_t(values.shape(0)));
    {
        ReleaseGilForLargeWork release(kept.size());
        kept.resize(core::unique_sorted(column_of<std::int64_t>(values), kept.data()));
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
