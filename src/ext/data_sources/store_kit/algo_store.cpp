// The algorithmic-order store: per instrument and trading day, the VWAP and TWAP of the minute
// bars inside an intraday window, computed from the minute-bar files (layout: min_bar_store.cpp)
// and kept in one HDF5 file per window, directly in the store's directory:
//
//   "algo_<start>_<end>.h5"   window ends as integers HHMM, e.g. algo_930_1000.h5
//     <order_book_id>         one record per minute-bar day, ascending, chunked, gzip level 9,
//                             no shuffle, growable without limit:
//                             "date" <u4, "VWAP" <f8, "TWAP" <f8, "volume" <u8
//                             (NaN prices and volume 0 on a day without bars in the window)
//   "algo_<start>_<end>.h5.lock"
//
// Several backtest processes share the directory: the lock file serialises the check, the
// update and the read of a window file across processes (the minute files are only read, and
// not locked). An update appends the days after the last stored one; when the stored days no
// longer match the minute index the instrument's dataset is rebuilt from its first day.
//
// Kept between calls: the map of minute files (a snapshot of the tree taken at construction) and
// the answers of get_bars (1024 per store). No file stays open.
#include <pybind11/numpy.h>

#include <cmath>
#include <vector>

#include "core/algo/window.hpp"
#include "ext/common/gil.hpp"
#include "ext/common/py_util.hpp"
#include "ext/common/pyclass.hpp"
#include "ext/data_sources/store_kit/h5_file.hpp"
#include "ext/data_sources/store_kit/h5_read.hpp"
#include "ext/data_sources/store_kit/store_kit.hpp"

namespace mirexa::store_kit {
namespace {

// The VWAP and TWAP field names come from the host's ALGO enum values; the update writes these two
// fields by position 1 and 2, so the field order must stay date, VWAP, TWAP, volume.
py::dtype algo_dtype() {
    const py::object algo = late["ALGO"];
    py::list fields;
    fields.append(py::make_tuple("date", "<u4"));
    fields.append(py::make_tuple(ext::str_of(algo.attr("VWAP").attr("value")), "<f8"));
    fields.append(py::make_tuple(ext::str_of(algo.attr("TWAP").attr("value")), "<f8"));
    fields.append(py::make_tuple("volume", "<u8"));
    return late["np"].attr("dtype")(fields);
}

// An integer argument (HHMM, a date number); anything else could end up in a file name.
py::int_ integer(const py::object& value, const char* name, const char* meaning) {
    // bool is excluded although it is an int subclass; PyIndex_Check admits ints and NumPy
    // integers while rejecting floats and strings, and the __index__ result makes 930 and a NumPy
    // 930 name the same file.
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
        ext::raise(PyExc_TypeError, std::string(name) + " must be an integer (" + meaning + "), not " +
                                        py::repr(value).cast<std::string>());
    }
    return py::int_(ext::steal_or_throw(PyNumber_Index(value.ptr())));
}

// h5py.File(path, mode); a file that cannot be opened (damaged, truncated, not HDF5) is an OSError
// naming it, with h5py's own error as the cause.
py::object open_h5(const py::object& path, const char* mode, const char* what) {
    try {
        return late["h5py"].attr("File")(path, py::arg("mode") = mode);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_OSError)) throw;
        // The new OSError keeps the original type and carries h5py's error as its cause; the throw
        // then carries the error that raise_from set.
        py::raise_from(error, error.type().ptr(),
                       ("cannot open the " + std::string(what) + " " + ext::str_of(path) + ": " + ext::str_of(error.value())).c_str());
        throw py::error_already_set();
    }
}

// Runs body(h5) with the file open, closing it on every way out.
template <class Body>
auto with_open(const py::object& path, const char* mode, const char* what, Body&& body) {
    // The body's result is returned after the file is closed, so the body must return data read
    // out of the file rather than h5py objects tied to it.
    py::object h5 = open_h5(path, mode, what);
    try {
        auto result = body(h5);
        h5.attr("close")();
        return result;
    } catch (...) {
        h5.attr("close")();
        throw;
    }
}

// Rows `start` on of a dataset of an open file, or None when the file has no such dataset.
py::object read_from(const py::object& h5, const py::object& name, const py::object& path, std::size_t start = 0,
                     bool scratch = false) {
    // Rows from start to the end are read; start equal to the row count gives no rows, one past it
    // is a ValueError.
    const py::object data = open_dataset(h5, name);
    if (data.is_none()) return py::none();
    const std::size_t rows = rows_of(data, "dataset \"" + ext::str_of(name) + "\" of " + ext::str_of(path));
    if (start > rows) {
        ext::raise(PyExc_ValueError, ext::str_of(path) + ": the day index's line " + std::to_string(start) +
                                         " lies outside \"" + ext::str_of(name) + "\" (" + std::to_string(rows) + " rows)");
    }
    StoredType& type = stored_type_of(data);
    // A scratch read fills a reused buffer, which the caller may hold only until the next such
    // read.
    return scratch ? read_scratch(data, type, start, rows) : read_rows(data, type, start, rows);
}

// A dataset of a minute-bar file, which must have it.
py::object minute_dataset(const py::object& h5, const char* name, const py::object& path, std::size_t start = 0,
                          bool scratch = false) {
    py::object rows = read_from(h5, py::str(name), path, start, scratch);
    if (rows.is_none()) {
        ext::raise(PyExc_KeyError, "the minute-bar file " + ext::str_of(path) + " has no dataset \"" + name + "\"");
    }
    return rows;
}

// The map from file stem to path is taken once, so minute files added later are not seen; when two
// subdirectories hold the same stem, the one glob lists last wins.
void init(const py::object& self, const py::object& path, const py::object& min_path) {
    self.attr("_path") = path;
    late["os"].attr("makedirs")(path, py::arg("exist_ok") = true);
    py::dict file_map;
    const py::object os_path = late["os"].attr("path");
    const py::object pattern = os_path.attr("join")(min_path, "**", "*.h5");
    for (const auto found : late["glob"].attr("glob")(pattern, py::arg("recursive") = true)) {
        const py::object stem = py::tuple(os_path.attr("splitext")(os_path.attr("basename")(found)))[0];
        file_map[stem] = found;
    }
    self.attr("_file_map") = file_map;
}

py::object get_algo_file_path(const py::object& self, const py::object& start_dt, const py::object& end_dt) {
    const py::int_ start = integer(start_dt, "_start_dt", "a clock time HHMM");
    const py::int_ end = integer(end_dt, "_end_dt", "a clock time HHMM");
    return late["os"].attr("path").attr("join")(self.attr("_path"), py::str("algo_{}_{}.h5").format(start, end));
}

// Returns the date number from which _update must compute, or None when there is nothing to do.
// Example: minute days [d1, d2, d3, d4] and stored [d1, d2] give d3; stored [d1, d3] counts three
// minute days up to d3 against two stored ones and restarts from d1.
py::object get_update_start_date(const py::object& self, const py::object& order_book_id, const py::object& start_dt,
                                 const py::object& end_dt) {
    const py::object min_file = self.attr("_file_map").attr("get")(order_book_id);
    // The path is built before the minute-file check, so a non-integer window end raises even when
    // the instrument has no minute file.
    const py::object algo_file = self.attr("_get_algo_file_path")(start_dt, end_dt);
    if (min_file.is_none()) return py::none();
    const py::object np = late["np"];
    const py::array min_dates = with_open(min_file, "r", "minute-bar file", [&](const py::object& h5) {
        return py::array(minute_dataset(h5, "index", min_file)[py::str("date")]);
    });
    // A minute file without days gives nothing to compute.
    if (min_dates.size() == 0) return py::none();
    const py::int_ first = py::int_(min_dates[py::int_(0)]);
    // No window file, no dataset for the instrument or an empty one means a full computation from
    // the first minute day.
    if (!ext::truthy(late["os"].attr("path").attr("exists")(algo_file))) return first;
    const py::object algo_dates = with_open(algo_file, "r", "algorithmic-order file", [&](const py::object& h5) {
        const py::object stored = read_from(h5, order_book_id, algo_file);
        return stored.is_none() ? stored : py::object(stored[py::str("date")]);
    });
    if (algo_dates.is_none() || py::len(algo_dates) == 0) return first;
    const py::object last = algo_dates[py::int_(-1)];
    const auto stored_days = py::len(algo_dates);
    const auto minute_days = py::int_(np.attr("count_nonzero")(min_dates.attr("__le__")(last))).cast<std::size_t>();
    // A stored count that differs from the minute days up to the last stored day means the stored
    // days no longer match the index, so everything is recomputed.
    if (stored_days != minute_days) return first;
    if (ext::truthy(last.attr("__lt__")(min_dates[py::int_(-1)]))) {
        // The first minute day after the last stored one (searching to the right also copes with
        // a last stored day that the minute index no longer holds).
        const py::object k = np.attr("searchsorted")(min_dates, last, py::arg("side") = "right");
        // last is below the final minute day here, so the index searchsorted returns is inside the
        // array.
        return py::int_(min_dates[k]);
    }
    return py::none();
}

// A minute-bar column as contiguous values of T; the file's column must hold numbers.
template <class T>
py::array_t<T, py::array::c_style> column_of(const py::object& bars, const char* name, const py::object& path) {
    // Boolean, integer and float columns are accepted and converted to T; any other kind, such as
    // strings, is a TypeError naming the file and field.
    const py::array column = bars[py::str(name)];
    const char kind = column.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') {
        ext::raise(PyExc_TypeError, "the minute-bar file " + ext::str_of(path) + ": field \"" + name + "\" holds " +
                                        ext::str_of(column.dtype()) + " values, not numbers");
    }
    return late["np"].attr("ascontiguousarray")(column, py::dtype::of<T>());
}

// Computes the window values of every minute day on or after update_start_date and writes them to
// the window file under the instrument's id, appending or recreating its dataset; get_bars calls
// it with the lock held.
void update(const py::object& self, const py::object& instrument, const py::object& start_dt, const py::object& end_dt,
            const py::object& update_start_date) {
    const py::int_ from_date = integer(update_start_date, "update_start_date", "a date number YYYYMMDD");
    const py::object order_book_id = instrument.attr("order_book_id");
    const py::object min_file = self.attr("_file_map").attr("get")(order_book_id);
    if (min_file.is_none()) return;
    late["user_system_log"].attr("info")(py::str("正在计算算法单数据，请稍后（{}）.").format(order_book_id));
    const py::object np = late["np"];
    const core::algo::Window window{integer(start_dt, "_start_dt", "a clock time HHMM").cast<std::int64_t>(),
                                    integer(end_dt, "_end_dt", "a clock time HHMM").cast<std::int64_t>()};
    const double multiplier = py::float_(instrument.attr("contract_multiplier"));
    // A zero or NaN multiplier is rejected before any file is read.
    if (multiplier == 0 || std::isnan(multiplier)) {
        ext::raise(PyExc_ValueError, "the contract_multiplier of " + ext::str_of(order_book_id) + " is " +
                                         std::to_string(multiplier) + ": no VWAP can be computed");
    }

    py::object index;
    py::object bars;
    std::size_t first_line = 0;
    with_open(min_file, "r", "minute-bar file", [&](const py::object& h5) {
        const py::object all_days = minute_dataset(h5, "index", min_file);
        // A boolean mask keeps the index days on or after from_date, still as structured records.
        index = all_days[all_days[py::str("date")].attr("__ge__")(from_date)];
        // No day on or after from_date leaves bars as None, and the update ends without writing.
        if (py::len(index) == 0) return 0;
        // Reading starts at the line of the first kept day; a negative line is refused before it
        // is turned into an unsigned offset.
        const auto line = py::int_(index[py::str("line_no")][py::int_(0)]).cast<long long>();
        if (line < 0) {
            ext::raise(PyExc_ValueError, "the minute-bar file " + ext::str_of(min_file) + ": day index line " +
                                             std::to_string(line) + " lies outside \"data\"");
        }
        first_line = std::size_t(line);
        // Read into a reused buffer: only copies of its columns outlive this update.
        bars = minute_dataset(h5, "data", min_file, first_line, true);
        return 0;
    });
    if (bars.is_none()) return;

    const auto datetime = column_of<std::int64_t>(bars, "datetime", min_file);
    const auto close = column_of<double>(bars, "close", min_file);
    const auto volume = column_of<double>(bars, "volume", min_file);
    const auto turnover = column_of<double>(bars, "total_turnover", min_file);
    const auto high = column_of<double>(bars, "high", min_file);
    const auto low = column_of<double>(bars, "low", min_file);
    const std::size_t rows = datetime.size();
    std::vector<std::size_t> day_starts;
    const auto lines = column_of<std::int64_t>(index, "line_no", min_file);
    for (py::ssize_t d = 0; d < lines.size(); ++d) {
        const std::int64_t value = lines.at(d) - static_cast<std::int64_t>(first_line);
        day_starts.push_back(value < 0 ? rows + 1 : std::size_t(value));
    }
    if (!core::algo::valid_day_starts(day_starts, rows)) {
        ext::raise(PyExc_ValueError, "the minute-bar file " + ext::str_of(min_file) +
                                         ": the day index's line numbers do not ascend within \"data\"");
    }
    const core::algo::MinuteColumns columns{datetime.data(), close.data(), volume.data(), turnover.data(),
                                            high.data(), low.data(), rows};
    std::vector<core::algo::DayValues> days;
    bool any_in_window = false;
    {
        // Only C++ data is touched while the GIL is released, and the arrays that own the columns
        // outlive the block.
        const ext::ReleaseGilForLargeWork unlocked(rows * 6);
        days = core::algo::window_days(columns, day_starts, window, multiplier);
        for (const auto& day : days) any_in_window = any_in_window || day.bars > 0;
    }
    // A window without any bar from update_start_date on: nothing is written.
    if (!any_in_window) return;

    const py::dtype layout = algo_dtype();
    py::array records = np.attr("empty")(days.size(), layout);
    py::array_t<double> vwap(days.size());
    py::array_t<double> twap(days.size());
    py::array_t<std::uint64_t> total(days.size());
    const py::object safe_div = late["safe_div"];
    for (std::size_t d = 0; d < days.size(); ++d) {
        double value = days[d].vwap;
        // The host's safe_div sees the raw sums and its quotient is divided by the multiplier in
        // Python, so its result for a zero volume is used as it comes.
        if (days[d].needs_safe_div) {
            // The host decides what a zero divisor gives.
            const py::object quotient = safe_div(days[d].turnover_sum, days[d].volume_sum);
            value = py::float_(ext::steal_or_throw(PyNumber_TrueDivide(quotient.ptr(), py::float_(multiplier).ptr())));
        }
        vwap.mutable_at(d) = value;
        twap.mutable_at(d) = days[d].twap;
        total.mutable_at(d) = days[d].volume;
    }
    // The dates come from the filtered index, one per day of window_days in the same order; NumPy
    // raises if the lengths differ.
    records[py::str("date")] = index[py::str("date")];
    records[layout.attr("names")[py::int_(1)]] = vwap;
    records[layout.attr("names")[py::int_(2)]] = twap;
    records[py::str("volume")] = total;

    const py::object algo_file = self.attr("_get_algo_file_path")(start_dt, end_dt);
    with_open(algo_file, "a", "algorithmic-order file", [&](const py::object& h5) {
        // A dataset that is empty or whose last stored day is on or after from_date is deleted, as
        // on a rebuild from the first day; otherwise the new days follow the stored ones and are
        // appended.
        if (h5.contains(order_book_id)) {
            const py::object stored = h5[order_book_id];
            const auto stored_rows = py::len(stored);
            if (stored_rows == 0 ||
                ext::truthy(stored[py::int_(stored_rows - 1)][py::str("date")].attr("__ge__")(from_date))) {
                h5.attr("__delitem__")(order_book_id);
            }
        }
        if (h5.contains(order_book_id)) {
            self.attr("_append")(h5[order_book_id], records);
        } else {
            // In h5py an integer compression is the gzip level; the unlimited first dimension is
            // what lets _append resize the dataset later.
            h5.attr("create_dataset")(order_book_id, py::arg("data") = records, py::arg("chunks") = true,
                                      py::arg("compression") = 9, py::arg("shuffle") = false,
                                      py::arg("maxshape") = py::make_tuple(py::none()));
        }
        return 0;
    });
}

// Grows the dataset along its first axis and writes the new records at the end: 10 stored rows and
// 3 new ones give 13 rows, the new ones at rows 10 to 12.
void append(const py::object& origin, const py::object& new_records) {
    const auto n = py::tuple(origin.attr("shape"))[0].cast<std::size_t>();
    const auto added = py::len(new_records);
    origin.attr("resize")(n + added, py::arg("axis") = 0);
    origin[py::slice(py::int_(n), py::none(), py::none())] = new_records;
}

// Brings the window file of the instrument up to date under the lock file and returns its stored
// records, or an empty array of the same layout. Answers are memoised per instrument and window,
// so a repeated call does not reread or update the files.
py::object get_bars(const py::object& self, const py::object& instrument, const py::object& start_dt,
                    const py::object& end_dt) {
    const py::object order_book_id = instrument.attr("order_book_id");
    const py::object algo_file = self.attr("_get_algo_file_path")(start_dt, end_dt);
    const py::object min_file = self.attr("_file_map").attr("get")(order_book_id);
    // The id must be a plain file stem of type str before it is used to find or name anything, and
    // its minute file must exist; otherwise the user is told to update the minute data.
    const bool plain = PyUnicode_Check(order_book_id.ptr()) && is_plain_file_stem(ext::str_of(order_book_id));
    if (!plain || min_file.is_none() || !ext::truthy(late["os"].attr("path").attr("exists")(min_file))) {
        ext::raise(PyExc_RuntimeError,
                   "算法单异常：分钟线数据不存在，请更新数据 ombrik update-data --minbar " + ext::str_of(order_book_id));
    }
    const py::object np = late["np"];
    try {
        const py::object lock = late["FileLock"](algo_file + py::str(".lock"));
        lock.attr("acquire")();
        try {
            // The check and the update run through self and inside the lock, so no other process
            // writes the window file between them.
            const py::object start = self.attr("_get_update_start_date")(order_book_id, start_dt, end_dt);
            if (!start.is_none()) self.attr("_update")(instrument, start_dt, end_dt, start);
            py::object result;
            if (!ext::truthy(late["os"].attr("path").attr("exists")(algo_file))) {
                result = np.attr("empty")(0, algo_dtype());
            } else {
                result = with_h5_file(
                    algo_file,
                    [&](const py::object& h5) -> py::object {
                        py::object stored = read_from(h5, order_book_id, algo_file);
                        return stored.is_none() ? np.attr("empty")(0, algo_dtype()) : stored;
                    },
                    "r");
            }
            // The lock is released on both the normal and the failing path before the result or
            // the error leaves.
            lock.attr("release")();
            return result;
        } catch (...) {
            lock.attr("release")();
            throw;
        }
    } catch (py::error_already_set& error) {
        // Only an OSError or the lock's Timeout is rewrapped as an OSError naming the window file,
        // with the original as its cause; every other error propagates as it is.
        if (!error.matches(PyExc_OSError) && !error.matches(late["Timeout"])) throw;
        py::raise_from(error, PyExc_OSError, ("算法单文件更新失败，请检查文件是否被占用: " + ext::str_of(algo_file)).c_str());
        throw py::error_already_set();
    }
}

// Treats all rows of the frame as one span with zero clock stamps and returns its VWAP.
py::object calc_vwap(const py::object& /*self*/, const py::object& df, const py::object& contract_multiplier) {
    const double multiplier = py::float_(contract_multiplier);
    const py::object np = late["np"];
    const auto values = [&](const char* name) {
        return py::array_t<double, py::array::c_style>(np.attr("ascontiguousarray")(df[py::str(name)], "float64"));
    };
    const auto volume = values("volume");
    const auto turnover = values("total_turnover");
    const auto high = values("high");
    const auto low = values("low");
    const std::size_t rows = volume.size();
    // The columns are read into separate arrays, so their lengths are checked before the raw
    // pointers are handed to the C++ code.
    if (std::size_t(turnover.size()) != rows || std::size_t(high.size()) != rows || std::size_t(low.size()) != rows) {
        ext::raise(PyExc_ValueError, "the bars' columns differ in length");
    }
    const std::vector<std::int64_t> no_clock(rows, 0);
    const core::algo::MinuteColumns columns{no_clock.data(), high.data(), volume.data(), turnover.data(),
                                            high.data(), low.data(), rows};
    const core::algo::DayValues day = core::algo::window_values(columns, 0, rows, {0, 0}, multiplier, false);
    // An empty frame or a case flagged for safe_div goes through the host's safe_div divided by
    // the multiplier, giving a Python object of the host's type; otherwise a plain float.
    if (day.needs_safe_div || rows == 0) {
        const py::object quotient = late["safe_div"](day.turnover_sum, day.volume_sum);
        return ext::steal_or_throw(PyNumber_TrueDivide(quotient.ptr(), py::float_(contract_multiplier).ptr()));
    }
    return py::float_(day.vwap);
}

}  // namespace

// get_bars is wrapped in the host's lru_cache of 1024 entries, and _append is static because it
// works only on the dataset it is given.
void register_algo_store(py::module_& m) {
    ext::PyClass("AlgoStore", py::tuple())
        .doc("Daily VWAP and TWAP of intraday windows, computed from the minute-bar files and kept in one "
             "HDF5 file per window, shared by processes under a lock file.")
        .attr("DTYPES", algo_dtype())
        .def("__init__", &init, py::arg("self"), py::arg("path"), py::arg("min_path"))
        .def_memoized("get_bars", late["lru_cache"](1024), &get_bars, py::arg("self"), py::arg("instrument"),
                      py::arg("_start_dt"), py::arg("_end_dt"))
        .def("_get_algo_file_path", &get_algo_file_path, py::arg("self"), py::arg("_start_dt"), py::arg("_end_dt"))
        .def("_get_update_start_date", &get_update_start_date, py::arg("self"), py::arg("order_book_id"),
             py::arg("_start_dt"), py::arg("_end_dt"))
        .def("_update", &update, py::arg("self"), py::arg("instrument"), py::arg("_start_dt"), py::arg("_end_dt"),
             py::arg("update_start_date"))
        .def_static("_append", &append, py::arg("origin"), py::arg("new"))
        .def("_calc_vwap", &calc_vwap, py::arg("self"), py::arg("df"), py::arg("contract_multiplier"))
        .build(m);
}

}  // namespace mirexa::store_kit
