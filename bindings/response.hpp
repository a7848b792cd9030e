#pragma once
// The host's `response` callable, which gives each training record its label.

#include <pybind11/pybind11.h>

#include <functional>

#include "bindings/dimension.hpp"
#include "bindings/host_call.hpp"
#include "bindings/record_handle.hpp"

/// The `response` argument of `DT.train`: a host callable, or nothing when
/// the host passed None.
class HostResponse {
public:
    RecordHandle callable;  //!< null when None was passed

    /// The label of `record`, named among `records` in messages.
    /// \throws std::bad_function_call when there is no callable; the
    ///         callable's exception; RuntimeError for a result that is no
    ///         32-bit int.
    int label_of(const RecordHandle& record, const RecordNames& records) const {
        if (!callable) {
            throw std::bad_function_call();
        }
        const RecordHandle result = host::call(callable, record);
        const int label = host::to_int(
            result, [&] { return host::ResultContext{"response", records.single(record), "a non-negative int"}; });
        host::check_signals();
        return label;
    }
};

namespace pybind11 {
namespace detail {

/// Accepts None and every callable, as pybind11 does for `std::function`.
template <>
struct type_caster<HostResponse> {
    PYBIND11_TYPE_CASTER(HostResponse, const_name("Callable[[object], int]"));

    bool load(handle source, bool convert) {
        if (source.is_none()) {
            return convert;
        }
        if (PyCallable_Check(source.ptr()) == 0) {
            return false;
        }
        value.callable = reinterpret_borrow<RecordHandle>(source);
        return true;
    }
};

}  // namespace detail
}  // namespace pybind11
