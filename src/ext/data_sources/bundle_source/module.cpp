// Assembles the module: the names it imports and BundleDataSource, whose members are registered
// in the order of its class body.
#include "ext/common/pyclass.hpp"
#include "ext/common/signatures.hpp"
#include "bundle_source.hpp"

namespace mirexa::ext::bundle {

// The names that import_names loads, each read back by the key given as its last argument, such as
// late["np"] or late["store_kit"]. The module init binds it to the module before anything is
// imported into it.
ModuleAttrs late;

namespace {

// Must run before define_class, because the class takes its bases TradingDatesMixin and
// BaseDataSource from these names. Code reaches numpy as late["np"] and pandas as late["pd"], not
// by their module names.
void import_names() {
    late.import_module("os", "os");
    late.import_module("json", "json");
    late.import_module("numpy", "np");
    late.import_module("pandas", "pd");
    late.import_from("corvex.data.trading_dates_mixin", "TradingDatesMixin");
    late.import_from("corvex.data.base_data_source.data_source", "BaseDataSource");
    late.import_from("corvex.data.base_data_source.storages", "InstrumentStore");
    late.import_from("corvex.data.base_data_source.storages", "h5_file");
    late.import_from("corvex.const", "TRADING_CALENDAR_TYPE");
    late.import_from("corvex.environment", "Environment");
    late.import_from("corvex.model.instrument", "Instrument");
    late.import_from("corvex.model.tick", "TickObject");
    // The whole module is kept, so H5MinBarStore, H5TicksLoader, KovraTicksLoader and the store
    // classes are looked up on it only when first needed.
    late.import_module("corvex_mod_mirexa_data.data_sources.store_kit", "store_kit");
    late.import_from("corvex_mod_mirexa_data.data_sources.bar_resampler", "resample_bars");
}

// Builds the minute-bar store on the first call and keeps it in _minute_bar_store, so later calls
// return the same object. A None attribute means the store is not made yet, and the folder check
// runs only then.
py::object get_minute_bar_store(const py::object& self) {
    py::object store = self.attr("_minute_bar_store");
    if (!store.is_none()) return store;
    const py::object folder = self.attr("_h5_minbar_path");
    // Checked before H5MinBarStore is built, so the error names the folder and the h5_minbar_path
    // option that sets it.
    if (!late["os"].attr("path").attr("isdir")(folder).cast<bool>()) {
        raise(PyExc_RuntimeError, "the minute-bar folder " + py::str(folder).cast<std::string>() +
                                      " does not exist: set h5_minbar_path to the folder of the <order_book_id>.h5 "
                                      "minute-bar files");
    }
    store = late["store_kit"].attr("H5MinBarStore")(folder);
    // The store is kept only after it is built. A failed folder check leaves the attribute None,
    // so the next call checks again.
    self.attr("_minute_bar_store") = store;
    return store;
}

// Serves get_dividend, get_split and get_share_transformation alike: each answers None whatever
// instrument or order_book_id it is given.
py::object no_data(const py::object& /*self*/, const py::object& /*argument*/) { return py::none(); }

void define_class(py::module_& m) {
    // The bases are TradingDatesMixin then BaseDataSource, in that order, and this order decides
    // which base is searched first.
    PyClass cls("BundleDataSource", {late["TradingDatesMixin"], late["BaseDataSource"]});
    // h5_minbar_path and h5_tick_path default to None and tick_type to "h5". trading_calendars is
    // registered as a property, and every other entry takes self as its first argument.
    cls.doc("Data source of backtests over a local data bundle: instruments, calendar and day bars of the bundle, "
            "minute bars and ticks of its HDF5 files.")
        .def("__init__", &init, py::arg("self"), py::arg("path"), py::arg("h5_minbar_path") = py::none(),
             py::arg("h5_tick_path") = py::none(), py::arg("tick_type") = "h5",
             py::arg("custom_future_info") = py::none())
        .def_property("trading_calendars", &trading_calendars)
        .def("get_trading_calendars", &get_trading_calendars, py::arg("self"))
        .def("get_instruments", &get_instruments, py::arg("self"), py::arg("id_or_syms") = py::none(),
             py::arg("types") = py::none())
        .def("available_data_range", &available_data_range, py::arg("self"), py::arg("frequency"))
        .def("is_suspended", &is_suspended, py::arg("self"), py::arg("order_book_id"), py::arg("dates"))
        .def("is_st_stock", &is_st_stock, py::arg("self"), py::arg("order_book_id"), py::arg("dates"))
        .def("get_dividend", &no_data, py::arg("self"), py::arg("instrument"))
        .def("get_split", &no_data, py::arg("self"), py::arg("instrument"))
        .def("get_share_transformation", &no_data, py::arg("self"), py::arg("order_book_id"))
        .def("_day_bars", &day_bars, py::arg("self"), py::arg("order_book_id"))
        .def("_get_minute_bar_store", &get_minute_bar_store, py::arg("self"))
        .def("_read_minute_rows", &read_minute_rows, py::arg("self"), py::arg("order_book_id"), py::arg("start"),
             py::arg("end"))
        .def("_minute_bars_of_day", &minute_bars_of_day, py::arg("self"), py::arg("instrument"), py::arg("date"))
        .def("get_bar", &get_bar, py::arg("self"), py::arg("instrument"), py::arg("dt"), py::arg("frequency"))
        .def("history_bars", &history_bars, py::arg("self"), py::arg("instrument"), py::arg("bar_count"),
             py::arg("frequency"), py::arg("fields"), py::arg("dt"), py::arg("skip_suspended") = true,
             py::arg("include_now") = false, py::arg("adjust_type") = "pre", py::arg("adjust_orig") = py::none())
        .def("get_settle_price", &get_settle_price, py::arg("self"), py::arg("instrument"), py::arg("date"))
        .def("get_open_auction_bar", &get_open_auction_bar, py::arg("self"), py::arg("instrument"), py::arg("dt"))
        .def("get_open_auction_volume", &get_open_auction_volume, py::arg("self"), py::arg("instrument"),
             py::arg("dt"))
        .def("get_futures_trading_parameters", &get_futures_trading_parameters, py::arg("self"),
             py::arg("instrument"), py::arg("dt"))
        .def("_ticks_of_day", &ticks_of_day, py::arg("self"), py::arg("order_book_id"), py::arg("date"))
        .def("get_ticks", &get_ticks, py::arg("self"), py::arg("order_book_id"), py::arg("date"))
        .def("current_snapshot", &current_snapshot, py::arg("self"), py::arg("instrument"), py::arg("frequency"),
             py::arg("dt"))
        .build(m);
}

}  // namespace

}  // namespace mirexa::ext::bundle

// The order of steps matters here. late is bound before names are imported into it, the names
// exist before define_class reads the bases, and expose_signatures runs last, after everything
// else is registered on m.
PYBIND11_MODULE(bundle_source, m) {
    using namespace mirexa::ext::bundle;
    late.bind(m);
    import_datetime_api();
    import_names();
    register_minute_days(m);
    define_class(m);
    mirexa::ext::expose_signatures(m);
}
