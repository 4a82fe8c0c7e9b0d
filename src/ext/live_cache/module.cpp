// corvex_mod_mirexa_data.live_cache: the plug-in's reader of the live market-data cache.
//
// Architecture
//   What connects where: one LiveCache per live run (built at start-up from mod_config.redis_url,
//   shared by the paper-trading data source and the tick price board) owns one `Redis` client,
//   which owns its connection pool. The pool opens TCP (or unix-socket) connections to the
//   feeder's Redis server lazily, on the first command; nothing is sent at construction.
//   Every reader sends exactly one read command (LINDEX, HGET, LRANGE, GET); nothing here writes.
//   Key layout: core/live_cache/layout.hpp.
//   Who retries: only Redis.execute_command, and only once. A command that fails with a
//   connection, time-out or Redis error is sent again after a disconnect (the resend reconnects),
//   so every failed command costs exactly two attempts. The redis package's own retry layers
//   are switched off for every pool our client builds, however it is built (positional or
//   keyword arguments, from_url, any release from 4 on): the no-retry policy
//   (Retry(NoBackoff(), 0)) replaces whatever retry the caller or the release's default gives,
//   which also covers the connection's connect and health-check retries, so nothing stacks under
//   ours and there is no back-off sleep. Clients get a 3-second connect time-out and a 5-second
//   socket time-out unless the caller or the URL sets its own. A client built around a pool the
//   caller made keeps that pool's settings.
//   Deadlines: a socket time-out bounds each read, not a reply, so a server that trickles its
//   answer would hold a command forever. Each attempt therefore has an overall deadline, the
//   socket time-out plus as much again (at most 3 s more), counted from its first socket (the
//   pooled connection, or the new one from the start of its handshake); past it a watcher thread
//   (core/live_cache/deadline_watch.hpp) shuts the socket down and the attempt fails with the
//   package's TimeoutError, as with a dead server. No socket time-out, no deadline.
//   Decoding: each cached JSON text becomes a dictionary as simplejson.loads would make it
//   (json_decode.hpp: a fast reader in C++ while `json.loads` is simplejson's own function,
//   `json.loads` itself otherwise).
//   What is kept between calls: the pool and its idle connections, nothing else. A connection
//   that the server dropped while idle is reopened by the pool's own check or by the one resend.
//   Secrets: the password stays inside the pool's connection settings; reprs and messages of
//   ours show the address with the password redacted, and errors raised while parsing a URL or
//   running a command keep their type but never quote the password or a piece of it.
#include "ext/live_cache/json_decode.hpp"
#include "ext/live_cache/live_cache.hpp"
#include "ext/common/signatures.hpp"

namespace py = pybind11;
namespace lc = mirexa::ext::live_cache;

namespace mirexa::ext::live_cache {
ModuleAttrs late;
}

PYBIND11_MODULE(live_cache, m) {
    lc::late.bind(m);
    lc::late.import_module("numpy", "np");
    lc::late.import_module("simplejson", "json");
    lc::late.import_module("redis", "redis");
    // The submodules whose classes the client uses; `import redis` does not promise them all.
    py::module_::import("redis.client");
    py::module_::import("redis.connection");
    py::module_::import("redis.retry");
    py::module_::import("redis.backoff");
    lc::remember_stock_loads();
    lc::register_redis(m);
    lc::register_live_cache(m);
    mirexa::ext::expose_signatures(m);
    // The command options go on to the pool and the reply parser under the package's own name.
    mirexa::ext::rename_parameter(m.attr("Redis").attr("__dict__")["execute_command"], "**kwargs", "**options");
}
