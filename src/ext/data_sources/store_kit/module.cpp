#include "ext/data_sources/store_kit/store_kit.hpp"
#include "ext/common/signatures.hpp"

namespace mirexa::store_kit {

ext::ModuleAttrs late;

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

}  // namespace mirexa::store_kit

PYBIND11_MODULE(store_kit, m) {
    using mirexa::store_kit::late;
    late.bind(m);
    late.import_module("os", "os");
    late.import_module("numpy", "np");
    late.import_module("h5py", "h5py");
    // Registers the compression filters, so that compressed bundle files read like plain ones.
    late.import_module("hdf5plugin", "hdf5plugin");
    late.import_from("corvex.data.base_data_source.storages", "h5_file");
    late.import_from("corvex.utils.functools", "lru_cache");
    late.import_from("corvex_mod_mirexa_data.data_sources.utils", "DTYPE_MAP");

    mirexa::store_kit::register_encodings(m);
    mirexa::store_kit::register_min_bar_store(m);
    mirexa::ext::expose_signatures(m);
}
