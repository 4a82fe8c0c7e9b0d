#include "core/live_cache/deadline_watch.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace mirexa::core::live_cache {

struct DeadlineWatch::State {
    struct Entry {
        Token token;
        Clock::duration budget;
        Clock::time_point deadline;
        int fd = -1;
        bool armed = false;
        bool fired = false;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;  // one per command in flight: a handful at most
    Token next_token = 1;
    bool thread_started = false;
    // When the watcher wakes next (max: only when told). A command whose deadline is not earlier
    // leaves it asleep: most commands end long before any deadline, and waking a thread for each
    // would cost more than the command's own bookkeeping.
    Clock::time_point wake_at = Clock::time_point::max();

    Entry* find(Token token) {
        for (auto& entry : entries) {
            if (entry.token == token) return &entry;
        }
        return nullptr;
    }

    static void fire(Entry& entry) {
        entry.fired = true;
        if (entry.fd >= 0) ::shutdown(entry.fd, SHUT_RDWR);
    }

    // Runs for the life of the process; the state is never destroyed, so the detached thread
    // never outlives what it reads.
    void watch() {
        std::unique_lock lock(mutex);
        for (;;) {
            const auto now = Clock::now();
            Clock::time_point earliest = Clock::time_point::max();
            for (auto& entry : entries) {
                if (!entry.armed || entry.fired) continue;
                if (entry.deadline <= now) fire(entry);
                else if (entry.deadline < earliest) earliest = entry.deadline;
            }
            wake_at = earliest;
            if (earliest == Clock::time_point::max()) changed.wait(lock);
            else changed.wait_until(lock, earliest);
        }
    }

    void start_thread() {
        if (thread_started) return;
        std::thread([this] { watch(); }).detach();
        thread_started = true;
    }
};

namespace {

DeadlineWatch::State* current_state = nullptr;
std::once_flag install_fork_handler;

}  // namespace

DeadlineWatch& DeadlineWatch::instance() {
    static DeadlineWatch watch;
    return watch;
}

DeadlineWatch::State& DeadlineWatch::state() {
    std::call_once(install_fork_handler, [] {
        current_state = new State;
        // A child has no watcher thread and may have inherited a locked mutex: it starts afresh
        // (the parent's state is left behind, as it may be mid-use in no thread of the child).
        ::pthread_atfork(nullptr, nullptr, [] { current_state = new State; });
    });
    return *current_state;
}

DeadlineWatch::Token DeadlineWatch::begin(Clock::duration budget) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.start_thread();
    const Token token = s.next_token++;
    s.entries.push_back({token, budget, {}, -1, false, false});
    return token;
}

void DeadlineWatch::arm(Token token, int fd) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    State::Entry* entry = s.find(token);
    if (entry == nullptr) return;
    entry->fd = fd;
    if (entry->fired) {
        State::fire(*entry);
        return;
    }
    if (!entry->armed) {
        entry->armed = true;
        entry->deadline = Clock::now() + entry->budget;
        if (entry->deadline < s.wake_at) s.changed.notify_one();
    }
}

bool DeadlineWatch::end(Token token) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
        if (it->token != token) continue;
        const bool fired = it->fired;
        s.entries.erase(it);
        return fired;
    }
    return false;
}

}  // namespace mirexa::core::live_cache
