// Tick loaders: all ticks of one instrument on one trading day, as one record array of the fixed
// tick layout below, from the local tick files (H5TicksLoader) or from the online service
// (KovraTicksLoader).
//
// Tick file (one per instrument, directly in the tick directory, no subfolders):
//   "<order_book_id>.h5", or "<order_book_id>-sample.h5" when the full file does not exist;
//   one dataset per trading day, named by the day's text form (a date number's eight digits):
//   one compound record per tick in time order, columns named as the layout below, each holding
//   its value times the column's scale (prices in units of 1/10000). A column may be missing:
//   it reads as zero. Files may use the compression filters that hdf5plugin registers.
//
// Tick layout: date (<u4, YYYYMMDD), time (<u4, HHMMSSmmm), last, high, low (scale 10000),
// volume, open_interest, total_turnover, then a1, b1, … a5, b5 (scale 10000) and a1_v, b1_v, …
// a5_v, b5_v: 28 columns.
//
// Kept between calls: H5TicksLoader memoises 1024 paths and 1024 days (callers must not modify
// the arrays it hands out); no file stays open. KovraTicksLoader starts on the client's raw
// channel and, after the first failure of it, replaces its own get_ticks_by_date by the price
// query for good.
#include <pybind11/numpy.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ticks/scale.hpp"
#include "ext/common/gil.hpp"
#include "ext/common/py_util.hpp"
#include "ext/common/pyclass.hpp"
#include "ext/data_sources/store_kit/h5_file.hpp"
#include "ext/data_sources/store_kit/h5_read.hpp"
#include "ext/data_sources/store_kit/store_kit.hpp"

namespace mirexa::store_kit {
namespace {

constexpr int kDishCount = 5;
constexpr double kPriceScale = 10000.0;

struct TickField {
    std::string name;
    const char* type;
    double scale;
};

const std::vector<TickField>& tick_fields() {
    static const auto* fields = [] {
        auto* f = new std::vector<TickField>{
            {"date", "<u4", 1},          {"time", "<u4", 1},   {"last", "<f8", kPriceScale},
            {"high", "<f8", kPriceScale}, {"low", "<f8", kPriceScale}, {"volume", "<f8", 1},
            {"open_interest", "<f8", 1}, {"total_turnover", "<f8", 1},
        };
        for (int i = 1; i <= kDishCount; ++i) {
            for (const char* side : {"a", "b"}) f->push_back({side + std::to_string(i), "<f8", kPriceScale});
        }
        for (int i = 1; i <= kDishCount; ++i) {
            for (const char* side : {"a", "b"}) f->push_back({side + std::to_string(i) + "_v", "<f8", 1});
        }
        return f;
    }();
    return *fields;
}

py::list dtype_pairs() {
    py::list pairs;
    for (const TickField& f : tick_fields()) pairs.append(py::make_tuple(f.name, f.type));
    return pairs;
}

py::list field_names() {
    py::list names;
    for (const TickField& f : tick_fields()) names.append(f.name);
    return names;
}

py::dtype tick_dtype() {
    // Never destroyed: a Python object must not be released after the interpreter.
    static auto* dtype = new py::dtype(late["np"].attr("dtype")(dtype_pairs()));
    return *dtype;
}

// ---- H5TicksLoader ------------------------------------------------------------------------------

// How a stored record type is read: its tick columns, scaled from where they sit in the stored
// record into the result.
struct ReadPlan {
    std::vector<core::ticks::ScaledColumn> columns;            // without pointers and strides
    std::vector<std::pair<std::size_t, std::size_t>> offsets;  // of each column in a stored record, in the result
};

const ReadPlan& plan_for(StoredType& stored, const std::string& where) {
    if (!stored.extra.is_none()) return *py::reinterpret_borrow<py::capsule>(stored.extra).get_pointer<ReadPlan>();
    const py::object stored_fields = stored.record.attr("fields");
    const py::object result_fields = tick_dtype().attr("fields");
    auto plan = std::make_unique<ReadPlan>();
    for (const TickField& f : tick_fields()) {
        if (!stored_fields.contains(f.name)) continue;
        const py::tuple from = stored_fields[py::str(f.name)];
        const py::tuple to = result_fields[py::str(f.name)];
        const py::dtype type = from[0];
        const py::dtype target = to[0];
        if (type.attr("hasobject").cast<bool>() || !core::ticks::can_scale(element_type(type), element_type(target))) {
            ext::raise(PyExc_TypeError, where + ": column \"" + f.name + "\" holds " + ext::str_of(type) +
                                            " values, not numbers");
        }
        plan->columns.push_back({nullptr, 0, element_type(type), nullptr, 0, element_type(target), f.scale});
        plan->offsets.emplace_back(from[1].cast<std::size_t>(), to[1].cast<std::size_t>());
    }
    stored.extra = py::capsule(plan.release(), [](void* p) { delete static_cast<ReadPlan*>(p); });
    return *py::reinterpret_borrow<py::capsule>(stored.extra).get_pointer<ReadPlan>();
}

py::object read_ticks(const py::object& h5, const py::object& day, const std::string& where) {
    const py::object data = open_dataset(h5, day);
    if (data.is_none()) return py::none();
    StoredType& stored = stored_type_of(data);
    if (stored.record.attr("names").is_none()) {
        ext::raise(PyExc_TypeError, where + " must hold tick records (a compound type), not " + ext::str_of(stored.record));
    }
    const std::size_t rows = rows_of(data, where);
    const ReadPlan& plan = plan_for(stored, where);
    // Columns missing from the file read as zero; when none is missing every byte gets written.
    const bool complete = plan.columns.size() == tick_fields().size();
    py::array ticks = late["np"].attr(complete ? "empty" : "zeros")(rows, tick_dtype());
    if (rows == 0 || plan.columns.empty()) return ticks;
    const py::array raw = read_scratch(data, stored, 0, rows);
    const auto* raw_first = static_cast<const std::byte*>(raw.data());
    auto* out_first = static_cast<std::byte*>(ticks.mutable_data());
    const py::ssize_t raw_stride = raw.itemsize();
    const py::ssize_t out_stride = ticks.itemsize();
    std::vector<core::ticks::ScaledColumn> columns = plan.columns;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        columns[i].from = raw_first + plan.offsets[i].first;
        columns[i].from_stride = raw_stride;
        columns[i].to = out_first + plan.offsets[i].second;
        columns[i].to_stride = out_stride;
    }
    {
        const ext::ReleaseGilForLargeWork unlocked(rows * columns.size());
        core::ticks::scale_columns(columns.data(), columns.size(), rows);
    }
    return ticks;
}

void h5_init(const py::object& self, const py::object& h5_tick_path) { self.attr("_path") = h5_tick_path; }

py::object h5_get_h5_file_path(const py::object& self, const py::object& order_book_id) {
    const std::string id = ext::str_of(order_book_id);
    // An id that could leave the tick directory once joined into a path names no file of it.
    if (!is_plain_file_stem(id)) ext::raise(PyExc_RuntimeError, "Missing data for " + id + ".");
    const py::object os_path = late["os"].attr("path");
    for (const char* suffix : {".h5", "-sample.h5"}) {
        py::object path = os_path.attr("join")(self.attr("_path"), id + suffix);
        if (ext::truthy(os_path.attr("exists")(path))) return path;
    }
    ext::raise(PyExc_RuntimeError, "Missing data for " + id + ".");
}

py::object h5_get_ticks_by_date(const py::object& self, const py::object& order_book_id, const py::object& date) {
    const py::object path = self.attr("_get_h5_file_path")(order_book_id);
    const py::str day(date);
    const std::string where = "tick file " + ext::str_of(path) + ", day " + ext::str_of(day);
    try {
        return with_h5_file(path, [&](const py::object& h5) { return read_ticks(h5, day, where); });
    } catch (py::error_already_set& error) {
        // A damaged file: say which one, keep the library's own error as the cause.
        if (!error.matches(PyExc_OSError)) throw;
        py::raise_from(error, error.type().ptr(), ("cannot read " + where + ": " + ext::str_of(error.value())).c_str());
        throw py::error_already_set();
    }
}

// ---- KovraTicksLoader ---------------------------------------------------------------------------

void kovra_init(const py::object& /*self*/) { late["system_log"].attr("debug")("KovraTicksLoader initiated"); }

py::object kovra_get_ticks_by_date(const py::object& self, const py::object& order_book_id, const py::object& date) {
    try {
        return self.attr("get_data_by_client")(order_book_id, date);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
    }
    late["system_log"].attr("info")("The underlying layer of kovrac has changed and the data will be obtained through api");
    py::object by_api = self.attr("get_ticks_by_api");
    self.attr("get_ticks_by_date") = by_api;
    return by_api(order_book_id, date);
}

py::object get_data_by_client(const py::object& self, const py::object& order_book_id, const py::object& date) {
    const py::object client = late["kovrac"].attr("client").attr("get_client")();
    const py::object data = client.attr("execute")("get_tickbar", order_book_id, date, date,
                                                   self.attr("FIELD_NAMES").attr("copy")(), "cn");
    if (!ext::truthy(data)) return py::none();
    const py::object columns = data[py::int_(0)][py::int_(1)];
    const py::object np = late["np"];
    const py::list names = field_names();
    std::vector<py::array> arrays;
    for (const auto name : names) {
        const py::tuple args = py::tuple(columns[name]);
        arrays.push_back(np.attr("frombuffer")(*args));
    }
    const py::ssize_t rows = arrays.front().size();
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        if (arrays[i].ndim() != 1 || arrays[i].size() != rows) {
            ext::raise(PyExc_ValueError, "raw tick columns of " + ext::str_of(order_book_id) + " on " + ext::str_of(date) +
                                             " differ in length (column " + ext::str_of(names[i]) + ")");
        }
    }
    py::array ticks = np.attr("empty")(rows, tick_dtype());
    for (std::size_t i = 0; i < arrays.size(); ++i) ticks[names[i]] = arrays[i];
    return ticks;
}

py::object get_ticks_by_api(const py::object& /*self*/, const py::object& order_book_id, const py::object& date) {
    const py::object df = late["kovrac"].attr("get_price")(order_book_id, date, date, "tick");
    if (df.is_none()) return py::none();
    const py::object np = late["np"];
    py::object stamps = late["pd"].attr("DatetimeIndex")(df.attr("index"));
    if (!stamps.attr("tz").is_none()) stamps = stamps.attr("tz_localize")(py::none());
    const py::array_t<std::int64_t> ns =
        np.attr("asarray")(stamps, "datetime64[ns]").attr("view")("i8").attr("copy")();
    const auto rows = std::size_t(ns.size());
    if (rows == 0) return py::none();
    py::array ticks = np.attr("empty")(rows, tick_dtype());
    const py::object offsets = ticks.dtype().attr("fields");
    auto* first = static_cast<std::byte*>(ticks.mutable_data());
    const auto offset = [&](const char* name) { return py::tuple(offsets[name])[1].cast<std::size_t>(); };
    std::byte* dates = first + offset("date");
    std::byte* times = first + offset("time");
    const py::ssize_t stride = ticks.itemsize();
    const std::int64_t* first_stamp = ns.data();
    {
        const ext::ReleaseGilForLargeWork unlocked(rows);
        core::ticks::encode_tick_clock(first_stamp, rows, 1000000000LL, dates, stride, times, stride);
    }
    const py::object frame_columns = df.attr("columns");
    for (const TickField& f : tick_fields()) {
        if (f.name == "date" || f.name == "time") continue;
        if (f.name == "open_interest" && !frame_columns.contains("open_interest")) {
            ticks["open_interest"] = 0.0;
            continue;
        }
        ticks[py::str(f.name)] = df[py::str(f.name)].attr("to_numpy")("float64");
    }
    return ticks;
}

py::list fields_triples() {
    py::list triples;
    for (const TickField& f : tick_fields()) triples.append(py::make_tuple(f.name, f.type, int(f.scale)));
    return triples;
}

}  // namespace

bool is_plain_file_stem(const std::string& order_book_id) {
    return !order_book_id.empty() && order_book_id.find('/') == std::string::npos &&
           order_book_id.find('\\') == std::string::npos && order_book_id.find("..") == std::string::npos &&
           order_book_id.find('\0') == std::string::npos;
}

void register_tick_loaders(py::module_& m) {
    ext::PyClass("H5TicksLoader", py::tuple())
        .doc("Ticks of one instrument and day from a directory of per-instrument HDF5 tick files.")
        .attr("DISH_COUNT", py::int_(kDishCount))
        .attr("FIELDS", fields_triples())
        .attr("DTYPES", dtype_pairs())
        .attr("COLUMNS", field_names())
        .def("__init__", &h5_init, py::arg("self"), py::arg("h5_tick_path"))
        .def_memoized("_get_h5_file_path", late["lru_cache"](1024), &h5_get_h5_file_path, py::arg("self"),
                      py::arg("order_book_id"))
        .def_memoized("get_ticks_by_date", late["lru_cache"](1024), &h5_get_ticks_by_date, py::arg("self"),
                      py::arg("order_book_id"), py::arg("date"))
        .build(m);

    ext::PyClass("KovraTicksLoader", py::tuple())
        .doc("Ticks of one instrument and day from the online service: the client's raw channel, then, "
             "once that has failed, the public price query.")
        .attr("DISH_COUNT", py::int_(kDishCount))
        .attr("DTYPES", dtype_pairs())
        .attr("FIELD_NAMES", field_names())
        .def("__init__", &kovra_init, py::arg("self"))
        .def("get_ticks_by_date", &kovra_get_ticks_by_date, py::arg("self"), py::arg("order_book_id"),
             py::arg("date"))
        .def("get_data_by_client", &get_data_by_client, py::arg("self"), py::arg("order_book_id"), py::arg("date"))
        .def("get_ticks_by_api", &get_ticks_by_api, py::arg("self"), py::arg("order_book_id"), py::arg("date"))
        .build(m);
}

}  // namespace mirexa::store_kit
