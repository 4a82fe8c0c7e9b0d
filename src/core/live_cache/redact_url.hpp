#pragma once
// Connection URLs carry passwords ("redis://:secret@host:6379/0", "unix:///s.sock?password=secret").
// Anything of ours that shows a URL (a repr, an error message) shows it redacted.
#include <string>
#include <string_view>
#include <vector>

namespace mirexa::core::live_cache {

inline constexpr std::string_view kRedacted = "***";

// The URL with its password replaced by kRedacted: the user-info part ("user:password@" keeps
// the user name; user-info without a colon is hidden whole, as it may be a misplaced password)
// and the value of any "password" query parameter. Works on malformed URLs too, e.g. a password
// with an unescaped '/' or '#', so that an error about such a URL never leaks it.
std::string redact_url(std::string_view url);

// The texts of `url` that a parser's message could quote from its password: the password
// itself (user-info after the first colon, or the whole user-info when it has none), every
// piece of it between reserved characters (where a parser cuts a malformed URL), and the
// values of "password" query parameters. Empty when the URL carries no password.
std::vector<std::string> url_secrets(std::string_view url);

// `text` quotes one of `secrets` (of those, the empty text quotes none).
bool quotes_any(std::string_view text, const std::vector<std::string>& secrets);

// The message for a Redis URL that cannot be parsed, naming it with its password redacted.
std::string invalid_url_message(std::string_view url);

}  // namespace mirexa::core::live_cache
