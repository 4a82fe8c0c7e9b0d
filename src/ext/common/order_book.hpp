#pragma once
// The order-book sides of a cached snapshot or tick, under the plural names the plug-in reads
// ("asks", "bids", "ask_vols", "bid_vols"). The feeder may write them under the singular names;
// see core/live_cache/layout.hpp.
#include <pybind11/pybind11.h>

namespace mirexa::ext {
namespace py = pybind11;

// Fills every plural field the quote object lacks from its singular name, or with an empty list.
// Plural fields that are present are kept; singular fields stay in place.
void fill_order_book_sides(const py::handle& quote);

}  // namespace mirexa::ext
