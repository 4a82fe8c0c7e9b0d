#pragma once
// Late binding: a module reaches its collaborators (kovrac, numpy, host functions, its own
// classes) through its own attributes at call time, as Python code does. Outside modules are
// imported once, at module import; a test or a user who replaces `module.kovrac` or
// `kovrac.get_price` is followed on the next call.
#include <pybind11/pybind11.h>

#include "ext/common/py_util.hpp"

namespace mirexa::ext {
namespace py = pybind11;

class ModuleAttrs {
public:
    // Remembers the module (for the life of the process: extension modules are never unloaded).
    void bind(py::module_& module);

    py::object operator[](const char* name) const { return module_.attr(py::handle(interned(name))); }
    py::module_ module() const { return py::reinterpret_borrow<py::module_>(module_); }

    // `import module as alias`
    void import_module(const char* module, const char* alias);
    // `from module import name [as alias]`
    void import_from(const char* module, const char* name, const char* alias = nullptr);

private:
    py::handle module_;
};

}  // namespace mirexa::ext
