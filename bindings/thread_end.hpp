#pragma once
// A thread that its host ends by unwinding its stack.
//
// An interpreter that finalizes ends a daemon thread that asks for its lock
// by unwinding the thread's stack (a forced unwind) from inside the host's
// own code. Nothing on that stack holds the lock, and the process is often
// already past finalization: what the unwind destroys must not touch the
// host's objects.

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace host {

/// Set on a thread that its host is ending.
inline thread_local bool thread_being_ended = false;

/// `run()`, host code that may end the calling thread: a forced unwind that
/// starts inside marks the thread as being ended before it goes on, so that
/// what it destroys on its way out knows it.
template <class Run>
decltype(auto) while_host_may_end_thread(Run&& run) {
#if __has_include(<cxxabi.h>)
    try {
        return run();
    } catch (abi::__forced_unwind&) {
        thread_being_ended = true;
        throw;  // a forced unwind must go on
    }
#else
    return run();
#endif
}

}  // namespace host
