#pragma once
// Element types of record fields as NumPy names them (kind character and width in bytes), and a
// dispatcher from such a description to the C++ type that holds one element. The stores read
// columns of records whose layout is only known from the file, so the loops are instantiated
// for every numeric type and chosen at run time.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace mirexa::core::store {

struct ElementType {
    char kind;         // NumPy kind: 'b' bool, 'i' signed, 'u' unsigned, 'f' floating, others opaque
    std::size_t size;  // bytes per element

    friend bool operator==(const ElementType&, const ElementType&) = default;
};

inline constexpr ElementType kFloat64{'f', 8};
inline constexpr ElementType kUInt64{'u', 8};

template <class T>
struct TypeTag {
    using type = T;
};

// Calls f(TypeTag<T>{}) with the integer type T of `t`; returns false (without calling f) when
// `t` is not an integer type.
template <class F>
bool visit_integer(ElementType t, F&& f) {
    switch (t.kind) {
        case 'i':
            switch (t.size) {
                case 1: f(TypeTag<std::int8_t>{}); return true;
                case 2: f(TypeTag<std::int16_t>{}); return true;
                case 4: f(TypeTag<std::int32_t>{}); return true;
                case 8: f(TypeTag<std::int64_t>{}); return true;
            }
            return false;
        case 'u':
            switch (t.size) {
                case 1: f(TypeTag<std::uint8_t>{}); return true;
                case 2: f(TypeTag<std::uint16_t>{}); return true;
                case 4: f(TypeTag<std::uint32_t>{}); return true;
                case 8: f(TypeTag<std::uint64_t>{}); return true;
            }
            return false;
    }
    return false;
}

// As visit_integer, for every numeric type: bool, integers, float32 and float64.
template <class F>
bool visit_number(ElementType t, F&& f) {
    if (t == ElementType{'b', 1}) {
        f(TypeTag<bool>{});
        return true;
    }
    if (t == ElementType{'f', 4}) {
        f(TypeTag<float>{});
        return true;
    }
    if (t == kFloat64) {
        f(TypeTag<double>{});
        return true;
    }
    return visit_integer(t, std::forward<F>(f));
}

inline bool is_integer(ElementType t) {
    return visit_integer(t, [](auto) {});
}

inline bool is_number(ElementType t) {
    return visit_number(t, [](auto) {});
}

}  // namespace mirexa::core::store
