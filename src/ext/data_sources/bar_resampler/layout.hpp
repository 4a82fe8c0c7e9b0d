#pragma once
// Where each requested field sits in the input and output records, and how the compiled loops can
// treat it. Planning needs Python calls on the dtypes (several microseconds); a layout depends
// only on the input record type and the requested fields, so it is made once per pair and kept.
// The aggregation rules are not part of it: they are looked up on every call.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "core/resample/records.hpp"

namespace mirexa::ext::resampler {
namespace py = pybind11;

struct FieldSlot {
    py::str name;
    std::ptrdiff_t in_offset;
    std::ptrdiff_t out_offset;
    std::optional<core::resample::ColumnType> numeric;  // for max, min, sum: one of the compiled column types
    std::optional<core::resample::ColumnType> bits;     // for first, last: an item of 1, 2, 4 or 8 bytes, no objects
};

struct Layout {
    py::dtype out_dtype;  // the result's record type; the field's own type for a single name
    bool single_name;
    std::vector<FieldSlot> fields;
    std::optional<std::ptrdiff_t> datetime_offset;  // the clock's input, when a native 64-bit integer field
    py::object datetime_dtype;                      // the `datetime` field's type, None when absent
};

// The layout of `fields` (None, one name, or a sequence of names) over records of `bars_dtype`.
// Raises the errors of the record type construction: KeyError for a name that bars lack,
// ValueError for a repeated name.
class LayoutRef {
public:
    LayoutRef(const py::dtype& bars_dtype, const py::object& fields);
    const Layout& operator*() const { return *layout_; }
    const Layout* operator->() const { return layout_; }

private:
    py::object owner_;  // keeps the layout alive while in use, even if the cache drops it
    const Layout* layout_;
};

}  // namespace mirexa::ext::resampler
