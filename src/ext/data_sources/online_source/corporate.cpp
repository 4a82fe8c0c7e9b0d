// Corporate actions and trading parameters of KovraDataSource: each one client query turned
// into the record layout or object the host expects.
#include "core/frames/epoch_codes.hpp"
#include "online_source.hpp"

namespace mirexa::ext::online {

namespace {

// Builds a NumPy structured dtype from (name, type-string) pairs, in the order given; for example,
// "<u4" is a little-endian 4-byte unsigned field.
py::dtype record_type(std::initializer_list<std::pair<const char*, const char*>> fields) {
    py::list descr;
    for (const auto& [name, type] : fields) descr.append(py::make_tuple(name, type));
    return py::dtype::from_args(descr);
}

// YYYYMMDD of every date into the uint32 field `name`; a missing date encodes as 0.
void fill_date_numbers(py::array& records, const char* name, const py::object& dates) {
    // Time zones are dropped and the wall clock kept. require_rows throws value_error when the
    // count of times differs from the field's rows, before anything is written.
    const EpochTicks times = wall_clock_ticks(dates);
    // Indexing a structured array by field name gives a strided view, so encoding into it writes
    // the records in place.
    py::array field = records[py::str(name)];
    require_rows(times, std::size_t(field.shape(0)), name);
    core::frames::encode_date_numbers(times.ticks.data(), static_cast<std::size_t>(times.ticks.size()),
                                      times.ticks_per_second, static_cast<std::byte*>(field.mutable_data()),
                                      field.strides(0));
}

// Only "by_money" gives BY_MONEY; any other value, unknown ones included, maps to BY_VOLUME.
py::object commission_type_of(const py::object& service_type) {
    py::object types = late["COMMISSION_TYPE"];
    return service_type.equal(py::str("by_money")) ? types.attr("BY_MONEY") : types.attr("BY_VOLUME");
}

}  // namespace

// Unadjusted dividends, one record per row of the client frame up to now, with the announcement
// date read from the index; None when the client has none.
py::object get_dividend(const py::object& /*self*/, const py::object& instrument) {
    py::object df = late["kovrac"].attr("get_dividend")(instrument.attr("order_book_id"), py::arg("adjusted") = false);
    if (is_missing(df)) return py::none();
    // The wall clock, not the backtest's: announcements the service already knows of are history.
    py::object now = late["datetime"].attr("datetime").attr("now")();
    df = df[df.attr("index").attr("__le__")(now)];

    // Sized after the filter, so its rows match the frame that fill_date_numbers and the column
    // copies read.
    py::array records(record_type({{"announcement_date", "<u4"},
                                   {"book_closure_date", "<u4"},
                                   {"ex_dividend_date", "<u4"},
                                   {"payable_date", "<u4"},
                                   {"dividend_cash_before_tax", "<f8"},
                                   {"round_lot", "<u4"}}),
                      std::vector<py::ssize_t>{static_cast<py::ssize_t>(py::len(df))});
    fill_date_numbers(records, "announcement_date", df.attr("index"));
    for (const char* column : {"book_closure_date", "ex_dividend_date", "payable_date"}) {
        fill_date_numbers(records, column, df[column]);
    }
    for (const char* column : {"dividend_cash_before_tax", "round_lot"}) {
        // NumPy casts on assignment, so round_lot is stored as a 4-byte unsigned value whatever
        // the type of its column.
        records[py::str(column)] = df[column].attr("to_numpy")();
    }
    return records;
}

py::object get_yield_curve(const py::object& /*self*/, const py::object& start_date, const py::object& end_date,
                           const py::object& tenor) {
    return late["kovrac"].attr("get_yield_curve")(start_date, end_date, tenor);
}

// Goes through the _get_future_info bound on self with the speculation hedge type, so an override
// there changes this result too.
py::object get_commission_info(const py::object& self, const py::object& instrument) {
    return self.attr("_get_future_info")(instrument, "speculation");
}

py::object get_future_info(const py::object& /*self*/, const py::object& instrument, const py::object& hedge_type) {
    py::object df = late["kovrac"].attr("future_commission_margin")(instrument.attr("order_book_id"),
                                                                     py::arg("hedge_flag") = hedge_type);
    if (is_missing(df)) return py::none();
    // Only the first row is read; any further rows the service returns are ignored.
    py::object info = df.attr("iloc")[py::int_(0)];
    py::dict result;
    for (const char* field : {"close_commission_ratio", "close_commission_today_ratio", "open_commission_ratio"}) {
        result[field] = info[field];
    }
    result["commission_type"] = commission_type_of(info["commission_type"]);
    result["short_margin_ratio"] = info["short_margin_ratio"];
    result["long_margin_ratio"] = info["long_margin_ratio"];
    return result;
}

py::object get_split(const py::object& /*self*/, const py::object& instrument) {
    py::object df = late["kovrac"].attr("get_split")(instrument.attr("order_book_id"));
    if (is_missing(df)) return py::none();
    const auto n = static_cast<py::ssize_t>(py::len(df));
    // This array is contiguous, so the stride handed to the encoder is one element,
    // sizeof(std::uint32_t).
    py::array_t<std::uint32_t> dates(n);
    const EpochTicks times = wall_clock_ticks(df.attr("index"));
    require_rows(times, static_cast<std::size_t>(n), "the index of the splits");
    core::frames::encode_date_numbers(times.ticks.data(), static_cast<std::size_t>(n), times.ticks_per_second,
                                      reinterpret_cast<std::byte*>(dates.mutable_data()), sizeof(std::uint32_t));

    py::array records(record_type({{"ex_date", "<i8"}, {"split_factor", "<f8"}}), std::vector<py::ssize_t>{n});
    py::object np = late["np"];
    // YYYYMMDD times 1000000 gives YYYYMMDD000000, which is midnight in the bar-time layout. The
    // int64 dtype is needed because that product of an eight-digit date exceeds the uint32 range.
    records[py::str("ex_date")] = np.attr("multiply")(dates, 1000000, py::arg("dtype") = "int64");
    // The factor is new shares over old: a split of 10 shares into 15 gives 1.5.
    records[py::str("split_factor")] = np.attr("true_divide")(df["split_coefficient_to"].attr("to_numpy")(),
                                                              df["split_coefficient_from"].attr("to_numpy")());
    return records;
}

py::object get_share_transformation(const py::object& /*self*/, const py::object& order_book_id) {
    py::object query;
    // The client may lack this query; AttributeError is logged at debug level and gives None,
    // while any other error propagates.
    try {
        query = late["kovrac"].attr("get_share_transformation");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        late["system_log"].attr("debug")(
            py::str("kovrac no api get_share_transformation for get {}").format(order_book_id));
        return py::none();
    }
    py::object df = query(order_book_id);
    if (is_missing(df)) return py::none();
    py::object loc = df.attr("loc");
    // loc reads the row labelled 0, not the first position, and its successor and conversion ratio
    // are returned as a pair.
    return py::make_tuple(loc[py::make_tuple(0, "successor")], loc[py::make_tuple(0, "share_conversion_ratio")]);
}

py::object get_futures_trading_parameters(const py::object& /*self*/, const py::object& instrument,
                                          const py::object& dt) {
    py::object query = late["kovrac"].attr("futures").attr("get_trading_parameters");
    // dt is both the start and the end, so the query covers that one day.
    py::object df = query(instrument.attr("order_book_id"), dt, dt);
    // A day the service has no parameters for has none here either.
    if (is_missing(df)) return py::none();
    py::object info = df.attr("iloc")[py::int_(0)];
    // The service's close_commission, open_commission and close_commission_today columns are
    // renamed to the ratio keywords the host type takes.
    return late["FuturesTradingParameters"](
        py::arg("close_commission_ratio") = info.attr("close_commission"),
        py::arg("close_commission_today_ratio") = info.attr("close_commission_today"),
        py::arg("commission_type") = commission_type_of(info.attr("commission_type")),
        py::arg("open_commission_ratio") = info.attr("open_commission"),
        py::arg("long_margin_ratio") = info.attr("long_margin_ratio"),
        py::arg("short_margin_ratio") = info.attr("short_margin_ratio"));
}

}  // namespace mirexa::ext::online
