/*
 * Hides Redis URL passwords in two ways. redact_url rewrites a copy of the URL with each password
 * replaced by kRedacted. url_secrets lists the password texts so that a parser's own message can
 * be checked with quotes_any before it is shown. Both find the user-info the same way, from just
 * after "://" (or from the start when there is none) up to the last '@', and both walk the query
 * parameters, stopping at '#'. invalid_url_message builds its text on redact_url.
 */
#include "core/live_cache/redact_url.hpp"

#include <string>
#include <vector>

namespace mirexa::core::live_cache {
namespace {

// "%40" and the like decoded, as a parser shows a password it has unquoted.
std::string percent_decoded(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two hex digits after it to be decoded; otherwise it is copied as is, so
        // "p%4" stays "p%4" while "p%40s" becomes "p@s".
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Replaces the value of every "password=" parameter after the first '?'.
std::string redact_query(std::string url) {
    const auto query = url.find('?');
    if (query == std::string::npos) return url;
    std::size_t pos = query + 1;
    while (pos < url.size()) {
        // Each parameter runs to the next '&' or '#', or to the end of the URL.
        std::size_t end = url.find_first_of("&#", pos);
        if (end == std::string::npos) end = url.size();
        const std::string_view param(url.data() + pos, end - pos);
        constexpr std::string_view key = "password=";
        if (param.substr(0, key.size()) == key) {
            // After the replace, end is moved to just past kRedacted, so the scan carries on at
            // the separator that followed the old value: "?password=ab&x=1" becomes
            // "?password=***&x=1".
            url.replace(pos + key.size(), end - pos - key.size(), kRedacted);
            end = pos + key.size() + kRedacted.size();
        }
        // A '#' starts the fragment, which holds no query parameters, so the scan stops there.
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
        // The colon is searched from the start of the authority. The first colon before the '@'
        // splits the user name from the password, so "u:pa:ss@h" becomes "u:***@h".
        const auto colon = out.find(':', authority);
        if (colon != std::string::npos && colon < at) {
            out.replace(colon + 1, at - colon - 1, kRedacted);
        } else {
            // User-info without a colon is replaced whole: "secret@h" becomes "***@h".
            out.replace(authority, at - authority, kRedacted);
        }
    }
    return redact_query(std::move(out));
}

std::vector<std::string> url_secrets(std::string_view url) {
    std::vector<std::string> secrets;
    // Adds the secret, then its percent-decoded form when that differs, then each piece between
    // reserved characters. Empty pieces are skipped, and so is a piece equal to the whole secret.
    // For "a/b@c" this gives "a/b@c", "a", "b" and "c".
    auto add_with_pieces = [&](std::string_view secret) {
        if (secret.empty()) return;
        secrets.emplace_back(secret);
        if (secret.find('%') != std::string_view::npos) {
            std::string decoded = percent_decoded(secret);
            if (decoded != secret) secrets.push_back(std::move(decoded));
        }
        std::size_t start = 0;
        // Using <= lets the last piece, which ends at secret.size(), be taken. start then becomes
        // size + 1 and the loop ends.
        while (start <= secret.size()) {
            std::size_t end = secret.find_first_of(":/?#@&=", start);
            if (end == std::string_view::npos) end = secret.size();
            if (end > start && end - start < secret.size()) secrets.emplace_back(secret.substr(start, end - start));
            start = end + 1;
        }
    };
    const auto scheme_end = url.find("://");
    const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const auto at = url.rfind('@');
    if (at != std::string_view::npos && at >= authority) {
        const std::string_view user_info = url.substr(authority, at - authority);
        const auto colon = user_info.find(':');
        add_with_pieces(colon == std::string_view::npos ? user_info : user_info.substr(colon + 1));
    }
    // The '?' is searched from the last '@' onward, so a '?' inside the password does not count as
    // the start of the query.
    const auto query = url.find('?', at == std::string_view::npos ? 0 : at);
    if (query != std::string_view::npos) {
        constexpr std::string_view key = "password=";
        std::size_t pos = query + 1;
        while (pos < url.size()) {
            std::size_t end = url.find_first_of("&#", pos);
            if (end == std::string_view::npos) end = url.size();
            const std::string_view param = url.substr(pos, end - pos);
            if (param.substr(0, key.size()) == key) add_with_pieces(param.substr(key.size()));
            if (end >= url.size() || url[end] == '#') break;
            pos = end + 1;
        }
    }
    return secrets;
}

bool quotes_any(std::string_view text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        if (!secret.empty() && text.find(secret) != std::string_view::npos) return true;
    }
    return false;
}

std::string invalid_url_message(std::string_view url) {
    return "redis_url " + redact_url(url) +
           " is not a valid Redis URL: expected redis://[[username]:password@]host[:port][/db], "
           "rediss://... or unix://path, with reserved characters of the password (such as / ? # @ :) "
           "percent-encoded";
}

}  // namespace mirexa::core::live_cache
