#pragma once
// A counted reference to a host object: a record, a field value, a callable
// or a call's result.

#include <pybind11/pybind11.h>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

#include <utility>

namespace host {

/// Set on a thread that the interpreter is ending: while it finalizes, it
/// ends a daemon thread that asks for the interpreter lock by unwinding its
/// stack (a forced unwind), and nothing on that stack holds the lock.
inline thread_local bool thread_being_ended = false;

/// `run()`, host code that may ask for the interpreter lock (any call into
/// the host, which may run Python code). A forced unwind that starts inside
/// marks the thread as being ended before it goes on, so that the handles
/// it destroys on its way out know it.
template <class Run>
decltype(auto) while_host_code_runs(Run&& run) {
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

/// `pybind11::object` that is safe to destroy on a thread the interpreter is
/// ending.
///
/// The handles that a forced unwind destroys (see `host::thread_being_ended`)
/// are destroyed without the interpreter lock, often while the main thread
/// is already past finalization, in exit(): dropping their references then
/// would touch freed interpreter state, so they are left to the dying
/// interpreter. Everywhere else a handle behaves exactly like
/// `pybind11::object`.
class RecordHandle : public pybind11::object {
public:
    RecordHandle() = default;
    RecordHandle(pybind11::handle source, borrowed_t tag) : object(source, tag) {}
    RecordHandle(pybind11::handle source, stolen_t tag) : object(source, tag) {}
    RecordHandle(pybind11::object source) : object(std::move(source)) {}  // NOLINT: implicit by design
    RecordHandle(const RecordHandle&) = default;
    RecordHandle(RecordHandle&&) noexcept = default;
    RecordHandle& operator=(const RecordHandle&) = default;
    RecordHandle& operator=(RecordHandle&&) noexcept = default;

    ~RecordHandle() {
        if (ptr() != nullptr && on_a_thread_being_ended()) {
            release();
        }
    }

    /// Every host object is a valid record.
    static bool check_(pybind11::handle source) { return source.ptr() != nullptr; }

    /// A new reference to `source`, which the caller owns (for instance a
    /// call's result); null when `source` is null.
    static RecordHandle steal(PyObject* source) { return RecordHandle(source, stolen_t{}); }

private:
    // The mark covers every unwind that starts in host code called through
    // `while_host_code_runs`. The second test covers one that starts
    // elsewhere (in pybind11's own calls into the host) early in
    // finalization; late in it, the interpreter's own check answers that
    // every thread holds the lock.
    static bool on_a_thread_being_ended() {
        if (host::thread_being_ended) {
            return true;
        }
#if PY_VERSION_HEX >= 0x030D0000
        return Py_IsFinalizing() && PyGILState_Check() == 0;
#else
        return _Py_IsFinalizing() && PyGILState_Check() == 0;
#endif
    }
};

namespace pybind11 {
namespace detail {

// Signatures print a record as any host object.
template <>
struct handle_type_name<RecordHandle> {
    static constexpr auto name = const_name("object");
};

}  // namespace detail
}  // namespace pybind11
