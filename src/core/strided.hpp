#pragma once
// Typed views over NumPy-style strided memory: a column of a structured array (one field of
// every record), a sliced or reversed array. Elements are moved with memcpy because a field of a
// packed record need not be aligned for its type; for aligned data this compiles to plain loads.
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace mirexa::core {

template <class T>
class StridedColumn {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    StridedColumn(const void* first, std::size_t size, std::ptrdiff_t stride = sizeof(T))
        : first_(static_cast<const std::byte*>(first)), size_(size), stride_(stride) {}

    std::size_t size() const { return size_; }

    T operator[](std::size_t i) const {
        T value;
        std::memcpy(&value, first_ + std::ptrdiff_t(i) * stride_, sizeof(T));
        return value;
    }

private:
    const std::byte* first_;
    std::size_t size_;
    std::ptrdiff_t stride_;
};

template <class T>
class StridedOutput {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    StridedOutput(void* first, std::ptrdiff_t stride = sizeof(T))
        : first_(static_cast<std::byte*>(first)), stride_(stride) {}

    void set(std::size_t i, T value) const {
        std::memcpy(first_ + std::ptrdiff_t(i) * stride_, &value, sizeof(T));
    }

private:
    std::byte* first_;
    std::ptrdiff_t stride_;
};

}  // namespace mirexa::core
