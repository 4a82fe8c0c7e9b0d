/*
 * Carries out a RecordCopyPlan over a block of rows, one field at a time across all rows. A field
 * of equal types moves as raw bytes; otherwise a doubly dispatched typed loop converts each value.
 * The float64 targets listed in nan_offsets are filled with quiet NaN afterwards.
 */
#include "core/store/record_copy.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/strided.hpp"

namespace mirexa::core::store {
namespace {

template <class To, class From>
To convert(From value) {
    if constexpr (std::is_same_v<To, bool>) {
        // Any nonzero source gives true; NaN also gives true, since NaN compares unequal to zero.
        return value != From{};
    } else if constexpr (std::is_integral_v<To> && std::is_floating_point_v<From>) {
        if (std::isnan(value)) return To{0};
        // Truncation goes toward zero, so -2.9 becomes -2.
        const double whole = std::trunc(static_cast<double>(value));
        // Example: 3.7e9 into int32 gives the int32 maximum. For int64 the maximum rounds up to
        // 2^63 as a double, so the >= test also catches values the cast could not hold.
        if (whole <= static_cast<double>(std::numeric_limits<To>::lowest())) return std::numeric_limits<To>::lowest();
        if (whole >= static_cast<double>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
        return static_cast<To>(whole);
    } else {
        // Integer to integer keeps the low bits modulo the target width; numeric to floating
        // rounds to the nearest representable value.
        return static_cast<To>(value);
    }
}

void copy_bytes(const FieldCopy& field, const RecordBlock& block) {
    const auto* from = static_cast<const std::byte*>(block.from) + field.from_offset;
    auto* to = static_cast<std::byte*>(block.to) + field.to_offset;
    for (std::size_t i = 0; i < block.rows; ++i, from += block.from_stride, to += block.to_stride) {
        // Both sides have the same type here, so the source width is also the target width.
        std::memcpy(to, from, field.from.size);
    }
}

void convert_field(const FieldCopy& field, const RecordBlock& block) {
    const auto* from = static_cast<const std::byte*>(block.from) + field.from_offset;
    auto* to = static_cast<std::byte*>(block.to) + field.to_offset;
    // The nested visits instantiate every source-target pair; when either type is not numeric
    // nothing is written, hence the can_copy precondition.
    visit_number(field.from, [&](auto from_tag) {
        using From = typename decltype(from_tag)::type;
        visit_number(field.to, [&](auto to_tag) {
            using To = typename decltype(to_tag)::type;
            const StridedColumn<From> in(from, block.rows, block.from_stride);
            const StridedOutput<To> out(to, block.to_stride);
            for (std::size_t i = 0; i < block.rows; ++i) out.set(i, convert<To>(in[i]));
        });
    });
}

}  // namespace

bool can_copy(ElementType from, ElementType to) {
    return from == to || (is_number(from) && is_number(to));
}

void copy_records(const RecordCopyPlan& plan, const RecordBlock& block) {
    for (const FieldCopy& field : plan.fields) {
        if (field.from == field.to) {
            copy_bytes(field, block);
        } else {
            convert_field(field, block);
        }
    }
    // Runs after all fields, so on an offset a field also writes, the NaN is what remains.
    for (const std::size_t offset : plan.nan_offsets) {
        const StridedOutput<double> out(static_cast<std::byte*>(block.to) + offset, block.to_stride);
        for (std::size_t i = 0; i < block.rows; ++i) out.set(i, std::numeric_limits<double>::quiet_NaN());
    }
}

}  // namespace mirexa::core::store
