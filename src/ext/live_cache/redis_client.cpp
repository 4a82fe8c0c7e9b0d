// `Redis`: the redis package's client with one change to how a command runs: a command that
// fails is sent once more on a reconnected connection, and that is the only retry (see the
// architecture note in module.cpp).
#include <string>

#include "ext/common/pyclass.hpp"
#include "ext/common/redis_policy.hpp"
#include "ext/live_cache/live_cache.hpp"

namespace mirexa::ext::live_cache {
namespace {

// The class built here, as a method's `__class__` cell holds it: `super()` starts from it even
// when the module attribute `Redis` has been replaced.
py::handle redis_class;

// Up to redis 5.2 the pool needs the command name; from 5.3 it takes nothing and warns when
// given it. Read once from the installed package.
bool pool_takes_command_name = false;

bool read_pool_takes_command_name() {
    py::object inspect = py::module_::import("inspect");
    py::object get_connection = py::module_::import("redis.connection").attr("ConnectionPool").attr("get_connection");
    py::object parameters = inspect.attr("signature")(get_connection).attr("parameters");
    if (!parameters.contains("command_name")) return false;
    return parameters["command_name"].attr("default").is(inspect.attr("Parameter").attr("empty"));
}

py::object take_connection(const py::object& pool, const py::object& command, const py::kwargs& options) {
    if (pool_takes_command_name) return pool.attr("get_connection")(command, **options);
    return pool.attr("get_connection")();
}

py::object send_and_parse(const py::object& client, const py::object& conn, const py::object& command,
                          const py::args& args, const py::kwargs& options) {
    conn.attr("send_command")(*args);
    return client.attr("parse_response")(conn, command, **options);
}

bool worth_resending(const py::error_already_set& error) {
    return error.matches(PyExc_ConnectionError) || error.matches(PyExc_TimeoutError) ||
           error.matches(late["redis"].attr("exceptions").attr("RedisError"));
}

py::object execute_command(const py::object& self, const py::args& args, const py::kwargs& options) {
    if (args.empty()) throw py::type_error("execute_command() needs the command name as its first argument");
    py::object pool = self.attr("connection_pool");
    py::object command = args[0];
    py::object conn;
    py::object reply;
    try {
        try {
            conn = take_connection(pool, command, options);
            reply = send_and_parse(self, conn, command, args, options);
        } catch (py::error_already_set& error) {
            if (!worth_resending(error)) throw;
            // A connection that failed is dropped and reopened by the resend; when none could be
            // taken from the pool (the server refused the connect), the pool is asked again.
            if (conn) {
                conn.attr("disconnect")();
            } else {
                conn = take_connection(pool, command, options);
            }
            reply = send_and_parse(self, conn, command, args, options);
        }
    } catch (...) {
        if (conn) pool.attr("release")(conn);
        throw;
    }
    pool.attr("release")(conn);
    return reply;
}

py::object from_url(const py::object& cls, const py::object& url, py::kwargs kwargs) {
    put_client_defaults(kwargs, 0, !is_unix_url(url));
    return super_of(redis_class, cls).attr("from_url")(url, **kwargs);
}

void init(const py::object& self, const py::args& args, py::kwargs kwargs) {
    // A client built around a given pool keeps that pool's settings.
    if (!kwargs.contains("connection_pool") || kwargs["connection_pool"].is_none()) {
        put_client_defaults(kwargs, args.size(), true);
    }
    super_of(redis_class, self).attr("__init__")(*args, **kwargs);
}

std::string repr(const py::object& self) {
    return "<" + py::str(late.module().attr("__name__")).cast<std::string>() + ".Redis " + describe_client(self) + ">";
}

}  // namespace

std::string describe_client(const py::handle& client) {
    py::object pool = client.attr("connection_pool");
    py::dict settings = pool.attr("connection_kwargs");
    py::object connection_class = pool.attr("connection_class");
    py::module_ connection = py::module_::import("redis.connection");
    auto setting = [&](const char* name, py::object fallback) -> std::string {
        py::object value = settings.attr("get")(name, fallback);
        return py::str(value.is_none() ? fallback : value);
    };
    const std::string db = setting("db", py::int_(0));
    auto is_subclass = [&](const char* base) {
        return PyObject_IsSubclass(connection_class.ptr(), connection.attr(base).ptr()) == 1;
    };
    const bool has_password = !settings.attr("get")("password").is_none();
    if (is_subclass("UnixDomainSocketConnection")) {
        return "unix://" + setting("path", py::str("")) + "?db=" + db + (has_password ? "&password=***" : "");
    }
    std::string user_info;
    py::object username = settings.attr("get")("username");
    if (!username.is_none()) user_info = py::str(username);
    if (has_password) user_info += ":***";
    if (!user_info.empty()) user_info += "@";
    const std::string scheme = is_subclass("SSLConnection") ? "rediss://" : "redis://";
    return scheme + user_info + setting("host", py::str("localhost")) + ":" + setting("port", py::int_(6379)) +
           "/" + db;
}

void register_redis(py::module_& m) {
    pool_takes_command_name = read_pool_takes_command_name();
    redis_class = PyClass("Redis", {py::module_::import("redis.client").attr("Redis")})
        .doc("Redis client of the live cache: a failed command is sent once more on a reconnected "
             "connection, and the package's own retries are switched off, so every failed command "
             "costs exactly two attempts.")
        .def("__init__", &init, py::arg("self"))
        .def_classmethod("from_url", &from_url, py::arg("cls"), py::arg("url"))
        .def("execute_command", &execute_command, py::arg("self"))
        .def("__repr__", &repr, py::arg("self"))
        .build(m)
        .release();
}

}  // namespace mirexa::ext::live_cache
