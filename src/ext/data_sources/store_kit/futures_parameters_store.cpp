// The futures trading parameters store of backtests: the margin ratios and commission rates in
// force for a futures contract at a moment, kept in "futures_trading_parameters.h5" under the
// bundle-update directory by the host's AutomaticUpdateBundle (the host owns that file's layout),
// which extends it from the online service through get_trading_parameters from 2010-04-01 on.
//
// A continuous contract (an id holding "88") has no parameters of its own: its history is
// stitched from the successive dominant contracts, one service query per run of days with the
// same dominant contract. The user's custom future information overrides stored values per
// contract or, failing that, per underlying symbol (the two are never merged).
//
// Kept between calls: the answers of get_futures_trading_parameters, 128 per store.
#include <cctype>
#include <vector>

#include "ext/common/pyclass.hpp"
#include "ext/data_sources/store_kit/bundle_stores.hpp"

namespace mirexa::store_kit {
namespace {

// The local names of the six parameters, index-aligned with kServiceFields: the copy loop in
// get_trading_parameters pairs kFields[i] with kServiceFields[i], so both arrays must keep the
// same order.
const char* const kFields[] = {"long_margin_ratio",     "short_margin_ratio",     "commission_type",
                               "open_commission_ratio", "close_commission_ratio", "close_commission_today_ratio"};
// The service's column of each field (commission_type is a text there: "by_volume" or by money).
const char* const kServiceFields[] = {"long_margin_ratio", "short_margin_ratio", "commission_type",
                                      "open_commission",   "close_commission",   "close_commission_today"};
// Clients below this version only trigger a warning in init; the store is still set up.
const char* const kMinimumClient = "2.11.12";
// Date number of the first day the local file covers.
constexpr long kFirstDate = 20100401;
const char* const kSupportLine = "Please contract MireXa to repair: 400-820-6699";

// Builds a Python list of the six names, in array order, for the service's `fields` argument and
// the module constant.
py::list names_of(const char* const (&names)[6]) {
    py::list list;
    for (const char* name : names) list.append(name);
    return list;
}

// Dotted version numbers compared part by part as numbers ("2.9" < "2.11.12"); a part's trailing
// letters (a pre-release tag) are ignored, missing parts count as 0.
std::vector<long> version_parts(const std::string& version) {
    std::vector<long> parts;
    std::size_t pos = 0;
    while (pos <= version.size()) {
        const std::size_t dot = version.find('.', pos);
        const std::string part = version.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        long number = 0;
        for (const char c : part) {
            if (!std::isdigit(static_cast<unsigned char>(c))) break;
            number = number * 10 + (c - '0');
            if (number > 1000000000L) break;
        }
        parts.push_back(number);
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return parts;
}

// Both lists are padded with zeros to the same length and then compared as vectors, part by part.
// Example: "2.9" gives [2, 9, 0] against [2, 11, 12]; the first difference is 9 < 11, so the
// result is true.
bool version_below(const std::string& version, const std::string& minimum) {
    std::vector<long> a = version_parts(version);
    std::vector<long> b = version_parts(minimum);
    a.resize(std::max(a.size(), b.size()), 0);
    b.resize(a.size(), 0);
    return a < b;
}

// Six float64 columns; commission_type is among them as a numeric code (0 or 1), not as text.
py::object parameters_dtype() {
    py::list fields;
    fields.append(py::make_tuple("order_book_id", "O"));
    fields.append(py::make_tuple("trading_date", "datetime64[ns]"));
    for (const char* name : kFields) fields.append(py::make_tuple(name, "<f8"));
    return late["np"].attr("dtype")(fields);
}

// Only the path that ends with init = true sets _auto_update_bundle_module and _custom_data.
// get_futures_trading_parameters reads both, so it can only work after that path.
void init(const py::object& self, const py::object& auto_update_bundle_path, const py::object& end_date,
          const py::object& custom_future_info) {
    require_type(auto_update_bundle_path, "auto_update_bundle_path", "str");
    require_type(custom_future_info, "custom_future_info", "dict");
    const py::object env = late["Environment"].attr("get_instance")();
    self.attr("_env") = env;
    if (!ext::truthy(env.attr("kovrac_init"))) {
        self.attr("init") = false;
        return;
    }
    const py::object kovrac = late["kovrac"];
    if (version_below(ext::str_of(kovrac.attr("__version__")), kMinimumClient)) {
        late["user_system_log"].attr("warning")(translated(
            "Corvex already supports backtesting using futures historical margins and rates, please upgrade Kovrac "
            "to version 2.11.12 and above to use it"));
    }
    try {
        // A probe query for one fixed contract. A permission error disables the store through the
        // handler below; any other error propagates out of __init__.
        kovrac.attr("futures").attr("get_trading_parameters")("A2401");
        self.attr("init") = true;
        // The bundle is given this object's get_trading_parameters as its api, the module's field
        // list as its fields, and kFirstDate as its start. It then calls back with (order_book_id,
        // start_date, end_date, fields) to fill and extend the file.
        self.attr("_auto_update_bundle_module") = late["AutomaticUpdateBundle"](
            py::arg("path") = auto_update_bundle_path, py::arg("filename") = "futures_trading_parameters.h5",
            py::arg("api") = self.attr("get_trading_parameters"), py::arg("fields") = late["FUTURES_TRADING_PARAMETERS_FIELDS"],
            py::arg("end_date") = end_date, py::arg("start_date") = kFirstDate);
        self.attr("_custom_data") = custom_future_info;
    } catch (py::error_already_set& error) {
        if (!is_permission_denied(error)) throw;
        late["user_system_log"].attr("warning")(translated(
            "Kovrac does not have permission to obtain futures histrical trading parameters, "
            "\"config.base.futures_time_series_trading_parameters\" will be disabled."));
        self.attr("init") = false;
    }
}

// Answers are memoized per (self, instrument, dt), up to 128 of them. The returned namedtuple is
// therefore shared between calls with equal arguments.
py::object get_futures_trading_parameters(const py::object& self, const py::object& instrument, const py::object& dt) {
    py::object data = self.attr("_auto_update_bundle_module").attr("get_data")(instrument, dt);
    const py::object order_book_id = instrument.attr("order_book_id");
    // When the bundle has no record, this logs a warning and returns None.
    if (data.is_none()) {
        const py::str message = py::str(
            "{}'s trading parameters are abnormal on {}, the lastst parameters will be used for calculations.\n{}");
        late["user_system_log"].attr("warn")(late["_"](message.format(order_book_id, dt, kSupportLine)));
        return py::none();
    }
    const py::object custom_data = self.attr("_custom_data");
    if (ext::truthy(custom_data)) {
        // The entry for the contract wins. The underlying symbol's entry is used only when the
        // contract's entry is missing or empty, and the two are never combined.
        py::object custom = custom_data.attr("get")(order_book_id);
        if (!ext::truthy(custom)) custom = custom_data.attr("get")(instrument.attr("underlying_symbol"));
        if (ext::truthy(custom)) {
            // The record may be the bundle's own: the overrides go into a copy of it.
            if (py::hasattr(data, "copy")) data = data.attr("copy")();
            data = self.attr("_set_custom_info")(data, custom);
        }
    }
    return self.attr("_to_namedtuple")(data);
}

// A commission_type override is turned into the stored code: 0 when it equals
// COMMISSION_TYPE.BY_MONEY, and 1 for any other value. Every other key is written into the record
// as given.
py::object set_custom_info(const py::object& /*self*/, const py::object& data, const py::object& custom_info) {
    const py::object by_money = late["COMMISSION_TYPE"].attr("BY_MONEY");
    for (const auto key : custom_info) {
        const py::object value = custom_info[key];
        if (ext::text_is(key, "commission_type")) {
            data[key] = py::int_(value.equal(by_money) ? 0 : 1);
        } else {
            data[key] = value;
        }
    }
    return data;
}

// Collects every field of the record by name and turns the numeric commission code back into the
// enum. A float code of 0.0 or 1.0 finds the int keys of COMMISSION_TYPE_MAP, because equal
// numbers hash alike.
py::object to_namedtuple(const py::object& self, const py::object& arr) {
    py::dict values;
    for (const auto name : arr.attr("dtype").attr("names")) values[name] = arr[name];
    if (values.contains("trading_dt")) PyDict_DelItemString(values.ptr(), "trading_dt");
    values["commission_type"] = self.attr("COMMISSION_TYPE_MAP")[values["commission_type"]];
    return late["FuturesTradingParameters"](**values);
}

py::object get_trading_parameters(const py::object& self, const py::object& order_book_id, const py::object& start_date,
                                  const py::object& end_date, const py::object& /*fields*/) {
    const py::object pd = late["pd"];
    const py::object np = late["np"];
    py::object df;
    // An id containing "88" is treated as a continuous contract and stitched from its dominant
    // contracts. Every other id is queried directly.
    if (ext::str_of(order_book_id).find("88") != std::string::npos) {
        df = self.attr("_get_trading_parameters_of_continuous")(order_book_id, start_date, end_date);
    } else {
        df = late["kovrac"].attr("futures").attr("get_trading_parameters")(
            order_book_id, start_date, end_date, py::arg("fields") = names_of(kServiceFields));
    }
    // A continuous contract whose runs all came back None yields an empty frame, and that lands
    // here as None too.
    if (df.is_none() || ext::truthy(df.attr("empty"))) return py::none();
    // Turns the frame's index into columns, so trading_date can be read as a column below.
    df = df.attr("reset_index")();
    df[py::str("trading_date")] =
        pd.attr("to_datetime")(df[py::str("trading_date")]).attr("__add__")(pd.attr("Timedelta")(py::arg("hours") = 15));
    py::list index;
    index.append("order_book_id");
    index.append("trading_date");
    const py::object records = df.attr("set_index")(index).attr("to_records")();
    // The array starts zero-filled, so commission_type is 0 before the by_volume flags are added
    // at the next steps.
    py::object arr = np.attr("zeros")(py::len(records), self.attr("futures_trading_parameters_dtype"));
    // Every row is labelled with the requested id, including rows that came from the dominant
    // contracts of a continuous id.
    arr[py::str("order_book_id")] = order_book_id;
    arr[py::str("trading_date")] = records[py::str("trading_date")];
    // Copies each numeric service column into its local field name. commission_type is skipped
    // here because the service gives it as text.
    for (std::size_t i = 0; i < 6; ++i) {
        if (std::string(kFields[i]) == "commission_type") continue;
        arr[py::str(kFields[i])] = records[py::str(kServiceFields[i])];
    }
    const py::object by_volume = records[py::str("commission_type")].attr("__eq__")("by_volume");
    // 0 + 1 gives 1 where the service text is "by_volume", and 0 + 0 leaves 0 otherwise. These are
    // the keys 1 (BY_VOLUME) and 0 (BY_MONEY) of COMMISSION_TYPE_MAP.
    arr[py::str("commission_type")] = np.attr("add")(arr[py::str("commission_type")], np.attr("where")(by_volume, 1, 0));
    return pd.attr("DataFrame")(arr).attr("set_index")(index);
}

py::object get_trading_parameters_of_continuous(const py::object& self, const py::object& order_book_id,
                                                const py::object& start_date, const py::object& end_date) {
    // The underlying symbol comes from the environment's instrument for the continuous id.
    const py::object symbol = self.attr("_env").attr("get_instrument")(order_book_id).attr("underlying_symbol");
    const py::object futures = late["kovrac"].attr("futures");
    const py::object dominant = futures.attr("get_dominant")(symbol, start_date, end_date);
    // This check guarantees that contracts[0] and stamps[0] exist below.
    if (dominant.is_none() || ext::truthy(dominant.attr("empty"))) return py::none();

    // Runs of days with the same dominant contract, in order.
    struct Run {
        py::object contract;
        py::object start;
        py::object end;
    };
    std::vector<Run> runs;
    // Example: days d1 to d4 with dominant contracts A2401, A2401, A2405, A2405 give two runs,
    // (A2401, d1, d2) and (A2405, d3, d4). That means two service queries instead of four.
    const py::list stamps = py::list(dominant.attr("index"));
    const py::list contracts = py::list(dominant.attr("values"));
    py::object current = contracts[0];
    py::object run_start = stamps[0].attr("date")();
    py::object run_end = run_start;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        const py::object day = stamps[i].attr("date")();
        const py::object contract = contracts[i];
        if (!contract.equal(current)) {
            runs.push_back({current, run_start, run_end});
            current = contract;
            run_start = day;
        }
        run_end = day;
        // The last run has no following change of contract to close it, so it is pushed when the
        // final day is reached.
        if (i + 1 == stamps.size()) runs.push_back({current, run_start, run_end});
    }

    py::list frames;
    for (const Run& run : runs) {
        py::object frame = futures.attr("get_trading_parameters")(run.contract, run.start, run.end,
                                                                  py::arg("fields") = names_of(kServiceFields));
        // Runs for which the service returns None are dropped. The concatenated frame may
        // therefore have gaps in its days.
        if (!frame.is_none()) frames.append(frame);
    }
    if (frames.empty()) return late["pd"].attr("DataFrame")();
    return late["pd"].attr("concat")(frames);
}

}  // namespace

void register_futures_parameters_store(py::module_& m) {
    // The same six local names that init passes to the bundle as its fields.
    m.attr("FUTURES_TRADING_PARAMETERS_FIELDS") = names_of(kFields);
    const py::object commission_type = late["COMMISSION_TYPE"];
    py::dict commission_map;
    // Codes 0 and 1 match the values written at get_trading_parameters and set_custom_info.
    commission_map[py::int_(0)] = commission_type.attr("BY_MONEY");
    commission_map[py::int_(1)] = commission_type.attr("BY_VOLUME");
    ext::PyClass("FuturesTradingParametersStore", py::tuple())
        .doc("Historical margins and commission rates of futures for backtests, kept in "
             "\"futures_trading_parameters.h5\" by the host's self-extending bundle.")
        .attr("COMMISSION_TYPE_MAP", commission_map)
        .attr("futures_trading_parameters_dtype", parameters_dtype())
        .def("__init__", &init, py::arg("self"), py::arg("auto_update_bundle_path"), py::arg("end_date"),
             py::arg("custom_future_info"))
        .def_memoized("get_futures_trading_parameters", late["lru_cache"](128), &get_futures_trading_parameters,
                      py::arg("self"), py::arg("instrument"), py::arg("dt"))
        .def("get_trading_parameters", &get_trading_parameters, py::arg("self"), py::arg("order_book_id"),
             py::arg("start_date"), py::arg("end_date"), py::arg("fields") = py::none())
        .def("_get_trading_parameters_of_continuous", &get_trading_parameters_of_continuous, py::arg("self"),
             py::arg("order_book_id"), py::arg("start_date"), py::arg("end_date"))
        .def("_set_custom_info", &set_custom_info, py::arg("self"), py::arg("data"), py::arg("custom_info"))
        .def("_to_namedtuple", &to_namedtuple, py::arg("self"), py::arg("arr"))
        .build(m);
}

}  // namespace mirexa::store_kit
