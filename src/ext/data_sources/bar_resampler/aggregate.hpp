#pragma once
// One output record (or value) per group of bars. Every field whose rule and type the compiled
// loops know is filled in one pass over the records; any other (a rule replaced by the user with
// a ufunc of their own, an object or odd-sized field) goes through NumPy as the plain Python
// algorithm would: a slice or `how.reduceat` over the group starts.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/resample/groups.hpp"
#include "ext/common/late.hpp"
#include "layout.hpp"

namespace mirexa::ext::resampler {

// `bars` hold at least groups.bars() records; the rules come from late["FIELD_AGG_FUNCTIONS"].
py::array aggregate_groups(const py::array& bars, const Layout& layout, const core::resample::FixedGroups& groups,
                           const ModuleAttrs& late);
py::array aggregate_groups(const py::array& bars, const Layout& layout, const core::resample::StartGroups& groups,
                           const ModuleAttrs& late);

}  // namespace mirexa::ext::resampler
