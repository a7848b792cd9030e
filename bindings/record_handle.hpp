#pragma once
// A counted reference to a host object: a record, a field value, a callable
// or a call's result.

#include <pybind11/pybind11.h>

#include <utility>

/// `pybind11::object` that is safe to destroy on a thread the interpreter is
/// ending.
///
/// While the interpreter finalizes, it ends a daemon thread that asks for
/// the interpreter lock by unwinding its stack. The handles on that stack are
/// destroyed without the lock; dropping their references then would race
/// with the finalizing thread, so they are left to the dying interpreter.
/// Everywhere else a handle behaves exactly like `pybind11::object`.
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
    static bool on_a_thread_being_ended() {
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
