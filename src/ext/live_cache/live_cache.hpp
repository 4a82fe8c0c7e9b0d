#pragma once
#include <pybind11/pybind11.h>

#include "ext/common/late.hpp"

namespace mirexa::ext::live_cache {
namespace py = pybind11;

// The module's own attributes (np, json, redis, Redis, LiveCache), reached at call time.
extern ModuleAttrs late;

void register_redis(py::module_& m);
void register_live_cache(py::module_& m);

// "redis://[user:***@]host:port/db" (or "unix://path?db=n") for a client, from its pool's
// connection settings; never shows the password.
std::string describe_client(const py::handle& client);

}  // namespace mirexa::ext::live_cache
