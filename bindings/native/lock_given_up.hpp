#pragma once
// Numeric work with the interpreter lock given up, taken back every few
// milliseconds on the main thread to hear Ctrl-C.

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstddef>
#include <optional>

#include "clustering/interruption.hpp"
#include "clustering/thread_end.hpp"

namespace native {

/// The lock given up by the calling thread, and the check that hears Ctrl-C.
class SignalCheck {
public:
    /// \param hears_signals  whether the calling thread is the one that runs
    ///                       signal handlers; another one never takes the
    ///                       lock back before the end.
    explicit SignalCheck(bool hears_signals) : hears_signals_(hears_signals), saved_(PyEval_SaveThread()) {}

    SignalCheck(const SignalCheck&) = delete;
    SignalCheck& operator=(const SignalCheck&) = delete;

    /// Checks for Ctrl-C every few milliseconds and lets `threads` threads
    /// share the numeric work.
    zelkor::Interruption interruption(std::size_t threads) {
        return zelkor::Interruption{check, this, threads, zelkor::HostLock{}};
    }

    /// Takes the lock back for good. An exiting interpreter ends a daemon
    /// thread here.
    void take_lock_back() {
        zelkor::while_host_may_end_thread([this] { PyEval_RestoreThread(saved_); });
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds check_interval{10};

    /// \throws pybind11::error_already_set when a signal handler raised.
    static void check(void* state) {
        auto* self = static_cast<SignalCheck*>(state);
        const Clock::time_point now = Clock::now();
        if (!self->hears_signals_ || now - self->last_check_ < check_interval) {
            return;
        }
        self->last_check_ = now;
        self->take_lock_back();
        std::optional<pybind11::error_already_set> raised;
        if (PyErr_CheckSignals() != 0) {
            raised.emplace();
        }
        self->saved_ = PyEval_SaveThread();
        if (raised) {
            throw *raised;
        }
    }

    bool hears_signals_;
    PyThreadState* saved_;
    Clock::time_point last_check_ = Clock::now();
};

/// `work(interruption)` with the lock given up, and taken back when it
/// returns or throws, but not when the host ends the thread (which holds
/// no lock then). Never from a destructor: taking the lock back is where a
/// daemon thread is ended, and an unwind cannot leave a destructor.
template <class Work>
auto with_lock_given_up(bool hears_signals, std::size_t threads, Work&& work) {
    SignalCheck lock(hears_signals);
    try {
        auto result = work(lock.interruption(threads));
        lock.take_lock_back();
        return result;
    } catch (...) {
        if (!zelkor::thread_being_ended) {
            lock.take_lock_back();
        }
        throw;
    }
}

}  // namespace native
