// corvex_mod_mirexa_data.data_sources.bar_resampler: one-minute bars to bars of N minutes.
//
// Two ways to cut the bars into groups: consecutive runs of N bars (stocks, funds, indexes and
// the financial futures of CFFEX/CCFX), or, for commodity futures, intervals of N minutes of
// clock time from the first bar, so that night trading and the pauses of the day shape the
// groups. Every field is then aggregated by its rule in FIELD_AGG_FUNCTIONS.
//
// The rules are read from the module's table on every call, so a changed table is followed; the
// ufunc rules np.maximum, np.minimum, np.add and the texts "last", "first" run in compiled loops,
// any other rule through NumPy.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "aggregate.hpp"
#include "core/resample/groups.hpp"
#include "core/resample/minutes.hpp"
#include "ext/common/gil.hpp"
#include "ext/common/late.hpp"
#include "layout.hpp"
#include "ext/common/signatures.hpp"

namespace py = pybind11;
namespace core = mirexa::core;
using mirexa::ext::ModuleAttrs;
using mirexa::ext::ReleaseGilForLargeWork;
using mirexa::ext::resampler::aggregate_groups;
using mirexa::ext::resampler::LayoutRef;

namespace {

ModuleAttrs late;

std::string type_name(const py::handle& obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

py::array require_bars(const py::object& bars) {
    if (!py::isinstance<py::array>(bars)) {
        throw py::type_error("bars must be a NumPy structured array of one-minute bars, not " + type_name(bars));
    }
    py::array array = py::reinterpret_borrow<py::array>(bars);
    if (array.ndim() != 1) {
        throw py::value_error("bars must be one-dimensional (one record per bar), got an array of " +
                              std::to_string(array.ndim()) + " dimensions");
    }
    return array;
}

std::int64_t require_resample(const py::object& resample) {
    PyObject* index = PyNumber_Index(resample.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        throw py::type_error("resample must be a whole number of minutes, not " + type_name(resample));
    }
    const auto whole = py::reinterpret_steal<py::int_>(index);
    // Any length beyond the widest integer groups every bar together, as that widest one does.
    int overflow = 0;
    const long long minutes = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    if (overflow < 0 || (overflow == 0 && minutes < 1)) {
        throw py::value_error("resample must be at least 1 minute, got " + std::string(py::str(whole)));
    }
    return overflow > 0 ? std::numeric_limits<std::int64_t>::max() : std::int64_t(minutes);
}

py::array simple_resample_bars(const py::object& bars, const py::object& fields, const py::object& resample,
                               const py::object& include_last) {
    const py::array records = require_bars(bars);
    const std::int64_t length = require_resample(resample);
    const LayoutRef layout(records.dtype(), fields);
    const core::FixedGroups groups(std::size_t(records.shape(0)), std::size_t(length), py::bool_(include_last));
    return aggregate_groups(records, *layout, groups, late);
}

// Clock minutes of every bar from the `datetime` field, then the groups they fall into.
core::ClockGroups clock_groups_of(const py::array& records, const LayoutRef& layout, std::int64_t resample,
                                  bool include_last) {
    if (!layout->datetime_offset) {
        if (layout->datetime_dtype.is_none()) {
            throw py::value_error("no field of name datetime");
        }
        throw py::type_error("the datetime field of bars must hold 64-bit integers, got " +
                             std::string(py::str(layout->datetime_dtype)));
    }
    const std::size_t count = std::size_t(records.shape(0));
    const core::StridedColumn<std::uint64_t> datetimes(
        static_cast<const std::byte*>(records.data()) + *layout->datetime_offset, count, records.strides(0));
    ReleaseGilForLargeWork release(count);
    std::vector<std::int64_t> minutes(count);
    core::to_minutes(datetimes, minutes.data());
    return core::clock_groups(minutes, resample, include_last);
}

// The kernels as fast_kernels exports them; while the module attributes still hold these, the
// clock groups are found in one fused pass instead of calling them through Python.
py::handle own_to_minutes;
py::handle own_unique_sorted;

// The groups by clock computed with whatever the module attributes `to_minutes` and
// `unique_sorted` hold now, step by step: a user who replaced a kernel is followed.
core::ClockGroups clock_groups_through_attributes(const py::array& records, std::int64_t resample, bool include_last) {
    const auto minutes = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(
        late["to_minutes"](records[py::str("datetime")]));
    if (!minutes || minutes.size() == 0) throw py::value_error("to_minutes must give one minute per bar");
    const std::int64_t last = minutes.at(minutes.size() - 1);
    const py::object boundaries = late["np"].attr("arange")(0, last + 1, resample);
    const auto starts = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(
        late["unique_sorted"](minutes.attr("searchsorted")(boundaries)));
    core::ClockGroups clock{{starts.data(), starts.data() + starts.size()}, std::size_t(records.shape(0))};
    if (!include_last && (last + 1) % resample != 0 && !clock.starts.empty()) {
        clock.bars = std::size_t(clock.starts.back());
        clock.starts.pop_back();
    }
    return clock;
}

py::array resample_future_bars(const py::object& bars, const py::object& fields, const py::object& resample,
                               const py::object& include_last) {
    const py::array records = require_bars(bars);
    const std::int64_t length = require_resample(resample);
    const LayoutRef layout(records.dtype(), fields);
    if (records.shape(0) == 0) {
        // No bar, no clock to start from: no group.
        return aggregate_groups(records, *layout, core::StartGroups({}, 0), late);
    }
    const bool own_kernels = late["to_minutes"].is(own_to_minutes) && late["unique_sorted"].is(own_unique_sorted);
    const core::ClockGroups clock = own_kernels
        ? clock_groups_of(records, layout, length, py::bool_(include_last))
        : clock_groups_through_attributes(records, length, py::bool_(include_last));
    return aggregate_groups(records, *layout, clock.groups(), late);
}

bool by_clock(const py::object& instrument) {
    if (!py::object(instrument.attr("type")).equal(py::str("Future"))) {
        return false;
    }
    const py::object exchange = instrument.attr("exchange");
    return !exchange.equal(py::str("CFFEX")) && !exchange.equal(py::str("CCFX"));
}

using Method = py::array (*)(const py::object&, const py::object&, const py::object&, const py::object&);

// The module's own function objects of the two methods, held for good, so that their identity
// tells whether a user has replaced the module attribute since.
struct OwnMethod {
    const char* name;
    Method method;
    py::handle function;
};
OwnMethod by_clock_method{"_resample_future_bars", &resample_future_bars, {}};
OwnMethod by_count_method{"_simple_resample_bars", &simple_resample_bars, {}};

py::object resample_bars(const py::object& instrument, const py::object& bars, const py::object& fields,
                         const py::object& resample, const py::object& include_last) {
    const OwnMethod& own = by_clock(instrument) ? by_clock_method : by_count_method;
    const py::object method = late[own.name];
    if (method.is(own.function)) {
        // Called in C++: a call through Python costs a fifth of resampling a day of bars.
        return own.method(bars, fields, resample, include_last);
    }
    return method(bars, fields, resample, include_last);
}

py::dict field_agg_functions(const py::object& np) {
    py::dict table;
    table["datetime"] = "last";
    table["open"] = "first";
    table["close"] = "last";
    table["high"] = np.attr("maximum");
    table["low"] = np.attr("minimum");
    table["limit_up"] = "first";
    table["limit_down"] = "first";
    table["total_turnover"] = np.attr("add");
    table["volume"] = np.attr("add");
    table["acc_net_value"] = "last";
    table["unit_net_value"] = "last";
    table["discount_rate"] = "last";
    table["settlement"] = "last";
    table["prev_settlement"] = "last";
    table["open_interest"] = "last";
    table["basis_spread"] = "last";
    table["trading_date"] = "last";
    return table;
}

}  // namespace

PYBIND11_MODULE(bar_resampler, m) {
    late.bind(m);
    late.import_module("numpy", "np");
    late.import_from("corvex_mod_mirexa_data.data_sources.fast_kernels", "to_minutes");
    late.import_from("corvex_mod_mirexa_data.data_sources.fast_kernels", "unique_sorted");
    own_to_minutes = late["to_minutes"].inc_ref();
    own_unique_sorted = late["unique_sorted"].inc_ref();

    const py::object np = late["np"];
    m.attr("FIELD_AGG_FUNCTIONS") = field_agg_functions(np);
    m.attr("TIME_MODULER") = np.attr("int64")(1000000);
    m.attr("HUNDREND") = np.attr("int64")(100);
    m.attr("MINUTES_PER_HOUR") = np.attr("int64")(60);
    m.attr("MINUTES_PER_DAY") = np.attr("int64")(1440);

    m.def("resample_bars", &resample_bars, py::arg("instrument"), py::arg("bars"), py::arg("fields"),
          py::arg("resample"), py::arg("include_last") = true,
          "One-minute bars to bars of `resample` minutes: by clock for commodity futures, by runs of "
          "bars otherwise. `fields`: None (every field), one name (a plain array of it) or a list.");
    m.def("_simple_resample_bars", &simple_resample_bars, py::arg("bars"), py::arg("fields"), py::arg("resample"),
          py::arg("include_last") = true,
          "Groups of `resample` consecutive bars; with include_last false a trailing shorter group is left out.");
    m.def("_resample_future_bars", &resample_future_bars, py::arg("bars"), py::arg("fields"), py::arg("resample"),
          py::arg("include_last") = true,
          "Groups of `resample` minutes of clock time from the first bar; intervals without bars (trading "
          "pauses) give no bar. With include_last false an incomplete last interval is left out.");
    for (OwnMethod* own : {&by_clock_method, &by_count_method}) {
        own->function = late[own->name].inc_ref();
    }
    mirexa::ext::expose_signatures(m);
}
