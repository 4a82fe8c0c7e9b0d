// The open-auction volume store of backtests: the volume of an instrument's opening call auction
// per day, kept in "open_auction_volume.h5" under the bundle-update directory by the host's
// AutomaticUpdateBundle (the host owns that file's layout), which extends it from the online
// service through get_open_auction_info. Without the service, or without the permission to read
// open-auction data, the store reports init false and its consumer falls back to daily bars.
//
// The service leaves out some days; get_open_auction_info completes its table to one row per
// trading day of the range, a missing day at 09:00 with every column zero, so that the bundle
// stores a volume of 0 for it instead of asking again.
#include "ext/common/pyclass.hpp"
#include "ext/data_sources/store_kit/bundle_stores.hpp"

namespace mirexa::store_kit {
namespace {

void init(const py::object& self, const py::object& auto_update_bundle_path, const py::object& end_date) {
    require_type(auto_update_bundle_path, "auto_update_bundle_path", "str");
    const py::object env = late["Environment"].attr("get_instance")();
    if (!ext::truthy(env.attr("kovrac_init"))) {
        self.attr("init") = false;
        return;
    }
    try {
        const py::object today = late["datetime"].attr("date").attr("today")();
        late["kovrac"].attr("get_open_auction_info")("000001.XSHE", today, today);
        self.attr("init") = true;
        py::list fields;
        fields.append("volume");
        self.attr("_auto_update_bundle_module") = late["AutomaticUpdateBundle"](
            py::arg("path") = auto_update_bundle_path, py::arg("filename") = "open_auction_volume.h5",
            py::arg("api") = self.attr("get_open_auction_info"), py::arg("fields") = fields,
            py::arg("end_date") = end_date);
    } catch (py::error_already_set& error) {
        if (!is_permission_denied(error)) throw;
        late["user_system_log"].attr("warn")(translated(
            "Kovrac does not have permission to obtain open auction info data, daily bundle will be used for "
            "calculation."));
        self.attr("init") = false;
    }
}

py::object get_open_auction_volume(const py::object& self, const py::object& instrument, const py::object& dt) {
    const py::object data = self.attr("_auto_update_bundle_module").attr("get_data")(instrument, dt);
    if (data.is_none()) return py::float_(0.0);
    if (py::hasattr(data, "__len__") && py::len(data) == 0) return py::float_(0.0);
    return py::float_(data[py::str("volume")]);
}

py::object get_open_auction_info(const py::object& /*self*/, const py::object& order_book_id,
                                 const py::object& start_date, const py::object& end_date, const py::object& fields) {
    require_type(order_book_id, "order_book_id", "str");
    require_type(fields, "fields", "list");
    const py::object df = late["kovrac"].attr("get_open_auction_info")(order_book_id, start_date, end_date, fields);
    if (df.is_none() || ext::truthy(df.attr("empty"))) return py::none();
    const py::object env = late["Environment"].attr("get_instance")();
    const py::object instrument = env.attr("get_instrument")(order_book_id);
    const py::object data_source = env.attr("data_proxy").attr("_data_source");
    const py::object row_days =
        data_source.attr("batch_get_trading_date")(df.attr("loc")[order_book_id].attr("index"));
    const py::object days = data_source.attr("get_trading_dates")(start_date, end_date);
    if (py::len(row_days) == py::len(days)) return df;

    const py::object pd = late["pd"];
    const py::object np = late["np"];
    const py::object missing = pd.attr("DatetimeIndex")(days).attr("difference")(pd.attr("DatetimeIndex")(row_days));
    const py::object at_nine = missing.attr("__add__")(pd.attr("Timedelta")(py::arg("hours") = 9));
    const py::object records = df.attr("to_records")();
    py::object fill = np.attr("zeros")(py::len(at_nine), records.attr("dtype"));
    fill[py::str("datetime")] = at_nine.attr("values");
    fill[py::str("order_book_id")] = instrument.is_none() ? order_book_id : instrument.attr("order_book_id");
    py::object completed = np.attr("concatenate")(py::make_tuple(records, fill));
    completed.attr("sort")();
    py::list index;
    index.append("order_book_id");
    index.append("datetime");
    return pd.attr("DataFrame")(completed).attr("set_index")(index);
}

}  // namespace

void register_open_auction_store(py::module_& m) {
    ext::PyClass("OpenAuctionVolumeStore", py::tuple())
        .doc("Opening call auction volumes of backtests, kept in \"open_auction_volume.h5\" by the host's "
             "self-extending bundle.")
        .def("__init__", &init, py::arg("self"), py::arg("auto_update_bundle_path"), py::arg("end_date"))
        .def("get_open_auction_volume", &get_open_auction_volume, py::arg("self"), py::arg("instrument"),
             py::arg("dt"))
        .def("get_open_auction_info", &get_open_auction_info, py::arg("self"), py::arg("order_book_id"),
             py::arg("start_date"), py::arg("end_date"), py::arg("fields"))
        .build(m);
}

}  // namespace mirexa::store_kit
