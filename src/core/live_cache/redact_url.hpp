#pragma once
// Connection URLs carry passwords ("redis://:secret@host:6379/0", "unix:///s.sock?password=secret").
// Anything of ours that shows a URL (a repr, an error message) shows it redacted.
#include <string>
#include <string_view>

namespace mirexa::core::live_cache {

inline constexpr std::string_view kRedacted = "***";

// The URL with its password replaced by kRedacted: the user-info part ("user:password@" keeps
// the user name; user-info without a colon is hidden whole, as it may be a misplaced password)
// and the value of any "password" query parameter. Works on malformed URLs too, e.g. a password
// with an unescaped '/' or '#', so that an error about such a URL never leaks it.
std::string redact_url(std::string_view url);

}  // namespace mirexa::core::live_cache

namespace mirexa::core {
// The live-cache module of the extensions still names it from here.
using live_cache::redact_url;
}  // namespace mirexa::core
