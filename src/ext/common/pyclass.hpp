#pragma once
// Classes whose bases are host classes (ABCs among them) cannot be pybind11 classes: the host
// metaclass must create them. PyClass gathers C++ functions into a namespace and lets the
// metaclass of the bases build the class, exactly as a `class` statement in Python would.
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace mirexa::ext {
namespace py = pybind11;

class PyClass {
public:
    PyClass(std::string name, py::tuple bases);
    PyClass(std::string name, std::initializer_list<py::handle> bases);

    // An instance method; the first argument is the instance (name it with py::arg("self")).
    template <typename Func, typename... Extra>
    PyClass& def(const std::string& name, Func&& f, const Extra&... extra) {
        py::cpp_function fn = function(name, std::forward<Func>(f), extra...);
        return put(name, py::reinterpret_steal<py::object>(PyInstanceMethod_New(fn.ptr())));
    }

    template <typename Func, typename... Extra>
    PyClass& def_static(const std::string& name, Func&& f, const Extra&... extra) {
        py::cpp_function fn = function(name, std::forward<Func>(f), extra...);
        return put(name, builtin("staticmethod")(fn));
    }

    template <typename Func, typename... Extra>
    PyClass& def_classmethod(const std::string& name, Func&& f, const Extra&... extra) {
        py::cpp_function fn = function(name, std::forward<Func>(f), extra...);
        return put(name, builtin("classmethod")(fn));
    }

    // A method memoised by `memoizer` (the host's lru_cache(n)); the memo wrapper binds the
    // instance itself, so the instance is part of every key and cache_info() works on the class.
    template <typename Func, typename... Extra>
    PyClass& def_memoized(const std::string& name, const py::object& memoizer, Func&& f,
                          const Extra&... extra) {
        py::cpp_function fn = function(name, std::forward<Func>(f), extra...);
        return put(name, memoizer(fn));
    }

    // A read-only property computed by getter(self).
    template <typename Getter>
    PyClass& def_property(const std::string& name, Getter&& getter) {
        py::cpp_function fget = function(name, std::forward<Getter>(getter), py::arg("self"));
        return put(name, builtin("property")(fget));
    }

    PyClass& attr(const std::string& name, py::object value);
    PyClass& doc(const std::string& text);

    // Creates the class, stores it as module attribute `name` and returns it.
    py::object build(py::module_& module);

private:
    template <typename Func, typename... Extra>
    static py::cpp_function function(const std::string& name, Func&& f, const Extra&... extra) {
        // pybind11 takes a function named __init__ for a constructor of its own classes.
        const std::string fname = name == "__init__" ? "_init" : name;
        return py::cpp_function(std::forward<Func>(f), py::name(fname.c_str()), extra...);
    }
    static py::object builtin(const char* name);
    PyClass& put(const std::string& name, py::object value);

    std::string name_;
    py::tuple bases_;
    py::dict namespace_;
};

// Memoises a module-level function with `memoizer` and stores it as module attribute `name`.
template <typename Func, typename... Extra>
py::object def_memoized_function(py::module_& module, const char* name, const py::object& memoizer,
                                 Func&& f, const Extra&... extra) {
    py::cpp_function fn(std::forward<Func>(f), py::name(name), py::scope(module), extra...);
    py::object wrapped = memoizer(fn);
    module.attr(name) = wrapped;
    return wrapped;
}

// super(cls, self), for calling a base implementation.
py::object super_of(py::handle cls, py::handle self);

}  // namespace mirexa::ext
