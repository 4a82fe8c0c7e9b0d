/*
 * Tests DeadlineWatch, a process-wide singleton that shuts down a command's socket once its time
 * budget runs out. begin returns a token carrying the budget, arm attaches a socket and starts the
 * clock, and end reports whether the deadline fired. A read returning 0 is how each test sees the
 * shutdown, and because the singleton is shared, tokens from different commands are in flight
 * together.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/live_cache/deadline_watch.hpp"

using mirexa::core::live_cache::DeadlineWatch;
using namespace std::chrono_literals;

namespace {

// Owns a connected AF_UNIX stream pair; fd[0] is the end handed to the watcher, fd[1] its peer,
// and both are closed on destruction.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

}  // namespace

TEST(DeadlineWatch, ShutsDownTheSocketOfACommandPastItsDeadline) {
    SocketPair pair;
    auto& watch = DeadlineWatch::instance();
    const auto token = watch.begin(50ms);
    // The read below blocks until the watcher acts, so this test hangs rather than fails if the
    // deadline never fires.
    watch.arm(token, pair.fd[0]);
    char byte = 0;
    // Blocks until the watcher shuts the socket down: end of stream.
    EXPECT_EQ(::read(pair.fd[0], &byte, 1), 0);
    EXPECT_TRUE(watch.end(token));
}

TEST(DeadlineWatch, ACommandThatEndsInTimeKeepsItsSocket) {
    SocketPair pair;
    auto& watch = DeadlineWatch::instance();
    const auto token = watch.begin(10s);
    watch.arm(token, pair.fd[0]);
    EXPECT_FALSE(watch.end(token));
    // Writing and reading after end shows the socket was neither shut down nor closed.
    ASSERT_EQ(::write(pair.fd[1], "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(::read(pair.fd[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
}

TEST(DeadlineWatch, FollowsAReconnectWithinTheCommand) {
    SocketPair first, second;
    auto& watch = DeadlineWatch::instance();
    const auto token = watch.begin(100ms);
    std::this_thread::sleep_for(150ms);  // the clock has not started: the budget is whole
    watch.arm(token, first.fd[0]);
    watch.arm(token, second.fd[0]);  // reconnected within the command: the new socket is watched
    char byte = 0;
    EXPECT_EQ(::read(second.fd[0], &byte, 1), 0);
    EXPECT_TRUE(watch.end(token));
    ASSERT_EQ(::write(first.fd[1], "y", 1), 1);
    EXPECT_EQ(::read(first.fd[0], &byte, 1), 1);  // the old one was left alone
}

TEST(DeadlineWatch, CommandsInFlightAreWatchedSeparately) {
    SocketPair slow, quick;
    auto& watch = DeadlineWatch::instance();
    // The slow token expiring must leave the quick token's socket alone, and each end reports only
    // its own command.
    const auto slow_token = watch.begin(30ms);
    const auto quick_token = watch.begin(10s);
    watch.arm(quick_token, quick.fd[0]);
    watch.arm(slow_token, slow.fd[0]);
    char byte = 0;
    EXPECT_EQ(::read(slow.fd[0], &byte, 1), 0);
    EXPECT_TRUE(watch.end(slow_token));
    EXPECT_FALSE(watch.end(quick_token));
    EXPECT_FALSE(watch.end(quick_token + 1000));  // unknown tokens are not errors
}
