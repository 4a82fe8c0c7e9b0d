#pragma once
// Reading one day of a minute-bar file's "data" into the record array that get_minute_bar returns.
#include <pybind11/numpy.h>

#include "core/store/day_slice.hpp"
#include "ext/data_sources/store_kit/store_kit.hpp"

namespace mirexa::store_kit {

// The day index read from a file: its "date" and "line_no" columns, viewed in place (the index
// array must outlive them).
struct DayIndex {
    core::store::IndexColumn dates;
    core::store::IndexColumn line_nos;
};

DayIndex day_index_of(const py::object& index);

// The bars of the day `date` in index row `pos`, from the open file `h5`, as records with the
// fields limit_up, limit_down, then `fields` in order (all stored fields when `fields` is empty).
// None when the index points at no bar or at bars of another day (a damaged index): those are
// answered as a day without bars, never as the requested day's.
py::object read_day_bars(const py::object& h5, const DayIndex& index, std::size_t pos, std::int64_t date,
                         const py::tuple& fields);

}  // namespace mirexa::store_kit
