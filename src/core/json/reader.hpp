#pragma once
// A strict JSON reader (RFC 8259) that hands every value to a builder as it reads it, so the
// caller builds its own objects in one pass without an intermediate tree. It reads exactly what
// a strict decoder accepts and refuses the rest: NaN and Infinity, control characters inside
// strings, numbers beyond the double range, nesting deeper than kMaxDepth, trailing data. A
// refusal returns false; the caller then decodes the text the slow way, which reports the error
// in its own words or applies its own extensions.
//
// Builder interface (Value, Object and Array are the builder's types; a false or empty result
// from a builder call stops the read):
//   Value null(); Value boolean(bool); Value integer(std::int64_t); Value big_integer(std::string_view digits);
//   Value real(double); Value string(std::string_view utf8);
//   Object begin_object(); bool member(Object&, std::string_view key, Value&&); Value end_object(Object&&);
//   Array begin_array(); bool element(Array&, Value&&); Value end_array(Array&&);
//   static bool ok(const Value&) -- whether a value was built.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace mirexa::core::json {

inline constexpr int kMaxDepth = 256;

template <class Builder>
class Reader {
public:
    using Value = decltype(std::declval<Builder&>().null());

    Reader(std::string_view text, Builder& builder) : p_(text.data()), end_(text.data() + text.size()), b_(builder) {}

    // The value of the whole text, or an empty Value when the text is refused.
    Value read() {
        skip_space();
        Value value = parse_value(0);
        if (!Builder::ok(value)) return Value{};
        skip_space();
        if (p_ != end_) return Value{};
        return value;
    }

private:
    const char* p_;
    const char* end_;
    Builder& b_;
    std::string scratch_;

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(std::string_view word) {
        if (std::size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    Value parse_value(int depth) {
        if (p_ == end_) return Value{};
        switch (*p_) {
            case '{': return depth < kMaxDepth ? parse_object(depth + 1) : Value{};
            case '[': return depth < kMaxDepth ? parse_array(depth + 1) : Value{};
            case '"': {
                std::string_view text;
                if (!parse_string(text)) return Value{};
                return b_.string(text);
            }
            case 't': return literal("true") ? b_.boolean(true) : Value{};
            case 'f': return literal("false") ? b_.boolean(false) : Value{};
            case 'n': return literal("null") ? b_.null() : Value{};
            default: return parse_number();
        }
    }

    Value parse_object(int depth) {
        ++p_;  // '{'
        auto object = b_.begin_object();
        if (!Builder::ok(object)) return Value{};
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return b_.end_object(std::move(object));
        }
        std::string key;
        while (true) {
            skip_space();
            std::string_view key_text;
            if (p_ == end_ || *p_ != '"' || !parse_string(key_text)) return Value{};
            // A key read through the scratch buffer must outlive the value's strings, which reuse it.
            if (key_text.data() == scratch_.data()) {
                key.assign(key_text);
                key_text = key;
            }
            skip_space();
            if (p_ == end_ || *p_ != ':') return Value{};
            ++p_;
            skip_space();
            Value value = parse_value(depth);
            if (!Builder::ok(value) || !b_.member(object, key_text, std::move(value))) return Value{};
            skip_space();
            if (p_ == end_) return Value{};
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != '}') return Value{};
            ++p_;
            return b_.end_object(std::move(object));
        }
    }

    Value parse_array(int depth) {
        ++p_;  // '['
        auto array = b_.begin_array();
        if (!Builder::ok(array)) return Value{};
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return b_.end_array(std::move(array));
        }
        while (true) {
            skip_space();
            Value value = parse_value(depth);
            if (!Builder::ok(value) || !b_.element(array, std::move(value))) return Value{};
            skip_space();
            if (p_ == end_) return Value{};
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != ']') return Value{};
            ++p_;
            return b_.end_array(std::move(array));
        }
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool read_hex4(unsigned& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex_digit(p_[i]);
            if (d < 0) return false;
            out = out * 16 + unsigned(d);
        }
        p_ += 4;
        return true;
    }

    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(char(code));
        } else if (code < 0x800) {
            out.push_back(char(0xC0 | (code >> 6)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(char(0xE0 | (code >> 12)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (code >> 18)));
            out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
    }

    // The string's UTF-8 bytes: a view of the text when it has no escapes, else the scratch buffer.
    // A lone surrogate escape is refused (it has no UTF-8 form).
    bool parse_string(std::string_view& out) {
        ++p_;  // '"'
        const char* start = p_;
        while (p_ != end_ && *p_ != '"' && *p_ != '\\') {
            if (static_cast<unsigned char>(*p_) < 0x20) return false;
            ++p_;
        }
        if (p_ == end_) return false;
        if (*p_ == '"') {
            out = std::string_view(start, std::size_t(p_ - start));
            ++p_;
            return true;
        }
        scratch_.assign(start, std::size_t(p_ - start));
        while (p_ != end_) {
            const char c = *p_++;
            if (c == '"') {
                out = scratch_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                scratch_.push_back(c);
                continue;
            }
            if (p_ == end_) return false;
            switch (*p_++) {
                case '"': scratch_.push_back('"'); break;
                case '\\': scratch_.push_back('\\'); break;
                case '/': scratch_.push_back('/'); break;
                case 'b': scratch_.push_back('\b'); break;
                case 'f': scratch_.push_back('\f'); break;
                case 'n': scratch_.push_back('\n'); break;
                case 'r': scratch_.push_back('\r'); break;
                case 't': scratch_.push_back('\t'); break;
                case 'u': {
                    unsigned code = 0;
                    if (!read_hex4(code)) return false;
                    if (code >= 0xD800 && code < 0xDC00) {
                        unsigned low = 0;
                        if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
                        p_ += 2;
                        if (!read_hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code < 0xE000) {
                        return false;
                    }
                    append_utf8(scratch_, code);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // One pass over the number. Integers of up to 18 digits and decimals such as prices ("10.25":
    // at most 15 significant digits, at most 22 after the point, no exponent) are computed here:
    // such a mantissa and power of ten are exact in a double, so one correctly rounded division
    // gives the correctly rounded value. Anything else goes to from_chars.
    Value parse_number() {
        static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || !is_digit(*p_)) return Value{};
        std::uint64_t mantissa = 0;
        int digits = 0;       // all digits read
        int significant = 0;  // digits from the first non-zero one
        int fraction = 0;
        if (*p_ == '0') {
            ++p_;
            ++digits;
        } else {
            for (; p_ != end_ && is_digit(*p_); ++p_, ++digits, ++significant) {
                mantissa = mantissa * 10 + std::uint64_t(*p_ - '0');  // only used when short enough
            }
        }
        bool integral = true;
        bool exponent = false;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !is_digit(*p_)) return Value{};
            for (; p_ != end_ && is_digit(*p_); ++p_, ++fraction) {
                if (significant < 19) mantissa = mantissa * 10 + std::uint64_t(*p_ - '0');
                if (mantissa != 0) ++significant;
            }
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            exponent = true;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !is_digit(*p_)) return Value{};
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        const std::string_view text(start, std::size_t(p_ - start));
        if (integral) {
            if (digits <= 18) {
                const auto value = std::int64_t(mantissa);
                return b_.integer(negative ? -value : value);
            }
            std::int64_t value = 0;
            const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec == std::errc() && ptr == text.data() + text.size()) return b_.integer(value);
            return b_.big_integer(text);
        }
        if (!exponent && significant <= 15 && fraction <= 22) {
            const double value = double(mantissa) / kPowers[fraction];
            return b_.real(negative ? -value : value);
        }
        double value = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || ptr != text.data() + text.size()) return Value{};
        return b_.real(value);
    }
};

template <class Builder>
auto read(std::string_view text, Builder& builder) {
    return Reader<Builder>(text, builder).read();
}

}  // namespace mirexa::core::json
