#include <gtest/gtest.h>

#include "core/live_cache/redact_url.hpp"

using namespace mirexa::core::live_cache;

TEST(RedactUrl, HidesThePasswordKeepsTheRest) {
    EXPECT_EQ(redact_url("redis://:secret@127.0.0.1:6379/0"), "redis://:***@127.0.0.1:6379/0");
    EXPECT_EQ(redact_url("rediss://feeder:s3cr%40t@cache:6380/2"), "rediss://feeder:***@cache:6380/2");
    EXPECT_EQ(redact_url("redis://127.0.0.1:6379/0"), "redis://127.0.0.1:6379/0");
    EXPECT_EQ(redact_url("redis://localhost"), "redis://localhost");
}

TEST(RedactUrl, UserInfoWithoutColonIsHiddenWhole) {
    EXPECT_EQ(redact_url("redis://secret@host:6379"), "redis://***@host:6379");
}

TEST(RedactUrl, MalformedPasswordsDoNotLeak) {
    EXPECT_EQ(redact_url("redis://:se/cr#e?t@host:6379/0"), "redis://:***@host:6379/0");
    EXPECT_EQ(redact_url("redis://:p@ss@host"), "redis://:***@host");
}

TEST(RedactUrl, PasswordQueryParameter) {
    EXPECT_EQ(redact_url("unix:///run/redis.sock?db=1&password=secret"),
              "unix:///run/redis.sock?db=1&password=***");
    EXPECT_EQ(redact_url("unix:///s.sock?password=a&password=bb&db=0"),
              "unix:///s.sock?password=***&password=***&db=0");
}

TEST(UrlSecrets, PasswordAndThePiecesAParserCutsItInto) {
    using V = std::vector<std::string>;
    EXPECT_EQ(url_secrets("redis://:S3cr3t/x@127.0.0.1:6379/0"), (V{"S3cr3t/x", "S3cr3t", "x"}));
    EXPECT_EQ(url_secrets("redis://feeder:pw@host:6379/0"), (V{"pw"}));
    EXPECT_EQ(url_secrets("redis://token@host"), (V{"token"}));
    EXPECT_EQ(url_secrets("unix:///s.sock?db=0&password=a:b"), (V{"a:b", "a", "b"}));
    EXPECT_TRUE(url_secrets("redis://feeder:@host:6379/0").empty());
    EXPECT_TRUE(url_secrets("redis://127.0.0.1:6379/0?socket_timeout=1").empty());
}

TEST(UrlSecrets, QuotesAny) {
    const auto secrets = url_secrets("redis://:S3cr3t/x@127.0.0.1:6379/0");
    EXPECT_TRUE(quotes_any("Port could not be cast to integer value as 'S3cr3t'", secrets));
    EXPECT_FALSE(quotes_any("Invalid value for 'socket_timeout' in connection URL.", secrets));
    EXPECT_FALSE(quotes_any("anything", {}));
}

TEST(UrlSecrets, PercentEncodedPasswordIsAlsoKnownDecoded) {
    const auto secrets = url_secrets("redis://:p%40ss@host:6379/0");
    EXPECT_EQ(secrets, (std::vector<std::string>{"p%40ss", "p@ss"}));
}
