// The module `dt`: registers the classifier `DT` and its `Dimension`s.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/constructed_caster.hpp"
#include "bindings/dimension.hpp"
#include "bindings/host_lifetime.hpp"
#include "bindings/memory_error.hpp"
#include "bindings/record_handle.hpp"
#include "bindings/response.hpp"
#include "bindings/train_predict.hpp"

namespace py = pybind11;

// The version check against the building interpreter is part of the macro.
PYBIND11_MODULE(dt, module) {
    py::register_local_exception_translator(&memory_advice::translate_not_enough_memory);
    // Dimension is registered after DT's methods, so their signatures name
    // the native type, which reads `Dimension`.
    py::class_<NativeDT> tree(module, "DT", py::custom_type_setup(host_lifetime::collect_tree_cycles));
    tree.def(py::init<double, double>(), py::arg("entropy_threshold") = 0, py::arg("gain_threshold") = 0)
        .def("train", &train_binding, py::arg("payments"), py::arg("dimensions"), py::arg("response"))
        .def("predict", &predict_binding, py::arg("data"), py::arg("dimensions"));
    host_lifetime::refuse_pickling_of(tree);

    py::class_<Dimension> dimension(module, "Dimension",
                                    py::custom_type_setup(host_lifetime::collect_dimension_cycles));
    dimension.def(py::init<RecordHandle, RecordHandle>(), py::arg("accessor"), py::arg("distance"));
    host_lifetime::refuse_pickling_of(dimension);
}
