/*
 * Parses market-event messages. split_whitespace tokenizes text, with whitespace_at recognising
 * white space one to three bytes long. read_message then requires exactly two tokens and maps the
 * first through read_word, and read_iso_datetime parses a date-time token using digits and
 * in_range. collapse_bar_runs works separately on a list of per-message bar flags. Returned tokens
 * and Message::datetime are views into the input text, so that text must outlive them.
 */
#include "core/events/market_event.hpp"

#include <array>

namespace mirexa::core::events {
namespace {

// Length in bytes of the white-space character that starts `text` at `i`, or 0.
std::size_t whitespace_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    // Single-byte white space is tested first, before any multi-byte form, so ASCII text never
    // reads past i.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
    // left guards each multi-byte form: a sequence cut off at the end of the text is not white
    // space, and its bytes become part of a token.
    const std::size_t left = text.size() - i;
    if (c == 0xC2 && left >= 2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
    if (left < 3) return 0;
    const unsigned char c1 = byte(i + 1), c2 = byte(i + 2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                 // U+1680
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
        return 3;                                                         // U+2000-200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                 // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                 // U+3000
    return 0;
}

// Reads exactly count ASCII digits starting at from: "2024" gives 2024, while "20a4" or a text too
// short fails. After a failure, value holds whatever digits were read before it.
bool digits(std::string_view text, std::size_t from, std::size_t count, int& value) {
    if (from + count > text.size()) return false;
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Checks month 1 to 12, and day within its month with February 29 only in leap years (2000 is one,
// 1900 is not). Also requires hour below 24, minute and second below 60, and a year of at least
// 1000.
bool in_range(const DateTime& dt) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (dt.year < 1000 || dt.month < 1 || dt.month > 12 || dt.day < 1) return false;
    const bool leap = (dt.year % 4 == 0 && dt.year % 100 != 0) || dt.year % 400 == 0;
    const int last = days[dt.month - 1] + (dt.month == 2 && leap ? 1 : 0);
    return dt.day <= last && dt.hour < 24 && dt.minute < 60 && dt.second < 60;
}

}  // namespace

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0, start = 0;
    bool in_token = false;
    // A run of white space closes the current token only once, so leading, trailing and repeated
    // separators give no empty tokens: " bar  x " gives "bar" and "x".
    while (i < text.size()) {
        const std::size_t width = whitespace_at(text, i);
        if (width) {
            if (in_token) tokens.push_back(text.substr(start, i - start));
            in_token = false;
            i += width;
        } else {
            if (!in_token) start = i;
            in_token = true;
            ++i;
        }
    }
    // A token running to the end of the text has no closing separator and is added here.
    if (in_token) tokens.push_back(text.substr(start));
    return tokens;
}

std::optional<Word> read_word(std::string_view word) {
    if (word == "bar") return Word::bar;
    if (word == "before_trading") return Word::before_trading;
    if (word == "after_trading") return Word::after_trading;
    if (word == "open_auction") return Word::open_auction;
    return std::nullopt;
}

std::optional<Message> read_message(std::string_view text) {
    const auto tokens = split_whitespace(text);
    // One token, three tokens or an empty text all fail here.
    if (tokens.size() != 2) return std::nullopt;
    const auto word = read_word(tokens[0]);
    if (!word) return std::nullopt;
    return Message{*word, tokens[1]};
}

// Narrower than read_message: only a single blank after the word counts, so a tab after "bar" is
// not a bar here although read_message would accept it.
bool is_bar(std::string_view text) { return text.starts_with("bar "); }

std::vector<std::size_t> collapse_bar_runs(const std::vector<bool>& bars) {
    std::vector<std::size_t> kept;
    if (bars.empty()) return kept;
    kept.reserve(bars.size());
    // Position i survives unless it and position i+1 are both bars, and the last position always
    // survives. Flags {bar, bar, other, bar, bar} keep positions 1, 2 and 4.
    for (std::size_t i = 0; i + 1 < bars.size(); ++i) {
        if (!(bars[i] && bars[i + 1])) kept.push_back(i);
    }
    kept.push_back(bars.size() - 1);
    return kept;
}

std::optional<DateTime> read_iso_datetime(std::string_view token) {
    DateTime dt{0, 0, 0, 0, 0, 0, 0};
    // Compact form: exactly 14 digits, seconds included, no fraction.
    if (token.size() == 14) {
        if (!digits(token, 0, 4, dt.year) || !digits(token, 4, 2, dt.month) || !digits(token, 6, 2, dt.day) ||
            !digits(token, 8, 2, dt.hour) || !digits(token, 10, 2, dt.minute) || !digits(token, 12, 2, dt.second)) {
            return std::nullopt;
        }
        return in_range(dt) ? std::optional<DateTime>(dt) : std::nullopt;
    }
    // Separator positions are checked before any digits, and 16 characters ("2024-01-05T09:31") is
    // the shortest accepted length.
    if (token.size() < 16 || token[4] != '-' || token[7] != '-' || token[10] != 'T' || token[13] != ':') {
        return std::nullopt;
    }
    if (!digits(token, 0, 4, dt.year) || !digits(token, 5, 2, dt.month) || !digits(token, 8, 2, dt.day) ||
        !digits(token, 11, 2, dt.hour) || !digits(token, 14, 2, dt.minute)) {
        return std::nullopt;
    }
    if (token.size() > 16) {
        // Lengths 17 and 18 fail here, because the seconds field needs a colon and both digits.
        if (token.size() < 19 || token[16] != ':' || !digits(token, 17, 2, dt.second)) return std::nullopt;
        if (token.size() > 19) {
            // The fraction starts after a dot at position 19, and a size of 20 leaves no digits,
            // which is refused. The digits are scaled up to microseconds: ".5" reads 5 and becomes
            // 500000, ".123" becomes 123000.
            const std::size_t fraction = token.size() - 20;
            if (token[19] != '.' || fraction < 1 || fraction > 6 || !digits(token, 20, fraction, dt.microsecond)) {
                return std::nullopt;
            }
            for (std::size_t k = fraction; k < 6; ++k) dt.microsecond *= 10;
        }
    }
    return in_range(dt) ? std::optional<DateTime>(dt) : std::nullopt;
}

}  // namespace mirexa::core::events
