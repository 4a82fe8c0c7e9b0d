#pragma once
// corvex_mod_mirexa_data.data_sources.store_kit: the local data stores of backtests and the
// numeric date/time encodings they share. Each area registers its names from its own source file;
// module.cpp imports the collaborators and assembles the module.
#include <pybind11/pybind11.h>

#include <string>

#include <pybind11/numpy.h>

#include "core/store/element_type.hpp"
#include "ext/common/late.hpp"
#include "ext/common/py_util.hpp"

namespace mirexa::store_kit {
namespace py = pybind11;

// The module's attributes: np, h5py, os, hdf5plugin, h5_file, lru_cache, DTYPE_MAP and its own classes.
extern ext::ModuleAttrs late;

void register_encodings(py::module_& m);
void register_min_bar_store(py::module_& m);
void register_tick_loaders(py::module_& m);
void register_algo_store(py::module_& m);
void register_open_auction_store(py::module_& m);
void register_futures_parameters_store(py::module_& m);

// An order_book_id that can be joined into a file path without leaving the directory: no path
// separator, no "..". Any other id names no file of a store (missing data, never a path).
bool is_plain_file_stem(const std::string& order_book_id);

using ext::raise;

// The element type of a NumPy dtype, as the core's record copies and column scalers name it.
inline core::store::ElementType element_type(const py::dtype& dt) { return {dt.kind(), std::size_t(dt.itemsize())}; }

}  // namespace mirexa::store_kit
