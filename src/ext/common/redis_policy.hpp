#pragma once
// How the plug-in's Redis clients are built, whatever redis-py release (4.x to 8.x) is
// installed: no retry policy of the package's own (Retry(NoBackoff(), 0), which also switches
// off the reconnect-and-resubscribe that pub/sub objects of 6.x and later do inside a failed
// call), so a failure reaches our code, which owns the one retry policy of each client (the live
// cache resends a command once; the event sources warn, pause and resubscribe). A 3-second connect
// time-out and a 5-second socket time-out report a dead server within seconds. Settings given by
// the caller or by the URL win over these defaults.
#include <pybind11/pybind11.h>

#include <cstddef>

namespace mirexa::ext {
namespace py = pybind11;

// Puts the defaults above into the keyword arguments of a redis.Redis constructor or from_url
// call that already has `positional` positional arguments (host, port, db, password,
// socket_timeout, socket_connect_timeout, ... in every release since 4). `tcp`: the connect
// time-out applies (not to unix sockets).
void put_client_defaults(py::dict& kwargs, std::size_t positional, bool tcp);

// The URL names a unix socket ("unix://…", any case).
bool is_unix_url(const py::handle& url);

}  // namespace mirexa::ext
