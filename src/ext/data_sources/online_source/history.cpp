// Bar history of KovraDataSource: day bars through a per-day frame cache with suspension-aware
// windows, minute bars one trading day at a time through the LRU cache with a bulk pre-fetch,
// and resampling to coarser minute bars.
#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/frames/columns.hpp"
#include "core/frames/epoch_codes.hpp"
#include "online_source.hpp"

namespace mirexa::ext::online {

namespace {

constexpr std::int64_t kNanosPerDay = 86'400LL * 1'000'000'000LL;
constexpr std::int64_t kMinutesPerTradingDay = 240;
constexpr int kMinuteLookBackDays = 365;

// The days of trading of one suspension series (the entries flagged False), read once per
// series object: the series comes from a memoised client query and does not change.
struct OpenDays {
    py::object series;
    std::size_t series_length = 0;
    std::vector<std::int64_t> ns;        // wall-clock nanoseconds, ascending
    std::vector<std::size_t> positions;  // positions in the series
    py::list stamps;                     // the series' own index labels
};

class OpenDaysCache {
public:
    // As many series as `_is_suspended` keeps; an entry holds its series, so an address
    // cannot be reused while it is cached.
    static constexpr std::size_t kCapacity = 128;

    std::shared_ptr<const OpenDays> of(const py::object& series) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i]->series.ptr() == series.ptr()) {
                std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
                             entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                return entries_.front();
            }
        }
        auto entry = read(series);
        if (entries_.size() == kCapacity) entries_.pop_back();
        entries_.insert(entries_.begin(), entry);
        return entry;
    }

private:
    static std::shared_ptr<OpenDays> read(const py::object& series) {
        auto days = std::make_shared<OpenDays>();
        days->series = series;
        py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast> flags =
            series.attr("to_numpy")(py::arg("dtype") = "bool", py::arg("na_value") = false);
        py::object index = series.attr("index");
        const EpochTicks times = wall_clock_ticks(index);
        const std::size_t n = static_cast<std::size_t>(flags.size());
        require_rows(times, n, "the suspension series");
        days->series_length = n;
        auto entries = core::frames::unflagged_entries(flags.data(), times.ticks.data(), n, times.ticks_per_second);
        days->positions = std::move(entries.positions);
        days->ns = std::move(entries.ns);
        if (!std::is_sorted(days->ns.begin(), days->ns.end())) {
            throw py::value_error("the suspension series of the data service is not in date order");
        }
        py::array_t<std::int64_t> taken(static_cast<py::ssize_t>(days->positions.size()));
        std::copy(days->positions.begin(), days->positions.end(), taken.mutable_data());
        days->stamps = index.attr("take")(taken).attr("tolist")();
        return days;
    }

    std::vector<std::shared_ptr<OpenDays>> entries_;  // most recently used first
};

OpenDaysCache& open_days_cache() {
    // Never destroyed: it holds Python objects, which must not be released after the interpreter.
    static auto* cache = new OpenDaysCache();
    return *cache;
}

// The last `count` days of trading of a stock up to and including dt's date.
struct TradingWindow {
    std::shared_ptr<const OpenDays> days;
    std::size_t lo = 0;
    std::size_t hi = 0;

    py::list stamps() const {
        return days->stamps[py::slice(static_cast<py::ssize_t>(lo), static_cast<py::ssize_t>(hi), 1)];
    }
};

TradingWindow trading_window(const py::object& order_book_id, const py::object& dt, std::int64_t count) {
    TradingWindow w;
    w.days = open_days_cache().of(late["_is_suspended"](order_book_id));
    const auto& ns = w.days->ns;
    w.hi = static_cast<std::size_t>(std::upper_bound(ns.begin(), ns.end(), wall_clock_ns(dt)) - ns.begin());
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    w.lo = w.hi > wanted ? w.hi - wanted : 0;
    return w;
}

bool is_type(const py::object& instrument, const char* type) {
    return py::object(instrument.attr("type")).equal(py::str(type));
}

py::object single_field_as_list(const py::object& fields) {
    if (py::isinstance(fields, late["string_types"])) {
        py::list one;
        one.append(fields);
        return one;
    }
    return fields;
}

// n of a frequency "<n>m"; the text before the last character must read as an integer.
std::int64_t minutes_of(const py::object& frequency) {
    py::object head = frequency[py::slice(0, -1, 1)];
    std::int64_t n = 0;
    bool parsed = false;
    if (py::isinstance<py::str>(head)) {
        const std::string text = head.cast<std::string>();
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        parsed = ec == std::errc() && end == text.data() + text.size();
    }
    if (!parsed) n = py::module_::import("builtins").attr("int")(head).cast<std::int64_t>();
    if (n < 1) {
        throw py::value_error("frequency " + py::str(frequency).cast<std::string>() +
                              " asks for bars of less than one minute; use \"<n>m\" with n >= 1");
    }
    return n;
}

py::object day_key(const py::object& order_book_id, const py::handle& day, const py::object& adjust_type) {
    return py::make_tuple(order_book_id, day, adjust_type);
}

// The records of `rows` (one day of a bulk frame) as an array of their own.
py::object records_of(const py::object& bars, const std::vector<std::size_t>& rows) {
    const std::size_t first = rows.front();
    const std::size_t last = rows.back();
    if (last - first + 1 == rows.size()) {
        return copy_records(bars[py::slice(static_cast<py::ssize_t>(first), static_cast<py::ssize_t>(last + 1), 1)]);
    }
    py::array_t<std::int64_t> taken(static_cast<py::ssize_t>(rows.size()));
    std::copy(rows.begin(), rows.end(), taken.mutable_data());
    return bars.attr("take")(taken);
}

// Only the rows of the frame on `days`; None when it has none of them.
py::object rows_on_days(const py::object& bars, const py::list& days) {
    py::object index = late["pd"].attr("DatetimeIndex")(days);
    py::object present = index[index.attr("isin")(bars.attr("index"))];
    if (py::len(present) == 0) return py::none();
    return bars.attr("loc")[present];
}

py::object tail(const py::object& array, std::int64_t count) {
    const auto n = static_cast<std::int64_t>(py::len(array));
    const std::int64_t start = count <= 0 ? n : std::max<std::int64_t>(n - count, 0);
    return array[py::slice(static_cast<py::ssize_t>(start), static_cast<py::ssize_t>(n), 1)];
}

}  // namespace

py::object get_minute_bars_of_day(const py::object& self, const py::object& order_book_id, const py::object& day,
                                  const py::object& adjust_type) {
    py::object cache = self.attr("_minute_bar_cache");
    py::object key = day_key(order_book_id, day, adjust_type);
    if (cache.contains(key)) return cache[key];
    py::object df = late["kovrac"].attr("get_price")(order_book_id, day, day, py::arg("frequency") = "1m",
                                                      py::arg("adjust_type") = adjust_type);
    py::object bars = py::none();
    if (!is_missing(df)) bars = ndarray_from_df(df.attr("droplevel")(0), py::none());
    cache[key] = bars;
    return bars;
}

void prepare_for(const py::object& self, const py::object& instrument, const py::object& dates,
                 const py::object& adjust_type) {
    py::object order_book_id = instrument.attr("order_book_id");
    py::object cache = self.attr("_minute_bar_cache");
    py::list missing;
    std::size_t n_dates = 0;
    for (py::handle date : dates) {
        ++n_dates;
        if (!cache.contains(day_key(order_book_id, date, adjust_type))) missing.append(date);
    }
    const std::size_t n_missing = py::len(missing);
    if (n_missing < 3 || double(n_missing) / double(n_dates) < 0.2) return;
    py::object first = missing[0];
    py::object last = missing[n_missing - 1];
    // Scattered gaps cost more in one wide query than in a few single days.
    if (double(py::len(self.attr("get_trading_dates")(first, last))) / double(n_missing) > 2) return;

    py::object df = late["kovrac"].attr("get_price")(order_book_id, first, last, py::arg("frequency") = "1m",
                                                      py::arg("adjust_type") = adjust_type);
    if (is_missing(df)) return;  // the per-day queries find out day by day
    df = df.attr("droplevel")(0);
    py::object bars = ndarray_from_df(df, py::none());
    // A future's night bars belong to the next trading date.
    const EpochTicks times =
        wall_clock_ticks(is_type(instrument, "Future") ? py::object(df["trading_date"]) : py::object(df.attr("index")));
    const auto groups = core::frames::group_rows_by_day(
        times.ticks.data(), static_cast<std::size_t>(times.ticks.size()), times.ticks_per_second);

    std::unordered_map<std::int64_t, py::object> wanted;
    for (py::handle date : missing) {
        wanted.emplace(core::frames::floor_div(wall_clock_ns(date), kNanosPerDay),
                       py::reinterpret_borrow<py::object>(date));
    }
    for (const core::frames::DayRows& group : groups) {
        auto it = wanted.find(group.day);
        if (it != wanted.end()) cache[day_key(order_book_id, it->second, adjust_type)] = records_of(bars, group.rows);
    }
}

py::object n_trading_days_before(const py::object& self, const py::object& dt, std::int64_t count) {
    py::object trading_dates = self.attr("_trading_dates");
    std::int64_t pos = trading_dates.attr("searchsorted")(late["pd"].attr("Timestamp")(dt), py::arg("side") = "right")
                           .cast<std::int64_t>() - count;
    return trading_dates[py::int_(std::max<std::int64_t>(pos, 0))];
}

// The class-private `__get_day_bars` (a C++ name may not hold a double underscore).
py::object class_private_get_day_bars(const py::object& self, const py::object& order_book_id,
                                      std::int64_t bar_count, const py::object& dt, const py::object& adjust_type) {
    py::object start = self.attr("_n_trading_days_before")(dt, bar_count + 1);
    py::object df = late["kovrac"].attr("get_price")(order_book_id, start, dt, py::arg("frequency") = "1d",
                                                      py::arg("adjust_type") = adjust_type);
    if (df.is_none()) return df;
    return df.attr("droplevel")(0);
}

py::object get_day_bars(const py::object& self, const py::object& instrument, std::int64_t bar_count,
                        const py::object& dt, const py::object& adjust_type) {
    py::object order_book_id = instrument.attr("order_book_id");
    py::dict cache = self.attr("_history_cache");
    py::object key = py::make_tuple(order_book_id, adjust_type);
    py::object fetch = self.attr("_KovraDataSource__get_day_bars");
    if (!cache.contains(key)) {
        // None (the service has nothing) is kept too: the day's later calls need not ask again.
        py::object bars = fetch(order_book_id, bar_count, dt, adjust_type);
        cache[key] = bars;
        return bars;
    }
    py::object bars = cache[key];
    if (bars.is_none() || static_cast<std::int64_t>(py::len(bars)) >= bar_count || py::cast<bool>(bars.attr("empty"))) {
        return bars;
    }
    py::object prev = self.attr("get_previous_trading_date")(bars.attr("index")[py::int_(0)]);
    // The listing day itself has a bar: only a day before it has none.
    if (prev < py::object(instrument.attr("listed_date"))) return bars;
    py::object older = fetch(order_book_id, bar_count - static_cast<std::int64_t>(py::len(bars)), prev, adjust_type);
    if (older.is_none()) return bars;
    py::list parts;
    parts.append(older);
    parts.append(bars);
    bars = late["pd"].attr("concat")(parts);
    cache[key] = bars;
    return bars;
}

py::object history_day_bars(const py::object& self, const py::object& instrument, std::int64_t bar_count,
                            const py::object& fields, const py::object& dt, bool skip_suspended,
                            const py::object& adjust_type) {
    py::object bars;
    if (skip_suspended && is_type(instrument, "CS")) {
        const TradingWindow w = trading_window(instrument.attr("order_book_id"), dt, bar_count + 1);
        if (w.lo == w.hi) return py::none();
        // Enough calendar days to span the window, suspended days included.
        const auto span = static_cast<std::int64_t>(w.days->series_length - w.days->positions[w.lo]);
        bars = self.attr("_get_day_bars")(instrument, span, dt, adjust_type);
        if (bars.is_none()) return bars;
        // The service may lack some days of the window: answer with those it has.
        bars = rows_on_days(bars, w.stamps());
    } else {
        bars = self.attr("_get_day_bars")(instrument, bar_count, dt, adjust_type);
    }
    if (is_missing(bars)) return py::none();
    py::object arr = tail(ndarray_from_df(bars, single_field_as_list(fields)), bar_count);
    return fields.is_none() ? arr : py::object(arr[fields]);
}

py::object history_bars(const py::object& self, const py::object& instrument, std::int64_t bar_count,
                        const py::object& frequency, const py::object& fields, const py::object& dt,
                        bool skip_suspended, const py::object& /*include_now*/, const py::object& adjust_type,
                        const py::object& /*adjust_orig*/) {
    if (frequency.equal(py::str("1d"))) {
        return self.attr("_history_day_bars")(instrument, bar_count, fields, dt, skip_suspended, adjust_type);
    }
    if (frequency.equal(py::str("1w"))) raise_not_implemented();
    const std::int64_t n = minutes_of(frequency);
    py::object fields_ = single_field_as_list(fields);
    py::object order_book_id = instrument.attr("order_book_id");

    const std::int64_t need =
        std::max<std::int64_t>(core::frames::floor_div(bar_count * n, kMinutesPerTradingDay) + 1, 0);
    py::list dates;
    if (!skip_suspended || !is_type(instrument, "CS")) {
        py::object datetime = late["datetime"];
        py::object start = py::module_::import("builtins").attr("max")(
            dt - datetime.attr("timedelta")(py::arg("days") = kMinuteLookBackDays), instrument.attr("listed_date"));
        py::object all = self.attr("get_trading_dates")(start, dt);
        dates = tail(all, need).attr("tolist")();
    } else {
        dates = trading_window(order_book_id, dt, need).stamps();
    }

    self.attr("_prepare_for")(instrument, dates, adjust_type);

    py::object minute_bars_of = self.attr("_get_minute_bars_of_day");
    py::object resample_bars = late["resample_bars"];
    py::list results;  // newest first
    std::int64_t left = bar_count;
    for (auto i = static_cast<py::ssize_t>(py::len(dates)) - 1; i >= 0; --i) {
        py::object bars = minute_bars_of(order_book_id, dates[static_cast<std::size_t>(i)], adjust_type);
        if (bars.is_none()) continue;
        if (n != 1) bars = resample_bars(instrument, bars, fields_, n);
        results.append(fields.is_none() ? bars : py::object(bars[fields]));
        left -= static_cast<std::int64_t>(py::len(bars));
        if (left <= 0) break;
    }
    const std::size_t pieces = py::len(results);
    if (pieces == 0) return py::none();
    if (pieces == 1) {
        // The one piece may be a cached day itself: hand out a copy.
        return copy_records(tail(results[0], bar_count));
    }
    results.attr("reverse")();
    return tail(late["np"].attr("hstack")(results), bar_count);
}

}  // namespace mirexa::ext::online
