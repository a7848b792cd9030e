#pragma once
// Argument conversion that refuses host instances whose __init__ never ran.
//
// pybind11 hands such an instance to a function as freshly allocated,
// unconstructed memory. Loading `DT` and `Dimension` through this caster turns
// it into the ordinary "incompatible arguments" TypeError instead.

#include <pybind11/pybind11.h>

#include "bindings/dimension.hpp"
#include "dt/tree.hpp"

namespace pybind11 {
namespace detail {

/// The native object of `source`, an instance of `Native`'s host class or of
/// a subclass; null when its __init__ never ran.
template <class Native>
Native* constructed_native(handle source) {
    const auto* native_type = get_type_info(typeid(Native));
    auto* host_instance = reinterpret_cast<instance*>(source.ptr());
    const value_and_holder holder = host_instance->get_value_and_holder(native_type, /*throw_if_missing=*/false);
    if (!holder || !holder.holder_constructed()) {
        return nullptr;
    }
    return holder.template value_ptr<Native>();
}

template <class Native>
class constructed_instance_caster : public type_caster_base<Native> {
public:
    bool load(handle source, bool convert) {
        if (is_unconstructed_instance(source)) {
            return false;
        }
        return type_caster_base<Native>::load(source, convert);
    }

private:
    static bool is_unconstructed_instance(handle source) {
        const auto* native_type = get_type_info(typeid(Native));
        return native_type != nullptr && PyObject_TypeCheck(source.ptr(), native_type->type) &&
               constructed_native<Native>(source) == nullptr;
    }
};

template <>
class type_caster<zelkor::DT<RecordHandle>> : public constructed_instance_caster<zelkor::DT<RecordHandle>> {};

template <>
class type_caster<Dimension> : public constructed_instance_caster<Dimension> {};

}  // namespace detail
}  // namespace pybind11
