// Date numbers (YYYYMMDD) and time numbers (HHMMSSmmm) key the days and times of the local files
// and are compared with the online service's data. Both are called for every bar request, hence
// memoised.
#include <string>

#include "core/time_codes.hpp"
#include "ext/common/pyclass.hpp"
#include "ext/data_sources/store_kit/store_kit.hpp"

namespace mirexa::store_kit {
namespace {

// A whole-number field of `dt` (a Python int or anything with __index__), at most 64 bits wide.
std::int64_t field(const py::handle& dt, const char* name) {
    const py::object value = dt.attr(name);
    const py::object number = ext::steal_or_throw(PyNumber_Index(value.ptr()));
    int overflow = 0;
    const long long whole = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0) {
        raise(PyExc_OverflowError, std::string(name) + " " + py::repr(value).cast<std::string>() + " is out of range");
    }
    if (whole == -1 && PyErr_Occurred()) throw py::error_already_set();
    return whole;
}

[[noreturn]] void refuse(const char* what, const py::handle& dt) {
    raise(PyExc_OverflowError, std::string(what) + " of " + py::repr(dt).cast<std::string>() +
                                   " does not fit in 64 bits: its fields are out of range");
}

py::int_ date_to_number(const py::object& dt) {
    const auto number = core::date_number(field(dt, "year"), field(dt, "month"), field(dt, "day"));
    if (!number) refuse("the date number", dt);
    return py::int_(*number);
}

py::float_ time_to_number(const py::object& dt) {
    const auto number =
        core::time_number(field(dt, "hour"), field(dt, "minute"), field(dt, "second"), field(dt, "microsecond"));
    if (!number) refuse("the time number", dt);
    return py::float_(*number);
}

}  // namespace

void register_encodings(py::module_& m) {
    ext::def_memoized_function(m, "date_to_number", late["lru_cache"](1024), &date_to_number, py::arg("dt"),
                               "Date number YYYYMMDD of anything with year, month and day.");
    ext::def_memoized_function(m, "time_to_number", late["lru_cache"](1024), &time_to_number, py::arg("dt"),
                               "Time number HHMMSSmmm (a float: the milliseconds may carry a fraction) of anything "
                               "with hour, minute, second and microsecond.");
}

}  // namespace mirexa::store_kit
