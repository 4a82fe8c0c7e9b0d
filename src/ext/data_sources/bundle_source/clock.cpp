// Clock times and dates of the host (date, datetime, pandas Timestamp, date numbers) read through
// the C API of datetime, and the errors every part of the data source raises the same way.
#include "bundle_source.hpp"
// After Python.h (through pybind11).
#include <datetime.h>

#include "core/time_codes.hpp"

namespace mirexa::ext::bundle {

// Must run before clock_of, which uses the datetime C API macros. If the API could not be loaded,
// the import error in flight is raised.
void import_datetime_api() {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
}

// datetime is tested before date because a datetime is also a date; pandas Timestamp passes as a
// datetime. Microseconds are truncated to milliseconds: 09:31:05.123456 gives hhmmss 93105 and
// millisecond 123. A plain date keeps time 0. Anything else raises TypeError.
Clock clock_of(const py::handle& dt) {
    PyObject* p = dt.ptr();
    Clock clock;
    if (PyDateTime_Check(p)) {
        clock.date = *core::date_number(PyDateTime_GET_YEAR(p), PyDateTime_GET_MONTH(p), PyDateTime_GET_DAY(p));
        clock.hhmmss = PyDateTime_DATE_GET_HOUR(p) * 10000 + PyDateTime_DATE_GET_MINUTE(p) * 100 +
                       PyDateTime_DATE_GET_SECOND(p);
        clock.millisecond = PyDateTime_DATE_GET_MICROSECOND(p) / 1000;
        return clock;
    }
    if (PyDate_Check(p)) {
        clock.date = *core::date_number(PyDateTime_GET_YEAR(p), PyDateTime_GET_MONTH(p), PyDateTime_GET_DAY(p));
        return clock;
    }
    raise(PyExc_TypeError, "expected a date or date-time, got " + std::string(py::repr(dt)));
}

std::int64_t date_number_of(const py::handle& date) {
    // Python and numpy integers are taken as YYYYMMDD and checked only against the range 10000101
    // to 99991231; other values go through clock_of.
    if (PyLong_Check(date.ptr()) || py::isinstance(date, late["np"].attr("integer"))) {
        const auto number = py::int_(py::reinterpret_borrow<py::object>(date)).cast<std::int64_t>();
        if (number < 10000101 || number > 99991231) {
            raise(PyExc_ValueError, "a date number has the form YYYYMMDD, got " + std::to_string(number));
        }
        return number;
    }
    return clock_of(date).date;
}

// py::raise_from sets a RuntimeError with the error in flight as its cause; the throw then carries
// that new error out.
void raise_from(py::error_already_set& error, const std::string& message) {
    py::raise_from(error, PyExc_RuntimeError, message.c_str());
    throw py::error_already_set();
}

std::string error_text(py::error_already_set& error) {
    return py::str(error.type().attr("__name__")).cast<std::string>() + ": " + py::str(error.value()).cast<std::string>();
}

// Callers treat these four error types as an unreadable file and wrap them with the file's name;
// any other error passes through them unchanged.
bool is_file_error(py::error_already_set& error) {
    return error.matches(PyExc_OSError) || error.matches(PyExc_KeyError) || error.matches(PyExc_ValueError) ||
           error.matches(PyExc_TypeError);
}

// Copies out the UTF-8 text. When order_book_id is not a str, the C API error is cleared first so
// that the TypeError raised next is the only one in flight.
std::string order_book_id_of(const py::handle& instrument) {
    const py::object id = instrument.attr("order_book_id");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(id.ptr(), &size);
    if (text == nullptr) {
        PyErr_Clear();
        raise(PyExc_TypeError, "an instrument's order_book_id must be a text, got " + std::string(py::repr(id)));
    }
    return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace mirexa::ext::bundle
