// Assembles the module: the names it imports, its module functions and KovraDataSource, whose
// members are registered in the order of its class body.
#include <type_traits>

#include "ext/common/pyclass.hpp"
#include "online_source.hpp"
#include "ext/common/signatures.hpp"

namespace mirexa::ext::online {

// Shared attribute table of the module: PYBIND11_MODULE binds it to the module before import_names
// fills it, and every lookup such as late["lru_cache"] or late["TradingDatesMixin"] below depends
// on that order.
ModuleAttrs late;

namespace {

// Each call stores one imported module or attribute in late under a name; the one three-argument
// call also supplies the name lru_dict besides LRU. It must run after late.bind and before
// define_functions and define_class, which look up lru_cache, TradingDatesMixin and
// AbstractDataSource by these names.
void import_names() {
    late.import_module("datetime", "datetime");
    late.import_from("itertools", "groupby");
    late.import_from("typing", "Dict");
    late.import_from("typing", "Optional");
    late.import_from("typing", "Iterable");
    late.import_module("numpy", "np");
    late.import_module("pandas", "pd");
    late.import_module("kovrac", "kovrac");
    late.import_from("lru", "LRU", "lru_dict");
    late.import_from("corvex.data.trading_dates_mixin", "TradingDatesMixin");
    late.import_from("corvex.const", "COMMISSION_TYPE");
    late.import_from("corvex.const", "TRADING_CALENDAR_TYPE");
    late.import_from("corvex.const", "INSTRUMENT_TYPE");
    late.import_from("corvex.environment", "Environment");
    late.import_from("corvex.core.events", "EVENT");
    late.import_from("corvex.interface", "AbstractDataSource");
    late.import_from("corvex.model.instrument", "Instrument");
    late.import_from("corvex.utils.datetime_func", "convert_dt_to_int");
    late.import_from("corvex.utils.logger", "system_log");
    late.import_from("corvex.data.base_data_source.data_source", "BaseDataSource");
    late.import_from("corvex.data.base_data_source.storages", "InstrumentStore");
    late.import_from("corvex.data.base_data_source.storages", "FuturesTradingParameters");
    late.import_from("corvex.utils.functools", "lru_cache");
    late.import_from("six", "string_types");
    late.import_from("corvex_mod_mirexa_data.data_sources.bar_resampler", "resample_bars");
}

// The lru_cache(maxsize) decorator is built once here, so each cache belongs to the module-level
// function and is shared by every caller: 128 entries keyed by order_book_id for _is_suspended,
// 256 for tick sizes. The Python name _get_tick_size is bound to the C++ get_tick_size.
// _is_valid_order_book_ie is registered plain, so each call recomputes its answer.
void define_functions(py::module_& m) {
    def_memoized_function(m, "_is_suspended", late["lru_cache"](128), &_is_suspended, py::arg("order_book_id"));
    def_memoized_function(m, "_get_tick_size", late["lru_cache"](256), &get_tick_size, py::arg("order_book_id"));
    m.def("_is_valid_order_book_ie", &is_valid_order_book_ie, py::arg("order_book_id"));
}

// The single-bar queries: the live data source that owns this one answers them itself.
template <typename... Objects>
py::object unanswered(const py::object& /*self*/, Objects... /*args*/) {
    // Every call ends in raise_not_implemented, so nothing is returned; the py::object return type
    // only gives cls.def a callable of the usual shape.
    raise_not_implemented();
}

// std::conditional_t<true, py::object, Names> turns each argument name into one py::object
// parameter. For example, raising(cls, "get_bar", "instrument", "dt", "frequency") registers
// unanswered<py::object, py::object, py::object> with the keywords self, instrument, dt and
// frequency, so the stub accepts the same call shape as the real method.
template <typename... Names>
void raising(PyClass& cls, const char* name, Names... args) {
    cls.def(name, &unanswered<std::conditional_t<true, py::object, Names>...>, py::arg("self"), py::arg(args)...);
}

// The bases are read from late, so import_names must already have run. The def chain is broken
// wherever a raising stub belongs, so that each stub takes its place among the real members.
void define_class(py::module_& m) {
    PyClass cls("KovraDataSource", {late["TradingDatesMixin"], late["AbstractDataSource"]});
    cls.doc("Data source of the host that answers every query from the online data service through kovrac.")
        .def("__init__", &init, py::arg("self"))
        .def("get_trading_calendars", &get_trading_calendars, py::arg("self"))
        .def("get_instruments", &get_instruments, py::arg("self"), py::arg("id_or_syms") = py::none(),
             py::arg("types") = py::none())
        .def("is_st_stock", &is_st_stock, py::arg("self"), py::arg("order_book_id"), py::arg("dates"))
        .def("is_suspended", &is_suspended, py::arg("self"), py::arg("order_book_id"), py::arg("dates"))
        .def("_get_minute_bars_of_day", &get_minute_bars_of_day, py::arg("self"), py::arg("order_book_id"),
             py::arg("day"), py::arg("adjust_type"))
        .def("_prepare_for", &prepare_for, py::arg("self"), py::arg("instrument"), py::arg("dates"),
             py::arg("adjust_type"))
        .def("get_dividend", &get_dividend, py::arg("self"), py::arg("instrument"))
        .def("get_yield_curve", &get_yield_curve, py::arg("self"), py::arg("start_date"), py::arg("end_date"),
             py::arg("tenor") = py::none())
        .def("_n_trading_days_before", &n_trading_days_before, py::arg("self"), py::arg("dt"), py::arg("count"))
        .def("__get_day_bars", &class_private_get_day_bars, py::arg("self"), py::arg("order_book_id"),
             py::arg("bar_count"), py::arg("dt"), py::arg("adjust_type"))
        .def("_get_day_bars", &get_day_bars, py::arg("self"), py::arg("instrument"), py::arg("bar_count"),
             py::arg("dt"), py::arg("adjust_type"))
        .def_static("_ndarray_from_df", &ndarray_from_df, py::arg("df"), py::arg("fields"))
        .def("_history_day_bars", &history_day_bars, py::arg("self"), py::arg("instrument"), py::arg("bar_count"),
             py::arg("fields"), py::arg("dt"), py::arg("skip_suspended"), py::arg("adjust_type"))
        .def("history_bars", &history_bars, py::arg("self"), py::arg("instrument"), py::arg("bar_count"),
             py::arg("frequency"), py::arg("fields"), py::arg("dt"), py::arg("skip_suspended") = true,
             py::arg("include_now") = false, py::arg("adjust_type") = "pre", py::arg("adjust_orig") = py::none());
    // Calling any of these three methods raises; the method still exists on the class, so it has a
    // name and signature to look up.
    raising(cls, "get_trading_minutes_for", "instrument", "trading_dt");
    raising(cls, "get_bar", "instrument", "dt", "frequency");
    raising(cls, "get_last_price", "instrument", "dt");
    // _get_future_info is wrapped in the lru_cache(128) imported from corvex.utils.functools, so
    // its cache key includes self together with instrument and hedge_type.
    cls.def("get_commission_info", &get_commission_info, py::arg("self"), py::arg("instrument"))
        .def_memoized("_get_future_info", late["lru_cache"](128), &get_future_info, py::arg("self"),
                      py::arg("instrument"), py::arg("hedge_type"));
    // Like the stubs above, current_snapshot and get_settle_price raise on every call.
    raising(cls, "current_snapshot", "instrument", "frequency", "dt");
    raising(cls, "get_settle_price", "instrument", "date");
    // build(m) comes last, after every def and raising call, so the class is built with all of
    // them.
    cls.def("get_split", &get_split, py::arg("self"), py::arg("instrument"))
        .def("available_data_range", &available_data_range, py::arg("self"), py::arg("frequency"))
        .def("get_share_transformation", &get_share_transformation, py::arg("self"), py::arg("order_book_id"))
        .def("get_futures_trading_parameters", &get_futures_trading_parameters, py::arg("self"),
             py::arg("instrument"), py::arg("dt"))
        .build(m);
}

}  // namespace

}  // namespace mirexa::ext::online

// The order matters: bind gives late its module, import_names fills it, the functions and the
// class read it, and expose_signatures runs only once everything is on m.
PYBIND11_MODULE(online_source, m) {
    using namespace mirexa::ext::online;
    late.bind(m);
    import_names();
    define_functions(m);
    define_class(m);
    mirexa::ext::expose_signatures(m);
}
