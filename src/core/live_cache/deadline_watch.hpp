#pragma once
// An overall deadline for each command sent to the live cache. A socket time-out bounds one read
// only: a server that trickles its reply a byte at a time never trips it and would hold the
// caller forever. One watcher thread per process shuts down the socket of a command that
// outlives its deadline, so the blocked read returns at once and the command fails like one
// sent to a dead server.
//
// The watcher thread touches no Python object (it only calls shutdown(2) on a descriptor), so it
// needs no interpreter lock; a socket is shut down only while its command is registered, so a
// descriptor number the process has reused is never touched.
#include <chrono>
#include <cstdint>

namespace mirexa::core::live_cache {

class DeadlineWatch {
public:
    using Clock = std::chrono::steady_clock;
    using Token = std::uint64_t;

    // The process-wide watcher; its thread starts with the first command (and again in a child
    // after fork).
    static DeadlineWatch& instance();

    // Registers a command that may run for `budget` once its socket is known. Not yet armed.
    Token begin(Clock::duration budget);
    // The command's socket: the first call starts the clock, a later one (a reconnect within the
    // same command) only replaces the descriptor. A command already past its deadline has the
    // new socket shut down at once.
    void arm(Token token, int fd);
    // Unregisters the command; true when its deadline passed and its socket was shut down.
    bool end(Token token);

    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    struct State;

private:
    DeadlineWatch() = default;
    static State& state();
};

}  // namespace mirexa::core::live_cache
