/*
 * Turns an integer array into a one-dimensional native int64 or uint64 array. An array that
 * already matches is returned as is; otherwise a copy is made after values the target sign cannot
 * hold are refused.
 */
#include "ext/common/int_column.hpp"

#include <bit>

#include "ext/common/py_util.hpp"

namespace mirexa::ext {
bool native_order(const py::dtype& dtype) {
    const char order = dtype.byteorder();
    // '=' is native, and '|' means byte order does not apply to single-byte types.
    return order == '=' || order == '|' || order == (std::endian::native == std::endian::little ? '<' : '>');
}

py::array native_int64_column(const py::array& array, char kind, const std::string& what) {
    if (array.ndim() != 1) {
        raise(PyExc_ValueError, what + " must be one-dimensional, got an array of " + std::to_string(array.ndim()) +
                                    " dimensions");
    }
    const py::dtype dtype = array.dtype();
    if (dtype.kind() != 'u' && dtype.kind() != 'i') {
        raise(PyExc_TypeError, what + " must hold integers (" + (kind == 'u' ? "uint64" : "int64") + "), got " +
                                   std::string(py::str(dtype)));
    }
    if (dtype.kind() == kind && dtype.itemsize() == 8 && native_order(dtype)) return array;
    // Range checks run only on non-empty arrays, because min and max of an empty array raise.
    if (array.shape(0) > 0) {
        if (kind == 'u' && dtype.kind() == 'i' && array.attr("min")() < py::int_(0)) {
            raise(PyExc_ValueError, what + " holds negative values, which unsigned 64-bit integers cannot hold");
        }
        // Only an 8-byte unsigned source can reach 2**63; narrower unsigned types always fit.
        if (kind == 'i' && dtype.kind() == 'u' && dtype.itemsize() == 8 &&
            array.attr("max")() > py::int_(0x7fffffffffffffffLL)) {
            raise(PyExc_OverflowError,
                  what + " holds values of 2**63 or more, which signed 64-bit integers cannot hold");
        }
    }
    // Example: a '>i4' array [1, 2] with kind 'i' becomes a native int64 copy [1, 2].
    return array.attr("astype")(kind == 'u' ? "=u8" : "=i8");
}

}  // namespace mirexa::ext
