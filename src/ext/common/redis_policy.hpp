#pragma once
// How the plug-in's Redis clients are built, whatever redis-py release (4.x to 8.x) is
// installed: no retry policy of the package's own (Retry(NoBackoff(), 0), which also switches
// off the reconnect-and-resubscribe that pub/sub objects of 6.x and later do inside a failed
// call), so a failure reaches our code, which owns the one retry policy of each client (the live
// cache resends a command once; the event sources warn, pause and resubscribe). A 3-second connect
// time-out and a 5-second socket time-out report a dead server within seconds.
#include <pybind11/pybind11.h>

namespace mirexa::ext {
namespace py = pybind11;

inline constexpr double kConnectTimeoutSeconds = 3.0;
inline constexpr double kSocketTimeoutSeconds = 5.0;

// Puts the policy above into the keyword settings of a client or its pool (all of them by name,
// also those the caller gave by position). The retry policy replaces whatever the caller, the URL
// or the release's default says; time-outs the caller or the URL set are kept. `tcp`: the
// connect time-out applies (not to unix sockets).
void put_no_retry_policy(py::dict& settings, bool tcp);

// The URL names a unix socket ("unix://…", any case).
bool is_unix_url(const py::handle& url);

}  // namespace mirexa::ext
