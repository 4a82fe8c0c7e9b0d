// corvex_mod_mirexa_data.mod: the plug-in object the host creates and starts.
//
// start_up decides, once per run, which components serve it: by run type and bar frequency it
// installs a data source, a price board and, in paper trading, an event source and an order
// validator, then publishes the client's `vezir` object to the strategy API. Component modules
// are imported only when a run needs them, so a backtest never loads the Redis client.
#include "ext/common/late.hpp"
#include "ext/common/pyclass.hpp"
#include "ext/common/signatures.hpp"

namespace py = pybind11;
using mirexa::ext::ModuleAttrs;
using mirexa::ext::PyClass;

namespace {

// Attributes this module binds in its PYBIND11_MODULE body (os, shutil, RUN_TYPE and AbstractMod),
// looked up when the functions below run.
ModuleAttrs late;
constexpr const char* kPackage = "corvex_mod_mirexa_data";

// `from .<module> import <name>`
py::object import_component(const char* module, const char* name) {
    // Resolved relative to kPackage, so "data_sources" becomes
    // corvex_mod_mirexa_data.data_sources. The submodule's top-level code runs before the name is
    // checked, and a failure inside that import propagates unchanged.
    py::object mod = py::module_::import("importlib").attr("import_module")(std::string(".") + module, kPackage);
    if (!py::hasattr(mod, name)) {
        // Raises the same error type and wording that a failing from-import would.
        throw py::import_error(std::string("cannot import name '") + name + "' from '" + kPackage + "." + module + "'");
    }
    return mod.attr(name);
}

// The bundle of older releases kept its ticks under h5/ticks; they belong in <bundle>/ticks.
void migrate_tick_folder(const py::object& base) {
    py::object os_path = late["os"].attr("path");
    py::object bundle_path = base.attr("data_bundle_path");
    py::object tick_path = os_path.attr("join")(bundle_path, "h5", "ticks");
    // If h5/ticks is absent there is nothing to move, so every start-up after a completed
    // migration returns here.
    if (!py::cast<bool>(os_path.attr("exists")(tick_path))) return;
    py::object old_ticks = os_path.attr("join")(bundle_path, "ticks");
    // shutil.move into an existing directory targets <bundle>/ticks and fails if that path already
    // exists. Any existing ticks folder is therefore deleted first, and the h5 copy replaces it.
    if (py::cast<bool>(os_path.attr("exists")(old_ticks))) late["shutil"].attr("rmtree")(old_ticks);
    late["shutil"].attr("move")(tick_path, bundle_path);
}

// Compares with Python equality against a str, so a frequency held as another type matches only if
// its own __eq__ accepts the text.
bool is(const py::object& value, const char* text) { return value.equal(py::str(text)); }

void wire_backtest(const py::object& env, const py::object& mod_config, const py::object& base) {
    py::object BundleDataSource = import_component("data_sources", "BundleDataSource");
    py::object data_bundle_path = base.attr("data_bundle_path");
    py::object h5_minbar_path = mod_config.attr("h5_minbar_path");
    py::object h5_tick_path = mod_config.attr("h5_tick_path");
    py::object tick_type = mod_config.attr("tick_type");
    py::object future_info = base.attr("future_info");
    env.attr("set_data_source")(BundleDataSource(data_bundle_path, h5_minbar_path, h5_tick_path,
                                                 py::arg("tick_type") = tick_type,
                                                 py::arg("custom_future_info") = future_info));
    // The two frequency checks are independent ifs; any other frequency leaves env.price_board as
    // the host set it.
    if (is(base.attr("frequency"), "tick")) {
        // A backtest has no live cache, so the tick board is built with None, where live runs pass
        // the cache store.
        env.attr("price_board") = import_component("tick_quotes", "TickQuotes")(py::none());
    }
    if (is(base.attr("frequency"), "1m")) {
        env.attr("price_board") = import_component("minute_quotes", "MinuteQuotes")();
    }
}

void wire_live(const py::object& env, const py::object& mod_config, const py::object& base) {
    py::object PaperSource = import_component("data_sources", "PaperSource");
    py::object LiveCache = import_component("live_cache", "LiveCache");
    // One cache client, shared by the paper data source and, at tick frequency, by the tick board.
    py::object store = LiveCache(mod_config.attr("redis_url"));
    env.attr("set_data_source")(PaperSource(store, base.attr("future_info")));

    // Every run type other than BACKTEST reaches here, but only PAPER_TRADING gets an event source
    // and, at tick frequency, the validator.
    const bool paper_trading = base.attr("run_type").equal(late["RUN_TYPE"].attr("PAPER_TRADING"));
    py::object frequency = base.attr("frequency");
    if (is(frequency, "1m")) {
        env.attr("set_price_board")(import_component("snapshot_quotes", "SnapshotQuotes")(env));
        if (paper_trading) {
            py::object PaperEvents = import_component("paper_events", "PaperEvents");
            // The event source opens its own Redis connection from the URL rather than reusing the
            // cache client.
            env.attr("set_event_source")(PaperEvents(mod_config.attr("redis_url"), env.attr("system_log")));
        }
    } else if (is(frequency, "tick")) {
        py::object TickQuotes = import_component("tick_quotes", "TickQuotes");
        // Imported in any live tick run, though a validator is built and added only when paper
        // trading.
        py::object Validator = import_component("tick_order_gate", "TickPTIsTradingValidator");
        env.attr("price_board") = TickQuotes(store);
        if (paper_trading) {
            py::object TickPaperEvents = import_component("tick_paper_events", "TickPaperEvents");
            env.attr("set_event_source")(TickPaperEvents(mod_config.attr("redis_url"), env.attr("system_log")));
            env.attr("add_frontend_validator")(Validator(env));
        }
    }
}

// Migration happens before any component is built. A failure while wiring propagates, and then the
// client object is never published.
void start_up(const py::object& /*self*/, const py::object& env, const py::object& mod_config) {
    py::object base = env.attr("config").attr("base");
    migrate_tick_folder(base);
    if (base.attr("run_type").equal(late["RUN_TYPE"].attr("BACKTEST"))) {
        wire_backtest(env, mod_config, base);
    } else {
        wire_live(env, mod_config, base);
    }
    // The client package is imported here, at start-up, and published only after the data source
    // and price board are installed.
    py::object vezir = py::module_::import("kovrac").attr("vezir");
    py::module_::import("corvex.api").attr("register_api")("vezir", vezir);
}

}  // namespace

PYBIND11_MODULE(mod, m) {
    late.bind(m);
    late.import_module("os", "os");
    late.import_module("shutil", "shutil");
    late.import_from("corvex.const", "RUN_TYPE");
    late.import_from("corvex.interface", "AbstractMod");

    // Construction and tear_down do nothing; all the work happens in start_up. tear_down's
    // exception argument defaults to None.
    PyClass("MirexaDataMod", {late["AbstractMod"]})
        .doc("Market-data plug-in: installs the data source, price board, event source and order "
             "validator of a run, and publishes the data-service client to strategies as \"vezir\".")
        .def("__init__", [](const py::object&) {}, py::arg("self"))
        .def("start_up", &start_up, py::arg("self"), py::arg("env"), py::arg("mod_config"))
        .def("tear_down", [](const py::object&, const py::object&, const py::object&) {},
             py::arg("self"), py::arg("success"), py::arg("exception") = py::none())
        .build(m);
    mirexa::ext::expose_signatures(m);
}
