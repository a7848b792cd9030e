#pragma once
// A flag that tells numeric work on another thread to stop, read without the
// interpreter lock.
//
// Python hears Ctrl-C on its main thread only. When a call that spread work
// over threads ends early (Ctrl-C, or an error in one of its tasks), it sets
// the flag of its tasks, and their growth stops at its next check.

#include <atomic>
#include <stdexcept>

namespace native {

/// Thrown by the work when its flag is set: its caller no longer waits for it.
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("stopped: the call that started this work ended early") {}
};

/// Set once by the caller; read by the work, from any thread.
class StopFlag {
public:
    void set() { set_.store(true, std::memory_order_relaxed); }
    bool is_set() const { return set_.load(std::memory_order_relaxed); }

    /// \throws Stopped once the flag is set.
    void check() const {
        if (is_set()) {
            throw Stopped();
        }
    }

private:
    std::atomic<bool> set_{false};
};

}  // namespace native
