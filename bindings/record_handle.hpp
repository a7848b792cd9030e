#pragma once
// A counted reference to a host object: a record, a field value, a callable
// or a call's result.

#include <pybind11/pybind11.h>

#include <utility>

#include "bindings/thread_end.hpp"

/// `pybind11::object` that is safe to destroy on a thread the interpreter is
/// ending.
///
/// The handles that a forced unwind destroys (see bindings/thread_end.hpp)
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
    // `while_host_may_end_thread`. The second test covers one that starts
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
