#pragma once
// The interpreter lock given up for a whole growth, which calls no host code,
// and taken back every few milliseconds on the main thread to hear Ctrl-C.

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstddef>
#include <optional>

#include "clustering/interruption.hpp"
#include "clustering/thread_end.hpp"

namespace native {

class LockGivenUp {
public:
    /// \param main_thread  whether the calling thread is the one that
    ///                     hears signals; other threads never take the lock
    ///                     back before the end.
    explicit LockGivenUp(bool main_thread) : main_thread_(main_thread), saved_(PyEval_SaveThread()) {}

    LockGivenUp(const LockGivenUp&) = delete;
    LockGivenUp& operator=(const LockGivenUp&) = delete;

    ~LockGivenUp() {
        if (!zelkor::thread_being_ended) {
            PyEval_RestoreThread(saved_);
        }
    }

    /// Checks for Ctrl-C every few milliseconds and lets `threads` threads
    /// share the numeric work.
    zelkor::Interruption interruption(std::size_t threads) {
        return zelkor::Interruption{check, this, threads, zelkor::HostLock{}};
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds check_interval{10};

    /// \throws pybind11::error_already_set when a signal handler raised.
    static void check(void* state) {
        auto* self = static_cast<LockGivenUp*>(state);
        const Clock::time_point now = Clock::now();
        if (!self->main_thread_ || now - self->last_check_ < check_interval) {
            return;
        }
        self->last_check_ = now;
        // An exiting interpreter ends this thread here if it is a daemon.
        zelkor::while_host_may_end_thread([self] { PyEval_RestoreThread(self->saved_); });
        std::optional<pybind11::error_already_set> raised;
        if (PyErr_CheckSignals() != 0) {
            raised.emplace();
        }
        self->saved_ = PyEval_SaveThread();
        if (raised) {
            throw *raised;
        }
    }

    bool main_thread_;
    PyThreadState* saved_;
    Clock::time_point last_check_ = Clock::now();
};

}  // namespace native
