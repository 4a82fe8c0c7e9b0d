/*
 * Collects a class namespace in C++ and builds the class through the metaclass of its bases. put
 * applies class-private name mangling to every stored entry, and build copies those entries into
 * the namespace that the metaclass prepared, then creates the class and binds it on the module.
 */
#include "ext/common/pyclass.hpp"

namespace mirexa::ext {

PyClass::PyClass(std::string name, py::tuple bases) : name_(std::move(name)), bases_(std::move(bases)) {}

PyClass::PyClass(std::string name, std::initializer_list<py::handle> bases) : name_(std::move(name)) {
    py::tuple t(bases.size());
    size_t i = 0;
    // Each handle is borrowed into a new reference that the tuple owns.
    for (auto b : bases) t[i++] = py::reinterpret_borrow<py::object>(b);
    bases_ = std::move(t);
}

py::object PyClass::builtin(const char* name) { return py::module_::import("builtins").attr(name); }

PyClass& PyClass::put(const std::string& name, py::object value) {
    // Names with two leading underscores are class-private, as in a class statement.
    std::string key = name;
    // Example: in class "_Feed", the name "__cache" becomes "_Feed__cache", while "__init__" stays
    // as it is because it also ends with "__".
    if (name.size() > 2 && name.rfind("__", 0) == 0 && name.substr(name.size() - 2) != "__") {
        const auto stripped = name_.substr(name_.find_first_not_of('_'));
        key = "_" + stripped + name;
    }
    namespace_[py::str(key)] = std::move(value);
    return *this;
}

PyClass& PyClass::attr(const std::string& name, py::object value) { return put(name, std::move(value)); }

PyClass& PyClass::doc(const std::string& text) {
    namespace_["__doc__"] = py::str(text);
    return *this;
}

py::object PyClass::build(py::module_& module) {
    py::object types = py::module_::import("types");
    py::tuple prepared = types.attr("prepare_class")(name_, bases_);
    py::object meta = prepared[0];
    py::dict ns = prepared[1];
    ns["__module__"] = module.attr("__name__");
    ns["__qualname__"] = py::str(name_);
    // These are copied after __module__ and __qualname__, so an entry of the same name overrides
    // them.
    for (auto item : namespace_) ns[item.first] = item.second;
    py::object cls = meta(name_, bases_, ns);
    module.attr(name_.c_str()) = cls;
    return cls;
}

py::object super_of(py::handle cls, py::handle self) {
    return py::module_::import("builtins").attr("super")(cls, self);
}

}  // namespace mirexa::ext
