// Construction of KovraDataSource, and its answers on instruments, calendars and trading status.
#include "online_source.hpp"

namespace mirexa::ext::online {

namespace {

// Bounds of the exchange calendar that init reads once; the first is also the floor below which
// available_data_range stops looking for bars.
constexpr const char* kFirstTradingDate = "2005-01-04";
constexpr const char* kLastTradingDate = "2050-01-01";

// Fetches every id the client lists in one instruments call, then wraps the __dict__ of each
// record whose id passes is_valid_order_book_ie in a host Instrument; all of them share one
// tick-size getter.
py::list client_instruments_as_host_instruments() {
    py::object kovrac = late["kovrac"];
    py::object ids = kovrac.attr("all_instruments")().attr("order_book_id").attr("tolist")();
    py::object Instrument = late["Instrument"];
    // Futures learn their tick size lazily, one client query per contract, memoised.
    py::cpp_function tick_size_getter(
        [](const py::object& instrument) { return late["_get_tick_size"](instrument.attr("order_book_id")); },
        py::arg("instrument"));
    py::list instruments;
    for (py::handle i : kovrac.attr("instruments")(ids)) {
        if (!is_valid_order_book_ie(i.attr("order_book_id"))) continue;
        instruments.append(Instrument(i.attr("__dict__"), tick_size_getter));
    }
    return instruments;
}

// Each client date becomes a pandas Timestamp, so the result is a DatetimeIndex; init stores it as
// _trading_dates and hands it to TradingDatesMixin as the exchange calendar.
py::object exchange_trading_dates() {
    py::object Timestamp = late["pd"].attr("Timestamp");
    py::list stamps;
    for (py::handle d : late["kovrac"].attr("get_trading_dates")(kFirstTradingDate, kLastTradingDate)) {
        stamps.append(Timestamp(d));
    }
    return late["pd"].attr("DatetimeIndex")(stamps);
}

}  // namespace

// Builds the stores and the id-to-type map first, then the calendar, then the caches. The two
// dicts are attached to self before they are filled, which works because self holds these same
// objects.
void init(const py::object& self) {
    py::list instruments = client_instruments_as_host_instruments();

    py::dict type_of;
    py::dict stores;
    self.attr("_ins_id_or_sym_type_map") = type_of;
    self.attr("_instruments_stores") = stores;
    py::object InstrumentStore = late["InstrumentStore"];
    for (py::handle ins_type : late["BaseDataSource"].attr("DEFAULT_INS_TYPES")) {
        py::object store = InstrumentStore(instruments, ins_type);
        // An id or symbol found in stores of several types ends up mapped to the last of those
        // types in DEFAULT_INS_TYPES order.
        for (py::handle id_or_sym : store.attr("all_id_and_syms")) type_of[id_or_sym] = ins_type;
        stores[ins_type] = store;
    }

    py::object trading_dates = exchange_trading_dates();
    self.attr("_trading_dates") = trading_dates;
    py::dict calendars;
    calendars[late["TRADING_CALENDAR_TYPE"].attr("EXCHANGE")] = trading_dates;
    late["TradingDatesMixin"].attr("__init__")(self, calendars);

    self.attr("_history_cache") = py::dict();
    // Holds up to 512 entries, each one the minute bars of one (order_book_id, day, adjust_type).
    self.attr("_minute_bar_cache") = late["lru_dict"](512);

    // Day bars are cached for one trading day only: adjusted prices change with each new day.
    py::cpp_function reset_day_cache(
        [self](const py::object&) { self.attr("_history_cache").attr("clear")(); }, py::arg("event"));
    // The listener captures self, so the event bus keeps this data source alive for as long as it
    // keeps the listener.
    late["Environment"].attr("get_instance")().attr("event_bus").attr("add_listener")(
        late["EVENT"].attr("PRE_BEFORE_TRADING"), reset_day_cache);
}

py::object get_trading_calendars(const py::object& self) { return self.attr("trading_calendars"); }

// Returns a lazy chain. With no ids, there is one group per wanted type, with None as its ids;
// with ids, the known ones are grouped by type. Each store's get_instruments runs only when the
// chain reaches its group.
py::object get_instruments(const py::object& self, const py::object& id_or_syms, const py::object& types) {
    py::dict stores = self.attr("_instruments_stores");
    py::list groups;  // (instrument type, ids or None)
    if (id_or_syms.is_none()) {
        // A types that is empty or None means every type that has a store.
        py::object wanted = py::bool_(types) ? types : py::object(stores.attr("keys")());
        for (py::handle ins_type : wanted) groups.append(py::make_tuple(ins_type, py::none()));
    } else {
        // Ids of no known type would be skipped anyway; leaving them out before sorting spares
        // the sort a comparison of None with a type.
        py::object type_of = self.attr("_ins_id_or_sym_type_map").attr("get");
        py::list known;
        for (py::handle id : id_or_syms) {
            if (!type_of(id).is_none()) known.append(id);
        }
        // sorted is stable, so ids keep their given order within a type and duplicates stay. For
        // example, [a (CS), f (Future), b (CS)] becomes the groups (CS, [a, b]) and (Future, [f])
        // when CS sorts first.
        py::list ordered = py::module_::import("builtins").attr("sorted")(known, py::arg("key") = type_of);
        py::object current_type = py::none();
        py::list current_ids;
        for (py::handle id : ordered) {
            py::object ins_type = type_of(id);
            // A change of type closes the current group; the group still open after the loop is
            // added below.
            if (py::len(current_ids) != 0 && !ins_type.equal(current_type)) {
                groups.append(py::make_tuple(current_type, current_ids));
                current_ids = py::list();
            }
            current_type = ins_type;
            current_ids.append(id);
        }
        if (py::len(current_ids) != 0) groups.append(py::make_tuple(current_type, current_ids));
    }

    // The stores are asked lazily, group by group, as a generator would.
    py::list queries;
    py::list id_lists;
    for (py::handle group : groups) {
        py::object ins_type = group[py::int_(0)];
        // A requested type that has no store is dropped without an error.
        if (ins_type.is_none() || !stores.contains(ins_type)) continue;
        queries.append(stores[ins_type].attr("get_instruments"));
        id_lists.append(group[py::int_(1)]);
    }
    py::cpp_function ask([](const py::object& query, const py::object& ids) { return query(ids); });
    py::object builtins = py::module_::import("builtins");
    return py::module_::import("itertools").attr("chain").attr("from_iterable")(
        builtins.attr("map")(ask, queries, id_lists));
}

// Empty dates give an empty list, and a single date gives one per-date query. Otherwise one range
// query runs from the first entry to the last, so dates must begin and end the span. A missing
// answer goes to all_false(n).
py::object is_st_stock(const py::object& /*self*/, const py::object& order_book_id, const py::object& dates) {
    const std::size_t n = py::len(dates);
    if (n == 0) return py::list();
    py::object kovrac = late["kovrac"];
    py::object first = dates[py::int_(0)];
    if (n == 1) {
        py::list one;
        one.append(kovrac.attr("_is_st_stock")(order_book_id, first));
        return one;
    }
    py::object df = kovrac.attr("is_st_stock")(order_book_id, first, dates[py::int_(-1)]);
    if (is_missing(df)) return all_false(n);
    return df.attr("values");
}

py::object is_suspended(const py::object& /*self*/, const py::object& order_book_id, const py::object& dates) {
    const std::size_t n = py::len(dates);
    py::object instrument = late["Environment"].attr("get_instance")().attr("get_instrument")(order_book_id);
    // Only common stocks are checked; the instrument is looked up even when dates is empty.
    if (!py::object(instrument.attr("type")).equal(py::str("CS")) || n == 0) return all_false(n);
    py::object str = py::module_::import("builtins").attr("str");
    py::object df = py::none();
    try {
        df = late["kovrac"].attr("is_suspended")(order_book_id, str(dates[py::int_(0)]), str(dates[py::int_(-1)]));
    } catch (py::error_already_set& e) {
        // The client refuses ids and periods it has no data for: that is no suspension.
        if (!e.matches(PyExc_ValueError)) throw;
    }
    if (is_missing(df)) return all_false(n);
    // The frame has one column per id; the values of this id's column are returned as they are.
    return df[order_book_id].attr("values");
}

// Looks for the last close bar of 000001.XSHG at this frequency. It starts a week before the
// previous trading date and widens the window back by 30 days per round (7, then 37, then 67
// days). It gives up once a failed query had already started before the first day.
py::object available_data_range(const py::object& self, const py::object& frequency) {
    py::object datetime = late["datetime"];
    py::object date = datetime.attr("date");
    py::object timedelta = datetime.attr("timedelta");
    py::object first = date(2005, 1, 4);
    py::object first_stamp = late["pd"].attr("Timestamp")(first);
    py::object start = self.attr("get_previous_trading_date")(date.attr("today")()) - timedelta(7);
    py::object get_price = late["kovrac"].attr("get_price");
    for (;;) {
        py::object bars = get_price("000001.XSHG", start, date.attr("today")(), py::arg("fields") = "ClosingPx",
                                    py::arg("frequency") = frequency, py::arg("adjust_type") = "internal");
        if (!is_missing(bars)) {
            py::object last = bars.attr("index")[py::int_(-1)];
            // A frame indexed by (order_book_id, datetime) gives tuples.
            if (py::isinstance<py::tuple>(last)) last = last[py::int_(-1)];
            return py::make_tuple(first, last.attr("date")());
        }
        if (start < first_stamp) {
            throw std::runtime_error(
                "the data service has no " + py::str(frequency).cast<std::string>() +
                " bars of 000001.XSHG back to 2005-01-04, so the available data range is unknown; check that "
                "kovrac is initialised and that the account may read this frequency");
        }
        start = start - timedelta(30);
    }
}

// Suspension flags of the id over all its dates. trading_window passes this result to a cache
// keyed by object identity, so parsed days are reused only while this returns the same object.
py::object _is_suspended(const py::object& order_book_id) {
    return late["kovrac"].attr("is_suspended")(order_book_id)[order_book_id];
}

py::object get_tick_size(const py::object& order_book_id) {
    return late["kovrac"].attr("instruments")(order_book_id).attr("tick_size")();
}

// Accepts only non-empty values of string_types; the instrument loader skips any other id.
bool is_valid_order_book_ie(const py::object& order_book_id) {
    return py::isinstance(order_book_id, late["string_types"]) && py::len(order_book_id) != 0;
}

}  // namespace mirexa::ext::online
