#pragma once
// What the two stores over the host's self-extending bundle files share: argument type checks,
// the client's permission error and the translated warnings.
#include <string>

#include "ext/common/py_util.hpp"
#include "ext/data_sources/store_kit/store_kit.hpp"

namespace mirexa::store_kit {

// Raises TypeError naming the argument unless `value` is an instance of the builtin `type_name`.
inline void require_type(const py::object& value, const char* argument, const char* type_name) {
    const py::object type = py::module_::import("builtins").attr(type_name);
    if (!py::isinstance(value, type)) {
        ext::raise(PyExc_TypeError, std::string(argument) + " must be a " + type_name + ", not " +
                                        py::str(py::type::of(value).attr("__name__")).cast<std::string>());
    }
}

// kovrac.share.errors.PermissionDenied, looked up when needed (a replaced client is followed).
inline bool is_permission_denied(py::error_already_set& error) {
    return error.matches(late["kovrac"].attr("share").attr("errors").attr("PermissionDenied"));
}

inline py::object translated(const std::string& text) { return late["_"](text); }

}  // namespace mirexa::store_kit
