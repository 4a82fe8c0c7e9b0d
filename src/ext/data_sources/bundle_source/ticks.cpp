// Ticks of BundleDataSource: a day's ticks of an instrument through the loader that tick_type
// selects (the bundle's tick files or the online service), as tick dictionaries for the engine's
// tick clock, and the newest tick at a time as the current snapshot of tick backtests.
#include <limits>
#include <vector>

#include "core/bundle/calendar.hpp"
#include "bundle_source.hpp"

namespace mirexa::ext::bundle {

namespace {

// The number of order-book levels in each tick: columns a1 to a5, b1 to b5 and their a*_v and b*_v
// volumes, giving five values in each of asks, bids, ask_vols and bid_vols.
constexpr int kDishCount = 5;

using Column = py::array_t<double, py::array::forcecast>;

// The columns of a day's tick records, read once for building dictionaries.
struct TickColumns {
    // date and time are forced to unsigned 64-bit, so that datetime() can compute date times 10^9
    // plus time without wrapping.
    py::array_t<std::uint64_t, py::array::forcecast> date, time;
    // forcecast turns each column into doubles whatever its stored type, so tick() always puts
    // floats into the dictionaries.
    Column last, high, low, volume, turnover, open_interest;
    std::vector<Column> asks, bids, ask_vols, bid_vols;
    // The limits stay NaN unless fill_limits finds them in the day bar. They are the same for
    // every tick of the day.
    double limit_up = std::numeric_limits<double>::quiet_NaN();
    double limit_down = std::numeric_limits<double>::quiet_NaN();

    // Each field is looked up once here, so building many dictionaries afterwards only indexes
    // arrays.
    explicit TickColumns(const py::object& ticks)
        : date(ticks[py::str("date")]),
          time(ticks[py::str("time")]),
          last(ticks[py::str("last")]),
          high(ticks[py::str("high")]),
          low(ticks[py::str("low")]),
          volume(ticks[py::str("volume")]),
          turnover(ticks[py::str("total_turnover")]),
          open_interest(ticks[py::str("open_interest")]) {
        for (int level = 1; level <= kDishCount; ++level) {
            const std::string n = std::to_string(level);
            asks.emplace_back(ticks[py::str("a" + n)]);
            bids.emplace_back(ticks[py::str("b" + n)]);
            ask_vols.emplace_back(ticks[py::str("a" + n + "_v")]);
            bid_vols.emplace_back(ticks[py::str("b" + n + "_v")]);
        }
    }

    // A date D and time T give D * 10^9 + T. current_snapshot computes the same key with numpy, so
    // the positions it finds match the ones used here.
    std::uint64_t datetime(std::size_t i) const { return date.at(i) * 1000000000u + time.at(i); }

    // at() checks bounds, so i must be below the record count.
    py::dict tick(std::size_t i) const {
        py::dict d;
        d["datetime"] = py::int_(datetime(i));
        d["last"] = last.at(i);
        d["high"] = high.at(i);
        d["low"] = low.at(i);
        d["volume"] = volume.at(i);
        d["total_turnover"] = turnover.at(i);
        d["open_interest"] = open_interest.at(i);
        d["limit_up"] = limit_up;
        d["limit_down"] = limit_down;
        // Each list holds one value per level, from level 1 to level 5.
        auto levels = [i](const std::vector<Column>& columns) {
            py::list values;
            for (const Column& column : columns) values.append(column.at(i));
            return values;
        };
        d["asks"] = levels(asks);
        d["bids"] = levels(bids);
        d["ask_vols"] = levels(ask_vols);
        d["bid_vols"] = levels(bid_vols);
        return d;
    }
};

// Built once and kept in _tick_loader. "kovrac" selects the service loader, which needs no folder;
// any other tick_type reads files under h5_tick_path, whose existence is checked first.
py::object tick_loader(const py::object& self) {
    py::object loader = self.attr("_tick_loader");
    if (!loader.is_none()) return loader;
    const py::object store_kit = late["store_kit"];
    if (text_is(self.attr("_tick_type"), "kovrac")) {
        loader = store_kit.attr("KovraTicksLoader")();
    } else {
        const py::object folder = self.attr("_h5_tick_path");
        if (!late["os"].attr("path").attr("isdir")(folder).cast<bool>()) {
            raise(PyExc_RuntimeError, "the tick folder " + py::str(folder).cast<std::string>() +
                                          " does not exist: set h5_tick_path, or tick_type \"kovrac\" to read ticks "
                                          "from the data service");
        }
        loader = store_kit.attr("H5TicksLoader")(folder);
    }
    self.attr("_tick_loader") = loader;
    return loader;
}

// When the day has no bar, or the bar lacks limit_up or limit_down, that limit keeps its NaN.
void fill_limits(const py::object& self, const py::object& order_book_id, std::int64_t date, TickColumns& columns) {
    const py::object bar = day_bar_of(self, order_book_id, date);
    if (bar.is_none()) return;
    const py::object names = bar.attr("dtype").attr("names");
    if (names.contains("limit_up")) columns.limit_up = bar[py::str("limit_up")].cast<double>();
    if (names.contains("limit_down")) columns.limit_down = bar[py::str("limit_down")].cast<double>();
}

}  // namespace

// Returns the loader's records for the day number, or None. With tick_type "h5", a RuntimeError
// counts as no ticks, and other file errors are raised again with the instrument, day and file in
// the message. Any other error, and every error under another tick_type, passes through unchanged.
py::object ticks_of_day(const py::object& self, const py::object& order_book_id, const py::object& date) {
    const std::int64_t day = date_number_of(date);
    const py::object loader = tick_loader(self);
    const bool from_files = text_is(self.attr("_tick_type"), "h5");
    try {
        return loader.attr("get_ticks_by_date")(order_book_id, py::int_(day));
    } catch (py::error_already_set& error) {
        // No tick file for the instrument: no ticks, like a day without a dataset.
        if (from_files && error.matches(PyExc_RuntimeError)) return py::none();
        if (!from_files || !is_file_error(error)) throw;
        std::string file = "the tick folder";
        // Finding the file path is best effort: if it fails, the message falls back to naming the
        // tick folder.
        try {
            file = py::str(loader.attr("_get_h5_file_path")(order_book_id)).cast<std::string>();
        } catch (py::error_already_set&) {
        }
        raise_from(error, "cannot read the ticks of " + py::str(order_book_id).cast<std::string>() + " on " +
                              std::to_string(day) + " from " + file + ": " + error_text(error));
    }
}

// A day with no ticks gives an empty list, not None.
py::object get_ticks(const py::object& self, const py::object& order_book_id, const py::object& date) {
    py::list result;
    const std::int64_t day = date_number_of(date);
    const py::object ticks = ticks_of_day(self, order_book_id, py::int_(day));
    if (ticks.is_none()) return result;
    TickColumns columns(ticks);
    fill_limits(self, order_book_id, day, columns);
    for (std::size_t i = 0, n = py::len(ticks); i < n; ++i) result.append(columns.tick(i));
    return result;
}

// Gives the newest tick at or before dt as a TickObject, and only in tick backtests.
py::object current_snapshot(const py::object& self, const py::object& instrument, const py::object& frequency,
                            const py::object& dt) {
    if (!text_is(frequency, "tick")) {
        PyErr_SetString(PyExc_NotImplementedError,
                        ("the bundle data source gives snapshots in tick backtests only, not at " +
                         std::string(py::repr(frequency)))
                            .c_str());
        throw py::error_already_set();
    }
    const Clock clock = clock_of(dt);
    const std::optional<std::int64_t> day = trading_date_at(self, clock);
    // A clock that falls on no trading date gives no snapshot.
    if (!day) return py::none();
    const py::object order_book_id = instrument.attr("order_book_id");
    // The day's ticks, their date-times and the last snapshot made stay at hand for the next
    // snapshot of the instrument: [day, ticks, date-times, position of the snapshot, snapshot].
    const py::dict kept = self.attr("_snapshot_days");
    py::object entry = kept.contains(order_book_id) ? py::object(kept[order_book_id]) : py::object(py::none());
    // The cache in _snapshot_days keeps one day per instrument. A new day replaces the entry and
    // resets the position to -1, which no count can equal, so the first snapshot of that day is
    // always built.
    if (entry.is_none() || entry[py::int_(0)].cast<std::int64_t>() != *day) {
        const py::object ticks = ticks_of_day(self, order_book_id, py::int_(*day));
        py::object times = py::none();
        // times stays None for a missing or empty day, and every later call that day then returns
        // None without loading the ticks again.
        if (!ticks.is_none() && py::len(ticks) > 0) {
            const py::object np = late["np"];
            times = ticks[py::str("date")].attr("astype")(np.attr("uint64")).attr("__mul__")(py::int_(1000000000u))
                        .attr("__add__")(ticks[py::str("time")].attr("astype")(np.attr("uint64")));
        }
        entry = py::list(py::make_tuple(*day, ticks, times, -1, py::none()));
        kept[order_book_id] = entry;
    }
    const py::object times = entry[py::int_(2)];
    if (times.is_none()) return py::none();
    // side "right" counts the ticks at or before the clock. With times t1 < t2 < t3 and a clock
    // equal to t2 or between t2 and t3, count is 2 and the snapshot comes from record 1.
    const auto count = late["np"].attr("searchsorted")(times, py::int_(clock.tick_datetime()), py::arg("side") = "right")
                           .cast<std::int64_t>();
    // A clock before the day's first tick gives no snapshot.
    if (count == 0) return py::none();
    // While no new tick has passed, the same TickObject is returned without being rebuilt.
    if (entry[py::int_(3)].cast<std::int64_t>() == count) return entry[py::int_(4)];
    // When the count changes, the columns and limits are read again from the kept records.
    TickColumns columns(entry[py::int_(1)]);
    fill_limits(self, order_book_id, *day, columns);
    py::object snapshot = late["TickObject"](instrument, columns.tick(static_cast<std::size_t>(count - 1)));
    entry[py::int_(3)] = py::int_(count);
    entry[py::int_(4)] = snapshot;
    return snapshot;
}

}  // namespace mirexa::ext::bundle
