// `LiveCache`: one read command per call, each cached JSON text decoded into a dictionary with
// simplejson (the module attribute `json`). Nothing is cached here: every call asks the server.
#include <string>

#include "core/live_cache/layout.hpp"
#include "core/live_cache/redact_url.hpp"
#include "ext/common/order_book.hpp"
#include "ext/common/py_util.hpp"
#include "ext/common/pyclass.hpp"
#include "ext/live_cache/json_decode.hpp"
#include "ext/live_cache/live_cache.hpp"

namespace mirexa::ext::live_cache {
namespace layout = core::live_cache;
namespace {

py::object command(const py::object& self, const char* name, const py::object& key, const py::object& a,
                   const py::object& b) {
    return self.attr("_redis").attr("execute_command")(name, key, a, b);
}

// A cached text that cannot be decoded raises the decoder's own error (same type, same
// attributes), its message led by the key, so that a strategy's traceback says which entry of
// the cache is broken. Other errors pass unchanged.
[[noreturn]] void rethrow_naming(py::error_already_set& error, const py::object& key) {
    if (!error.matches(PyExc_ValueError)) throw;
    py::object value = error.value();
    const std::string lead = "cache entry " + py::repr(key).cast<std::string>() + " cannot be decoded: ";
    if (py::isinstance(value, py::handle(PyExc_UnicodeDecodeError))) {
        value.attr("reason") = py::str(lead + py::str(value.attr("reason")).cast<std::string>());
    } else {
        py::tuple args = value.attr("args");
        if (args.size() == 1 && py::isinstance<py::str>(args[0])) {
            value.attr("args") = py::make_tuple(py::str(lead + args[0].cast<std::string>()));
        }
    }
    throw;
}

// The newest `count` elements of a list, oldest first; a count of 0 reads the whole list. A
// negative count asks for no elements (negated, it would skip the oldest ones instead).
py::list read_list(const py::object& self, const py::object& key, const py::object& count) {
    const int negative = PyObject_RichCompareBool(count.ptr(), py::int_(0).ptr(), Py_LT);
    if (negative < 0) throw py::error_already_set();
    if (negative == 1) return py::list();
    py::object start = steal_or_throw(PyNumber_Negative(count.ptr()));
    py::object reply = command(self, "LRANGE", key, start, py::int_(-1));
    if (reply.is_none()) return py::list();
    JsonDecoder decode;
    py::list elements = PyList_Check(reply.ptr()) ? py::reinterpret_borrow<py::list>(reply) : py::list(reply);
    const Py_ssize_t n = PyList_GET_SIZE(elements.ptr());
    py::list result(n);
    try {
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyList_SET_ITEM(result.ptr(), i, decode(PyList_GET_ITEM(elements.ptr(), i)).release().ptr());
        }
    } catch (py::error_already_set& error) {
        rethrow_naming(error, key);
    }
    return result;
}

py::object prefixed(const py::object& prefix, const py::object& order_book_id) {
    return steal_or_throw(PyNumber_Add(prefix.ptr(), order_book_id.ptr()));
}

void init(const py::object& self, const py::object& redis_url) {
    try {
        self.attr("_redis") = late["Redis"].attr("from_url")(redis_url);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) throw;
        // The package's message may quote a piece of a malformed password; ours shows none of it.
        raise(PyExc_ValueError, core::live_cache::invalid_url_message(py::str(redis_url).cast<std::string>()));
    }
}

py::object get_current_bar(const py::object& self, const py::object& order_book_id) {
    py::object reply = self.attr("_redis").attr("execute_command")("LINDEX", order_book_id, -1);
    if (reply.is_none()) return py::none();
    try {
        return JsonDecoder()(reply);
    } catch (py::error_already_set& error) {
        rethrow_naming(error, order_book_id);
    }
}

py::object get_settle_price(const py::object& self, const py::object& order_book_id) {
    py::object reply =
        self.attr("_redis").attr("execute_command")("HGET", std::string(layout::kSettlementKey), order_book_id);
    if (reply.is_none()) return late["np"].attr("nan");
    return steal_or_throw(PyNumber_Float(reply.ptr()));
}

py::list history(const py::object& self, const py::object& order_book_id, const py::object& bar_count) {
    return read_list(self, order_book_id, bar_count);
}

py::object get_snapshot(const py::object& self, const py::object& order_book_id) {
    py::object key = prefixed(late["LiveCache"].attr("snapshot_prefix"), order_book_id);
    py::object reply = self.attr("_redis").attr("execute_command")("GET", key);
    if (reply.is_none()) return py::none();
    py::object snapshot;
    try {
        snapshot = JsonDecoder()(reply);
    } catch (py::error_already_set& error) {
        rethrow_naming(error, key);
    }
    if (!PyDict_Check(snapshot.ptr()) && !py::isinstance(snapshot, py::module_::import("collections.abc").attr("Mapping"))) {
        raise(PyExc_ValueError, "snapshot " + py::repr(key).cast<std::string>() + " is not a JSON object but " +
                                    py::str(py::type::of(snapshot).attr("__name__")).cast<std::string>());
    }
    fill_order_book_sides(snapshot);
    return snapshot;
}

py::list history_ticks(const py::object& self, const py::object& order_book_id, const py::object& count) {
    return read_list(self, prefixed(self.attr("tick_prefix"), order_book_id), count);
}

std::string repr(const py::object& self) { return "<LiveCache " + describe_client(self.attr("_redis")) + ">"; }

}  // namespace

void register_live_cache(py::module_& m) {
    PyClass("LiveCache", py::tuple())
        .doc("Reader of the live market-data cache in Redis: current and recent bars, ticks, "
             "snapshots and settlement prices, decoded from their JSON texts.")
        .attr("snapshot_prefix", py::str(std::string(layout::kSnapshotPrefix)))
        .attr("tick_prefix", py::str(std::string(layout::kTickPrefix)))
        .def("__init__", &init, py::arg("self"), py::arg("redis_url"))
        .def("get_current_bar", &get_current_bar, py::arg("self"), py::arg("order_book_id"))
        .def("get_settle_price", &get_settle_price, py::arg("self"), py::arg("order_book_id"))
        .def("history", &history, py::arg("self"), py::arg("order_book_id"), py::arg("bar_count"))
        .def("get_snapshot", &get_snapshot, py::arg("self"), py::arg("order_book_id"))
        .def("history_ticks", &history_ticks, py::arg("self"), py::arg("order_book_id"), py::arg("count"))
        .def("__repr__", &repr, py::arg("self"))
        .build(m);
}

}  // namespace mirexa::ext::live_cache
