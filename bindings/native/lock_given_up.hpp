#pragma once
// Numeric work with the interpreter lock given up, taken back every few
// milliseconds on the main thread to hear Ctrl-C, and stopped on any thread
// by its stop flag.

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstddef>
#include <optional>

#include "bindings/native/stop_flag.hpp"
#include "bindings/thread_end.hpp"
#include "clustering/interruption.hpp"

namespace native {

/// Whether the calling thread is the one that runs the interpreter's signal
/// handlers: its main thread, as `threading` knows it now (after a fork from
/// another thread, the one that forked). Needs the lock.
inline bool hears_signals() {
    const pybind11::object main_thread = pybind11::module_::import("threading").attr("main_thread")();
    return PyThread_get_thread_ident() == main_thread.attr("ident").cast<unsigned long>();
}

/// The lock given up by the calling thread, and the check that hears Ctrl-C
/// and the stop flag.
class SignalCheck {
public:
    /// \param stop  read at every check; null for none.
    explicit SignalCheck(const StopFlag* stop)
        : hears_signals_(hears_signals()), stop_(stop), saved_(PyEval_SaveThread()) {}

    SignalCheck(const SignalCheck&) = delete;
    SignalCheck& operator=(const SignalCheck&) = delete;

    /// Checks the stop flag at every call and Ctrl-C every few milliseconds,
    /// and lets `threads` threads share the numeric work.
    zelkor::Interruption interruption(std::size_t threads) {
        return zelkor::Interruption{check, this, threads, zelkor::HostLock{}};
    }

    /// Takes the lock back for good. An exiting interpreter ends a daemon
    /// thread here.
    void take_lock_back() {
        host::while_host_may_end_thread([this] { PyEval_RestoreThread(saved_); });
    }

private:
    using Clock = std::chrono::steady_clock;

    /// \throws Stopped once the stop flag is set; pybind11::error_already_set
    ///         when a signal handler raised. Another thread than the main one
    ///         never takes the lock back before the end.
    static void check(void* state) {
        auto* self = static_cast<SignalCheck*>(state);
        if (self->stop_ != nullptr) {
            self->stop_->check();
        }
        const Clock::time_point now = Clock::now();
        if (!self->hears_signals_ || now - self->last_check_ < zelkor::Interruption::check_interval) {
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
    const StopFlag* stop_;
    PyThreadState* saved_;
    Clock::time_point last_check_ = Clock::now();
};

/// `work(interruption)` with the lock given up, and taken back when it
/// returns or throws, but not when the host ends the thread (which holds
/// no lock then). Never from a destructor: taking the lock back is where a
/// daemon thread is ended, and an unwind cannot leave a destructor.
/// \param stop  stops the work when set; null for none.
template <class Work>
auto with_lock_given_up(const StopFlag* stop, std::size_t threads, Work&& work) {
    SignalCheck lock(stop);
    try {
        auto result = work(lock.interruption(threads));
        lock.take_lock_back();
        return result;
    } catch (...) {
        if (!host::thread_being_ended) {
            lock.take_lock_back();
        }
        throw;
    }
}

}  // namespace native
