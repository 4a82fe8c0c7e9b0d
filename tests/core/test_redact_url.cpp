#include <gtest/gtest.h>

#include "core/live_cache/redact_url.hpp"

using mirexa::core::live_cache::redact_url;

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
