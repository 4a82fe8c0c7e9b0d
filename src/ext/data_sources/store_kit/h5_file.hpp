#pragma once
// `with h5_file(path) as h5: body(h5)` through the host's context function (looked up on the
// module at call time). The file is closed on every way out; an error of the body is handed to
// the context's exit and then propagates, as the host's context never swallows one.
//
// An error of opening or reading the file (not an HDF5 file, truncated, no "data") leaves with
// the file and the instrument named in its message, as the same exception type, the original
// error kept as its cause: a store of thousands of files is otherwise hard to mend.
#include <utility>

#include "ext/data_sources/store_kit/store_kit.hpp"

namespace mirexa::store_kit {

// Re-raises the current error `error` with " (file <path>, instrument <order_book_id>)" added to
// its message; an exception type that cannot be built from one message is re-raised unchanged.
[[noreturn]] void raise_naming_file(py::error_already_set& error, const py::object& path,
                                    const py::object& order_book_id);

// `mode` is passed on only when given: the minute-bar and tick readers call h5_file(path), the
// algorithmic-order store h5_file(path, mode="r").
template <class Body>
py::object with_h5_file(const py::object& path, Body&& body, const char* mode = nullptr) {
    py::object context = mode == nullptr ? late["h5_file"](path) : late["h5_file"](path, py::arg("mode") = mode);
    py::object h5 = context.attr("__enter__")();
    py::object result;
    try {
        result = std::forward<Body>(body)(h5);
    } catch (py::error_already_set& error) {
        // An error raised in C has no traceback yet.
        const py::object trace = error.trace() ? py::reinterpret_borrow<py::object>(error.trace()) : py::none();
        context.attr("__exit__")(error.type(), error.value(), trace);
        throw;
    } catch (...) {
        context.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    context.attr("__exit__")(py::none(), py::none(), py::none());
    return result;
}

// The same for a file of one instrument: its errors name the file and the instrument.
template <class Body>
py::object with_h5_file(const py::object& path, const py::object& order_book_id, Body&& body) {
    try {
        return with_h5_file(path, std::forward<Body>(body));
    } catch (py::error_already_set& error) {
        raise_naming_file(error, path, order_book_id);
    }
}

}  // namespace mirexa::store_kit
