#pragma once
#include <pybind11/pybind11.h>

#include "ext/common/late.hpp"

namespace mirexa::ext::tick_paper_events {
namespace py = pybind11;

// The module's own attributes (PaperEvents, redis, json, random, time, parse, kovrac, datetime,
// Environment, Event, EVENT, TickObject, TimeRange, is_trading, convert_ms_int_to_datetime,
// system_log, get_tick_trading_period, TickPaperEvents), reached at call time.
extern ModuleAttrs late;

// The functions the class's static methods `_filter_ticks` and `_convert_tick_datetime` hold: the
// generator runs their C++ bodies directly unless a subclass, the class or the instance put
// others in their place, which it then calls instead.
extern py::handle own_filter_ticks;
extern py::handle own_convert_tick_datetime;

// A tick's date YYYYMMDD and time HHMMSSmmm as a naive datetime.datetime.
py::object tick_datetime(const py::handle& date, const py::handle& time);

// The generator object that `events` returns.
py::object make_tick_events(const py::object& source, const py::object& frequency);

void register_functions(py::module_& m);
void register_generator(py::module_& m);
void register_tick_paper_events(py::module_& m);

}  // namespace mirexa::ext::tick_paper_events
