// Date numbers (YYYYMMDD) and time numbers (HHMMSSmmm) key the days and times of the local files
// and are compared with the online service's data. Both are called for every bar request, hence
// memoised.
#include "core/time_codes.hpp"
#include "ext/common/pyclass.hpp"
#include "ext/data_sources/store_kit/store_kit.hpp"

namespace mirexa::store_kit {
namespace {

int field(const py::handle& dt, const char* name) { return py::cast<int>(dt.attr(name)); }

py::int_ date_to_number(const py::object& dt) {
    return py::int_(core::date_number(field(dt, "year"), field(dt, "month"), field(dt, "day")));
}

py::float_ time_to_number(const py::object& dt) {
    return py::float_(core::time_number(field(dt, "hour"), field(dt, "minute"), field(dt, "second"),
                                        field(dt, "microsecond")));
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
