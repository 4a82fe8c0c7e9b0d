// The minute-bar store of backtests: one HDF5 file per instrument, anywhere below the store's
// directory, named "<order_book_id>.h5" (full history) or "<order_book_id>-sample.h5" (a sample;
// the full file wins when both exist). Only the base name matters; folders carry no meaning.
//
//   "index"  one row per trading day with bars, ascending by date:
//            "date"     date number YYYYMMDD
//            "line_no"  row of "data" where that day's bars begin
//   "data"   one row per minute bar, in time order, the days in the order of "index":
//            "datetime" bar date-time YYYYMMDDHHMMSS, then the bar fields of the instrument's type
//            (DTYPE_MAP of data_sources.utils)
//
// A day's bars run from its line_no up to the next day's, the last day's to the end of "data".
// Files may use the compression filters that hdf5plugin registers.
//
// Kept between calls: the map of file names (a snapshot of the tree taken at construction), the
// path and the day index of every instrument asked for, and the empty layouts handed out. No file
// stays open: every call opens the file through the host's h5_file and closes it again, so files
// can be replaced between runs.
#include <optional>

#include "ext/common/pyclass.hpp"
#include "ext/data_sources/store_kit/day_bars.hpp"
#include "ext/data_sources/store_kit/h5_file.hpp"
#include "ext/data_sources/store_kit/store_kit.hpp"

namespace mirexa::store_kit {
namespace {

constexpr long kNoDataDate = 19800101;
const char* const kSuffixes[] = {".h5", "-sample.h5"};

[[noreturn]] void missing_data(const py::object& order_book_id) {
    raise(PyExc_RuntimeError, "Missing data for " + py::str(order_book_id).cast<std::string>() + ".");
}

// None means every stored field; a single name stands for a list of that one name.
py::tuple field_tuple(const py::object& fields) {
    if (fields.is_none()) return py::tuple();
    if (PyUnicode_Check(fields.ptr())) return py::make_tuple(fields);
    return py::tuple(fields);
}

// A date number to search for; nullopt when it is an integer beyond any day.
std::optional<std::int64_t> date_key(const py::object& date) {
    const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(date.ptr()));
    if (!number) {
        PyErr_Clear();
        raise(PyExc_TypeError, "date must be a date number (an integer YYYYMMDD), not " +
                                   py::repr(date).cast<std::string>());
    }
    int overflow = 0;
    const long long key = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    return key;
}

// An id that could leave the store's tree once joined into a path names no file of the store.
bool names_a_file(const std::string& order_book_id) {
    const py::object os_path = late["os"].attr("path");
    for (const py::object separator : {os_path.attr("sep"), os_path.attr("altsep")}) {
        if (!separator.is_none() && order_book_id.find(separator.cast<std::string>()) != std::string::npos) return false;
    }
    return order_book_id.find("..") == std::string::npos;
}

void init(const py::object& self, const py::object& directory, const py::object& dtypes_map) {
    self.attr("_directory") = directory;
    self.attr("_dtypes_map") = dtypes_map;
    py::dict file_map;
    self.attr("_file_map") = file_map;
    const py::object join = late["os"].attr("path").attr("join");
    for (const auto entry : late["os"].attr("walk")(directory)) {
        const py::tuple walked = py::reinterpret_borrow<py::tuple>(entry);
        for (const auto name : walked[2]) file_map[name] = join(walked[0], name);
    }
}

py::object get_h5_file_path(const py::object& self, const py::object& order_book_id) {
    if (!PyUnicode_Check(order_book_id.ptr())) {
        raise(PyExc_TypeError, "order_book_id must be a str, not " + py::str(py::type::of(order_book_id)).cast<std::string>());
    }
    const auto id = order_book_id.cast<std::string>();
    if (!names_a_file(id)) missing_data(order_book_id);
    const py::object file_map = self.attr("_file_map");
    for (const char* suffix : kSuffixes) {
        py::object path = file_map.attr("get")(id + suffix);
        if (py::bool_(path)) return path;
    }
    missing_data(order_book_id);
}

// The whole day index, in native byte order, or None when the file has none.
py::object get_index(const py::object& self, const py::object& order_book_id) {
    return with_h5_file(self.attr("_get_h5_file_path")(order_book_id), order_book_id, [](const py::object& h5) -> py::object {
        py::object dataset;
        try {
            dataset = h5["index"];  // the host file promises item access, nothing more
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_KeyError)) throw;
            return py::none();
        }
        py::object index = dataset[py::tuple()];
        const py::object dtype = index.attr("dtype");
        if (!dtype.attr("isnative").cast<bool>()) index = index.attr("astype")(dtype.attr("newbyteorder")("="));
        return index;
    });
}

py::object get_minute_bar(const py::object& self, const py::object& order_book_id, const py::object& date,
                          const py::object& fields) {
    py::object index;
    try {
        index = self.attr("_get_index")(order_book_id);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_RuntimeError)) return py::none();
        throw;
    }
    if (index.is_none()) return py::none();
    const DayIndex days = day_index_of(index);
    const std::optional<std::int64_t> key = date_key(date);
    const std::optional<std::size_t> pos = key ? core::store::find_day(days.dates, *key) : std::nullopt;
    if (!pos) return py::none();
    const py::tuple requested = field_tuple(fields);
    py::object bars = with_h5_file(self.attr("_get_h5_file_path")(order_book_id), order_book_id,
                                   [&](const py::object& h5) { return read_day_bars(h5, days, *pos, *key, requested); });
    if (bars.is_none()) return bars;
    if (requested.size() == 1) return bars[requested[0]];
    return bars;
}

// Date number of a bar date-time: true division, then truncation.
py::object date_of(const py::object& bar_datetime) {
    const auto quotient = py::reinterpret_steal<py::object>(PyNumber_TrueDivide(bar_datetime.ptr(), py::int_(1000000).ptr()));
    if (!quotient) throw py::error_already_set();
    return py::int_(quotient);
}

py::object get_date_range(const py::object& self, const py::object& order_book_id) {
    const py::tuple no_data = py::make_tuple(kNoDataDate, kNoDataDate);
    try {
        return with_h5_file(self.attr("_get_h5_file_path")(order_book_id), order_book_id,
                            [&](const py::object& h5) -> py::object {
            const py::object data = h5["data"];
            const auto rows = py::tuple(data.attr("shape"))[0].cast<std::size_t>();
            // A file without bars covers no day, like a missing one.
            if (rows == 0) return no_data;
            return py::make_tuple(date_of(data[py::int_(0)]["datetime"]), date_of(data[py::int_(rows - 1)]["datetime"]));
        });
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_RuntimeError)) return no_data;
        throw;
    }
}

py::object get_empty(const py::object& self, const py::object& fields, const py::object& instrument_type) {
    return self.attr("_get_empty")(field_tuple(fields), instrument_type);
}

// A template is a NumPy record type (its own whole type) or any object whose items are the
// fields' element types and whose `dtype` is the whole record type.
py::object _get_empty(const py::object& self, const py::tuple& fields, const py::object& instrument_type) {
    const py::object np = late["np"];
    const py::object record_template = self.attr("_dtypes_map")[instrument_type];
    py::object layout;
    if (fields.empty()) {
        layout = py::isinstance(record_template, np.attr("dtype")) ? record_template : record_template.attr("dtype");
    } else {
        py::list described;
        for (const auto name : fields) {
            py::object type;
            if (ext::text_is(name, "datetime")) {
                type = py::dtype::of<std::uint64_t>();
            } else if (ext::text_is(name, "volume") || ext::text_is(name, "limit_up") || ext::text_is(name, "limit_down")) {
                type = py::dtype::of<double>();
            } else {
                try {
                    type = record_template[name];
                } catch (py::error_already_set& error) {
                    if (error.matches(PyExc_KeyError)) return py::none();
                    throw;
                }
            }
            described.append(py::make_tuple(name, type));
        }
        layout = np.attr("dtype")(described);
    }
    return np.attr("empty")(0, layout);
}

}  // namespace

void register_min_bar_store(py::module_& m) {
    ext::PyClass("AbstractMinBarStore", py::tuple())
        .doc("Read interface of the minute bars of one trading day.")
        .def("get_minute_bar", [](py::object, py::object, py::object, py::object) -> py::object { ext::raise_not_implemented(); },
             py::arg("self"), py::arg("order_book_id"), py::arg("date"), py::arg("fields"))
        .def("get_date_range", [](py::object, py::object) -> py::object { ext::raise_not_implemented(); },
             py::arg("self"), py::arg("order_book_id"))
        .def("get_empty", [](py::object, py::object, py::object) -> py::object { ext::raise_not_implemented(); },
             py::arg("self"), py::arg("fields"), py::arg("instrument_type"))
        .build(m);

    ext::PyClass("H5MinBarStore", {late["AbstractMinBarStore"]})
        .doc("Minute bars from a directory of per-instrument HDF5 files (full or sample files, at any depth).")
        .def("__init__", &init, py::arg("self"), py::arg("directory"), py::arg_v("dtypes_map", late["DTYPE_MAP"], "DTYPE_MAP"))
        .def("get_minute_bar", &get_minute_bar, py::arg("self"), py::arg("order_book_id"), py::arg("date"),
             py::arg("fields"))
        .def("get_date_range", &get_date_range, py::arg("self"), py::arg("order_book_id"))
        .def("get_empty", &get_empty, py::arg("self"), py::arg("fields"), py::arg("instrument_type"))
        .def_memoized("_get_h5_file_path", late["lru_cache"](1024), &get_h5_file_path, py::arg("self"),
                      py::arg("order_book_id"))
        .def_memoized("_get_index", late["lru_cache"](py::none()), &get_index, py::arg("self"),
                      py::arg("order_book_id"))
        .def_memoized("_get_empty", late["lru_cache"](py::none()), &_get_empty, py::arg("self"),
                      py::arg("fields"), py::arg("instrument_type"))
        .build(m);
}

}  // namespace mirexa::store_kit
