#pragma once
// Decoding of the cached JSON texts. Every value goes through `json.loads` (simplejson) unless
// that is still the function simplejson shipped: then the text is read by core/json/reader.hpp
// straight into Python objects, which gives the very objects simplejson.loads would (dicts in key
// order, int for integral numbers, float for the rest, str for strings) several times faster.
// Whatever the fast reader refuses (invalid UTF-8 or JSON, NaN/Infinity, huge exponents) takes
// the slow path, which decodes or raises exactly as simplejson does.
#include <pybind11/pybind11.h>

#include <memory>

namespace mirexa::ext::live_cache {
namespace py = pybind11;

class JsonDecoder {
public:
    // Takes the module attribute `json` as it is now; one decoder serves one reader call.
    JsonDecoder();
    ~JsonDecoder();
    // `value` (UTF-8 bytes, or text) decoded like json.loads(value.decode()).
    py::object operator()(const py::handle& value);

    struct Keys;

private:
    py::object loads_;
    bool fast_;
    std::unique_ptr<Keys> keys_;
};

// Remembers the function simplejson ships as `loads`, at module import.
void remember_stock_loads();

}  // namespace mirexa::ext::live_cache
