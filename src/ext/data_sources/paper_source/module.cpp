// corvex_mod_mirexa_data.data_sources.paper_source: the data source of paper-trading runs.
//
// PaperSource answers the host's data queries by joining today's data from the live cache (the
// current minute bar, today's minute bars, ticks, snapshots, settlement prices; read through a
// LiveCache) with older data and all reference data from the online source (a KovraDataSource
// it owns and forwards to). A continuous futures contract (type "Future", id ending in "88") is
// read from the cache under its dominant contract of the day, resolved through kovrac and
// memoised.
#include "ext/common/pyclass.hpp"
#include "ext/data_sources/paper_source/paper_source.hpp"
#include "ext/common/signatures.hpp"

namespace py = pybind11;
namespace ps = mirexa::ext::paper_source;
using mirexa::ext::PyClass;

namespace mirexa::ext::paper_source {
ModuleAttrs late;
}

PYBIND11_MODULE(paper_source, m) {
    auto& late = ps::late;
    late.bind(m);
    late.import_module("copy", "copy");
    late.import_module("datetime", "datetime");
    late.import_module("numpy", "np");
    late.import_module("pandas", "pd");
    late.import_module("kovrac", "kovrac");
    late.import_from("corvex.environment", "Environment");
    late.import_from("corvex.interface", "AbstractDataSource");
    late.import_from("corvex.model.tick", "TickObject");
    late.import_from("corvex.utils.datetime_func", "convert_dt_to_int");
    late.import_from("corvex.utils.datetime_func", "convert_int_to_datetime");
    late.import_from("corvex.utils.datetime_func", "convert_ms_int_to_datetime");
    late.import_from("corvex.utils.functools", "lru_cache");
    late.import_from("corvex.data.base_data_source.data_source", "BaseDataSource");
    late.import_from("corvex_mod_mirexa_data.data_sources.bar_resampler", "resample_bars");
    late.import_from("corvex_mod_mirexa_data.data_sources.online_source", "KovraDataSource");

    py::list layout = ps::future_min_field_type_list();
    py::list columns;
    for (auto pair : layout) columns.append(pair[py::int_(0)]);
    // A new list: the host's own must not grow by our extra name.
    py::list auction_fields;
    for (auto name : late["BaseDataSource"].attr("OPEN_AUCTION_BAR_FIELDS")) auction_fields.append(name);
    auction_fields.append("last");

    PyClass("PaperSource", {late["AbstractDataSource"]})
        .doc("Data source of paper-trading runs: today's bars, ticks and snapshots from the live "
             "cache, older history and reference data from the online source.")
        .attr("future_min_field_type_list", layout)
        .attr("future_columns", columns)
        .attr("OPEN_AUCTION_BAR_FIELDS", auction_fields)
        .def("__init__", &ps::init, py::arg("self"), py::arg("live_cache"), py::arg("future_info"))
        .def("get_bar", &ps::get_bar, py::arg("self"), py::arg("instrument"), py::arg("dt"),
             py::arg("frequency") = "1d")
        .def("get_open_auction_bar", &ps::get_open_auction_bar, py::arg("self"), py::arg("instrument"), py::arg("dt"))
        .def("get_settle_price", &ps::get_settle_price, py::arg("self"), py::arg("instrument"), py::arg("date"))
        .def("history_bars", &ps::history_bars, py::arg("self"), py::arg("instrument"), py::arg("bar_count"),
             py::arg("frequency"), py::arg("fields"), py::arg("dt"), py::arg("skip_suspended") = true,
             py::arg("include_now") = false, py::arg("adjust_type") = "pre", py::arg("adjust_orig") = py::none())
        .def("_history_bars", &ps::_history_bars, py::arg("self"), py::arg("instrument"), py::arg("bar_count"),
             py::arg("frequency"), py::arg("fields"), py::arg("dt"), py::arg("skip_suspended"),
             py::arg("include_now"), py::arg("adjust_type"), py::arg("adjust_orig"))
        .def("_filter_out", &ps::filter_out, py::arg("self"), py::arg("instrument"), py::arg("dt"), py::arg("bars"))
        .def_static("_get_item", &ps::get_item, py::arg("obj"), py::arg("key"), py::arg("default"))
        .def("_redis_history", &ps::redis_history, py::arg("self"), py::arg("instrument"), py::arg("bars_needed"),
             py::arg("dt"))
        .def_memoized("_dominant_future", late["lru_cache"](512), &ps::dominant_future, py::arg("self"),
                      py::arg("underlying_symbol"), py::arg("date"))
        .def("get_dividend", &ps::get_dividend, py::arg("self"), py::arg("instrument"))
        .def("get_split", &ps::get_split, py::arg("self"), py::arg("instrument"))
        .def("get_yield_curve", &ps::get_yield_curve, py::arg("self"), py::arg("start_date"), py::arg("end_date"),
             py::arg("tenor") = py::none())
        .def("get_share_transformation", &ps::get_share_transformation, py::arg("self"), py::arg("order_book_id"))
        .def("get_futures_trading_parameters", &ps::get_futures_trading_parameters, py::arg("self"),
             py::arg("instrument"), py::arg("dt"))
        .def("get_commission_info", &ps::get_commission_info, py::arg("self"), py::arg("instrument"))
        .def("get_trading_minutes_for", &ps::get_trading_minutes_for, py::arg("self"), py::arg("instrument"),
             py::arg("trading_dt"))
        .def("available_data_range", &ps::available_data_range, py::arg("self"), py::arg("frequency"))
        .def("current_snapshot", &ps::current_snapshot, py::arg("self"), py::arg("instrument"), py::arg("frequency"),
             py::arg("dt"))
        .def("_redis_ticks_history", &ps::redis_ticks_history, py::arg("self"), py::arg("instrument"),
             py::arg("ticks_needed"), py::arg("dt"))
        .def_static("_convert_tick_datetime", &ps::convert_tick_datetime, py::arg("date"), py::arg("time"))
        .def("history_ticks", &ps::history_ticks, py::arg("self"), py::arg("instrument"), py::arg("count"),
             py::arg("dt"))
        .def("_append_snapshot", &ps::append_snapshot, py::arg("self"), py::arg("bars"), py::arg("fields"),
             py::arg("snapshot"))
        .def("add_limit_fields", &ps::add_limit_fields, py::arg("self"), py::arg("instrument"), py::arg("day"),
             py::arg("adjust_type"), py::arg("bars"))
        .def("_filter_out_ticks", &ps::filter_out_ticks, py::arg("self"), py::arg("instrument"), py::arg("dt"),
             py::arg("bars"))
        .build(m);
    mirexa::ext::expose_signatures(m);
}
