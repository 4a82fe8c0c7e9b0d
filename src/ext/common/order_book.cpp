#include "ext/common/order_book.hpp"

#include <string>

#include "core/live_cache/layout.hpp"

namespace mirexa::ext {

void fill_order_book_sides(const py::handle& quote) {
    for (const auto& field : core::live_cache::kOrderBookFields) {
        py::str plural(std::string(field.plural));
        if (quote.contains(plural)) continue;
        quote[plural] = quote.attr("get")(py::str(std::string(field.singular)), py::list());
    }
}

}  // namespace mirexa::ext
