/*
 * Sets up the store_kit module: a shared attribute table `late` and a helper that re-raises a
 * Python error naming the file and instrument. The module init binds `late` to the module, fills
 * it with the collaborators the stores look up by name, and then registers each store's classes.
 * Binding and importing come first because the register calls already read from `late`.
 */
#include "ext/data_sources/store_kit/h5_file.hpp"
#include "ext/data_sources/store_kit/store_kit.hpp"
#include "ext/common/signatures.hpp"

namespace mirexa::store_kit {

ext::ModuleAttrs late;

// Raises an exception of the same type as `error`, reading "<text> (file <path>, instrument
// <id>)", with the original exception as its cause and the original traceback kept.
void raise_naming_file(py::error_already_set& error, const py::object& path, const py::object& order_book_id) {
    const py::object original = error.value();
    // A KeyError's text is the repr of its key; the message itself reads better.
    const py::tuple args = original.attr("args");
    // For example, KeyError('a1') has args ('a1',) and gives "a1 (file x.h5, instrument
    // 000001.XSHE)". An exception with two args, or a non-string arg, uses the text of the whole
    // exception.
    const py::object said = args.size() == 1 && py::isinstance<py::str>(args[0]) ? py::object(args[0]) : original;
    const std::string message = py::str(said).cast<std::string>() + " (file " + py::str(path).cast<std::string>() +
                                ", instrument " + py::str(order_book_id).cast<std::string>() + ")";
    PyObject* renamed = PyObject_CallOneArg(error.type().ptr(), py::str(message).ptr());
    if (renamed == nullptr || !PyExceptionInstance_Check(renamed)) {
        Py_XDECREF(renamed);
        PyErr_Clear();
        // If the type cannot be built from one string, this rethrows the original exception
        // unchanged. A bare rethrow only works while a handler is active, so callers must call
        // this from inside their catch of `error`.
        throw;
    }
    PyException_SetCause(renamed, original.inc_ref().ptr());  // steals the reference
    if (error.trace()) PyException_SetTraceback(renamed, error.trace().ptr());
    // PyErr_SetObject takes its own reference, so the local one is released next.
    PyErr_SetObject(error.type().ptr(), renamed);
    Py_DECREF(renamed);
    throw py::error_already_set();
}

}  // namespace mirexa::store_kit

PYBIND11_MODULE(store_kit, m) {
    using mirexa::store_kit::late;
    // Must come before every import and register call below, since all of them store into or read
    // from `late`.
    late.bind(m);
    late.import_module("os", "os");
    late.import_module("numpy", "np");
    late.import_module("h5py", "h5py");
    // Registers the compression filters, so that compressed bundle files read like plain ones.
    late.import_module("hdf5plugin", "hdf5plugin");
    late.import_from("corvex.data.base_data_source.storages", "h5_file");
    // register_tick_loaders calls lru_cache(1024) while registering, so this entry must exist
    // before that call.
    late.import_from("corvex.utils.functools", "lru_cache");
    late.import_from("corvex_mod_mirexa_data.data_sources.utils", "DTYPE_MAP");
    late.import_module("glob", "glob");
    late.import_module("datetime", "datetime");
    late.import_module("pandas", "pd");
    late.import_from("filelock", "Timeout");
    late.import_from("filelock", "FileLock");
    late.import_module("kovrac", "kovrac");
    late.import_from("corvex.environment", "Environment");
    late.import_from("corvex.const", "ALGO");
    late.import_from("corvex.const", "COMMISSION_TYPE");
    late.import_from("corvex.data.bundle", "AutomaticUpdateBundle");
    late.import_from("corvex.data.base_data_source.storages", "FuturesTradingParameters");
    late.import_from("corvex.utils", "safe_div");
    late.import_from("corvex.utils.logger", "system_log");
    late.import_from("corvex.utils.logger", "user_system_log");
    late.import_from("corvex.utils.i18n", "gettext", "_");

    mirexa::store_kit::register_encodings(m);
    mirexa::store_kit::register_min_bar_store(m);
    mirexa::store_kit::register_tick_loaders(m);
    mirexa::store_kit::register_algo_store(m);
    mirexa::store_kit::register_open_auction_store(m);
    mirexa::store_kit::register_futures_parameters_store(m);
    mirexa::ext::expose_signatures(m);
}
