#include "ext/common/signatures.hpp"

#include <pybind11/eval.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace mirexa::ext {

namespace {

// Walks `text` from `from`, calling visit(position, bracket depth before it) for every
// character outside quoted strings; stops at the first position for which visit is true.
template <class Visit>
std::size_t scan_unquoted(const std::string& text, std::size_t from, Visit&& visit) {
    int depth = 0;
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            continue;
        }
        if (visit(i, depth)) return i;
        if (c == '(' || c == '[' || c == '{') ++depth;
        else if (c == ')' || c == ']' || c == '}') --depth;
    }
    return std::string::npos;
}

// Splits `text` at the separators that stand outside brackets and quotes.
std::vector<std::string> split_top_level(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    scan_unquoted(text, 0, [&](std::size_t i, int depth) {
        if (depth == 0 && i >= start && text.compare(i, separator.size(), separator) == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + separator.size();
        }
        return false;
    });
    parts.push_back(text.substr(start));
    return parts;
}

bool is_literal(const std::string& text) {
    try {
        py::module_::import("ast").attr("literal_eval")(text);
        return true;
    } catch (py::error_already_set&) {
        return false;
    }
}

// One parameter of a pybind11 signature line: "name: type = default", "*args", "**kwargs".
struct Parameter {
    std::string name;
    std::optional<std::string> default_text;
};

Parameter parameter(const std::string& typed) {
    const std::vector<std::string> name_rest = split_top_level(typed, ": ");
    Parameter result{name_rest[0], std::nullopt};
    if (name_rest.size() > 1) {
        const std::vector<std::string> type_default = split_top_level(name_rest[1], " = ");
        if (type_default.size() > 1) result.default_text = type_default[1];
    }
    return result;
}

std::size_t closing_parenthesis(const std::string& text, std::size_t open) {
    return scan_unquoted(text, open, [&](std::size_t i, int depth) { return depth == 1 && text[i] == ')'; });
}

// Only pybind11's functions (their self is pybind11's function record), and only once.
bool is_pybind11_function(const py::handle& function) {
    if (!function || !PyCFunction_Check(function.ptr())) return false;
    PyObject* self = PyCFunction_GET_SELF(function.ptr());
    return self != nullptr && std::strstr(Py_TYPE(self)->tp_name, "pybind11_detail_function_record") != nullptr;
}

void rewrite(const py::handle& function) {
    if (!is_pybind11_function(function)) return;
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(function.ptr())->m_ml;
    if (def->ml_doc == nullptr || std::strstr(def->ml_doc, ")\n--\n\n") != nullptr) return;
    const auto doc = with_text_signature(def->ml_name, def->ml_doc);
    if (!doc) return;
    // pybind11 allocates every docstring of its functions with strdup and frees it with free.
    const char* old = def->ml_doc;
    def->ml_doc = strdup(doc->c_str());
    std::free(const_cast<char*>(old));
}

// The function objects behind a class attribute: methods, static and class methods, property
// accessors and memo wrappers.
void rewrite_attribute(const py::handle& value) {
    if (PyCFunction_Check(value.ptr())) return rewrite(value);
    for (const char* inner : {"__func__", "__wrapped__", "fget", "fset"}) {
        if (py::hasattr(value, inner)) rewrite_attribute(value.attr(inner));
    }
}

// The parameters of pybind11's signature line at the head of `doc`, and the docstring after it.
struct ParsedDoc {
    std::vector<Parameter> parameters;
    std::string body;
};

std::optional<ParsedDoc> parse_pybind11_doc(const std::string& name, const std::string& doc) {
    const std::string head = name + "(";
    if (doc.compare(0, head.size(), head) != 0) return std::nullopt;
    const std::size_t close = closing_parenthesis(doc, name.size());
    if (close == std::string::npos) return std::nullopt;
    const std::size_t line_end = doc.find('\n', close);
    const std::string rest = doc.substr(close + 1, line_end == std::string::npos ? std::string::npos : line_end - close - 1);
    if (!rest.empty() && rest.compare(0, 4, " -> ") != 0) return std::nullopt;

    ParsedDoc parsed;
    const std::string inside = doc.substr(head.size(), close - head.size());
    if (!inside.empty()) {
        for (const std::string& typed : split_top_level(inside, ", ")) parsed.parameters.push_back(parameter(typed));
    }
    parsed.body = line_end == std::string::npos ? std::string() : doc.substr(line_end + 1);
    while (!parsed.body.empty() && parsed.body.front() == '\n') parsed.body.erase(0, 1);
    return parsed;
}

// The class's own __init__ written by pybind11, whose parameters the class signature repeats.
const char* own_init_doc(const py::handle& cls, std::string& name) {
    const py::object init = cls.attr("__dict__").attr("get")("__init__");
    const py::object function = py::hasattr(init, "__func__") ? init.attr("__func__") : init;
    if (!is_pybind11_function(function)) return nullptr;
    const PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(function.ptr())->m_ml;
    name = def->ml_name;
    return def->ml_doc;
}

// A class's __signature__ is inherited, but a subclass with an __init__ of its own must not
// report ours: this descriptor answers the signature for classes whose __init__ is the owner's,
// and None (which sends inspect on to its usual search) for the others.
py::object class_signature(const py::handle& owner, const py::object& signature) {
    static py::handle descriptor_class = [] {
        py::object get = py::cpp_function(
            [](const py::object& self, const py::object& /*instance*/, const py::object& cls) -> py::object {
                const py::object owner = self.attr("owner");
                const bool same_init = cls.is(owner) || py::object(cls.attr("__init__")).is(owner.attr("__init__"));
                return same_init ? py::object(self.attr("signature")) : py::none();
            },
            py::name("__get__"), py::arg("self"), py::arg("instance"), py::arg("owner") = py::none());
        py::dict ns;
        ns["__get__"] = py::reinterpret_steal<py::object>(PyInstanceMethod_New(get.ptr()));
        ns["__module__"] = "corvex_mod_mirexa_data";
        return py::object(py::module_::import("builtins").attr("type")("ClassSignature", py::make_tuple(), ns))
            .release();
    }();
    py::object descriptor = descriptor_class.attr("__new__")(descriptor_class);
    descriptor.attr("owner") = owner;
    descriptor.attr("signature") = signature;
    return descriptor;
}

// inspect finds no signature for a class whose __init__ is a builtin function; the class gets
// __signature__ instead, with the defaults evaluated in the module (so DTYPE_MAP is the table).
void expose_class_signature(const py::handle& cls, const py::module_& module) {
    std::string name;
    const char* doc = own_init_doc(cls, name);
    if (doc == nullptr) return;
    const auto parsed = parse_pybind11_doc(name, doc);
    if (!parsed || parsed->parameters.empty()) return;
    const py::object inspect = py::module_::import("inspect");
    const py::object Parameter = inspect.attr("Parameter");
    py::list parameters;
    for (std::size_t i = 1; i < parsed->parameters.size(); ++i) {  // without self
        const auto& p = parsed->parameters[i];
        py::object kind = Parameter.attr("POSITIONAL_OR_KEYWORD");
        std::string pname = p.name;
        if (pname.rfind("**", 0) == 0) {
            kind = Parameter.attr("VAR_KEYWORD");
            pname = pname.substr(2);
        } else if (pname.rfind("*", 0) == 0) {
            kind = Parameter.attr("VAR_POSITIONAL");
            pname = pname.substr(1);
        }
        if (pname.empty() || pname == "/") return;  // markers: not used by our classes
        if (p.default_text) {
            const py::object value = py::eval(*p.default_text, module.attr("__dict__"));
            parameters.append(Parameter(pname, kind, py::arg("default") = value));
        } else {
            parameters.append(Parameter(pname, kind));
        }
    }
    cls.attr("__signature__") = class_signature(cls, inspect.attr("Signature")(parameters));
}

}  // namespace

std::optional<std::string> with_text_signature(const std::string& name, const std::string& doc) {
    const auto parsed = parse_pybind11_doc(name, doc);
    if (!parsed) return std::nullopt;
    std::string signature = name + "(";
    for (std::size_t i = 0; i < parsed->parameters.size(); ++i) {
        const auto& p = parsed->parameters[i];
        if (p.default_text && !is_literal(*p.default_text)) return std::nullopt;
        signature += (i ? ", " : "") + p.name + (p.default_text ? "=" + *p.default_text : "");
    }
    return signature + ")\n--\n\n" + parsed->body;
}

void rename_parameter(const py::handle& function, const std::string& from, const std::string& to) {
    if (!PyCFunction_Check(function.ptr())) {
        for (const char* inner : {"__func__", "__wrapped__"}) {
            if (py::hasattr(function, inner)) return rename_parameter(function.attr(inner), from, to);
        }
        return;
    }
    if (!is_pybind11_function(function)) return;
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(function.ptr())->m_ml;
    if (def->ml_doc == nullptr) return;
    std::string doc = def->ml_doc;
    const std::size_t end = doc.find(")\n--\n\n");
    if (end == std::string::npos) return;
    // Whole parameters only: "(…, **kwargs)" or "(…, **kwargs, …)".
    std::size_t at = std::string::npos;
    for (std::size_t pos = doc.find(from); pos != std::string::npos && pos < end; pos = doc.find(from, pos + 1)) {
        const char before = pos == 0 ? '(' : doc[pos - 1];
        const char after = doc[pos + from.size()];
        if ((before == '(' || before == ' ') && (after == ')' || after == ',')) {
            at = pos;
            break;
        }
    }
    if (at == std::string::npos) return;
    doc.replace(at, from.size(), to);
    const char* old = def->ml_doc;
    def->ml_doc = strdup(doc.c_str());
    std::free(const_cast<char*>(old));
}

void expose_signatures(py::module_& module) {
    const py::object module_name = module.attr("__name__");
    for (auto item : module.attr("__dict__").cast<py::dict>()) {
        const py::handle value = item.second;
        if (PyType_Check(value.ptr())) {
            if (!py::hasattr(value, "__module__") || !py::object(value.attr("__module__")).equal(module_name)) continue;
            expose_class_signature(value, module);
            for (auto attribute : value.attr("__dict__").attr("values")()) rewrite_attribute(attribute);
        } else if (PyCFunction_Check(value.ptr()) || py::hasattr(value, "__wrapped__")) {
            rewrite_attribute(value);
        }
    }
}

}  // namespace mirexa::ext
