// Minute bars of BundleDataSource: one trading day of an instrument is read once through
// H5MinBarStore, its limit columns filled from the day bar, and kept in a 512-day LRU cache;
// get_bar and history_bars then answer every bar of that day from memory. History is cut at the
// asked time, so a backtest never sees a bar after its clock.
#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/bundle/calendar.hpp"
#include "core/bundle/gather.hpp"
#include "bundle_source.hpp"

namespace mirexa::ext::bundle {

namespace {

namespace cb = core::bundle;

// One trading day of minute bars: a read-only record array and its bar date-times.
struct DayBars {
    py::array records;
    std::vector<std::uint64_t> times;
    std::size_t layout = 0;  // interned record type
};

// Where the fields asked for sit in the records of one layout, and the type of the answer.
struct Plan {
    py::dtype dtype;
    bool single = false;
    std::vector<cb::FieldSlice> slices;
};

class MinuteDays {
public:
    static constexpr std::size_t kCapacity = 512;

    std::shared_ptr<const DayBars> day(const py::object& self, const py::object& instrument, const std::string& id,
                                       std::int64_t date) {
        std::string key = id;
        key.push_back('\0');
        key.append(std::to_string(date));
        if (const auto found = entries_.find(key); found != entries_.end()) {
            order_.splice(order_.begin(), order_, found->second);
            return found->second->second;
        }
        std::shared_ptr<const DayBars> bars = read(self, instrument, date);
        if (entries_.size() >= kCapacity) {
            entries_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(key, bars);
        entries_.emplace(std::move(key), order_.begin());
        return bars;
    }

    // The days that have minute bars in the instrument's file, ascending.
    std::shared_ptr<const std::vector<std::int64_t>> dates_of(const py::object& self, const std::string& id) {
        if (const auto found = dates_.find(id); found != dates_.end()) return found->second;
        auto dates = std::make_shared<std::vector<std::int64_t>>();
        const py::object store = self.attr("_get_minute_bar_store")();
        py::object index = py::none();
        try {
            index = store.attr("_get_index")(id);
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_RuntimeError)) {
                if (!is_file_error(error)) throw;
                raise_from(error, "cannot read the minute-bar index of " + id + " from " + file_of(store, id) + ": " +
                                      error_text(error));
            }
        }
        if (!index.is_none()) {
            const auto column = py::cast<py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>>(index[py::str("date")]);
            dates->assign(column.data(), column.data() + column.size());
            std::sort(dates->begin(), dates->end());
        }
        dates_.emplace(id, dates);
        return dates;
    }

    const std::vector<std::int64_t>& calendar(const py::object& self) {
        if (!calendar_loaded_) {
            trading_calendars(self);  // reads the calendar file on first use
            const auto numbers = py::cast<py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>>(self.attr("_calendar_numbers"));
            calendar_.assign(numbers.data(), numbers.data() + numbers.size());
            calendar_loaded_ = true;
        }
        return calendar_;
    }

    std::size_t intern(const py::dtype& dtype) {
        for (std::size_t i = 0; i < layouts_.size(); ++i) {
            if (layouts_[i].is(dtype) || layouts_[i].equal(dtype)) return i;
        }
        layouts_.push_back(dtype);
        return layouts_.size() - 1;
    }

    const Plan& plan(std::size_t layout, const py::object& fields) {
        std::string key;
        if (fields.is_none()) {
            key = "*";
        } else if (py::isinstance<py::str>(fields)) {
            key = "1" + fields.cast<std::string>();
        } else {
            key = "n";
            for (const py::handle name : fields) {
                key.append(py::str(name).cast<std::string>());
                key.push_back('\0');
            }
        }
        const auto cache_key = std::make_pair(layout, std::move(key));
        if (const auto found = plans_.find(cache_key); found != plans_.end()) return found->second;
        return plans_.emplace(cache_key, make_plan(layouts_[layout], fields)).first->second;
    }

private:
    static std::string file_of(const py::object& store, const std::string& id) {
        try {
            return py::str(store.attr("_get_h5_file_path")(id)).cast<std::string>();
        } catch (py::error_already_set&) {
            return "the minute-bar folder";
        }
    }

    std::shared_ptr<const DayBars> read(const py::object& self, const py::object& instrument, std::int64_t date) {
        const py::object records = self.attr("_minute_bars_of_day")(instrument, py::int_(date));
        if (records.is_none()) return nullptr;
        auto bars = std::make_shared<DayBars>();
        bars->records = py::array(records);
        const auto times = py::cast<py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>>(records[py::str("datetime")]);
        bars->times.assign(times.data(), times.data() + times.size());
        if (!std::is_sorted(bars->times.begin(), bars->times.end())) {
            raise(PyExc_RuntimeError, "the minute bars of " + order_book_id_of(instrument) + " on " +
                                          std::to_string(date) + " are not in time order");
        }
        bars->layout = intern(bars->records.dtype());
        return bars;
    }

    static Plan make_plan(const py::dtype& layout, const py::object& names) {
        Plan plan;
        const py::dict described = layout.attr("fields");
        auto field = [&](const py::handle& name) {
            if (!described.contains(name)) {
                raise(PyExc_ValueError, "no field of name " + py::str(name).cast<std::string>() +
                                            " in the bars (fields: " +
                                            py::str(py::str(", ").attr("join")(layout.attr("names"))).cast<std::string>() +
                                            ")");
            }
            const py::tuple spec = described[name];
            return std::make_pair(py::dtype(py::reinterpret_borrow<py::object>(spec[0])), spec[1].cast<std::size_t>());
        };
        if (names.is_none()) {
            plan.dtype = layout;
            plan.slices.push_back({0, 0, static_cast<std::size_t>(layout.itemsize())});
        } else if (py::isinstance<py::str>(names)) {
            const auto [type, offset] = field(names);
            plan.dtype = type;
            plan.single = true;
            plan.slices.push_back({offset, 0, static_cast<std::size_t>(type.itemsize())});
        } else {
            py::list packed;
            std::size_t to = 0;
            for (const py::handle name : names) {
                const auto [type, offset] = field(name);
                packed.append(py::make_tuple(name, type));
                plan.slices.push_back({offset, to, static_cast<std::size_t>(type.itemsize())});
                to += static_cast<std::size_t>(type.itemsize());
            }
            plan.dtype = py::dtype::from_args(packed);
        }
        return plan;
    }

    std::list<std::pair<std::string, std::shared_ptr<const DayBars>>> order_;  // most recent first
    std::unordered_map<std::string, decltype(order_)::iterator> entries_;
    std::unordered_map<std::string, std::shared_ptr<const std::vector<std::int64_t>>> dates_;
    std::vector<std::int64_t> calendar_;
    bool calendar_loaded_ = false;
    std::vector<py::dtype> layouts_;
    std::map<std::pair<std::size_t, std::string>, Plan> plans_;
};

MinuteDays& minute_days(const py::object& self) { return self.attr("_minute_days").cast<MinuteDays&>(); }

// Copies `rows` records starting at `first` of each piece (oldest first) into one new array.
struct Piece {
    const py::array* records;
    std::size_t first;
    std::size_t rows;
};

py::array gather(const Plan& plan, const std::vector<Piece>& pieces) {
    std::size_t total = 0;
    for (const Piece& piece : pieces) total += piece.rows;
    py::array result(plan.dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(total)});
    char* to = static_cast<char*>(result.mutable_data());
    const std::size_t itemsize = static_cast<std::size_t>(plan.dtype.itemsize());
    for (const Piece& piece : pieces) {
        const py::array& records = *piece.records;
        if (records.ndim() != 1) raise(PyExc_ValueError, "bar records must be one-dimensional");
        const auto stride = records.strides(0);
        const char* from = static_cast<const char*>(records.data()) + static_cast<std::ptrdiff_t>(piece.first) * stride;
        cb::gather_fields(from, stride, piece.rows, to, itemsize, plan.slices);
        to += piece.rows * itemsize;
    }
    return result;
}

py::object minute_history(const py::object& self, const py::object& instrument, std::size_t bar_count,
                          std::int64_t minutes, const py::object& fields, const py::object& dt) {
    MinuteDays& days = minute_days(self);
    const Clock clock = clock_of(dt);
    const std::optional<std::int64_t> today = cb::trading_date_of(days.calendar(self), clock.date, clock.hhmmss);
    if (!today || bar_count == 0) return py::none();
    const std::string id = order_book_id_of(instrument);

    // Newest first: today's bars up to the clock, then whole earlier days with bars.
    std::vector<std::pair<std::shared_ptr<const DayBars>, std::size_t>> newest_first;
    std::size_t collected = 0;
    py::list resampled;  // newest first, when minutes > 1
    const py::object resample_fields =
        py::isinstance<py::str>(fields) ? py::object(py::list(py::make_tuple(fields))) : fields;
    auto take = [&](std::shared_ptr<const DayBars> bars, std::size_t rows) {
        if (!bars || rows == 0) return;
        if (minutes == 1) {
            newest_first.emplace_back(bars, rows);
            collected += rows;
            return;
        }
        const py::object part = bars->records[py::slice(0, static_cast<py::ssize_t>(rows), 1)];
        const py::object grouped = late["resample_bars"](instrument, part, resample_fields, py::int_(minutes));
        resampled.append(grouped);
        collected += py::len(grouped);
    };
    {
        std::shared_ptr<const DayBars> bars = days.day(self, instrument, id, *today);
        if (bars) take(bars, cb::count_until(bars->times, clock.bar_datetime()));
    }
    if (collected < bar_count) {
        const auto dates = days.dates_of(self, id);
        auto pos = std::lower_bound(dates->begin(), dates->end(), *today);
        while (pos != dates->begin() && collected < bar_count) {
            --pos;
            std::shared_ptr<const DayBars> bars = days.day(self, instrument, id, *pos);
            if (bars) take(bars, bars->times.size());
        }
    }
    if (collected == 0) return py::none();

    if (minutes != 1) {
        resampled.attr("reverse")();
        py::object joined = late["np"].attr("concatenate")(resampled);
        const std::size_t n = py::len(joined);
        if (n > bar_count) joined = joined[py::slice(static_cast<py::ssize_t>(n - bar_count), static_cast<py::ssize_t>(n), 1)];
        if (py::isinstance<py::str>(fields)) joined = joined[fields].attr("copy")();
        return joined;
    }

    const std::size_t layout = newest_first.front().first->layout;
    for (const auto& [bars, rows] : newest_first) {
        if (bars->layout != layout) {
            raise(PyExc_RuntimeError, "the minute bars of " + id + " change their record layout between days");
        }
    }
    const Plan& plan = days.plan(layout, fields);
    std::vector<Piece> pieces;
    std::size_t left = bar_count;
    for (const auto& [bars, rows] : newest_first) {
        const std::size_t n = std::min(rows, left);
        pieces.push_back({&bars->records, rows - n, n});
        left -= n;
        if (left == 0) break;
    }
    std::reverse(pieces.begin(), pieces.end());
    return gather(plan, pieces);
}

}  // namespace

void register_minute_days(py::module_& m) {
    py::class_<MinuteDays>(m, "_MinuteDays", "Minute bars of the days read so far (512 days, least recently used out).")
        .def(py::init<>());
}

std::optional<std::int64_t> trading_date_at(const py::object& self, const Clock& clock) {
    return cb::trading_date_of(minute_days(self).calendar(self), clock.date, clock.hhmmss);
}

std::optional<std::int64_t> last_complete_day_at(const py::object& self, const Clock& clock) {
    return cb::last_complete_day(minute_days(self).calendar(self), clock.date, clock.hhmmss);
}

py::object pick(const py::object& self, const py::array& records, std::size_t begin, std::size_t end,
                const py::object& fields) {
    MinuteDays& days = minute_days(self);
    const Plan& plan = days.plan(days.intern(records.dtype()), fields);
    return gather(plan, {Piece{&records, begin, end - begin}});
}

py::object minute_bars_of_day(const py::object& self, const py::object& instrument, const py::object& date) {
    const std::string id = order_book_id_of(instrument);
    const std::int64_t day = date_number_of(date);
    const py::object store = self.attr("_get_minute_bar_store")();
    py::object bars;
    try {
        bars = store.attr("get_minute_bar")(id, py::int_(day), py::none());
    } catch (py::error_already_set& error) {
        if (!is_file_error(error)) throw;
        std::string file = "the minute-bar folder";
        try {
            file = py::str(store.attr("_get_h5_file_path")(id)).cast<std::string>();
        } catch (py::error_already_set&) {
        }
        raise_from(error, "cannot read the minute bars of " + id + " on " + std::to_string(day) + " from " + file +
                              ": " + error_text(error));
    }
    if (bars.is_none() || py::len(bars) == 0) return py::none();
    // A day bar gives the day's price limits to every minute of it.
    const py::object day_bar = day_bar_of(self, py::str(id), day);
    for (const char* limit : {"limit_up", "limit_down"}) {
        py::object value = py::float_(std::numeric_limits<double>::quiet_NaN());
        if (!day_bar.is_none() && day_bar.attr("dtype").attr("names").contains(limit)) value = day_bar[py::str(limit)];
        bars[py::str(limit)] = value;
    }
    bars.attr("setflags")(py::arg("write") = false);
    return bars;
}

py::object get_bar(const py::object& self, const py::object& instrument, const py::object& dt,
                   const py::object& frequency) {
    if (text_is(frequency, "1m")) {
        MinuteDays& days = minute_days(self);
        const Clock clock = clock_of(dt);
        const std::optional<std::int64_t> date = cb::trading_date_of(days.calendar(self), clock.date, clock.hhmmss);
        if (!date) return py::none();
        const std::shared_ptr<const DayBars> bars = days.day(self, instrument, order_book_id_of(instrument), *date);
        if (!bars) return py::none();
        const std::optional<std::size_t> pos = cb::find_time(bars->times, clock.bar_datetime());
        if (!pos) return py::none();
        return steal_or_throw(PySequence_GetItem(bars->records.ptr(), static_cast<Py_ssize_t>(*pos)));
    }
    if (text_is(frequency, "1d")) {
        const std::optional<std::int64_t> date = trading_date_at(self, clock_of(dt));
        if (!date) return py::none();
        return day_bar_of(self, instrument.attr("order_book_id"), *date);
    }
    read_frequency(frequency);  // names an unknown frequency
    PyErr_SetString(PyExc_NotImplementedError,
                    ("the bundle data source serves single bars at \"1d\" and \"1m\", not " +
                     std::string(py::repr(frequency)))
                        .c_str());
    throw py::error_already_set();
}

py::object history_bars(const py::object& self, const py::object& instrument, std::int64_t bar_count,
                        const py::object& frequency, const py::object& fields, const py::object& dt,
                        bool skip_suspended, const py::object& /*include_now*/, const py::object& /*adjust_type*/,
                        const py::object& /*adjust_orig*/) {
    if (bar_count < 0) raise(PyExc_ValueError, "bar_count must not be negative, got " + std::to_string(bar_count));
    if (!fields.is_none() && !py::isinstance<py::str>(fields)) read_fields(fields);  // names must be texts
    if (text_is(frequency, "1m")) return minute_history(self, instrument, std::size_t(bar_count), 1, fields, dt);
    const Frequency f = read_frequency(frequency);
    switch (f.kind) {
        case Frequency::Kind::minute:
            return minute_history(self, instrument, std::size_t(bar_count), f.minutes, fields, dt);
        case Frequency::Kind::day:
            return history_day_bars(self, instrument, bar_count, fields, dt, skip_suspended);
        default:
            PyErr_SetString(PyExc_NotImplementedError,
                            ("the bundle data source has no bar history at " + std::string(py::repr(frequency)))
                                .c_str());
            throw py::error_already_set();
    }
}

}  // namespace mirexa::ext::bundle
