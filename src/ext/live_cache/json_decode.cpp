#include "ext/live_cache/json_decode.hpp"

#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "ext/common/py_util.hpp"
#include "ext/live_cache/live_cache.hpp"

namespace mirexa::ext::live_cache {
namespace {

// simplejson.loads as shipped, held for the life of the process so that it can be recognised.
py::handle stock_loads;

}  // namespace

// Member names repeat from one cached object to the next: each is made into a str once per call.
struct JsonDecoder::Keys {
    static constexpr std::size_t kCapacity = 64;
    std::vector<std::pair<std::string, py::object>> known;
    std::size_t next = 0;

    // The key as a str (borrowed, or owned by `made` when the table is full); nullptr (error
    // cleared) when it is not valid UTF-8.
    PyObject* get(std::string_view key, py::object& made) {
        // Objects of one list repeat their keys in the same order: try the one after the last first.
        if (next < known.size() && known[next].first == key) return known[next++].second.ptr();
        for (std::size_t i = 0; i < known.size(); ++i) {
            if (known[i].first == key) {
                next = i + 1;
                return known[i].second.ptr();
            }
        }
        PyObject* text = PyUnicode_DecodeUTF8(key.data(), Py_ssize_t(key.size()), "strict");
        if (text == nullptr) {
            PyErr_Clear();
            return nullptr;
        }
        made = py::reinterpret_steal<py::object>(text);
        if (known.size() < kCapacity) {
            known.emplace_back(std::string(key), made);
            next = known.size();
        }
        return text;
    }
};

namespace {

// An owned reference, inline and move-only: the builder makes ten objects per cached bar.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* owned) : p_(owned) {}
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(p_); }
    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Builds Python objects for core::json::Reader; a failed Python call refuses the text (the
// error is cleared: the slow path will meet and report it).
struct PythonBuilder {
    using Value = Ref;
    JsonDecoder::Keys* keys;

    static bool ok(const Ref& value) { return bool(value); }
    static Ref own(PyObject* made) {
        if (made == nullptr) PyErr_Clear();
        return Ref(made);
    }

    Ref null() { return Ref(Py_NewRef(Py_None)); }
    Ref boolean(bool value) { return Ref(Py_NewRef(value ? Py_True : Py_False)); }
    Ref integer(std::int64_t value) { return own(PyLong_FromLongLong(value)); }
    Ref big_integer(std::string_view digits) {
        const std::string text(digits);
        return own(PyLong_FromString(text.c_str(), nullptr, 10));
    }
    Ref real(double value) { return own(PyFloat_FromDouble(value)); }
    Ref string(std::string_view text) {
        return own(PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "strict"));
    }
    Ref begin_object() { return own(PyDict_New()); }
    bool member(Ref& object, std::string_view key, Ref&& value) {
        py::object made;
        PyObject* name = keys->get(key, made);
        if (name == nullptr) return false;
        if (PyDict_SetItem(object.get(), name, value.get()) == 0) return true;
        PyErr_Clear();
        return false;
    }
    Ref end_object(Ref&& object) { return std::move(object); }
    Ref begin_array() { return own(PyList_New(0)); }
    bool element(Ref& array, Ref&& value) {
        if (PyList_Append(array.get(), value.get()) == 0) return true;
        PyErr_Clear();
        return false;
    }
    Ref end_array(Ref&& array) { return std::move(array); }
};

}  // namespace

void remember_stock_loads() { stock_loads = py::object(py::module_::import("simplejson").attr("loads")).release(); }

JsonDecoder::JsonDecoder()
    : loads_(late["json"].attr("loads")), fast_(loads_.is(stock_loads)), keys_(std::make_unique<Keys>()) {}

JsonDecoder::~JsonDecoder() = default;

py::object JsonDecoder::operator()(const py::handle& value) {
    PyObject* v = value.ptr();
    const bool is_bytes = PyBytes_Check(v);
    if (fast_ && (is_bytes || PyUnicode_Check(v))) {
        std::string_view text;
        if (is_bytes) {
            text = std::string_view(PyBytes_AS_STRING(v), std::size_t(PyBytes_GET_SIZE(v)));
        } else {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(v, &size);
            if (data == nullptr) PyErr_Clear();
            else text = std::string_view(data, std::size_t(size));
        }
        if (text.data() != nullptr) {
            PythonBuilder builder{keys_.get()};
            Ref decoded = core::json::read(text, builder);
            if (decoded) return py::reinterpret_steal<py::object>(decoded.release());
        }
    }
    py::object text;
    if (is_bytes) {
        text = steal_or_throw(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(v), PyBytes_GET_SIZE(v), "strict"));
    } else if (PyUnicode_Check(v)) {
        text = py::reinterpret_borrow<py::object>(value);
    } else {
        text = value.attr("decode")();
    }
    return steal_or_throw(PyObject_CallOneArg(loads_.ptr(), text.ptr()));
}

}  // namespace mirexa::ext::live_cache
