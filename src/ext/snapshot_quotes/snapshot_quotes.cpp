// corvex_mod_mirexa_data.snapshot_quotes: the price board of minute paper trading.
//
// Every answer is read afresh from the host: last prices from the data proxy's current minute
// snapshot (which the paper-trading data source reads from the live cache), price limits from
// the environment's current bar. Best ask and bid are unknown at minute frequency. No state.
#include "ext/common/late.hpp"
#include "ext/common/pyclass.hpp"
#include "ext/common/signatures.hpp"

namespace py = pybind11;
using mirexa::ext::ModuleAttrs;
using mirexa::ext::PyClass;

namespace {

ModuleAttrs late;

py::object nan() { return late["np"].attr("nan"); }

void init(const py::object& self, const py::object& env) { self.attr("_env") = env; }

py::object get_last_price(const py::object& self, const py::object& order_book_id) {
    py::object env = self.attr("_env");
    py::object snapshot = env.attr("data_proxy").attr("current_snapshot")(order_book_id, "1m", env.attr("calendar_dt"));
    return snapshot.is_none() ? nan() : py::object(snapshot.attr("last"));
}

py::object get_limit_up(const py::object& self, const py::object& order_book_id) {
    return self.attr("_env").attr("get_bar")(order_book_id).attr("limit_up");
}

py::object get_limit_down(const py::object& self, const py::object& order_book_id) {
    return self.attr("_env").attr("get_bar")(order_book_id).attr("limit_down");
}

py::object unknown_quote(const py::object& /*self*/, const py::object& /*order_book_id*/) { return nan(); }

void register_snapshot_quotes(py::module_& m) {
    PyClass("SnapshotQuotes", {late["AbstractPriceBoard"]})
        .doc("Price board of minute paper trading: last prices from the current minute snapshot, price "
             "limits from the current bar; nothing is kept between calls.")
        .def("__init__", &init, py::arg("self"), py::arg("env"))
        .def("get_last_price", &get_last_price, py::arg("self"), py::arg("order_book_id"))
        .def("get_limit_up", &get_limit_up, py::arg("self"), py::arg("order_book_id"))
        .def("get_limit_down", &get_limit_down, py::arg("self"), py::arg("order_book_id"))
        .def("get_a1", &unknown_quote, py::arg("self"), py::arg("order_book_id"))
        .def("get_b1", &unknown_quote, py::arg("self"), py::arg("order_book_id"))
        .build(m);
}

}  // namespace

PYBIND11_MODULE(snapshot_quotes, m) {
    late.bind(m);
    late.import_module("numpy", "np");
    late.import_from("corvex.interface", "AbstractPriceBoard");
    register_snapshot_quotes(m);
    mirexa::ext::expose_signatures(m);
}
