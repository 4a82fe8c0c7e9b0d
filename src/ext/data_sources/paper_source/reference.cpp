// Reference data of the paper-trading data source: forwarded to the online source, except
// commissions that the run's configuration overrides per product.
#include "ext/data_sources/paper_source/paper_source.hpp"

namespace mirexa::ext::paper_source {
namespace {
// The online source held by the instance; every forwarder below reads it at call time.
py::object kovra(const py::object& self) { return self.attr("_kovra_source"); }
}  // namespace

// The forwarders pass their arguments through unchanged and return the online source's answer as
// it is.
py::object get_dividend(const py::object& self, const py::object& instrument) {
    return kovra(self).attr("get_dividend")(instrument);
}

py::object get_split(const py::object& self, const py::object& instrument) {
    return kovra(self).attr("get_split")(instrument);
}

py::object get_yield_curve(const py::object& self, const py::object& start_date, const py::object& end_date,
                           const py::object& tenor) {
    return kovra(self).attr("get_yield_curve")(start_date, end_date, tenor);
}

py::object get_share_transformation(const py::object& self, const py::object& order_book_id) {
    return kovra(self).attr("get_share_transformation")(order_book_id);
}

py::object get_futures_trading_parameters(const py::object& self, const py::object& instrument,
                                          const py::object& dt) {
    return kovra(self).attr("get_futures_trading_parameters")(instrument, dt);
}

// An entry of _customized_future_info keyed by the instrument's underlying symbol is returned as
// stored, in place of the online source's commission; a None mapping turns the override off.
py::object get_commission_info(const py::object& self, const py::object& instrument) {
    py::object customized = self.attr("_customized_future_info");
    py::object product = instrument.attr("underlying_symbol");
    if (!customized.is_none() && customized.contains(product)) return customized[product];
    return kovra(self).attr("get_commission_info")(instrument);
}

// The range does not depend on the frequency: a fixed first date and datetime.date.max as the open
// end.
py::object available_data_range(const py::object&, const py::object&) {
    py::object date = late["datetime"].attr("date");
    return py::make_tuple(date(2005, 1, 4), date.attr("max"));
}

py::object get_trading_minutes_for(const py::object&, const py::object&, const py::object&) {
    raise_not_implemented();
}

// tenor defaults to None, so callers may leave it out.
void register_reference(PyClass& cls) {
    cls.def("get_dividend", &get_dividend, py::arg("self"), py::arg("instrument"))
        .def("get_split", &get_split, py::arg("self"), py::arg("instrument"))
        .def("get_yield_curve", &get_yield_curve, py::arg("self"), py::arg("start_date"), py::arg("end_date"),
             py::arg("tenor") = py::none())
        .def("get_share_transformation", &get_share_transformation, py::arg("self"), py::arg("order_book_id"))
        .def("get_futures_trading_parameters", &get_futures_trading_parameters, py::arg("self"),
             py::arg("instrument"), py::arg("dt"))
        .def("get_commission_info", &get_commission_info, py::arg("self"), py::arg("instrument"))
        .def("get_trading_minutes_for", &get_trading_minutes_for, py::arg("self"), py::arg("instrument"),
             py::arg("trading_dt"))
        .def("available_data_range", &available_data_range, py::arg("self"), py::arg("frequency"));
}

}  // namespace mirexa::ext::paper_source
