// The hot path of backtests: one call per instrument and day. h5py's high-level slicing costs
// more than the read itself (it rebuilds the NumPy type of the file's records on every opened
// dataset), so the day is read through the low-level interface: a hyperslab of the file space
// into a buffer of the stored layout, whose HDF5 memory type is made once per distinct file
// type. The buffer is then copied field by field into the result in one loop per field.
#include "ext/data_sources/store_kit/day_bars.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/store/record_copy.hpp"
#include "ext/common/gil.hpp"

namespace mirexa::store_kit {
namespace {

// How a requested tuple of fields is built from a stored layout.
struct DayPlan {
    py::dtype result;
    core::store::RecordCopyPlan copy;
};

// A record type met in the files, with what reading it takes.
struct StoredLayout {
    py::object file_type;  // a transient copy of the file's compound type, matched with H5Tequal
    py::dtype record;      // the stored record in native byte order
    py::object mem_type;   // HDF5 memory type of `record`
    py::dict plans;        // tuple of fields -> capsule of a DayPlan
    // The field that files each bar under its day, when stored: "trading_date" (YYYYMMDD; a futures
    // night session is filed under the next trading day) or else "datetime" (YYYYMMDDHHMMSS).
    struct DayField {
        std::size_t offset;
        core::store::ElementType type;
        std::int64_t scale;  // field // scale is the date number
    };
    std::optional<DayField> day_field;
};

// Bounds on the caches; met only by pathological use (many layouts or field lists), and then
// the cache starts over.
constexpr std::size_t kMaxLayouts = 64;
constexpr std::size_t kMaxPlans = 256;

std::vector<std::shared_ptr<StoredLayout>>& stored_layouts() {
    // Never destroyed: it holds Python objects, which must not be released after the interpreter.
    static auto* layouts = new std::vector<std::shared_ptr<StoredLayout>>();
    return *layouts;
}

std::shared_ptr<StoredLayout> layout_of(const py::object& data) {
    py::object file_type = data.attr("get_type")();
    auto& layouts = stored_layouts();
    for (const auto& layout : layouts) {
        if (layout->file_type.equal(file_type)) return layout;
    }
    py::dtype stored = data.attr("dtype");
    if (stored.attr("names").is_none()) {
        raise(PyExc_TypeError, "dataset \"data\" must hold bar records (a compound type), not " + ext::str_of(stored));
    }
    if (layouts.size() >= kMaxLayouts) layouts.clear();
    auto layout = std::make_shared<StoredLayout>();
    layout->file_type = file_type.attr("copy")();
    layout->record = stored.attr("newbyteorder")("=");
    layout->mem_type = late["h5py"].attr("h5t").attr("py_create")(layout->record);
    const py::dict record_fields = layout->record.attr("fields");
    for (const auto& [name, scale] : {std::pair<const char*, std::int64_t>{"trading_date", 1}, {"datetime", 1000000}}) {
        if (!record_fields.contains(name)) continue;
        const py::tuple field = record_fields[name];
        layout->day_field =
            StoredLayout::DayField{field[1].cast<std::size_t>(), element_type(field[0].cast<py::dtype>()), scale};
        break;
    }
    layouts.push_back(layout);
    return layout;
}

// The result holds limit_up and limit_down first, then the requested fields in order: the date-time
// as unsigned 64-bit, the volume as float64, every other field in its stored type. Limits that are
// not requested are left to the caller and come as NaN.
DayPlan make_plan(const StoredLayout& layout, const py::tuple& requested) {
    const py::tuple names = requested.empty() ? py::tuple(layout.record.attr("names")) : requested;
    const py::dtype float64 = py::dtype::of<double>();
    const py::dtype uint64 = py::dtype::of<std::uint64_t>();
    py::list fields;
    fields.append(py::make_tuple("limit_up", float64));
    fields.append(py::make_tuple("limit_down", float64));
    for (const auto name : names) {
        py::dtype stored = layout.record.attr("__getitem__")(name);  // numpy's KeyError when absent
        if (ext::text_is(name, "limit_up") || ext::text_is(name, "limit_down")) continue;
        fields.append(py::make_tuple(name, ext::text_is(name, "datetime") ? uint64 : ext::text_is(name, "volume") ? float64 : stored));
    }
    DayPlan plan{late["np"].attr("dtype")(fields), {}};
    const py::object stored_fields = layout.record.attr("fields");
    const py::object result_fields = plan.result.attr("fields");
    bool limit_up = false;
    bool limit_down = false;
    for (const auto name : names) {
        const py::tuple from = stored_fields[name];
        const py::tuple to = result_fields[name];
        const py::dtype from_type = from[0];
        const py::dtype to_type = to[0];
        if (from_type.attr("hasobject").cast<bool>() || !core::store::can_copy(element_type(from_type), element_type(to_type))) {
            raise(PyExc_TypeError, "field \"" + ext::str_of(name) + "\" of the bars holds " + ext::str_of(from_type) +
                                       " values, which cannot be read as " + ext::str_of(to_type));
        }
        plan.copy.fields.push_back({from[1].cast<std::size_t>(), element_type(from_type), to[1].cast<std::size_t>(),
                                    element_type(to_type)});
        limit_up = limit_up || ext::text_is(name, "limit_up");
        limit_down = limit_down || ext::text_is(name, "limit_down");
    }
    if (!limit_up) plan.copy.nan_offsets.push_back(result_fields["limit_up"].cast<py::tuple>()[1].cast<std::size_t>());
    if (!limit_down) plan.copy.nan_offsets.push_back(result_fields["limit_down"].cast<py::tuple>()[1].cast<std::size_t>());
    return plan;
}

// The plan stays alive with the returned capsule, whatever happens to the cache meanwhile.
py::capsule plan_for(StoredLayout& layout, const py::tuple& requested) {
    if (PyObject* found = PyDict_GetItemWithError(layout.plans.ptr(), requested.ptr())) {
        return py::reinterpret_borrow<py::capsule>(found);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    py::capsule plan(new DayPlan(make_plan(layout, requested)),
                     [](void* p) { delete static_cast<DayPlan*>(p); });
    if (layout.plans.size() >= kMaxPlans) layout.plans.clear();
    layout.plans[requested] = plan;
    return plan;
}

core::store::IndexColumn index_column(const py::array& index, const py::object& fields, const char* name) {
    if (!fields.contains(name)) {
        raise(PyExc_KeyError, std::string("the day index has no field \"") + name + "\"");
    }
    const py::tuple field = fields[name];
    const py::dtype type = field[0];
    const core::store::ElementType element = element_type(type);
    if (!core::store::is_integer(element) || !type.attr("isnative").cast<bool>()) {
        raise(PyExc_TypeError, std::string("field \"") + name + "\" of the day index must hold integers in native byte "
                               "order, not " + ext::str_of(type));
    }
    return {static_cast<const std::byte*>(index.data()) + field[1].cast<std::size_t>(), std::size_t(index.shape(0)),
            index.strides(0), element};
}

}  // namespace

DayIndex day_index_of(const py::object& index) {
    if (!py::isinstance<py::array>(index) || py::reinterpret_borrow<py::array>(index).ndim() != 1) {
        raise(PyExc_TypeError, "the day index must be a one-dimensional record array, not " + ext::str_of(py::type::of(index)));
    }
    const auto array = py::reinterpret_borrow<py::array>(index);
    const py::object fields = array.dtype().attr("fields");
    if (fields.is_none()) raise(PyExc_TypeError, "the day index must hold records with \"date\" and \"line_no\"");
    return {index_column(array, fields, "date"), index_column(array, fields, "line_no")};
}

namespace {

// An h5py File lets the dataset be opened by its low-level id, which skips building the
// high-level Dataset object; any other file object is read through its item access.
py::object open_data(const py::object& h5py, const py::object& h5) {
    if (py::isinstance(h5, h5py.attr("File"))) return h5py.attr("h5d").attr("open")(h5.attr("id"), py::bytes("data"));
    return h5["data"].attr("id");
}

}  // namespace

py::object read_day_bars(const py::object& h5, const DayIndex& index, std::size_t pos, std::int64_t date,
                         const py::tuple& fields) {
    const py::object h5py = late["h5py"];
    const py::object data = open_data(h5py, h5);
    const std::shared_ptr<StoredLayout> layout = layout_of(data);
    const py::object file_space = data.attr("get_space")();
    const py::tuple shape = file_space.attr("get_simple_extent_dims")();
    if (shape.size() != 1) raise(PyExc_TypeError, "dataset \"data\" must be one-dimensional");
    const core::store::RowRange rows = core::store::day_rows(index.line_nos, pos, shape[0].cast<std::size_t>());
    const py::capsule plan_capsule = plan_for(*layout, fields);
    const auto& plan = *plan_capsule.get_pointer<DayPlan>();

    if (rows.damaged) return py::none();
    const std::size_t n = rows.end - rows.start;
    if (n == 0) return py::array(plan.result, py::array::ShapeContainer{py::ssize_t(0)});
    file_space.attr("select_hyperslab")(py::make_tuple(rows.start), py::make_tuple(n));
    const py::object memory_space = h5py.attr("h5s").attr("create_simple")(py::make_tuple(n));
    py::array bars(layout->record, py::array::ShapeContainer{py::ssize_t(n)});
    data.attr("read")(memory_space, file_space, bars, layout->mem_type);
    if (const auto& day = layout->day_field) {
        const core::store::IndexColumn stamps{static_cast<const std::byte*>(bars.data()) + day->offset, n,
                                              bars.itemsize(), day->type};
        bool on_day = false;
        {
            const ext::ReleaseGilForLargeWork unlocked(n);
            on_day = core::store::all_on_day(stamps, day->scale, date);
        }
        if (!on_day) return py::none();
    }
    py::array result(plan.result, py::array::ShapeContainer{py::ssize_t(n)});
    const core::store::RecordBlock block{bars.data(), bars.itemsize(), result.mutable_data(), result.itemsize(), n};
    {
        const ext::ReleaseGilForLargeWork unlocked(n * (plan.copy.fields.size() + plan.copy.nan_offsets.size()));
        core::store::copy_records(plan.copy, block);
    }
    return result;
}

}  // namespace mirexa::store_kit
