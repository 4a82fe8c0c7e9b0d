/*
 * Copies each order-book side that the live-cache layout lists from its singular key to its plural
 * key on a quote, unless the plural key is already present.
 */
#include "ext/common/order_book.hpp"

#include "core/live_cache/layout.hpp"
#include "ext/common/py_util.hpp"

namespace mirexa::ext {

void fill_order_book_sides(const py::handle& quote) {
    for (const auto& field : core::live_cache::kOrderBookFields) {
        py::str plural(field.plural.data(), field.plural.size());
        const int present = PySequence_Contains(quote.ptr(), plural.ptr());
        if (present < 0) throw py::error_already_set();
        if (present == 1) continue;
        // The quote's own get returns an empty list when the singular key is absent as well.
        quote[plural] = attr_of(quote, "get")(py::str(field.singular.data(), field.singular.size()), py::list());
    }
}

}  // namespace mirexa::ext
