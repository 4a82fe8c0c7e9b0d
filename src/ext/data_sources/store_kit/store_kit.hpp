#pragma once
// corvex_mod_mirexa_data.data_sources.store_kit: the local data stores of backtests and the
// numeric date/time encodings they share. Each area registers its names from its own source file;
// module.cpp imports the collaborators and assembles the module.
#include <pybind11/pybind11.h>

#include <string>

#include "ext/common/late.hpp"
#include "ext/common/py_util.hpp"

namespace mirexa::store_kit {
namespace py = pybind11;

// The module's attributes: np, h5py, os, hdf5plugin, h5_file, lru_cache, DTYPE_MAP and its own classes.
extern ext::ModuleAttrs late;

void register_encodings(py::module_& m);
void register_min_bar_store(py::module_& m);

using ext::raise;

}  // namespace mirexa::store_kit
