#include "ext/common/redis_policy.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace mirexa::ext {
namespace {

constexpr double kConnectTimeoutSeconds = 3.0;
constexpr double kSocketTimeoutSeconds = 5.0;
constexpr std::size_t kSocketTimeoutPosition = 4;
constexpr std::size_t kConnectTimeoutPosition = 5;
constexpr std::size_t kFirstNonTimeoutPosition = 6;

}  // namespace

void put_client_defaults(py::dict& kwargs, std::size_t positional, bool tcp) {
    if (!kwargs.contains("retry") && positional < kFirstNonTimeoutPosition) {
        py::object no_backoff = py::module_::import("redis.backoff").attr("NoBackoff")();
        kwargs["retry"] = py::module_::import("redis.retry").attr("Retry")(no_backoff, 0);
    }
    if (!kwargs.contains("socket_timeout") && positional <= kSocketTimeoutPosition) {
        kwargs["socket_timeout"] = kSocketTimeoutSeconds;
    }
    if (tcp && !kwargs.contains("socket_connect_timeout") && positional <= kConnectTimeoutPosition) {
        kwargs["socket_connect_timeout"] = kConnectTimeoutSeconds;
    }
}

bool is_unix_url(const py::handle& url) {
    std::string text = py::str(url);
    constexpr std::string_view scheme = "unix://";
    if (text.size() < scheme.size()) return false;
    return std::equal(scheme.begin(), scheme.end(), text.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace mirexa::ext
