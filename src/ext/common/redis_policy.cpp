/*
 * Applies the no-retry policy to client keyword settings and recognises unix-socket URLs, which
 * decides whether the connect time-out is added.
 */
#include "ext/common/redis_policy.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace mirexa::ext {

void put_no_retry_policy(py::dict& settings, bool tcp) {
    py::object no_backoff = py::module_::import("redis.backoff").attr("NoBackoff")();
    settings["retry"] = py::module_::import("redis.retry").attr("Retry")(no_backoff, 0);
    // Only missing time-outs are filled, so values the caller or URL gave stay.
    if (!settings.contains("socket_timeout")) settings["socket_timeout"] = kSocketTimeoutSeconds;
    if (tcp && !settings.contains("socket_connect_timeout")) settings["socket_connect_timeout"] = kConnectTimeoutSeconds;
}

bool is_unix_url(const py::handle& url) {
    if (!py::isinstance<py::str>(url)) return false;
    const std::string text = py::str(url);
    constexpr std::string_view scheme = "unix://";
    if (text.size() < scheme.size()) return false;
    // Lowers only the text's characters against the lower-case scheme; the size check above keeps
    // the walk inside the text.
    return std::equal(scheme.begin(), scheme.end(), text.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace mirexa::ext
