/*
 * Tests json::read by driving it with Render, whose callbacks turn each parsed value into a
 * canonical string, so one comparison checks structure, number kinds and decoded text. Containers
 * are built by a begin call, one member or element call per child, then an end call; parse returns
 * an empty optional when the text is refused.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "core/json/reader.hpp"

namespace {

// Renders what it is given in a canonical form: i:<int> b:<digits> r:<double> s:<text>.
struct Render {
    using Value = std::optional<std::string>;
    static bool ok(const Value& v) { return v.has_value(); }
    Value null() { return "null"; }
    Value boolean(bool b) { return b ? "true" : "false"; }
    Value integer(std::int64_t v) { return "i:" + std::to_string(v); }
    Value big_integer(std::string_view digits) { return "b:" + std::string(digits); }
    Value real(double v) {
        char buf[64];
        // %.17g prints enough digits to pin down the double, as 0.1 shows.
        std::snprintf(buf, sizeof buf, "r:%.17g", v);
        return std::string(buf);
    }
    Value string(std::string_view s) { return "s:" + std::string(s); }
    Value begin_object() { return "{"; }
    bool member(Value& o, std::string_view key, Value&& v) {
        // The opening brace alone has size 1, so a comma goes in only before the second and later
        // children.
        if (o->size() > 1) o->push_back(',');
        o->append(key).append("=").append(*v);
        return true;
    }
    Value end_object(Value&& o) { return *o + "}"; }
    Value begin_array() { return "["; }
    bool element(Value& a, Value&& v) {
        if (a->size() > 1) a->push_back(',');
        a->append(*v);
        return true;
    }
    Value end_array(Value&& a) { return *a + "]"; }
};

std::optional<std::string> parse(std::string_view text) {
    Render r;
    return mirexa::core::json::read(text, r);
}

}  // namespace

TEST(JsonReader, ReadsACachedBar) {
    EXPECT_EQ(parse(R"( {"datetime": 20240105093100, "close": 10.5, "ok": true, "x": null, "l": [1, -2.5e3]} )"),
              "{datetime=i:20240105093100,close=r:10.5,ok=true,x=null,l=[i:1,r:-2500]}");
}

TEST(JsonReader, NumbersAreIntegersUnlessTheyHaveAFractionOrExponent) {
    // Only a fraction or exponent makes a real; -0 stays integer 0, and digits beyond int64 reach
    // big_integer as text.
    EXPECT_EQ(parse("-0"), "i:0");
    EXPECT_EQ(parse("1.0"), "r:1");
    EXPECT_EQ(parse("1E2"), "r:100");
    EXPECT_EQ(parse("0.1"), "r:0.10000000000000001");
    EXPECT_EQ(parse("123456789012345678901234"), "b:123456789012345678901234");
}

TEST(JsonReader, Strings) {
    EXPECT_EQ(parse(R"("a\"b\\c\/\n")"), "s:a\"b\\c/\n");
    // Escapes decode to UTF-8, a surrogate pair joining into one four-byte character, and keys are
    // decoded too.
    EXPECT_EQ(parse(R"("\u00e9\ud83d\ude00")"), "s:\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(parse(R"({"k\u0041": "v", "b": "w"})"), "{kA=s:v,b=s:w}");
}

TEST(JsonReader, RefusesWhatAStrictDecoderRejectsOrExtends) {
    // Refused: trailing commas, leading zeros, incomplete numbers, NaN and Infinity, raw control
    // characters, unknown escapes, lone surrogates, out-of-range reals, trailing text, single
    // quotes and a leading byte-order mark.
    for (const char* text : {"", "{", "[1,]", "{\"a\":1,}", "01", "1.", ".5", "-", "1e", "NaN", "Infinity", "-Infinity",
                             "\"\x01\"", "\"\\x\"", "\"\\ud800\"", "\"\\udc00\"", "1e400", "{} x", "tru", "{'a': 1}",
                             "\xef\xbb\xbf{}"}) {
        EXPECT_FALSE(parse(text).has_value()) << text;
    }
    // Nesting depth is capped somewhere between 200 levels, which are read, and 300, which are
    // refused.
    EXPECT_FALSE(parse(std::string(300, '[') + std::string(300, ']')).has_value());
    EXPECT_TRUE(parse(std::string(200, '[') + std::string(200, ']')).has_value());
}
