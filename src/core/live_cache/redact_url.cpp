#include "core/live_cache/redact_url.hpp"

namespace mirexa::core::live_cache {
namespace {

// Replaces the value of every "password=" parameter after the first '?'.
std::string redact_query(std::string url) {
    const auto query = url.find('?');
    if (query == std::string::npos) return url;
    std::size_t pos = query + 1;
    while (pos < url.size()) {
        std::size_t end = url.find_first_of("&#", pos);
        if (end == std::string::npos) end = url.size();
        const std::string_view param(url.data() + pos, end - pos);
        constexpr std::string_view key = "password=";
        if (param.substr(0, key.size()) == key) {
            url.replace(pos + key.size(), end - pos - key.size(), kRedacted);
            end = pos + key.size() + kRedacted.size();
        }
        if (end >= url.size() || url[end] == '#') break;
        pos = end + 1;
    }
    return url;
}

}  // namespace

std::string redact_url(std::string_view url) {
    std::string out(url);
    const auto scheme_end = out.find("://");
    const std::size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    // The last '@' ends the user-info even when the password holds '@', '/', '?' or '#'.
    const auto at = out.rfind('@');
    if (at != std::string::npos && at >= authority) {
        const auto colon = out.find(':', authority);
        if (colon != std::string::npos && colon < at) {
            out.replace(colon + 1, at - colon - 1, kRedacted);
        } else {
            out.replace(authority, at - authority, kRedacted);
        }
    }
    return redact_query(std::move(out));
}

}  // namespace mirexa::core::live_cache
