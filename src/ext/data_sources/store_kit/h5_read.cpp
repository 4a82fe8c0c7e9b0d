/*
 * Reads row ranges of one-dimensional HDF5 datasets as NumPy records. The order is open_dataset
 * for a low-level id, stored_type_of for the cached record and memory types, rows_of for the
 * length, then read_rows or read_scratch, which both select a hyperslab. The type cache is one
 * process-wide list searched linearly. Each StoredType's extra and scratch are shared by every
 * reader that meets that file type.
 */
#include "ext/data_sources/store_kit/h5_read.hpp"

#include <memory>
#include <vector>

#include "ext/common/py_util.hpp"

namespace mirexa::store_kit {
namespace {

// Bounded: met only with many distinct layouts, and then the cache starts over.
constexpr std::size_t kMaxTypes = 64;

std::vector<std::shared_ptr<StoredType>>& stored_types() {
    // Never destroyed: it holds Python objects, which must not be released after the interpreter.
    static auto* types = new std::vector<std::shared_ptr<StoredType>>();
    return *types;
}

}  // namespace

py::object open_dataset(const py::object& h5, const py::object& name) {
    const py::object h5py = late["h5py"];
    try {
        if (py::isinstance(h5, h5py.attr("File"))) {
            // An h5py File is opened through h5d.open with the name encoded as UTF-8, bypassing
            // the high-level dataset object.
            return h5py.attr("h5d").attr("open")(h5.attr("id"), py::str(name).attr("encode")("utf-8"));
        }
        return h5[name].attr("id");
    } catch (py::error_already_set& error) {
        // Only KeyError means "no such dataset"; other errors propagate.
        if (error.matches(PyExc_KeyError)) return py::none();
        throw;
    }
}

StoredType& stored_type_of(const py::object& dataset) {
    const py::object file_type = dataset.attr("get_type")();
    auto& types = stored_types();
    for (const auto& type : types) {
        if (type->file_type.equal(file_type)) return *type;
    }
    // At 64 types the cache is emptied wholesale before the new type is added, dropping every
    // cached extra and scratch.
    if (types.size() >= kMaxTypes) types.clear();
    auto type = std::make_shared<StoredType>();
    type->file_type = file_type.attr("copy")();
    type->record = py::dtype(dataset.attr("dtype").attr("newbyteorder")("="));
    // The memory type is built from the native-order record, so HDF5 converts byte order during
    // the read.
    type->mem_type = late["h5py"].attr("h5t").attr("py_create")(type->record);
    type->extra = py::none();
    type->scratch = py::none();
    types.push_back(type);
    return *types.back();
}

std::size_t rows_of(const py::object& dataset, const std::string& where) {
    const py::tuple shape = dataset.attr("shape");
    if (shape.size() != 1) ext::raise(PyExc_TypeError, where + " must be a one-dimensional dataset");
    return shape[0].cast<std::size_t>();
}

namespace {

// Scratch buffers up to this size are kept between reads.
constexpr std::size_t kMaxScratchBytes = std::size_t{8} << 20;

void read_into(const py::object& dataset, StoredType& type, std::size_t start, std::size_t n, const py::array& rows) {
    const py::object h5py = late["h5py"];
    const py::object file_space = dataset.attr("get_space")();
    // Selects the n file rows starting at `start`, and reads them into a memory space of exactly n
    // records.
    file_space.attr("select_hyperslab")(py::make_tuple(start), py::make_tuple(n));
    const py::object memory_space = h5py.attr("h5s").attr("create_simple")(py::make_tuple(n));
    dataset.attr("read")(memory_space, file_space, rows, type.mem_type);
}

}  // namespace

py::array read_rows(const py::object& dataset, StoredType& type, std::size_t start, std::size_t end) {
    // When end <= start, an empty array is returned without touching the file.
    const std::size_t n = end > start ? end - start : 0;
    py::array rows(type.record, py::array::ShapeContainer{py::ssize_t(n)});
    if (n > 0) read_into(dataset, type, start, n, rows);
    return rows;
}

py::array read_scratch(const py::object& dataset, StoredType& type, std::size_t start, std::size_t end) {
    const std::size_t n = end > start ? end - start : 0;
    // Example: with records of 100 bytes, 100000 rows need 10000000 bytes, which is more than
    // 8388608. Such a read gets a fresh array from read_rows, and the scratch buffer is left as it
    // was.
    if (n * std::size_t(type.record.itemsize()) > kMaxScratchBytes) return read_rows(dataset, type, start, end);
    // The buffer only grows, to the largest n seen within the limit, and the result is a view of
    // its first n records.
    if (type.scratch.is_none() || std::size_t(py::len(type.scratch)) < n) {
        type.scratch = py::array(type.record, py::array::ShapeContainer{py::ssize_t(n)});
    }
    py::array rows = type.scratch[py::slice(py::int_(0), py::int_(n), py::none())];
    if (n > 0) read_into(dataset, type, start, n, rows);
    return rows;
}

}  // namespace mirexa::store_kit
