// corvex_mod_mirexa_data.data_sources.deferred_tick: a host tick object whose day-level fields
// (today's open, previous close and settlement, price limits) come from the instrument's daily
// bar of its trading date. The bar is fetched through the host's data proxy on the first read of
// any of them and kept, so a feed of bare quote fields still yields complete ticks at the cost
// of at most one daily-bar lookup per tick object.
#include "ext/common/late.hpp"
#include "ext/common/pyclass.hpp"
#include "ext/common/signatures.hpp"

namespace py = pybind11;
using mirexa::ext::ModuleAttrs;
using mirexa::ext::PyClass;
using mirexa::ext::super_of;

namespace {

ModuleAttrs late;
// The class built here, as a method's `__class__` cell holds it: `super()` starts from it even
// when the module attribute `DeferredTick` has been replaced.
py::handle deferred_tick_class;
constexpr const char* kBar = "_DeferredTick__bar";

void init(const py::object& self, const py::object& instrument, const py::object& raw_tick,
          const py::object& trading_date) {
    super_of(deferred_tick_class, self).attr("__init__")(instrument, raw_tick);
    self.attr("_trading_date") = trading_date;
    self.attr(kBar) = py::none();
}

// The daily bar of the trading date, asked for at the date's last second. A None answer is not
// kept, so the next read asks again.
py::object bar(const py::object& self) {
    py::object cached = self.attr(kBar);
    if (!cached.is_none()) return cached;
    py::object datetime = late["datetime"];
    py::object last_second = datetime.attr("time")(23, 59, 59);
    py::object dt = datetime.attr("datetime").attr("combine")(self.attr("_trading_date"), last_second);
    py::object data_proxy = late["Environment"].attr("get_instance")().attr("data_proxy");
    py::object fetched = data_proxy.attr("get_bar")(self.attr("order_book_id"), dt, py::arg("frequency") = "1d");
    self.attr(kBar) = fetched;
    return fetched;
}

template <const char* Field>
py::object day_field(const py::object& self) {
    return self.attr("_bar").attr(Field);
}

constexpr char kOpen[] = "open";
constexpr char kPrevClose[] = "prev_close";
constexpr char kPrevSettlement[] = "prev_settlement";
constexpr char kLimitUp[] = "limit_up";
constexpr char kLimitDown[] = "limit_down";

}  // namespace

PYBIND11_MODULE(deferred_tick, m) {
    late.bind(m);
    late.import_module("datetime", "datetime");
    late.import_from("corvex.environment", "Environment");
    late.import_from("corvex.model.tick", "TickObject");

    deferred_tick_class = PyClass("DeferredTick", {late["TickObject"]})
        .doc("Tick whose open, previous close and settlement and price limits are read from the "
             "instrument's daily bar of its trading date, fetched once, on first use.")
        .def("__init__", &init, py::arg("self"), py::arg("instrument"), py::arg("raw_tick"), py::arg("trading_date"))
        .def_property("_bar", &bar)
        .def_property("open", &day_field<kOpen>)
        .def_property("prev_close", &day_field<kPrevClose>)
        .def_property("prev_settlement", &day_field<kPrevSettlement>)
        .def_property("limit_up", &day_field<kLimitUp>)
        .def_property("limit_down", &day_field<kLimitDown>)
        .build(m)
        .release();
    mirexa::ext::expose_signatures(m);
}
