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
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "aggregate.hpp"
#include "core/resample/groups.hpp"
#include "core/resample/minutes.hpp"
#include "ext/common/gil.hpp"
#include "ext/common/int_column.hpp"
#include "ext/common/py_util.hpp"
#include "ext/common/late.hpp"
#include "layout.hpp"
#include "ext/common/signatures.hpp"

namespace py = pybind11;
namespace core = mirexa::core;
using mirexa::ext::ModuleAttrs;
using mirexa::ext::ReleaseGilForLargeWork;
using mirexa::ext::type_name;
using mirexa::ext::resampler::aggregate_groups;
using mirexa::ext::resampler::LayoutRef;

namespace {

ModuleAttrs late;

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
    const core::resample::FixedGroups groups(std::size_t(records.shape(0)), std::size_t(length),
                                             py::bool_(include_last));
    return aggregate_groups(records, *layout, groups, late);
}

// The `datetime` column as native unsigned 64-bit values: read in place when it is one, else
// converted from any integer type (another width, sign or byte order) as to_minutes converts it.
py::array native_datetimes(const py::array& records, const LayoutRef& layout) {
    if (layout->datetime_dtype.is_none()) {
        throw py::value_error("no field of name datetime");
    }
    return mirexa::ext::native_int64_column(records[py::str("datetime")], 'u', "the datetime field of bars");
}

// Clock minutes of every bar from the `datetime` field, then the groups they fall into.
core::resample::ClockGroups clock_groups_of(const py::array& records, const LayoutRef& layout, std::int64_t resample,
                                            bool include_last) {
    const std::size_t count = std::size_t(records.shape(0));
    std::optional<py::array> converted;  // only when the field is not native uint64/int64
    const void* first = nullptr;
    py::ssize_t stride = 0;
    if (layout->datetime_offset) {
        first = static_cast<const std::byte*>(records.data()) + *layout->datetime_offset;
        stride = records.strides(0);
    } else {
        converted = native_datetimes(records, layout);
        first = converted->data();
        stride = converted->strides(0);
    }
    const core::StridedColumn<std::uint64_t> datetimes(first, count, stride);
    ReleaseGilForLargeWork release(count);
    std::vector<std::int64_t> minutes(count);
    core::resample::to_minutes(datetimes, minutes.data());
    return core::resample::clock_groups(minutes, resample, include_last);
}

// The kernels as fast_kernels exports them; while the module attributes still hold these, the
// clock groups are found in one fused pass instead of calling them through Python.
py::handle own_to_minutes;
py::handle own_unique_sorted;

// What a kernel returned, as a one-dimensional column of int64 values (converted when needed).
py::array kernel_result(const py::object& result, const char* kernel) {
    if (!py::isinstance<py::array>(result)) {
        mirexa::ext::raise(PyExc_TypeError, std::string(kernel) + " must return a NumPy array, not " +
                                                mirexa::ext::type_name(result));
    }
    return mirexa::ext::native_int64_column(py::reinterpret_borrow<py::array>(result), 'i',
                                            std::string("the result of ") + kernel);
}

// The group starts that the replaceable kernels gave are used to index the bars: each must lie
// within the bars and follow the one before, as NumPy's indexing would demand.
void check_kernel_starts(std::span<const std::int64_t> starts, std::size_t bars) {
    try {
        core::resample::check_starts(starts, bars);
    } catch (const std::out_of_range& error) {
        mirexa::ext::raise(PyExc_IndexError,
                           std::string("to_minutes and unique_sorted gave unusable group starts: ") + error.what());
    } catch (const std::invalid_argument& error) {
        mirexa::ext::raise(PyExc_ValueError,
                           std::string("to_minutes and unique_sorted gave unusable group starts: ") + error.what());
    }
}

// The groups by clock computed with whatever the module attributes `to_minutes` and
// `unique_sorted` hold now, step by step: a user who replaced a kernel is followed.
core::resample::ClockGroups clock_groups_through_attributes(const py::array& records, std::int64_t resample,
                                                            bool include_last) {
    const std::size_t count = std::size_t(records.shape(0));
    const py::array minutes = kernel_result(late["to_minutes"](records[py::str("datetime")]), "to_minutes");
    if (minutes.shape(0) == 0) throw py::value_error("to_minutes must give one minute per bar, it gave none");
    const std::int64_t last = *static_cast<const std::int64_t*>(minutes.data(minutes.shape(0) - 1));
    core::resample::ClockGroups clock;
    clock.bars = count;
    if (last < 0) {
        // No boundary at all below the last minute: one group of every bar, or none.
        if (include_last) clock.starts.push_back(0);
        return clock;
    }
    const py::object boundaries = late["np"].attr("arange")(0, py::int_(last) + py::int_(1), resample);
    const py::array starts =
        kernel_result(late["unique_sorted"](minutes.attr("searchsorted")(boundaries)), "unique_sorted");
    const auto* first = static_cast<const std::int64_t*>(starts.data());
    const core::StridedColumn<std::int64_t> column(first, std::size_t(starts.shape(0)), starts.strides(0));
    clock.starts.reserve(column.size());
    for (std::size_t i = 0; i < column.size(); ++i) clock.starts.push_back(column[i]);
    check_kernel_starts(clock.starts, count);
    if (!include_last && last % resample != resample - 1) {
        if (clock.starts.empty()) throw py::index_error("unique_sorted gave no group start: no last group to drop");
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
        return aggregate_groups(records, *layout, core::resample::StartGroups({}, 0), late);
    }
    const bool own_kernels = late["to_minutes"].is(own_to_minutes) && late["unique_sorted"].is(own_unique_sorted);
    const core::resample::ClockGroups clock = own_kernels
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
