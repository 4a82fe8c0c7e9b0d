/*
 * Turns a record dtype and a field request into a Layout. The Layout holds the byte offsets of
 * each field in the input and output records, the compiled column types each may use, and where
 * the datetime field sits. LayoutRef looks the (dtype, fields) pair up in a process-wide dict and
 * plans only on a miss. It stores each Layout in a capsule, so the dict and every LayoutRef
 * holding it share ownership.
 */
#include "layout.hpp"

#include <memory>
#include <string>

#include "ext/common/int_column.hpp"

namespace mirexa::ext::resampler {
namespace {

// When this many entries are held, the whole cache is cleared before the next one is added,
// instead of evicting a single entry.
constexpr std::size_t kMaxLayouts = 128;

// Accepts only native byte order with 4- or 8-byte floats, signed or unsigned integers: on a
// little-endian machine '<f8' gives float64, while '>i4' or 'i2' gives nothing.
std::optional<core::resample::ColumnType> numeric_type(const py::dtype& dtype) {
    if (!native_order(dtype)) {
        return std::nullopt;
    }
    switch (dtype.kind()) {
        case 'f':
            if (dtype.itemsize() == 8) return core::resample::ColumnType::float64;
            if (dtype.itemsize() == 4) return core::resample::ColumnType::float32;
            break;
        case 'i':
            if (dtype.itemsize() == 8) return core::resample::ColumnType::int64;
            if (dtype.itemsize() == 4) return core::resample::ColumnType::int32;
            break;
        case 'u':
            if (dtype.itemsize() == 8) return core::resample::ColumnType::uint64;
            if (dtype.itemsize() == 4) return core::resample::ColumnType::uint32;
            break;
        default:
            break;
    }
    return std::nullopt;
}

// Byte order does not matter because first and last copy the bytes unchanged. Object fields are
// refused since their items are Python references.
std::optional<core::resample::ColumnType> bits_type(const py::dtype& dtype) {
    if (py::cast<bool>(dtype.attr("hasobject"))) {
        return std::nullopt;
    }
    switch (dtype.itemsize()) {
        case 8: return core::resample::ColumnType::uint64;
        case 4: return core::resample::ColumnType::uint32;
        case 2: return core::resample::ColumnType::uint16;
        case 1: return core::resample::ColumnType::uint8;
        default: return std::nullopt;
    }
}

struct FieldEntry {
    py::dtype dtype;
    std::ptrdiff_t offset;
};

// A field of a record type, from its `fields` mapping.
FieldEntry entry(const py::dict& fields, const py::handle& name) {
    // A `fields` value is (dtype, offset) or (dtype, offset, title), and only the first two are
    // read.
    const auto item = fields[name].cast<py::tuple>();
    return {item[0].cast<py::dtype>(), item[1].cast<std::ptrdiff_t>()};
}

// `fields` as fields_key gives it: None, one name, or a tuple of names.
Layout plan(const py::dtype& bars_dtype, const py::object& fields) {
    if (!bars_dtype.has_fields()) {
        throw py::type_error("bars must be a structured array (one record per bar, with named fields), got dtype " +
                             std::string(py::str(bars_dtype)));
    }
    Layout layout;
    py::list names;
    // For a str request, the output is a plain array of that field's dtype. Its out_offset is 0,
    // since each output item is the field alone.
    layout.single_name = py::isinstance<py::str>(fields);
    if (fields.is_none()) {
        layout.out_dtype = bars_dtype;
        names = py::list(bars_dtype.attr("names"));
    } else if (layout.single_name) {
        layout.out_dtype = bars_dtype[fields].cast<py::dtype>();
        names.append(fields);
    } else {
        py::list record;
        // The output type is packed in the requested order, not the input's. For example,
        // ('close', 'open') of float64 puts close at offset 0 and open at offset 8.
        for (const py::handle name : fields) {
            record.append(py::make_tuple(name, bars_dtype[name]));
            names.append(name);
        }
        layout.out_dtype = py::dtype::from_args(record);
    }
    const py::dict bars_fields = bars_dtype.attr("fields");
    // For a single name the output has no fields, and this empty dict is never consulted.
    const py::dict out_fields = layout.single_name ? py::dict() : py::dict(layout.out_dtype.attr("fields"));
    for (const py::handle name : names) {
        const FieldEntry in = entry(bars_fields, name);
        layout.fields.push_back(FieldSlot{
            py::str(name),
            in.offset,
            layout.single_name ? 0 : entry(out_fields, name).offset,
            numeric_type(in.dtype),
            bits_type(in.dtype),
        });
    }
    // Set explicitly because a default py::object is null, not None.
    layout.datetime_dtype = py::none();
    if (bars_fields.contains("datetime")) {
        const FieldEntry datetime = entry(bars_fields, py::str("datetime"));
        layout.datetime_dtype = datetime.dtype;
        // Date-times are never negative, so a signed 64-bit column reads the same as unsigned.
        const auto type = numeric_type(datetime.dtype);
        // Any other integer type leaves datetime_offset empty, and the clock path converts the
        // column instead.
        if (type == core::resample::ColumnType::uint64 || type == core::resample::ColumnType::int64) {
            layout.datetime_offset = datetime.offset;
        }
    }
    return layout;
}

// Layouts by (record type, requested fields). Record types compare by value, so bars built
// anew on every call with the same fields share one layout. Never destroyed: the interpreter
// may be gone by the time static destructors run.
py::dict& cache() {
    static py::dict* layouts = new py::dict();
    return *layouts;
}

// Names given as a list (or any iterable) become a tuple: hashable, and iterable again.
py::object fields_key(const py::object& fields) {
    if (fields.is_none() || py::isinstance<py::str>(fields)) {
        return fields;
    }
    // Strings are returned unchanged above so that a single name is not split into characters.
    return py::tuple(fields);
}

}  // namespace

LayoutRef::LayoutRef(const py::dtype& bars_dtype, const py::object& fields) {
    const py::object names = fields_key(fields);
    const py::tuple key = py::make_tuple(bars_dtype, names);
    // A null result with no error set is a plain miss. With an error set (e.g. a list inside the
    // names tuple, which cannot be hashed), the error is raised.
    PyObject* found = PyDict_GetItemWithError(cache().ptr(), key.ptr());
    if (found != nullptr) {
        owner_ = py::reinterpret_borrow<py::object>(found);
    } else {
        if (PyErr_Occurred()) {
            throw py::error_already_set();
        }
        // The unique_ptr owns the Layout until the capsule exists. If plan or the capsule
        // constructor throws, the Layout is not leaked.
        auto layout = std::make_unique<Layout>(plan(bars_dtype, names));
        owner_ = py::capsule(layout.get(), [](void* p) { delete static_cast<Layout*>(p); });
        layout.release();
        // Clearing before the insert keeps the new entry. LayoutRefs already handed out keep their
        // layouts alive through owner_.
        if (cache().size() >= kMaxLayouts) {
            cache().clear();
        }
        cache()[key] = owner_;
    }
    // Taken from the capsule on both paths, so a hit and a miss read the layout the same way.
    layout_ = static_cast<const Layout*>(py::reinterpret_borrow<py::capsule>(owner_).get_pointer());
}

}  // namespace mirexa::ext::resampler
