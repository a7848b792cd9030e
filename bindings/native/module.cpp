// The module `dt_sklearn._native`: the estimators' tree, grown from distance
// matrices in place with the interpreter lock given up.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/native/growth_settings.hpp"
#include "bindings/native/lock_given_up.hpp"
#include "bindings/native/stop_flag.hpp"
#include "bindings/native/table_buffers.hpp"
#include "clustering/thread_count.hpp"
#include "dt/grow_from_tables.hpp"
#include "dt/memory_guard.hpp"
#include "dt/preparation.hpp"
#include "dt/table_checks.hpp"

namespace py = pybind11;

namespace {

/// The values' bytes, which the caller reads as an array of their type.
/// (pybind11's own array type is not used: its line that the build pins
/// predates the array layout of the newest numpy.)
template <class T>
py::bytes as_bytes(const std::vector<T>& values) {
    return py::bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

/// The tree as a dict of the bytes of its arrays (int32 or float64), the
/// names those of the estimator's `tree_`.
py::dict as_dict(const zelkor::FlatTree& flat) {
    static_assert(sizeof(int) == 4, "the arrays are read as int32");
    py::dict tree;
    tree["first_child"] = as_bytes(flat.first_child);
    tree["n_children"] = as_bytes(flat.n_children);
    tree["split_dimension"] = as_bytes(flat.split_dimension);
    tree["medoid"] = as_bytes(flat.medoid);
    tree["n_node_samples"] = as_bytes(flat.n_node_samples);
    tree["weighted_n_node_samples"] = as_bytes(flat.weighted_n_node_samples);
    tree["value"] = as_bytes(flat.value);
    tree["impurity"] = as_bytes(flat.impurity);
    tree["node_count"] = flat.node_count();
    tree["max_depth"] = flat.max_depth;
    tree["n_classes"] = flat.n_classes;
    return tree;
}

/// See the docstring below.
py::dict grow(py::handle matrices, const std::vector<int>& classes, const std::optional<std::vector<double>>& weights,
              int n_classes, py::handle settings, const native::StopFlag* stop) {
    const native::NativeGrowth growth = native::read_growth_settings(settings);
    const native::TableBuffers buffers(matrices);
    const std::vector<zelkor::SquareTableView> tables = buffers.views();
    const zelkor::FlatTree flat = native::with_lock_given_up(
        stop, growth.threads == 0 ? zelkor::numeric_threads() : growth.threads,
        [&](const zelkor::Interruption& interruption) {
            return zelkor::grow_from_tables(tables, classes, weights ? *weights : std::vector<double>{}, n_classes,
                                            growth.settings, interruption);
        });
    return as_dict(flat);
}

const char* kind_name(zelkor::TableFault::Kind kind) {
    switch (kind) {
        case zelkor::TableFault::not_finite:
            return "not finite";
        case zelkor::TableFault::negative:
            return "negative";
        default:
            return "not symmetric";
    }
}

/// See the docstring below.
py::tuple check_distances(py::handle matrices, double tolerance) {
    const native::TableBuffers buffers(matrices);
    const std::vector<zelkor::SquareTableView> tables = buffers.views();
    bool exactly_symmetric = true;
    for (std::size_t d = 0; d < tables.size(); ++d) {
        const zelkor::TableCheck check = native::with_lock_given_up(
            nullptr, 1, [&](const zelkor::Interruption&) { return zelkor::check_table(tables[d], tolerance); });
        if (check.fault) {
            const zelkor::TableFault& fault = *check.fault;
            return py::make_tuple(py::make_tuple(kind_name(fault.kind), d, fault.row, fault.column), false);
        }
        exactly_symmetric = exactly_symmetric && check.exactly_symmetric;
    }
    return py::make_tuple(py::none(), exactly_symmetric);
}

/// See the docstring below.
void mirror_upper(py::handle matrix) {
    const native::TableBuffers buffers(py::make_tuple(matrix), /*writable=*/true);
    double* values = buffers.writable_data(0);
    const std::size_t n = buffers.size();
    native::with_lock_given_up(nullptr, 1, [&](const zelkor::Interruption&) {
        zelkor::mirror_upper_triangle(n, [values, n](std::size_t row) { return values + row * n; });
        return true;
    });
}

/// See the docstring below.
py::object memory_limit() {
    const std::optional<zelkor::MemoryLimit> limit = zelkor::tightest_memory_limit(zelkor::system_memory_sources());
    if (!limit) {
        return py::none();
    }
    return py::make_tuple(limit->bytes, limit->source);
}

/// See the docstring below.
std::string memory_refusal(double needed_bytes, std::size_t records, std::size_t dimensions, double limit_bytes,
                           const std::string& limit_source) {
    return zelkor::memory_refusal(needed_bytes, records, dimensions, zelkor::MemoryLimit{limit_bytes, limit_source});
}

/// Raises the module's Stopped for native::Stopped. The class is found through
/// the module, which owns it, rather than kept in a static object that would
/// outlive the interpreter.
void translate_stopped(std::exception_ptr raised) {
    try {
        if (raised) {
            std::rethrow_exception(raised);
        }
    } catch (const native::Stopped& stopped) {
        const py::object type = py::module_::import("dt_sklearn._native").attr("Stopped");
        PyErr_SetString(type.ptr(), stopped.what());
    }
}

}  // namespace

PYBIND11_MODULE(_native, module) {
    py::exception<native::Stopped>(module, "Stopped");
    module.attr("Stopped").attr("__doc__") =
        "Raised by a task whose call ended early and told it to stop (see StopFlag).";
    py::register_exception_translator(&translate_stopped);
    py::class_<native::StopFlag>(module, "StopFlag",
                                 "Tells work on other threads to stop: grow reads it without the "
                                 "interpreter lock and raises Stopped once it is set.")
        .def(py::init<>())
        .def("set", &native::StopFlag::set, "Tell the work to stop; it cannot be unset.")
        .def("is_set", &native::StopFlag::is_set)
        .def("check", &native::StopFlag::check, "Raise Stopped once the flag is set.");

    module.def("grow", &grow, py::arg("matrices"), py::arg("classes"), py::arg("weights"), py::arg("n_classes"),
               py::arg("settings"), py::arg("stop") = nullptr,
               R"(Grow the tree over n training records from their distances.

matrices: a sequence of D C-contiguous float64 arrays of shape (n, n), read
in place, each finite, non-negative and symmetric; classes: n class codes in
0 .. n_classes - 1; weights: None (each record counts once) or n finite
weights >= 0, some positive (a record of weight w counts as w copies of it,
one of weight 0 is left out); settings: an object with the attributes
entropy_threshold, gain_threshold, max_depth (-1 for no limit),
min_samples_split and min_samples_leaf (in records of positive weight), threads (how many threads share the
clustering: 1 keeps it on the calling one; 0 for as many as DT_NUM_THREADS
allows; at most 1024), dimensions_per_node (0, or D, lets every node choose
among all matrices, otherwise each node that is split draws that many anew,
from seed), seed, and split ("kmedoids", or "class_medoids" to split each node
by its classes' medoids). Returns the tree's
arrays by name, as the bytes of int32 arrays (float64 for value, of shape
(node_count, n_classes), weighted_n_node_samples and impurity), with node_count, max_depth and
n_classes. The interpreter lock is given up meanwhile. Ctrl-C stops it on
the main thread; on any thread, setting stop (a StopFlag, or None) does, and
grow raises Stopped.)");
    module.def("check_distances", &check_distances, py::arg("matrices"), py::arg("tolerance"),
               R"(Check that the matrices are distances: returns (fault, exactly_symmetric).

fault is None or the first entry, matrix by matrix and row by row over the
pairs (row, column) with column >= row, that is not finite, is negative, or
differs from its mirror entry by more than tolerance times the larger:
(kind, matrix, row, column), kind "not finite", "negative" or "not
symmetric" (row, column then the upper entry). exactly_symmetric tells
whether, without a fault, every pair is equal.)");
    module.def("numeric_threads", &zelkor::numeric_threads,
               "The threads a growth with threads=0 uses: the usable CPUs, capped by DT_NUM_THREADS; "
               "ValueError when DT_NUM_THREADS is set but is not a positive whole number.");
    module.def("memory_limit", &memory_limit,
               "What this process can still get under the tightest of its memory limits: (bytes, "
               "which limit), or None when no limit is known.");
    module.def("growth_working_bytes", &zelkor::growth_working_bytes, py::arg("records"),
               "The bytes the growth of a tree over this many records holds at its peak besides its "
               "distance matrices.");
    module.def("overhead_bytes", &zelkor::overhead_bytes, py::arg("bytes"), py::arg("records"),
               "What holding this many bytes in a training on this many records costs besides them "
               "(page tables, small allocations).");
    module.def("memory_refusal", &memory_refusal, py::arg("needed_bytes"), py::arg("records"), py::arg("dimensions"),
               py::arg("limit_bytes"), py::arg("limit_source"),
               "Why a training on this many records and dimensions that needs more bytes than a limit "
               "(as memory_limit() names it) leaves is refused, and what to do instead.");
    module.attr("DISTANCE_BYTES") = zelkor::distance_bytes;
    module.def("mirror_upper", &mirror_upper, py::arg("matrix"),
               "Copy the upper triangle of a writable C-contiguous float64 (n, n) array to its lower one.");
}
