#include "ext/common/late.hpp"

namespace mirexa::ext {

void ModuleAttrs::bind(py::module_& module) {
    // A handle, kept alive on purpose: a static owner would release it after interpreter exit.
    module_ = module.inc_ref();
}

void ModuleAttrs::import_module(const char* module, const char* alias) {
    module_.attr(alias) = py::module_::import(module);
}

void ModuleAttrs::import_from(const char* module, const char* name, const char* alias) {
    module_.attr(alias ? alias : name) = py::module_::import(module).attr(name);
}

}  // namespace mirexa::ext
