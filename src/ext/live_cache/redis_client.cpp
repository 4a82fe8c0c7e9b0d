// `Redis`: the redis package's client with one change to how a command runs: a command that
// fails is sent once more on a reconnected connection, and that is the only retry; each attempt
// has an overall deadline (see the architecture note in module.cpp).
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/live_cache/deadline_watch.hpp"
#include "core/live_cache/redact_url.hpp"
#include "ext/common/py_util.hpp"
#include "ext/common/pyclass.hpp"
#include "ext/common/redis_policy.hpp"
#include "ext/live_cache/live_cache.hpp"

namespace mirexa::ext::live_cache {
namespace {

using core::live_cache::DeadlineWatch;

// How long an attempt may outlive its socket time-out while its reply is still trickling in.
constexpr double kDeadlineMarginSeconds = 3.0;

// The class built here, as a method's `__class__` cell holds it: `super()` starts from it even
// when the module attribute `Redis` has been replaced.
py::handle redis_class;
// inspect.signature of the package's Redis.__init__: tells which settings a caller gave, however
// they were passed (positionally, by keyword), in whichever order the installed release has them.
py::handle base_init_signature;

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

// ---- the overall deadline of one attempt ----------------------------------------------------

// The command this thread is running, for the connect hook (which the package calls with the
// connection only).
thread_local DeadlineWatch::Token running_command = 0;

void watch_socket(DeadlineWatch::Token token, const py::handle& conn) {
    py::object sock = py::getattr(conn, "_sock", py::none());
    if (sock.is_none()) return;
    const int fd = sock.attr("fileno")().cast<int>();
    if (fd >= 0) DeadlineWatch::instance().arm(token, fd);
}

// One attempt's registration with the watcher: from the first socket it is given (a reused
// connection, or the one just opened) the attempt has `budget` to finish.
class AttemptDeadline {
public:
    explicit AttemptDeadline(std::optional<double> budget_seconds) {
        if (!budget_seconds) return;
        const auto budget = std::chrono::duration_cast<DeadlineWatch::Clock::duration>(
            std::chrono::duration<double>(*budget_seconds));
        token_ = DeadlineWatch::instance().begin(budget);
        previous_ = std::exchange(running_command, token_);
    }
    ~AttemptDeadline() { finish(); }
    AttemptDeadline(const AttemptDeadline&) = delete;
    AttemptDeadline& operator=(const AttemptDeadline&) = delete;

    void watch(const py::handle& conn) {
        if (token_ != 0) watch_socket(token_, conn);
    }
    // Stops watching; true when the deadline passed and the socket was shut down.
    bool finish() {
        if (token_ == 0) return fired_;
        fired_ = DeadlineWatch::instance().end(token_);
        running_command = previous_;
        token_ = 0;
        return fired_;
    }

private:
    DeadlineWatch::Token token_ = 0;
    DeadlineWatch::Token previous_ = 0;
    bool fired_ = false;
};

// The socket time-out plus a margin (at most the time-out again); none when the client waits
// without a time-out, as a caller who chose that expects.
std::optional<double> attempt_budget(const py::object& pool) {
    py::object timeout = pool.attr("connection_kwargs").attr("get")("socket_timeout");
    if (timeout.is_none()) return std::nullopt;
    const double seconds = py::float_(timeout);
    return seconds + std::min(seconds, kDeadlineMarginSeconds);
}

// redis_connect_func of our connections: a connection opened within a command is watched from
// its first byte of handshake (AUTH, HELLO, SELECT), which reads as slowly as any reply.
py::object connect_hook(py::object chained) {
    return py::cpp_function(
        [chained](const py::object& conn) {
            if (running_command != 0) watch_socket(running_command, conn);
            if (chained.is_none()) conn.attr("on_connect")();
            else chained(conn);
        },
        py::arg("connection"));
}

// ---- secrets in messages --------------------------------------------------------------------

// Replaces every quoted secret in the string arguments of the exception being raised.
void hide_secrets(const py::error_already_set& error, const std::vector<std::string>& secrets) {
    py::tuple args = error.value().attr("args");
    bool changed = false;
    py::list shown;
    for (const py::handle arg : args) {
        if (!py::isinstance<py::str>(arg)) {
            shown.append(arg);
            continue;
        }
        std::string text = arg.cast<std::string>();
        for (const auto& secret : secrets) {
            if (secret.empty()) continue;
            for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
                text.replace(pos, secret.size(), core::live_cache::kRedacted);
                pos += core::live_cache::kRedacted.size();
                changed = true;
            }
        }
        shown.append(py::str(text));
    }
    if (changed) error.value().attr("args") = py::tuple(shown);
}

std::vector<std::string> pool_secrets(const py::object& pool) {
    py::object password = pool.attr("connection_kwargs").attr("get")("password");
    if (!py::isinstance<py::str>(password)) return {};
    return {password.cast<std::string>()};
}

// ---- Redis ------------------------------------------------------------------------------------

py::object take_connection(const py::object& pool, const py::object& command, const py::kwargs& options) {
    if (pool_takes_command_name) return pool.attr("get_connection")(command, **options);
    return pool.attr("get_connection")();
}

bool worth_resending(const py::error_already_set& error) {
    return error.matches(PyExc_ConnectionError) || error.matches(PyExc_TimeoutError) ||
           error.matches(late["redis"].attr("exceptions").attr("RedisError"));
}

// One attempt of a command on `conn` (taken from the pool when it is still None). A reply still
// incomplete at the deadline fails like a dead server's: with the package's TimeoutError.
py::object attempt(const py::object& self, const py::object& pool, py::object& conn, const py::object& command,
                   const py::args& args, const py::kwargs& options) {
    const std::optional<double> budget = attempt_budget(pool);
    AttemptDeadline deadline(budget);
    try {
        if (!conn) conn = take_connection(pool, command, options);
        deadline.watch(conn);
        conn.attr("send_command")(*args);
        deadline.watch(conn);
        py::object reply = self.attr("parse_response")(conn, command, **options);
        // The watcher may have shut the socket down just as the reply completed.
        if (deadline.finish()) conn.attr("disconnect")();
        return reply;
    } catch (py::error_already_set&) {
        if (!deadline.finish()) throw;
        if (conn) conn.attr("disconnect")();
        raise(late["redis"].attr("exceptions").attr("TimeoutError").ptr(),
              "no complete reply to " + py::str(command).cast<std::string>() + " from " + describe_client(self) +
                  " within " + py::str(py::float_(*budget)).cast<std::string>() + " s: the server answers too slowly");
    }
}

py::object execute_command(const py::object& self, const py::args& args, const py::kwargs& options) {
    if (args.empty()) raise(PyExc_TypeError, "execute_command() needs the command name as its first argument");
    py::object pool = self.attr("connection_pool");
    py::object command = args[0];
    py::object conn;
    py::object reply;
    try {
        try {
            reply = attempt(self, pool, conn, command, args, options);
        } catch (py::error_already_set& error) {
            if (!worth_resending(error)) throw;
            // A connection that failed is dropped and reopened by the resend; when none could be
            // taken from the pool (the server refused the connect), the pool is asked again.
            if (conn) conn.attr("disconnect")();
            reply = attempt(self, pool, conn, command, args, options);
        }
    } catch (py::error_already_set& error) {
        if (conn) pool.attr("release")(conn);
        hide_secrets(error, pool_secrets(pool));
        throw;
    } catch (...) {
        if (conn) pool.attr("release")(conn);
        throw;
    }
    pool.attr("release")(conn);
    return reply;
}

// The shared client policy (no retry layer of the package's own, so every failed command costs
// exactly two attempts; time-outs that report a dead server within seconds), and the connect
// hook of the deadline.
void put_client_settings(py::dict& settings, bool tcp) {
    put_no_retry_policy(settings, tcp);
    py::object chained = settings.contains("redis_connect_func") ? py::object(settings["redis_connect_func"]) : py::none();
    settings["redis_connect_func"] = connect_hook(chained);
}

py::object from_url(const py::object& cls, const py::object& url, py::kwargs kwargs) {
    put_client_settings(kwargs, !is_unix_url(url));
    try {
        return super_of(redis_class, cls).attr("from_url")(url, **kwargs);
    } catch (py::error_already_set& error) {
        // The package's messages may quote a piece of a malformed password; ours show none of it.
        if (!py::isinstance<py::str>(url)) throw;
        const std::string text = url.cast<std::string>();
        const auto secrets = core::live_cache::url_secrets(text);
        if (secrets.empty() || !core::live_cache::quotes_any(py::str(error.value()).cast<std::string>(), secrets)) throw;
        error.value().attr("args") = py::make_tuple(core::live_cache::invalid_url_message(text));
        throw;
    }
}

void init(const py::object& self, const py::args& args, const py::kwargs& kwargs) {
    py::object base_init = super_of(redis_class, self).attr("__init__");
    py::object bound;
    try {
        bound = py::handle(base_init_signature).attr("bind")(self, *args, **kwargs);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_TypeError)) throw;
        base_init(*args, **kwargs);  // raises the package's own message about the arguments
        throw;
    }
    py::dict given = bound.attr("arguments");
    // A client built around a given pool keeps that pool's settings: the pool is the caller's.
    if (!given.contains("connection_pool") || given["connection_pool"].is_none()) {
        const bool tcp = !given.contains("unix_socket_path") || given["unix_socket_path"].is_none();
        put_client_settings(given, tcp);
    }
    py::tuple positional = bound.attr("args");
    py::tuple after_self = positional[py::slice(1, PyTuple_GET_SIZE(positional.ptr()), 1)];
    py::dict keywords = bound.attr("kwargs");
    base_init(*after_self, **keywords);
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
    py::object base = py::module_::import("redis.client").attr("Redis");
    base_init_signature = py::module_::import("inspect").attr("signature")(base.attr("__init__")).release();
    redis_class = PyClass("Redis", {base})
        .doc("Redis client of the live cache: a failed command is sent once more on a reconnected "
             "connection, and the package's own retries are switched off, so every failed command "
             "costs exactly two attempts; an attempt whose reply is still incomplete a few seconds "
             "after the socket time-out fails as if the server were down.")
        .def("__init__", &init, py::arg("self"))
        .def_classmethod("from_url", &from_url, py::arg("cls"), py::arg("url"))
        .def("execute_command", &execute_command, py::arg("self"))
        .def("__repr__", &repr, py::arg("self"))
        .build(m)
        .release();
}

}  // namespace mirexa::ext::live_cache
