#pragma once
// How the clustering's numeric work runs under the host: on as many threads
// as the process may use, with the interpreter lock given up meanwhile and
// Ctrl-C still heard.

#include <pybind11/pybind11.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "bindings/host_call.hpp"
#include "clustering/interruption.hpp"

namespace host {

/// The CPUs this process may run on (its affinity mask where the system has one).
inline std::size_t usable_cpus() {
#if defined(__linux__)
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        return static_cast<std::size_t>(CPU_COUNT(&cpus));
    }
#endif
    const unsigned reported = std::thread::hardware_concurrency();
    return reported == 0 ? 1 : reported;
}

/// Threads for numeric work: the usable CPUs, capped by the environment
/// variable DT_NUM_THREADS when it is set (1 keeps the work on the calling
/// thread).
/// \throws std::invalid_argument when DT_NUM_THREADS is set but is not a
///         positive whole number.
inline std::size_t numeric_threads() {
    const std::size_t cpus = usable_cpus();
    const char* text = std::getenv("DT_NUM_THREADS");
    if (text == nullptr || *text == '\0') {
        return cpus;
    }
    char* end = nullptr;
    const long long cap = std::strtoll(text, &end, 10);
    if (*end != '\0' || cap < 1) {
        throw std::invalid_argument(std::string("DT_NUM_THREADS is '") + text +
                                    "'; expected a positive whole number of threads");
    }
    return static_cast<unsigned long long>(cap) < cpus ? static_cast<std::size_t>(cap) : cpus;
}

/// The interpreter lock of one training call, given up around numeric work.
/// The hooks run on the thread that called into the module.
class NumericWork {
public:
    NumericWork() : threads_(numeric_threads()) {}

    /// Checks for Ctrl-C (with the lock held) and lets the work share
    /// `threads` threads with the lock given up.
    zelkor::Interruption interruption() {
        return zelkor::Interruption{[](void*) { check_signals(); }, this, threads_,
                                    zelkor::HostLock{release, reacquire}};
    }

private:
    static void release(void* state) { static_cast<NumericWork*>(state)->saved_ = PyEval_SaveThread(); }

    // When the interpreter is finalizing, a daemon thread does not come back
    // from here: the interpreter ends it by unwinding its stack.
    static void reacquire(void* state) {
        auto* work = static_cast<NumericWork*>(state);
        PyThreadState* saved = work->saved_;
        work->saved_ = nullptr;
        zelkor::while_host_may_end_thread([saved] { PyEval_RestoreThread(saved); });
    }

    std::size_t threads_;
    PyThreadState* saved_ = nullptr;
};

}  // namespace host
