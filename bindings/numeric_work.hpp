#pragma once
// How the clustering's numeric work runs under the host: on as many threads
// as the process may use, with the interpreter lock given up meanwhile and
// Ctrl-C still heard.

#include <pybind11/pybind11.h>

#include <cstddef>

#include "bindings/host_call.hpp"
#include "clustering/interruption.hpp"
#include "clustering/thread_count.hpp"

namespace host {

/// The interpreter lock of one training call, given up around numeric work.
/// The hooks run on the thread that called into the module.
class NumericWork {
public:
    NumericWork() : threads_(zelkor::numeric_threads()) {}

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
        host::while_host_may_end_thread([saved] { PyEval_RestoreThread(saved); });
    }

    std::size_t threads_;
    PyThreadState* saved_ = nullptr;
};

}  // namespace host
