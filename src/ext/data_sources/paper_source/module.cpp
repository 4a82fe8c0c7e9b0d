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

    PyClass cls("PaperSource", {late["AbstractDataSource"]});
    cls.doc("Data source of paper-trading runs: today's bars, ticks and snapshots from the live cache, older "
            "history and reference data from the online source.")
        .attr("future_min_field_type_list", layout)
        .attr("future_columns", columns)
        .attr("OPEN_AUCTION_BAR_FIELDS", auction_fields);
    // The members in the order of the class body.
    ps::register_bars(cls);
    ps::register_reference(cls);
    ps::register_quotes(cls);
    cls.build(m);
    mirexa::ext::expose_signatures(m);
}
