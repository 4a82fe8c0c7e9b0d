#pragma once
#include <pybind11/pybind11.h>

#include "ext/common/late.hpp"

namespace mirexa::ext::paper_events {
namespace py = pybind11;

// The module's own attributes (redis, random, time, parse, Environment, Event, EVENT, system_log,
// json_utils, get_trading_period, is_night_trading, is_trading, PaperEvents), reached at call time.
extern ModuleAttrs late;

// The generator object that `events` returns.
py::object make_bar_events(const py::object& source, const py::object& frequency);

void register_generator(py::module_& m);
void register_paper_events(py::module_& m);

}  // namespace mirexa::ext::paper_events
