// Data frames of the service into the record arrays the host reads: the bar time of the index
// encoded YYYYMMDDHHMMSS in one pass over its time stamps, every other column copied from its
// NumPy buffer into its record field.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/frames/columns.hpp"
#include "core/frames/epoch_codes.hpp"
#include "ext/common/gil.hpp"
#include "online_source.hpp"
// After Python.h, which the pybind11 headers bring.
#include <datetime.h>

namespace mirexa::ext::online {

namespace {

std::int64_t ticks_per_second_of(const std::string& unit) {
    if (unit == "ns") return 1'000'000'000;
    if (unit == "us") return 1'000'000;
    if (unit == "ms") return 1'000;
    if (unit == "s") return 1;
    throw py::value_error("time stamps of unit '" + unit + "' are not supported; expected s, ms, us or ns");
}

void ensure_datetime_api() {
    if (PyDateTimeAPI == nullptr) {
        PyDateTime_IMPORT;
        if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    }
}

struct Field {
    py::str name;
    py::object values;
    py::dtype dtype;
};

// The column as a NumPy array: its own buffer when it has one (read-only under copy-on-write,
// which is all a copy needs), else the values as NumPy gives them (strings become objects).
py::object column_values(const py::object& df, const py::handle& name) {
    py::object column = df[name];
    py::object values = column.attr("values");
    if (py::isinstance<py::array>(values)) return values;
    return column.attr("to_numpy")();
}

}  // namespace

EpochTicks wall_clock_ticks(py::object datetimes) {
    py::object DatetimeIndex = late["pd"].attr("DatetimeIndex");
    if (!py::isinstance(datetimes, DatetimeIndex)) datetimes = DatetimeIndex(datetimes);
    // A zone-aware time reads as its wall clock, as its year, month, ... fields do.
    if (!datetimes.attr("tz").is_none()) datetimes = datetimes.attr("tz_localize")(py::none());
    return {py::object(datetimes.attr("asi8")), ticks_per_second_of(py::str(datetimes.attr("unit")))};
}

void require_rows(const EpochTicks& times, std::size_t rows, const char* what) {
    if (times.ticks.ndim() != 1 || std::size_t(times.ticks.shape(0)) != rows) {
        throw py::value_error(std::string(what) + " holds " + std::to_string(times.ticks.size()) +
                              " time stamps for " + std::to_string(rows) + " rows");
    }
}

std::int64_t wall_clock_ns(const py::handle& dt) {
    ensure_datetime_api();
    py::object value = py::reinterpret_borrow<py::object>(dt);
    if (!PyDate_Check(value.ptr())) value = late["pd"].attr("Timestamp")(value);
    PyObject* p = value.ptr();
    const std::int64_t day = core::frames::days_from_civil(PyDateTime_GET_YEAR(p), PyDateTime_GET_MONTH(p),
                                                   PyDateTime_GET_DAY(p));
    std::int64_t second = 0;
    std::int64_t micro = 0;
    if (PyDateTime_Check(p)) {
        second = PyDateTime_DATE_GET_HOUR(p) * 3600 + PyDateTime_DATE_GET_MINUTE(p) * 60 +
                 PyDateTime_DATE_GET_SECOND(p);
        micro = PyDateTime_DATE_GET_MICROSECOND(p);
    }
    return (day * 86400 + second) * 1'000'000'000 + micro * 1000;
}

py::array ndarray_from_df(const py::object& df, const py::object& fields) {
    py::list names;
    if (fields.is_none()) {
        names.append("datetime");
        for (py::handle column : df.attr("columns")) names.append(column);
    } else {
        names = py::list(fields);
    }

    const py::str datetime_name("datetime");
    bool with_datetime = false;
    std::vector<Field> columns;
    py::list descr;
    for (py::handle name : names) {
        if (py::isinstance<py::str>(name) && py::str(name).equal(datetime_name)) {
            with_datetime = true;
            continue;
        }
        py::object values = column_values(df, name);
        py::dtype dtype = py::reinterpret_borrow<py::dtype>(values.attr("dtype"));
        columns.push_back({py::reinterpret_borrow<py::str>(name), values, dtype});
    }
    if (with_datetime) descr.append(py::make_tuple(datetime_name, py::dtype::of<std::uint64_t>()));
    for (const Field& f : columns) descr.append(py::make_tuple(f.name, f.dtype));

    const auto n = static_cast<py::ssize_t>(py::len(df));
    py::array result(py::dtype::from_args(descr), std::vector<py::ssize_t>{n});
    auto* records = static_cast<std::byte*>(result.mutable_data());
    const py::ssize_t record_size = result.itemsize();

    std::optional<EpochTicks> times;
    if (with_datetime) {
        times = wall_clock_ticks(df.attr("index"));
        require_rows(*times, static_cast<std::size_t>(n), "the frame's index");
    }

    // A column copied straight from its buffer: everything the copy needs is read here, so that
    // the copy itself touches no Python object.
    struct RawCopy {
        const std::byte* from;
        py::ssize_t from_stride;
        py::ssize_t offset;  // of the field in a record
        std::size_t size;
    };
    bool all_times = true;
    std::vector<RawCopy> raw;
    std::vector<const Field*> assigned;          // assigned through NumPy
    py::ssize_t offset = with_datetime ? 8 : 0;  // the record type is packed, in descr order
    for (const Field& f : columns) {
        bool copied = false;
        if (py::isinstance<py::array>(f.values) && !f.dtype.has_fields() && f.dtype.kind() != 'O') {
            const auto values = py::reinterpret_borrow<py::array>(f.values);
            if (values.ndim() == 1 && values.shape(0) == n) {
                raw.push_back({static_cast<const std::byte*>(values.data()), values.strides(0), offset,
                               static_cast<std::size_t>(f.dtype.itemsize())});
                copied = true;
            }
        }
        if (!copied) assigned.push_back(&f);
        offset += f.dtype.itemsize();
    }
    const std::int64_t* ticks = times ? times->ticks.data() : nullptr;
    const std::int64_t ticks_per_second = times ? times->ticks_per_second : 1;

    {
        const ReleaseGilForLargeWork released(static_cast<std::size_t>(n) * (raw.size() + (times ? 1 : 0)));
        if (ticks != nullptr) {
            all_times = core::frames::encode_bar_datetimes(ticks, static_cast<std::size_t>(n), ticks_per_second,
                                                           records, record_size);
        }
        for (const RawCopy& copy : raw) {
            core::frames::copy_strided(copy.from, copy.from_stride, records + copy.offset, record_size, copy.size,
                                       static_cast<std::size_t>(n));
        }
    }
    if (!all_times) {
        throw py::value_error("the frame's index holds a missing time (NaT): every bar needs a time to be encoded");
    }
    for (const Field* f : assigned) result[f->name] = f->values;
    return result;
}

py::object copy_records(const py::object& records) {
    if (py::isinstance<py::array>(records)) {
        const auto array = py::reinterpret_borrow<py::array>(records);
        constexpr char kHasObject = 0x01;  // NPY_ITEM_HASOBJECT
        // NumPy copies record arrays field by field; a plain block of records is one memcpy.
        if ((array.flags() & py::array::c_style) && !(array.dtype().flags() & kHasObject) && array.ndim() == 1) {
            py::array copy(array.dtype(), std::vector<py::ssize_t>{array.shape(0)});
            std::memcpy(copy.mutable_data(), array.data(), static_cast<std::size_t>(array.nbytes()));
            return copy;
        }
    }
    return records.attr("copy")();
}

}  // namespace mirexa::ext::online
