// The stores of the data service that backtests use when it is available: historical futures
// trading parameters and opening-auction volumes, kept under <bundle>/auto_update up to the run's
// end date. They are created on first use; without the service the data source answers from the
// bundle (no parameters: the engine keeps the instrument's own; auction volume: the day bar's).
#include <limits>

#include "bundle_source.hpp"

namespace mirexa::ext::bundle {

namespace {

// The store kept in `attribute`, created by `make(env)` on first use when the data service is
// initialised; None when it is not (False is kept as the answer of that check).
template <class Make>
py::object service_store(const py::object& self, const char* attribute, Make&& make) {
    py::object store = self.attr(attribute);
    if (store.is_none()) {
        const py::object env = late["Environment"].attr("get_instance")();
        store = truthy(env.attr("kovrac_init")) ? make(env) : py::object(py::bool_(false));
        self.attr(attribute) = store;
    }
    if (store.is(py::bool_(false)) || !truthy(store.attr("init"))) return py::none();
    return store;
}

py::object futures_store(const py::object& self) {
    return service_store(self, "_futures_trading_parameters_store", [&](const py::object& env) {
        return late["store_kit"].attr("FuturesTradingParametersStore")(
            self.attr("_auto_update_path"), env.attr("config").attr("base").attr("end_date"),
            self.attr("_custom_future_info"));
    });
}

py::object auction_store(const py::object& self) {
    return service_store(self, "_open_auction_volume_store", [&](const py::object& env) {
        return late["store_kit"].attr("OpenAuctionVolumeStore")(self.attr("_auto_update_path"),
                                                                env.attr("config").attr("base").attr("end_date"));
    });
}

py::object nan() { return py::float_(std::numeric_limits<double>::quiet_NaN()); }

}  // namespace

py::object get_futures_trading_parameters(const py::object& self, const py::object& instrument, const py::object& dt) {
    if (!text_is(instrument.attr("type"), "Future")) return py::none();
    const py::object store = futures_store(self);
    if (store.is_none()) return py::none();
    return store.attr("get_futures_trading_parameters")(instrument, dt);
}

py::object get_open_auction_volume(const py::object& self, const py::object& instrument, const py::object& dt) {
    const py::object store = auction_store(self);
    if (!store.is_none()) return store.attr("get_open_auction_volume")(instrument, dt);
    const py::object bar = get_bar(self, instrument, dt, py::str("1d"));
    if (bar.is_none() || !bar.attr("dtype").attr("names").contains("volume")) return py::float_(0.0);
    return bar[py::str("volume")];
}

py::object get_open_auction_bar(const py::object& self, const py::object& instrument, const py::object& dt) {
    const py::object bar = get_bar(self, instrument, dt, py::str("1d"));
    py::dict result;
    const py::object names = bar.is_none() ? py::object(py::tuple()) : py::object(bar.attr("dtype").attr("names"));
    for (const py::handle field : late["BaseDataSource"].attr("OPEN_AUCTION_BAR_FIELDS")) {
        result[field] = names.contains(field) ? py::object(bar[field]) : nan();
    }
    if (!bar.is_none()) result["volume"] = get_open_auction_volume(self, instrument, dt);
    result["last"] = result["open"];
    return result;
}

}  // namespace mirexa::ext::bundle
