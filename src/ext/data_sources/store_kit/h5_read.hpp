#pragma once
// Whole-record reads of HDF5 datasets through h5py's low-level interface. h5py's high-level
// reading rebuilds the NumPy type of a dataset's records every time the dataset is opened, which
// for a compound type of a few dozen fields costs more than reading a day of ticks; here the
// type is built once per distinct file type and found again by H5Tequal.
#include <pybind11/numpy.h>

#include <cstddef>

#include "ext/data_sources/store_kit/store_kit.hpp"

namespace mirexa::store_kit {

// A record type met in the files.
struct StoredType {
    py::object file_type;  // a transient copy of the file's type, matched with H5Tequal
    py::dtype record;      // the stored record in native byte order
    py::object mem_type;   // HDF5 memory type of `record`
    py::object extra;      // what a reader derives from the type once (e.g. a read plan), or None
    py::object scratch;    // a buffer of records that read_scratch reuses, or None
};

// The dataset `name` of an open file as a low-level dataset id (item access for a file object
// that is no h5py File), or None when the file has no such dataset.
py::object open_dataset(const py::object& h5, const py::object& name);

// The stored type of a low-level dataset id (cached; callers may fill `extra`).
StoredType& stored_type_of(const py::object& dataset);

// Number of rows of a one-dimensional dataset; TypeError naming `where` for any other shape.
std::size_t rows_of(const py::object& dataset, const std::string& where);

// Rows [start, end) of a one-dimensional dataset, in its stored record type.
py::array read_rows(const py::object& dataset, StoredType& type, std::size_t start, std::size_t end);

// As read_rows, into the type's reusable buffer: the result is valid until the next read_scratch
// of the same type, so it must not leave the caller. Saves the page faults of a fresh buffer on
// every read.
py::array read_scratch(const py::object& dataset, StoredType& type, std::size_t start, std::size_t end);

}  // namespace mirexa::store_kit
