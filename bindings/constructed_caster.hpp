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
        if (native_type == nullptr ||
            !PyObject_TypeCheck(source.ptr(), native_type->type)) {
            return false;
        }
        auto* host_instance = reinterpret_cast<instance*>(source.ptr());
        const value_and_holder holder =
            host_instance->get_value_and_holder(native_type, /*throw_if_missing=*/false);
        return !holder || !holder.holder_constructed();
    }
};

template <>
class type_caster<zelkor::DT<RecordHandle>>
    : public constructed_instance_caster<zelkor::DT<RecordHandle>> {};

template <>
class type_caster<Dimension> : public constructed_instance_caster<Dimension> {};

}  // namespace detail
}  // namespace pybind11
