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
    // `records` is frozen by day_of. `times` is a copy of its "datetime" column, so searches
    // within the day need no Python calls.
    py::array records;
    std::vector<std::uint64_t> times;
    // An index into MinuteDays::layouts_. Equal record types share one index, so plans are cached
    // per layout and days are compared by number.
    std::size_t layout = 0;  // interned record type
};

// Where the fields asked for sit in the records of one layout, and the type of the answer.
struct Plan {
    // `dtype` is the type of the answer. `single` means a plain array of one field. Each slice, as
    // make_plan builds it, holds the field's offset in the record, its offset in the answer, and
    // its byte size.
    py::dtype dtype;
    bool single = false;
    std::vector<cb::FieldSlice> slices;
};

// The day index of an instrument's minute-bar file.
struct FileIndex {
    // Parallel vectors: day dates[j] starts at row line_nos[j] and ends at line_nos[j + 1], or at
    // the end of "data" for the last day.
    std::vector<std::int64_t> dates;     // ascending
    std::vector<std::int64_t> line_nos;  // first row of each day in "data"
};

// An LRU cache of days keyed by id and date, with `order_` holding entries most recent first and
// `entries_` mapping each key to its place in that list. Days without bars are cached as null too,
// so they are not looked up again. The class also keeps file indexes per id, the calendar as
// numbers, interned record layouts and field plans.
class MinuteDays {
public:
    // The capacity counts every entry, empty days included.
    static constexpr std::size_t kCapacity = 512;
    // Days read with one opening of a file: a run over many instruments reads fewer ahead, so
    // that what is read ahead stays cached until it is used.
    static constexpr std::size_t kMostReadAhead = 16;

    // A hit moves the entry to the front. A miss goes to read, which also caches the next days of
    // the same file.
    std::shared_ptr<const DayBars> day(const py::object& self, const py::object& instrument, const std::string& id,
                                       std::int64_t date) {
        std::string key = key_of(id, date);
        if (const auto found = entries_.find(key); found != entries_.end()) {
            order_.splice(order_.begin(), order_, found->second);
            return found->second->second;
        }
        return read(self, instrument, id, date);
    }

    // The days that have minute bars in the instrument's file, ascending; none without a file.
    std::shared_ptr<const FileIndex> index_of(const py::object& self, const std::string& id) {
        // Indexes are kept per id for the life of the object, with no bound; an id without bars
        // keeps an empty index.
        if (const auto found = indexes_.find(id); found != indexes_.end()) return found->second;
        auto index = std::make_shared<FileIndex>();
        const py::object store = self.attr("_get_minute_bar_store")();
        py::object stored = py::none();
        // A RuntimeError from _get_index leaves the index empty, so the instrument has no minute
        // bars. File errors are wrapped with the file's path, and other errors propagate.
        try {
            stored = store.attr("_get_index")(id);
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_RuntimeError)) {
                if (!is_file_error(error)) throw;
                raise_from(error, "cannot read the minute-bar index of " + id + " from " + file_of(store, id) + ": " +
                                      error_text(error));
            }
        }
        if (!stored.is_none()) {
            using Column = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
            const auto dates = py::cast<Column>(stored[py::str("date")]);
            const auto line_nos = py::cast<Column>(stored[py::str("line_no")]);
            index->dates.assign(dates.data(), dates.data() + dates.size());
            index->line_nos.assign(line_nos.data(), line_nos.data() + line_nos.size());
            // Ascending dates and rows, and a first row that is not negative, are what read's
            // binary search and its row arithmetic rely on.
            if (!std::is_sorted(index->dates.begin(), index->dates.end()) ||
                !std::is_sorted(index->line_nos.begin(), index->line_nos.end()) ||
                (!index->line_nos.empty() && index->line_nos.front() < 0)) {
                raise(PyExc_RuntimeError, "the minute-bar index of " + id + " in " + file_of(store, id) +
                                              " is not in date and row order");
            }
        }
        indexes_.emplace(id, index);
        return index;
    }

    // The calendar numbers are copied once; trading_calendars is called first because it is what
    // sets `_calendar_numbers`.
    const std::vector<std::int64_t>& calendar(const py::object& self) {
        if (!calendar_loaded_) {
            trading_calendars(self);  // reads the calendar file on first use
            const auto numbers = py::cast<py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>>(self.attr("_calendar_numbers"));
            calendar_.assign(numbers.data(), numbers.data() + numbers.size());
            calendar_loaded_ = true;
        }
        return calendar_;
    }

    // A linear search, matching by identity or by dtype equality. Each distinct record type gets a
    // stable index for the life of the object.
    std::size_t intern(const py::dtype& dtype) {
        for (std::size_t i = 0; i < layouts_.size(); ++i) {
            if (layouts_[i].is(dtype) || layouts_[i].equal(dtype)) return i;
        }
        layouts_.push_back(dtype);
        return layouts_.size() - 1;
    }

    // The fast path only serves None or an exact str passed as the same object as the last call:
    // those cannot change in place, while a list could be changed between calls.
    const Plan& plan(std::size_t layout, const py::object& fields) {
        // A text asked for again (the same object, kept alive here) needs no new key.
        if (last_plan_ != nullptr && last_layout_ == layout && fields.is(last_fields_) &&
            (fields.is_none() || PyUnicode_CheckExact(fields.ptr()))) {
            return *last_plan_;
        }
        // Keys are "*" for all fields, "1" plus the name for one name, and "n" followed by each
        // name and a NUL for a list, so ["open", "close"] gives "nopen\0close\0". The leading
        // letter keeps "open" and ["open"] apart, since their answers have different types.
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
        auto cache_key = std::make_pair(layout, std::move(key));
        auto found = plans_.find(cache_key);
        if (found == plans_.end()) found = plans_.emplace(std::move(cache_key), make_plan(layouts_[layout], fields)).first;
        // Pointing into the std::map is valid because its nodes never move. `last_fields_` holds a
        // reference, so a freed object's address cannot be reused and wrongly match.
        last_plan_ = &found->second;
        last_layout_ = layout;
        last_fields_ = fields;
        return found->second;
    }

private:
    // The key is the id, a NUL, then the date's 8 raw bytes. The NUL keeps the id from running
    // into the date bytes; the key is used only inside this process.
    static std::string key_of(const std::string& id, std::int64_t date) {
        std::string key = id;
        key.push_back('\0');
        key.append(reinterpret_cast<const char*>(&date), sizeof(date));
        return key;
    }

    // Used only in error messages. If the path itself cannot be found, a generic folder name is
    // used instead.
    static std::string file_of(const py::object& store, const std::string& id) {
        try {
            return py::str(store.attr("_get_h5_file_path")(id)).cast<std::string>();
        } catch (py::error_already_set&) {
            return "the minute-bar folder";
        }
    }

    // The first entry stored under a key is kept and is neither replaced nor moved. When the cache
    // is full, the least recently used entry is evicted before the new one goes in front.
    void remember(std::string key, std::shared_ptr<const DayBars> bars) {
        if (entries_.count(key) != 0) return;
        if (entries_.size() >= kCapacity) {
            entries_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(key, std::move(bars));
        entries_.emplace(std::move(key), order_.begin());
    }

    // Reads the day and the next indexed days of the file (with one opening of it) into the cache.
    std::shared_ptr<const DayBars> read(const py::object& self, const py::object& instrument, const std::string& id,
                                        std::int64_t date) {
        // A date absent from the index is cached as null and returns null, so asking for it again
        // is a hit.
        const std::shared_ptr<const FileIndex> index = index_of(self, id);
        const auto& dates = index->dates;
        const auto it = std::lower_bound(dates.begin(), dates.end(), date);
        if (it == dates.end() || *it != date) {
            remember(key_of(id, date), nullptr);
            return nullptr;
        }
        const std::size_t first = static_cast<std::size_t>(it - dates.begin());
        // ahead = 512 / (2 × the number of indexed instruments), clamped to 1 to 16. One
        // instrument gives 256, clamped to 16; 20 give 12; 300 give 0, raised to 1. Read-ahead
        // across all instruments thus stays near half the cache.
        const std::size_t ahead =
            std::clamp<std::size_t>(kCapacity / (2 * std::max<std::size_t>(indexes_.size(), 1)), 1, kMostReadAhead);
        std::size_t last = std::min(first + ahead, dates.size());  // one past the last day read
        // Reading stops before the first day already cached, so that day is not read twice and the
        // block stays one run of rows.
        for (std::size_t j = first + 1; j < last; ++j) {
            if (entries_.count(key_of(id, dates[j])) != 0) {
                last = j;
                break;
            }
        }
        // One read fetches rows [line_nos[first], line_nos[last]), or to the end of "data" when
        // `last` is past the final indexed day.
        const std::int64_t start = index->line_nos[first];
        const py::object end = last < dates.size() ? py::object(py::int_(index->line_nos[last])) : py::object(py::none());
        const py::object block = self.attr("_read_minute_rows")(id, py::int_(start), end);
        const std::int64_t rows = static_cast<std::int64_t>(py::len(block));
        std::shared_ptr<const DayBars> asked;
        for (std::size_t j = first; j < last; ++j) {
            // Offsets are relative to the block. With line_nos 100, 340 and 580, and days 0 and 1
            // read, the block is rows 100 to 579 (480 rows); day 0 is block rows 0 to 240 and day
            // 1 is 240 to 480.
            const std::int64_t from = index->line_nos[j] - start;
            const std::int64_t to = (j + 1 < last ? index->line_nos[j + 1] - start : rows);
            // Each day's range must lie inside the rows actually returned, or the index and the
            // data disagree.
            if (from < 0 || to < from || to > rows) {
                raise(PyExc_RuntimeError, "the minute-bar index of " + id + " points past the rows of its file " +
                                              file_of(self.attr("_get_minute_bar_store")(), id));
            }
            std::shared_ptr<const DayBars> bars;
            // A day indexed with zero rows stays null and is cached as a day without bars.
            if (to > from) bars = day_of(self, instrument, id, dates[j], block[py::slice(from, to, 1)]);
            if (j == first) asked = bars;
            remember(key_of(id, dates[j]), bars);
        }
        return asked;
    }

    // One day's rows of a block: the day's limits written in, then frozen.
    std::shared_ptr<const DayBars> day_of(const py::object& self, const py::object& instrument, const std::string& id,
                                          std::int64_t date, const py::object& records) {
        // The limits come from the same date's day bar. A limit missing there keeps the NaN
        // written by read_minute_rows.
        const py::object day_bar = day_bar_of(self, py::str(id), date);
        if (!day_bar.is_none()) {
            const py::object names = day_bar.attr("dtype").attr("names");
            for (const char* limit : {"limit_up", "limit_down"}) {
                if (names.contains(limit)) records[py::str(limit)] = day_bar[py::str(limit)];
            }
        }
        // `records` is a slice of the block, so the limits land in the block's memory before the
        // slice is frozen.
        records.attr("setflags")(py::arg("write") = false);
        auto bars = std::make_shared<DayBars>();
        bars->records = py::array(records);
        // The times are copied as unsigned 64-bit numbers and must be ascending; a day out of
        // order is an error when it is read, not later.
        const auto times = py::cast<py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>>(records[py::str("datetime")]);
        bars->times.assign(times.data(), times.data() + times.size());
        if (!std::is_sorted(bars->times.begin(), bars->times.end())) {
            raise(PyExc_RuntimeError, "the minute bars of " + order_book_id_of(instrument) + " on " +
                                          std::to_string(date) + " are not in time order");
        }
        bars->layout = intern(bars->records.dtype());
        return bars;
    }

    // None copies the whole record as one slice. One name gives that field alone as a plain array.
    // A list packs the named fields in the asked order: ["close", "open"] as float64 puts close at
    // byte 0 and open at byte 8, in 16-byte records. An unknown name raises ValueError listing the
    // fields.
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

    // `entries_` points into this list. splice and erase keep the other iterators valid.
    std::list<std::pair<std::string, std::shared_ptr<const DayBars>>> order_;  // most recent first
    std::unordered_map<std::string, decltype(order_)::iterator> entries_;
    // One index per id ever asked, with no bound.
    std::unordered_map<std::string, std::shared_ptr<const FileIndex>> indexes_;
    std::vector<std::int64_t> calendar_;
    bool calendar_loaded_ = false;
    std::vector<py::dtype> layouts_;
    std::map<std::pair<std::size_t, std::string>, Plan> plans_;
    const Plan* last_plan_ = nullptr;  // map entries never move
    std::size_t last_layout_ = 0;
    // Holds the last `fields` object alive for the identity check in plan.
    py::object last_fields_;
};

// The object is owned by the Python attribute `_minute_days`; the reference is valid while self
// keeps it.
MinuteDays& minute_days(const py::object& self) { return self.attr("_minute_days").cast<MinuteDays&>(); }

// Copies `rows` records starting at `first` of each piece (oldest first) into one new array.
struct Piece {
    // Points to an array that must outlive the gather call.
    const py::array* records;
    std::size_t first;
    std::size_t rows;
};

// A new array in the plan's type. Each piece's rows are copied in order, following the piece's
// stride, through the plan's slices; every piece must have the layout the plan was made for.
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

// Returns bar_count bars of `minutes` minutes each, ending at dt's clock, or None when there are
// none.
py::object minute_history(const py::object& self, const py::object& instrument, std::size_t bar_count,
                          std::int64_t minutes, const py::object& fields, const py::object& dt) {
    MinuteDays& days = minute_days(self);
    const Clock clock = clock_of(dt);
    // The trading date of the clock comes from the calendar; a clock with no trading date gives
    // None.
    const std::optional<std::int64_t> today = cb::trading_date_of(days.calendar(self), clock.date, clock.hhmmss);
    if (!today || bar_count == 0) return py::none();
    const std::string id = order_book_id_of(instrument);

    // Newest first: today's bars up to the clock, then whole earlier days with bars.
    std::vector<std::pair<std::shared_ptr<const DayBars>, std::size_t>> newest_first;
    std::size_t collected = 0;
    py::object resampled;  // a list, newest first, when minutes > 1
    py::object resample_fields = fields;
    // For minutes other than 1, each day is resampled separately by resample_bars. One name is
    // wrapped in a list so that records come back, and the single column is taken at the end.
    if (minutes != 1) {
        resampled = py::list();
        if (py::isinstance<py::str>(fields)) resample_fields = py::list(py::make_tuple(fields));
    }
    // At one minute, take keeps a shared reference to the cached day and a row count, with no copy
    // yet. At other lengths it counts the resampled bars instead.
    auto take = [&](std::shared_ptr<const DayBars> bars, std::size_t rows) {
        if (!bars || rows == 0) return;
        if (minutes == 1) {
            newest_first.emplace_back(bars, rows);
            collected += rows;
            return;
        }
        const py::object part = bars->records[py::slice(0, static_cast<py::ssize_t>(rows), 1)];
        const py::object grouped = late["resample_bars"](instrument, part, resample_fields, py::int_(minutes));
        resampled.attr("append")(grouped);
        collected += py::len(grouped);
    };
    {
        std::shared_ptr<const DayBars> bars = days.day(self, instrument, id, *today);
        // Today's rows are those at or before the clock's bar time; 2024-01-03 09:35:00 gives
        // 20240103093500.
        if (bars) take(bars, cb::count_until(bars->times, clock.bar_datetime()));
    }
    if (collected < bar_count) {
        const auto index = days.index_of(self, id);
        const auto& dates = index->dates;
        // lower_bound finds the first indexed date on or after today, so stepping back yields only
        // earlier indexed days, newest first. Whole days are taken until enough bars are
        // collected; the calendar is not used for them.
        auto pos = std::lower_bound(dates.begin(), dates.end(), *today);
        while (pos != dates.begin() && collected < bar_count) {
            --pos;
            std::shared_ptr<const DayBars> bars = days.day(self, instrument, id, *pos);
            if (bars) take(bars, bars->times.size());
        }
    }
    if (collected == 0) return py::none();

    // The resampled parts come newest first, so they are reversed to oldest first, joined, and
    // only the last bar_count are kept: 30 bars with bar_count 25 keep rows 5 to 29.
    if (minutes != 1) {
        resampled.attr("reverse")();
        py::object joined = late["np"].attr("concatenate")(resampled);
        const std::size_t n = py::len(joined);
        if (n > bar_count) joined = joined[py::slice(static_cast<py::ssize_t>(n - bar_count), static_cast<py::ssize_t>(n), 1)];
        // The single column is copied, so the answer does not keep the whole joined record array
        // alive.
        if (py::isinstance<py::str>(fields)) joined = joined[fields].attr("copy")();
        return joined;
    }

    // One plan serves every piece, so all days must share one layout.
    const std::size_t layout = newest_first.front().first->layout;
    for (const auto& [bars, rows] : newest_first) {
        if (bars->layout != layout) {
            raise(PyExc_RuntimeError, "the minute bars of " + id + " change their record layout between days");
        }
    }
    const Plan& plan = days.plan(layout, fields);
    std::vector<Piece> pieces;
    std::size_t left = bar_count;
    // From each day, newest first, the last n rows are taken. With bar_count 300, today's 30 rows
    // and 240 rows yesterday are taken whole; the day before gives its last 30.
    for (const auto& [bars, rows] : newest_first) {
        const std::size_t n = std::min(rows, left);
        pieces.push_back({&bars->records, rows - n, n});
        left -= n;
        if (left == 0) break;
    }
    // Pieces are reversed so that the answer runs oldest first.
    std::reverse(pieces.begin(), pieces.end());
    return gather(plan, pieces);
}

}  // namespace

// Only the default constructor is exposed; the methods are used from C++ through minute_days.
void register_minute_days(py::module_& m) {
    py::class_<MinuteDays>(m, "_MinuteDays", "Minute bars of the days read so far (512 days, least recently used out).")
        .def(py::init<>());
}

// Both use MinuteDays' copy of the calendar, so the calendar file is read once per source.
std::optional<std::int64_t> trading_date_at(const py::object& self, const Clock& clock) {
    return cb::trading_date_of(minute_days(self).calendar(self), clock.date, clock.hhmmss);
}

std::optional<std::int64_t> last_complete_day_at(const py::object& self, const Clock& clock) {
    return cb::last_complete_day(minute_days(self).calendar(self), clock.date, clock.hhmmss);
}

// The layout is interned from the records' type and one piece is copied; begin must not exceed
// end.
py::object pick(const py::object& self, const py::array& records, std::size_t begin, std::size_t end,
                const py::object& fields) {
    MinuteDays& days = minute_days(self);
    const Plan& plan = days.plan(days.intern(records.dtype()), fields);
    return gather(plan, {Piece{&records, begin, end - begin}});
}

// Returns the cached, read-only array itself, or None when the day has no bars.
py::object minute_bars_of_day(const py::object& self, const py::object& instrument, const py::object& date) {
    const std::shared_ptr<const DayBars> bars =
        minute_days(self).day(self, instrument, order_book_id_of(instrument), date_number_of(date));
    if (!bars) return py::none();
    return bars->records;
}

// Opens the instrument's file and slices rows [start, end) of "data". The answer's type puts the
// limits first; for stored fields datetime, open and volume, it is limit_up, limit_down, datetime
// (uint64), open, volume (float64).
py::object read_minute_rows(const py::object& self, const py::object& order_book_id, std::int64_t start,
                            const py::object& end) {
    const py::object store = self.attr("_get_minute_bar_store")();
    const py::object path = store.attr("_get_h5_file_path")(order_book_id);
    const py::object np = late["np"];
    py::object context = late["h5_file"](path);
    try {
        py::object h5 = context.attr("__enter__")();
        py::object stored;
        try {
            stored = h5[py::str("data")][py::slice(py::int_(start), end, py::none())];
        } catch (py::error_already_set& error) {
            // The error is passed to __exit__ and then rethrown; the outer catch wraps file errors
            // with the path.
            context.attr("__exit__")(error.type(), error.value(), py::none());
            throw;
        }
        context.attr("__exit__")(py::none(), py::none(), py::none());
        // The layout of H5MinBarStore.get_minute_bar: the limits first, then the stored fields,
        // date-times as unsigned and volumes as floating numbers.
        const py::object names = stored.attr("dtype").attr("names");
        py::list layout;
        layout.append(py::make_tuple("limit_up", np.attr("float64")));
        layout.append(py::make_tuple("limit_down", np.attr("float64")));
        for (const py::handle name : names) {
            // A stored limit column is not added twice: it keeps its place at the front, and its
            // stored values replace the NaN fill below.
            if (text_is(name, "limit_up") || text_is(name, "limit_down")) continue;
            const py::object type = text_is(name, "datetime") ? np.attr("uint64")
                                    : text_is(name, "volume") ? np.attr("float64")
                                                              : py::object(stored.attr("dtype")[name]);
            layout.append(py::make_tuple(name, type));
        }
        py::object records = np.attr("empty")(py::len(stored), layout);
        // The NaN fill is written first; day_of then writes in the limits from the day bar.
        records[py::str("limit_up")] = np.attr("nan");
        records[py::str("limit_down")] = np.attr("nan");
        for (const py::handle name : names) records[name] = stored[name];
        return records;
    } catch (py::error_already_set& error) {
        if (!is_file_error(error)) throw;
        raise_from(error, "cannot read the minute bars of " + py::str(order_book_id).cast<std::string>() + " from " +
                              py::str(path).cast<std::string>() + ": " + error_text(error));
    }
}

py::object get_bar(const py::object& self, const py::object& instrument, const py::object& dt,
                   const py::object& frequency) {
    // At "1m", the answer is the bar stamped exactly at the clock within its trading day's bars;
    // no exact match gives None.
    if (text_is(frequency, "1m")) {
        MinuteDays& days = minute_days(self);
        const Clock clock = clock_of(dt);
        const std::optional<std::int64_t> date = cb::trading_date_of(days.calendar(self), clock.date, clock.hhmmss);
        if (!date) return py::none();
        const std::shared_ptr<const DayBars> bars = days.day(self, instrument, order_book_id_of(instrument), *date);
        if (!bars) return py::none();
        const std::optional<std::size_t> pos = cb::find_time(bars->times, clock.bar_datetime());
        if (!pos) return py::none();
        // PySequence_GetItem returns one record of the cached array.
        return steal_or_throw(PySequence_GetItem(bars->records.ptr(), static_cast<Py_ssize_t>(*pos)));
    }
    // At "1d", the answer is the day bar of dt's trading date.
    if (text_is(frequency, "1d")) {
        const std::optional<std::int64_t> date = trading_date_at(self, clock_of(dt));
        if (!date) return py::none();
        return day_bar_of(self, instrument.attr("order_book_id"), *date);
    }
    // read_frequency raises for a frequency it does not know; one it accepts, other than "1d" and
    // "1m", ends in NotImplementedError.
    read_frequency(frequency);  // names an unknown frequency
    PyErr_SetString(PyExc_NotImplementedError,
                    ("the bundle data source serves single bars at \"1d\" and \"1m\", not " +
                     std::string(py::repr(frequency)))
                        .c_str());
    throw py::error_already_set();
}

// include_now, adjust_type and adjust_orig are not read, so the bars returned are never adjusted.
py::object history_bars(const py::object& self, const py::object& instrument, std::int64_t bar_count,
                        const py::object& frequency, const py::object& fields, const py::object& dt,
                        bool skip_suspended, const py::object& /*include_now*/, const py::object& /*adjust_type*/,
                        const py::object& /*adjust_orig*/) {
    // A negative count raises; zero passes and yields None on both the minute and the day paths.
    if (bar_count < 0) raise(PyExc_ValueError, "bar_count must not be negative, got " + std::to_string(bar_count));
    // read_fields is called only for its check that a list of fields holds texts.
    if (!fields.is_none() && !py::isinstance<py::str>(fields)) read_fields(fields);  // names must be texts
    // "1m" is served before read_frequency is called.
    if (text_is(frequency, "1m")) return minute_history(self, instrument, std::size_t(bar_count), 1, fields, dt);
    const Frequency f = read_frequency(frequency);
    // The minute kind passes f.minutes on to the resampling path. skip_suspended is used only on
    // the day path.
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
