#pragma once
// What the host needs to manage the lifetime of `DT` and `Dimension`
// instances: their references for the cycle collector, and a refusal to be
// pickled or copied.

#include <pybind11/pybind11.h>

#include "bindings/constructed_caster.hpp"
#include "bindings/dimension.hpp"
#include "bindings/train_predict.hpp"

namespace host_lifetime {

/// Visits the medoid references of `node` and its subtree.
inline int visit_medoids(const NativeDT::Node& node, visitproc visit, void* arg) {
    for (const RecordHandle& medoid : node.medoids) {
        Py_VISIT(medoid.ptr());
    }
    for (const auto& child : node.children) {
        if (const int stop = visit_medoids(*child, visit, arg)) {
            return stop;
        }
    }
    return 0;
}

/// Lets the cycle collector see the records that a tree holds as medoids,
/// and break cycles through them (a record that refers back to its `DT`).
inline void collect_tree_cycles(PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
        Py_VISIT(Py_TYPE(self));
        const NativeDT* tree = pybind11::detail::constructed_native<NativeDT>(self);
        if (tree == nullptr || !tree->root) {
            return 0;
        }
        return visit_medoids(*tree->root, visit, arg);
    };
    type->tp_clear = [](PyObject* self) {
        if (NativeDT* tree = pybind11::detail::constructed_native<NativeDT>(self)) {
            // Moved out first, so the tree is gone before its records' finalizers run.
            const auto dropped = std::move(tree->root);
        }
        return 0;
    };
}

/// Lets the cycle collector see a dimension's two callables.
inline void collect_dimension_cycles(PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
        Py_VISIT(Py_TYPE(self));
        if (const Dimension* dimension = pybind11::detail::constructed_native<Dimension>(self)) {
            Py_VISIT(dimension->accessor.ptr());
            Py_VISIT(dimension->distance.ptr());
        }
        return 0;
    };
    type->tp_clear = [](PyObject* self) {
        if (Dimension* dimension = pybind11::detail::constructed_native<Dimension>(self)) {
            // None rather than nothing: a later call fails as calling None does.
            RecordHandle accessor = std::move(dimension->accessor);
            RecordHandle distance = std::move(dimension->distance);
            dimension->accessor = pybind11::none();
            dimension->distance = pybind11::none();
        }
        return 0;
    };
}

/// The host's own refusal to pickle or copy an object it cannot rebuild,
/// for every protocol: the default reduction of protocols 0 and 1 would try
/// to make a bare instance, which pybind11 cannot do.
[[noreturn]] inline void refuse_pickling(pybind11::handle self) {
    PyErr_Format(PyExc_TypeError, "cannot pickle '%.200s' object", Py_TYPE(self.ptr())->tp_name);
    throw pybind11::error_already_set();
}

/// Registers the refusal as `__reduce_ex__` and `__reduce__` of `cls`.
template <class Class>
void refuse_pickling_of(Class& cls) {
    cls.def(
        "__reduce_ex__", [](pybind11::handle self, pybind11::handle) { refuse_pickling(self); },
        pybind11::arg("protocol"));
    cls.def("__reduce__", [](pybind11::handle self) { refuse_pickling(self); });
}

}  // namespace host_lifetime
