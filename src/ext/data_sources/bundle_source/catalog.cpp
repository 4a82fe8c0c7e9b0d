// The reference part of BundleDataSource: the bundle's folders, its instruments and trading
// calendar, day bars per instrument, and the answers that come from them (suspension, settlement,
// available range, day history).
#include <limits>

#include "bundle_source.hpp"

namespace mirexa::ext::bundle {

namespace {

// These three names are joined to `_path` by read_bundle_file, so they always sit directly under
// the bundle folder; minute bars and ticks have their own paths, set in init.
const char* const kInstrumentsFile = "instruments.json";
const char* const kTradingDatesFile = "trading_dates.npy";
const char* const kDayBarsFile = "day_bars.h5";

// Paths are joined through the host's os.path, so the separator follows the platform the backtest
// runs on.
py::object join(const py::object& a, const char* b) { return late["os"].attr("path").attr("join")(a, b); }
py::object join(const py::object& a, const char* b, const char* c) {
    return late["os"].attr("path").attr("join")(a, b, c);
}
// Reads a file of the bundle with `read(path)`; a missing or unreadable file is an error that names it.
template <class Read>
py::object read_bundle_file(const py::object& self, const char* name, const char* what, Read&& read) {
    // The file name is resolved against `_path`, which init has already turned into a folder
    // checked to exist.
    const py::object path = join(self.attr("_path"), name);
    // Existence is checked before reading so that a missing file raises the "make the bundle
    // again" hint instead of whatever error the reader would give.
    if (!late["os"].attr("path").attr("isfile")(path).cast<bool>()) {
        raise(PyExc_RuntimeError, "the data bundle has no " + std::string(what) + " file " + ext::str_of(path) +
                                      ": make the bundle again (python -m corvex bundle make)");
    }
    // Errors already raised as RuntimeError pass unchanged, including those raised with
    // raise(PyExc_RuntimeError) inside `read`. Any other Python error is wrapped with the file's
    // path and the original as its cause; for example, a JSON syntax error becomes "cannot read
    // the instruments file <path>: JSONDecodeError: ...".
    try {
        return read(path);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_RuntimeError)) throw;
        raise_from(error, "cannot read the " + std::string(what) + " file " + ext::str_of(path) + ": " + error_text(error));
    }
}

// Called only while `_instruments_stores` is None. Builds one Instrument per dictionary and one
// InstrumentStore per default type, then sets the two attributes that get_instruments reads.
void load_instruments(const py::object& self) {
    const py::object instruments = read_bundle_file(self, kInstrumentsFile, "instruments", [](const py::object& path) {
        // With no `with` statement from C++, the file is closed by hand on both the failing and
        // the normal path; the failing path closes it and then rethrows.
        const py::object file = py::module_::import("builtins").attr("open")(path, py::arg("encoding") = "utf-8");
        py::object records;
        try {
            records = late["json"].attr("load")(file);
        } catch (...) {
            file.attr("close")();
            throw;
        }
        file.attr("close")();
        // The top level must be a list, and each element a dictionary; the first element that is
        // not a dictionary stops the whole load with its repr in the message.
        if (!py::isinstance<py::list>(records)) {
            raise(PyExc_ValueError, "expected a list of instrument dictionaries, got " +
                                        ext::str_of(py::type::of(records).attr("__name__")));
        }
        py::list built;
        for (const py::handle record : records) {
            if (!py::isinstance<py::dict>(record)) {
                raise(PyExc_ValueError, "expected instrument dictionaries, got " + std::string(py::repr(record)));
            }
            built.append(late["Instrument"](record));
        }
        return py::object(built);
    });
    py::dict type_of;
    py::dict stores;
    // Each default type gets a store built over the full instrument list. type_of maps every id or
    // symbol that store reports to its type; when a key appears in two stores, the type that comes
    // later in DEFAULT_INS_TYPES wins.
    for (const py::handle ins_type : late["BaseDataSource"].attr("DEFAULT_INS_TYPES")) {
        const py::object store = late["InstrumentStore"](instruments, ins_type);
        for (const py::handle id : store.attr("all_id_and_syms")) type_of[id] = ins_type;
        stores[ins_type] = store;
    }
    // Both attributes are set only after every store is built, so a failure leaves them None and
    // the next get_instruments call retries the load.
    self.attr("_ins_id_or_sym_type_map") = type_of;
    self.attr("_instruments_stores") = stores;
}

}  // namespace

// Checks the arguments, sets every attribute the other functions read, and reads no file: only the
// folder's existence is checked here.
void init(const py::object& self, const py::object& path, const py::object& h5_minbar_path,
          const py::object& h5_tick_path, const py::object& tick_type, const py::object& custom_future_info) {
    // Accepts a str or any object with __fspath__; os.fspath then gives the text of the path.
    if (!py::isinstance<py::str>(path) && !py::hasattr(path, "__fspath__")) {
        raise(PyExc_TypeError, "the data bundle path must be a text or a path, got " + std::string(py::repr(path)));
    }
    const py::object folder = late["os"].attr("fspath")(path);
    if (!late["os"].attr("path").attr("isdir")(folder).cast<bool>()) {
        raise(PyExc_RuntimeError, "the data bundle folder " + ext::str_of(folder) +
                                      " does not exist: set base.data_bundle_path to a bundle folder "
                                      "(make one with python -m corvex bundle make)");
    }
    // tick_type is checked here, so later code only ever sees "h5" or "kovrac".
    if (!text_is(tick_type, "h5") && !text_is(tick_type, "kovrac")) {
        raise(PyExc_ValueError, "tick_type must be \"h5\" or \"kovrac\", got " + std::string(py::repr(tick_type)));
    }
    if (!custom_future_info.is_none() && !py::isinstance<py::dict>(custom_future_info)) {
        raise(PyExc_TypeError, "custom_future_info must be a dictionary, got " + std::string(py::repr(custom_future_info)));
    }
    self.attr("_path") = folder;
    // A None path falls back to a default under the bundle folder: <bundle>/h5/minbar for minute
    // bars and <bundle>/ticks for ticks.
    self.attr("_h5_minbar_path") = h5_minbar_path.is_none() ? join(folder, "h5", "minbar") : h5_minbar_path;
    self.attr("_h5_tick_path") = h5_tick_path.is_none() ? join(folder, "ticks") : h5_tick_path;
    self.attr("_tick_type") = tick_type;
    // None becomes an empty dictionary, so `_custom_future_info` is always a dictionary after
    // init.
    self.attr("_custom_future_info") = custom_future_info.is_none() ? py::dict() : custom_future_info;
    self.attr("_auto_update_path") = join(folder, "auto_update");
    // The lazily read parts start as None, or as an empty dictionary for the per-key caches. Each
    // is filled the first time its reader is called, so constructing the source costs no file
    // reads.
    self.attr("_instruments_stores") = py::none();
    self.attr("_ins_id_or_sym_type_map") = py::none();
    self.attr("_trading_calendars") = py::none();
    self.attr("_calendar_numbers") = py::none();
    self.attr("_day_bar_cache") = py::dict();
    self.attr("_minute_bar_store") = py::none();
    self.attr("_tick_loader") = py::none();
    self.attr("_snapshot_days") = py::dict();
    self.attr("_futures_trading_parameters_store") = py::none();
    self.attr("_open_auction_volume_store") = py::none();
    // Each data source gets its own `_MinuteDays` object, so the minute cache, file indexes and
    // calendar copy are never shared between sources.
    self.attr("_minute_days") = late["_MinuteDays"]();
}

// Memoized on `_trading_calendars`. Filling it also sets `_calendar_numbers`, which
// MinuteDays::calendar reads after calling this function.
py::object trading_calendars(const py::object& self) {
    py::object calendars = self.attr("_trading_calendars");
    if (!calendars.is_none()) return calendars;
    const py::object np = late["np"];
    const py::object numbers = read_bundle_file(self, kTradingDatesFile, "trading dates", [&](const py::object& path) {
        py::object dates = np.attr("load")(path, py::arg("allow_pickle") = false);
        // Only a one-dimensional integer array is accepted; pickled objects are refused by
        // allow_pickle=false.
        if (py::cast<int>(dates.attr("ndim")) != 1 ||
            !np.attr("issubdtype")(dates.attr("dtype"), np.attr("integer")).cast<bool>()) {
            raise(PyExc_ValueError, "expected a one-dimensional array of date numbers YYYYMMDD");
        }
        // np.unique sorts the dates and drops duplicates; for example, [20240103, 20240102,
        // 20240103] becomes [20240102, 20240103].
        dates = np.attr("unique")(dates.attr("astype")(np.attr("int64")));
        // Each number is parsed as eight digits of text, so 20240102 becomes "20240102" and then
        // the timestamp 2024-01-02. A number that is not a real date makes to_datetime fail, and
        // that failure is wrapped as "cannot read".
        const py::object index = late["pd"].attr("to_datetime")(dates.attr("astype")("U8"), py::arg("format") = "%Y%m%d");
        return py::object(py::make_tuple(dates, index));
    });
    // Both arrays come from one tuple built inside the reader, so a failed read stores neither the
    // numbers nor the calendars.
    self.attr("_calendar_numbers") = numbers[py::int_(0)];
    calendars = py::dict();
    calendars[late["TRADING_CALENDAR_TYPE"].attr("EXCHANGE")] = late["pd"].attr("DatetimeIndex")(numbers[py::int_(1)]);
    self.attr("_trading_calendars") = calendars;
    return calendars;
}

// Goes through the attribute `trading_calendars` of self rather than calling the function above
// directly.
py::object get_trading_calendars(const py::object& self) { return self.attr("trading_calendars"); }

// With ids None, every instrument of the listed types is returned, or of all types when `types` is
// empty or None; unknown types are skipped. Otherwise, a single text counts as a one-element list,
// unknown ids are skipped silently, and a repeated id yields its instruments twice.
py::object get_instruments(const py::object& self, const py::object& id_or_syms, const py::object& types) {
    if (self.attr("_instruments_stores").is_none()) load_instruments(self);
    const py::dict stores = self.attr("_instruments_stores");
    py::list result;
    if (id_or_syms.is_none()) {
        const py::object wanted = truthy(types) ? types : py::object(stores.attr("keys")());
        for (const py::handle ins_type : wanted) {
            if (!stores.contains(ins_type)) continue;
            for (const py::handle ins : stores[ins_type].attr("get_instruments")(py::none())) result.append(ins);
        }
        return result;
    }
    const py::dict type_of = self.attr("_ins_id_or_sym_type_map");
    const py::list ids = py::isinstance<py::str>(id_or_syms) ? py::list(py::make_tuple(id_or_syms)) : py::list(id_or_syms);
    for (const py::handle id : ids) {
        if (!type_of.contains(id)) continue;
        for (const py::handle ins : stores[type_of[id]].attr("get_instruments")(py::make_tuple(id))) result.append(ins);
    }
    return result;
}

// `frequency` is ignored: every frequency gets the first and last day of the exchange calendar, or
// None when the calendar is empty.
py::object available_data_range(const py::object& self, const py::object& /*frequency*/) {
    const py::object dates = self.attr("trading_calendars")[late["TRADING_CALENDAR_TYPE"].attr("EXCHANGE")];
    if (py::len(dates) == 0) return py::none();
    return py::make_tuple(dates[py::int_(0)].attr("date")(), dates[py::int_(-1)].attr("date")());
}

// Results are cached per order_book_id, including None for an id absent from the file, so a miss
// is read only once. Each new id opens day_bars.h5 again.
py::object day_bars(const py::object& self, const py::object& order_book_id) {
    const py::dict cache = self.attr("_day_bar_cache");
    if (cache.contains(order_book_id)) return cache[order_book_id];
    const py::object bars = read_bundle_file(self, kDayBarsFile, "day bars", [&](const py::object& path) {
        py::object context = late["h5_file"](path);
        py::object h5 = context.attr("__enter__")();
        py::object found = py::none();
        try {
            try {
                // `[()]` reads the whole dataset into memory. A KeyError means the id has no
                // dataset, and `found` then stays None.
                found = h5[order_book_id][py::tuple()];
            } catch (py::error_already_set& error) {
                if (!error.matches(PyExc_KeyError)) throw;
            }
        } catch (py::error_already_set& error) {
            // __exit__ is called by hand on each path. Errors other than a missing key are wrapped
            // with the instrument id and the file path.
            context.attr("__exit__")(py::none(), py::none(), py::none());
            raise_from(error, "cannot read the day bars of " + ext::str_of(order_book_id) + " from " + ext::str_of(path) + ": " +
                                  error_text(error));
        }
        context.attr("__exit__")(py::none(), py::none(), py::none());
        // The array is made read-only because the cached array is handed to every caller.
        if (!found.is_none()) found.attr("setflags")(py::arg("write") = false);
        return found;
    });
    cache[order_book_id] = bars;
    return bars;
}

// Binary search on the "datetime" column, which must be ascending. The key is date × 1000000, so
// 20240102 becomes 20240102000000. Only a bar stamped at exactly midnight of that date matches;
// otherwise the result is None.
py::object day_bar_of(const py::object& self, const py::object& order_book_id, std::int64_t date) {
    const py::object bars = day_bars(self, order_book_id);
    if (bars.is_none()) return py::none();
    const py::object key = py::int_(std::uint64_t(date) * 1000000u);
    const py::object times = bars[py::str("datetime")];
    const auto pos = late["np"].attr("searchsorted")(times, key).cast<std::size_t>();
    // pos equals the length when the date lies after every bar; the second test rejects a nearest
    // later bar that is not the asked day.
    if (pos >= py::len(bars) || times[py::int_(pos)].cast<std::uint64_t>() != std::uint64_t(date) * 1000000u) {
        return py::none();
    }
    return bars[py::int_(pos)];
}

// A date counts as suspended when it has no day bar, or when its volume is exactly 0 where a
// volume field exists. Without a volume field, any existing bar counts as trading.
py::object is_suspended(const py::object& self, const py::object& order_book_id, const py::object& dates) {
    py::list result;
    for (const py::handle date : dates) {
        const py::object bar = day_bar_of(self, order_book_id, date_number_of(date));
        bool suspended = bar.is_none();
        if (!suspended && bar.attr("dtype").attr("names").contains("volume")) {
            suspended = bar[py::str("volume")].cast<double>() == 0.0;
        }
        result.append(py::bool_(suspended));
    }
    return result;
}

// Returns one False per date, whatever the instrument.
py::object is_st_stock(const py::object& /*self*/, const py::object& /*order_book_id*/, const py::object& dates) {
    py::list result;
    for (std::size_t i = 0, n = py::len(dates); i < n; ++i) result.append(py::bool_(false));
    return result;
}

// NaN when the day has no bar or the bars have no settlement field; otherwise the stored
// settlement value of that bar.
py::object get_settle_price(const py::object& self, const py::object& instrument, const py::object& date) {
    const py::object bar = day_bar_of(self, instrument.attr("order_book_id"), date_number_of(date));
    if (bar.is_none() || !bar.attr("dtype").attr("names").contains("settlement")) {
        return py::float_(std::numeric_limits<double>::quiet_NaN());
    }
    return bar[py::str("settlement")];
}

// The last day comes from last_complete_day_at on dt's clock. Its bar is included through
// side="right": for a last day of 20240103, the key 20240103000000 gives an end just past that
// day's bar.
py::object history_day_bars(const py::object& self, const py::object& instrument, std::int64_t bar_count,
                            const py::object& fields, const py::object& dt, bool skip_suspended) {
    py::object bars = day_bars(self, instrument.attr("order_book_id"));
    // A non-positive bar_count, an instrument without day bars, or a clock with no such day each
    // give None.
    if (bars.is_none() || bar_count <= 0) return py::none();
    const std::optional<std::int64_t> last = last_complete_day_at(self, clock_of(dt));
    if (!last) return py::none();
    const py::object np = late["np"];
    auto end = np.attr("searchsorted")(bars[py::str("datetime")], py::int_(std::uint64_t(*last) * 1000000u),
                                       py::arg("side") = "right")
                   .cast<std::size_t>();
    // When skipping suspended days, the bars are first cut at `end` and then filtered to volume >
    // 0, so `end` becomes the number of trading bars up to the last day. Without a volume field,
    // no bars are filtered out.
    if (skip_suspended && bars.attr("dtype").attr("names").contains("volume")) {
        bars = bars[py::slice(0, static_cast<py::ssize_t>(end), 1)];
        bars = bars[bars[py::str("volume")].attr("__gt__")(0)];
        end = py::len(bars);
    }
    if (end == 0) return py::none();
    // The last bar_count rows before end: with end 10 and bar_count 3, rows 7 to 9; with bar_count
    // 20, rows 0 to 9.
    const std::size_t begin = end > std::size_t(bar_count) ? end - std::size_t(bar_count) : 0;
    return pick(self, py::array(bars), begin, end, fields);
}

}  // namespace mirexa::ext::bundle
