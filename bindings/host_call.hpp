#pragma once
// Calls into the host and the conversion of what they return.
//
// Host callables are called by vectorcall with the arguments in place (no
// argument tuple), and their results are converted with the rules of
// pybind11's `cast<double>` and `cast<int>`: the same objects are accepted.
// A result that is refused becomes a RuntimeError that names what returned
// it and what was expected, chained to the host's own error; an exception
// that is not an `Exception` (KeyboardInterrupt, SystemExit) travels on
// unchanged. Every call that may run host code goes through
// `host::while_host_may_end_thread`, so that a thread the interpreter ends inside it
// leaves its references alone on the way out.

#include <pybind11/pybind11.h>

#include <string>

#include "bindings/record_handle.hpp"

namespace host {

/// `callable(arguments...)`, positional arguments only.
/// \throws pybind11::error_already_set carrying the callable's exception.
template <class... Arguments>
RecordHandle call(const RecordHandle& callable, const Arguments&... arguments) {
    // Slot 0 is spare, so that the callee may borrow it to prepend `self`.
    PyObject* slots[] = {nullptr, arguments.ptr()...};
    PyObject* result = host::while_host_may_end_thread([&] {
        return PyObject_Vectorcall(callable.ptr(), slots + 1, sizeof...(Arguments) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                   nullptr);
    });
    if (result == nullptr) {
        throw pybind11::error_already_set();
    }
    return RecordHandle::steal(result);
}

/// Raises the host's pending signal handlers' exceptions (KeyboardInterrupt
/// on Ctrl-C), so that long work stops promptly even when no Python code
/// runs in between.
/// \throws pybind11::error_already_set when a handler raised.
inline void check_signals() {
    if (host::while_host_may_end_thread(PyErr_CheckSignals) != 0) {
        throw pybind11::error_already_set();
    }
}

/// How a refused result is described: "<what> returned <result> <where>;
/// expected <expected>".
struct ResultContext {
    std::string what;      //!< e.g. "distance of dimension 1"
    std::string where;     //!< e.g. "for records 3 and 7"
    const char* expected;  //!< e.g. "a real number"
};

namespace detail {

/// Whether the pending host exception is not an `Exception`; such exceptions
/// (KeyboardInterrupt, SystemExit, ...) are never turned into another.
inline bool pending_error_must_travel_unchanged() { return !PyErr_ExceptionMatches(PyExc_Exception); }

/// "'spam' (str)", or "None".
inline std::string describe(const RecordHandle& result) {
    if (result.is_none()) {
        return "None";
    }
    PyObject* text = host::while_host_may_end_thread([&] { return PyObject_Repr(result.ptr()); });
    if (text == nullptr) {
        if (pending_error_must_travel_unchanged()) {
            throw pybind11::error_already_set();
        }
        PyErr_Clear();
        return std::string("an object of type ") + Py_TYPE(result.ptr())->tp_name;
    }
    const RecordHandle owned = RecordHandle::steal(text);
    Py_ssize_t length = 0;
    const char* characters = PyUnicode_AsUTF8AndSize(text, &length);
    if (characters == nullptr) {
        PyErr_Clear();
        return std::string("an object of type ") + Py_TYPE(result.ptr())->tp_name;
    }
    constexpr Py_ssize_t longest = 200;
    std::string shown(characters, static_cast<std::size_t>(length < longest ? length : longest));
    if (length > longest) {
        shown += "...";
    }
    return shown + " (" + Py_TYPE(result.ptr())->tp_name + ")";
}

/// Throws the RuntimeError for a refused result, chained to the pending host
/// exception if there is one.
[[noreturn]] inline void refuse(const RecordHandle& result, const ResultContext& context) {
    // The pending error, if any, is set aside while the result is described.
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    RecordHandle cause_type = RecordHandle::steal(type);
    RecordHandle cause_value = RecordHandle::steal(value);
    RecordHandle cause_trace = RecordHandle::steal(trace);
    const std::string message =
        context.what + " returned " + describe(result) + " " + context.where + "; expected " + context.expected;
    if (cause_type) {
        PyErr_Restore(cause_type.release().ptr(), cause_value.release().ptr(), cause_trace.release().ptr());
        host::while_host_may_end_thread([&] { pybind11::raise_from(PyExc_RuntimeError, message.c_str()); });
    } else {
        PyErr_SetString(PyExc_RuntimeError, message.c_str());
    }
    throw pybind11::error_already_set();
}

/// After a failed conversion: throws the pending error as it is when it must
/// travel unchanged; otherwise leaves it pending for the next attempt.
inline void let_fatal_errors_through() {
    if (PyErr_Occurred() != nullptr && pending_error_must_travel_unchanged()) {
        throw pybind11::error_already_set();
    }
}

}  // namespace detail

/// `result` as a double: a float, an int, a bool, any object with
/// `__float__` or `__index__`; failing that, a number-protocol object
/// whose `float()` succeeds.
/// \param context  called only on refusal; returns the `ResultContext`.
/// \throws pybind11::error_already_set with RuntimeError when refused.
template <class Context>
double to_double(const RecordHandle& result, const Context& context) {
    double value = host::while_host_may_end_thread([&] { return PyFloat_AsDouble(result.ptr()); });
    if (!(value == -1.0 && PyErr_Occurred() != nullptr)) {
        return value;
    }
    detail::let_fatal_errors_through();
    if (PyNumber_Check(result.ptr()) != 0) {
        PyErr_Clear();
        const RecordHandle converted =
            RecordHandle::steal(host::while_host_may_end_thread([&] { return PyNumber_Float(result.ptr()); }));
        if (converted) {
            value = host::while_host_may_end_thread([&] { return PyFloat_AsDouble(converted.ptr()); });
            if (!(value == -1.0 && PyErr_Occurred() != nullptr)) {
                return value;
            }
        }
        detail::let_fatal_errors_through();
    }
    detail::refuse(result, context());
}

/// `result` as a signed 32-bit int: an int, a bool or any object with
/// `__index__`; failing that, a number-protocol object whose `int()`
/// succeeds. Floats are refused, even whole ones.
/// \param context  called only on refusal; returns the `ResultContext`.
/// \throws pybind11::error_already_set with RuntimeError when refused.
template <class Context>
int to_int(const RecordHandle& result, const Context& context) {
    if (PyFloat_Check(result.ptr())) {
        detail::refuse(result, context());
    }
    const auto fits = [](long value) { return value == static_cast<long>(static_cast<int>(value)); };
    long value = host::while_host_may_end_thread([&] { return PyLong_AsLong(result.ptr()); });
    const bool failed = value == -1 && PyErr_Occurred() != nullptr;
    if (!failed) {
        if (fits(value)) {
            return static_cast<int>(value);
        }
        detail::refuse(result, context());
    }
    detail::let_fatal_errors_through();
    if (PyNumber_Check(result.ptr()) != 0) {
        PyErr_Clear();
        const RecordHandle converted =
            RecordHandle::steal(host::while_host_may_end_thread([&] { return PyNumber_Long(result.ptr()); }));
        if (converted) {
            value = host::while_host_may_end_thread([&] { return PyLong_AsLong(converted.ptr()); });
            if (!(value == -1 && PyErr_Occurred() != nullptr) && fits(value)) {
                return static_cast<int>(value);
            }
        }
        detail::let_fatal_errors_through();
    }
    detail::refuse(result, context());
}

}  // namespace host
