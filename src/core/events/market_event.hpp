#pragma once
// The market-event messages of the "market_event" channel and the checks the event sources run
// on them before they become engine events.
//
// A message is UTF-8 text of exactly two tokens separated by white space (as Python's str.split
// sees it): an event word and a date-time token, e.g. "bar 2024-01-05T09:31:00". The word must be
// one of "before_trading", "open_auction", "bar", "after_trading". Whether the date-time maps to a
// trading time is the host's decision and is checked by the caller.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace mirexa::core::events {

enum class Word { before_trading, open_auction, bar, after_trading };

// The tokens of `text` split on white space, as Python's str.split() with no argument splits a
// str: ASCII white space, the information separators 0x1C-0x1F and the Unicode spaces (U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), read from UTF-8.
std::vector<std::string_view> split_whitespace(std::string_view text);

// One of the four event words, or nothing.
std::optional<Word> read_word(std::string_view word);

struct Message {
    Word word;
    std::string_view datetime;  // the date-time token, not yet parsed
};

// The word and date-time token of a message of exactly two tokens whose word is an event word.
std::optional<Message> read_message(std::string_view text);

// A message whose text starts with "bar " (the word and one blank).
bool is_bar(std::string_view text);

// Positions of the messages that survive the collapse of bar runs: of every run of consecutive
// bar messages only the last survives, every other message survives, order unchanged.
std::vector<std::size_t> collapse_bar_runs(const std::vector<bool>& bars);

// Hours 20 to 23 and 0 to 3 belong to the night session.
constexpr bool is_night_hour(int hour) { return hour > 19 || hour < 4; }

struct DateTime {
    int year, month, day, hour, minute, second, microsecond;
};

// The date-time of the common token forms "YYYY-MM-DDTHH:MM", "YYYY-MM-DDTHH:MM:SS" with an
// optional fraction of 1 to 6 digits, and "YYYYMMDDHHMMSS", when every field is in range;
// nothing for any other text (the caller hands those to the general date/time parser, which
// reads these forms to the same value).
std::optional<DateTime> read_iso_datetime(std::string_view token);

}  // namespace mirexa::core::events
