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
#include <utility>
#include <vector>

#include "bindings/memory_advice.hpp"
#include "bindings/native/asked_growth.hpp"
#include "bindings/native/growth_settings.hpp"
#include "bindings/native/lock_given_up.hpp"
#include "bindings/native/node_buffer.hpp"
#include "bindings/native/stop_flag.hpp"
#include "bindings/native/table_buffers.hpp"
#include "bindings/native/tree_arrays.hpp"
#include "bindings/native/walk_buffers.hpp"
#include "clustering/thread_count.hpp"
#include "dt/block_walk.hpp"
#include "dt/grow_from_tables.hpp"
#include "dt/grow_regression.hpp"
#include "dt/memory_guard.hpp"
#include "dt/preparation.hpp"
#include "dt/sampled_table.hpp"
#include "dt/table_checks.hpp"

namespace py = pybind11;

namespace {

/// The tables over the records `rows` of the matrices.
/// \throws std::invalid_argument naming a row outside the matrices.
std::vector<zelkor::SampledTableView> sampled_views(const std::vector<zelkor::SquareTableView>& tables,
                                                    const std::vector<int>& rows, std::size_t n) {
    // The first offending row ends the call: with n = 3, rows {0, 5} are refused as "rows[1] is 5,
    // outside the matrices' 0..2". A repeated row passes, since a record may be sampled more than
    // once. The test comes before any view is built, so the views only ever see rows inside the
    // matrices.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] < 0 || static_cast<std::size_t>(rows[i]) >= n) {
            throw std::invalid_argument("grow: rows[" + std::to_string(i) + "] is " + std::to_string(rows[i]) +
                                        ", outside the matrices' 0.." + std::to_string(n - 1));
        }
    }
    std::vector<zelkor::SampledTableView> views;
    views.reserve(tables.size());
    for (const zelkor::SquareTableView& table : tables) {
        // Every view takes the same rows, so training record i is matrix row rows[i] in each
        // dimension, and the views keep the order of the matrices.
        views.emplace_back(table, rows);
    }
    return views;
}

/// `grow_tree(tables, settings, interruption)` on the matrices, read in
/// place (over their records `rows` when given), with the interpreter lock
/// given up and the threads the settings allow.
template <class GrowTree>
auto grown_from(py::handle matrices, const native::NativeGrowth& growth, const std::optional<std::vector<int>>& rows,
                const native::StopFlag* stop, GrowTree&& grow_tree) {
    // Built while the interpreter lock is still held, and declared before the views so that it is
    // destroyed after them. It has to outlive the whole growth, which reads the matrices in place.
    // On return or on an ordinary exception, with_lock_given_up has taken the lock back before
    // this object goes.
    const native::TableBuffers buffers(matrices);
    const std::vector<zelkor::SquareTableView> tables = buffers.views();
    std::vector<zelkor::SampledTableView> sampled;
    // The test is whether rows were given, not whether there are some: an empty list still takes
    // the sampled path, and only None reads the matrices whole. A row out of range throws here,
    // with the lock held and no work begun.
    if (rows) {
        sampled = sampled_views(tables, *rows, buffers.size());
    }
    // The thread count is an argument, so numeric_threads() runs before SignalCheck gives the lock
    // up, and its error on a bad DT_NUM_THREADS leaves with the lock still held. A setting of 0
    // asks for that number; any other value is passed on as it is.
    return native::with_lock_given_up(stop, growth.threads == 0 ? zelkor::numeric_threads() : growth.threads,
                                      [&](const zelkor::Interruption& interruption) {
                                          // The choice is made at run time but both calls are
                                          // compiled, one over SampledTableView and one over
                                          // SquareTableView. A grow_tree passed in must therefore
                                          // accept either kind of table and return the same type
                                          // for both.
                                          return rows ? grow_tree(sampled, growth.settings, interruption)
                                                      : grow_tree(tables, growth.settings, interruption);
                                      });
}

/// See the docstring below.
py::dict grow(py::handle matrices, const std::vector<int>& classes, const std::optional<std::vector<double>>& weights,
              int n_classes, const native::NativeGrowth& settings, const std::optional<std::vector<int>>& rows,
              const native::StopFlag* stop) {
    // The growth runs inside grown_from; as_dict, which makes Python objects, runs only after it
    // has returned with the lock taken back. The classes and weights were converted to C++ vectors
    // before grow was entered, so the lambda touches no Python object while the lock is given up.
    return native::as_dict(grown_from(
        matrices, settings, rows, stop, [&](const auto& tables, const auto& growth, const auto& interruption) {
            // No weights travel as an empty vector, so None and an empty list look the same to the
            // growth. The conditional makes a temporary vector, a copy when weights are given,
            // which lives until the call has returned.
            return zelkor::grow_from_tables(tables, classes, weights ? *weights : std::vector<double>{}, n_classes,
                                            growth, interruption);
        }));
}

/// See the docstring below.
py::dict grow_regression(py::handle matrices, const std::vector<double>& targets,
                         const std::optional<std::vector<double>>& weights, const native::NativeGrowth& settings,
                         const std::optional<std::vector<int>>& rows, const native::StopFlag* stop) {
    // Takes the same path as grow, with the same rules for the lock, the rows and the stop flag;
    // only the growth called at the end differs.
    return native::as_dict(grown_from(
        matrices, settings, rows, stop, [&](const auto& tables, const auto& growth, const auto& interruption) {
            return zelkor::grow_regression(tables, targets, weights ? *weights : std::vector<double>{}, growth,
                                           interruption);
        }));
}

/// The first entry of the matrices that is no distance: the table's fault,
/// the matrix it is in and the entry there.
struct MatrixFault {
    zelkor::TableFault::Kind kind;
    // Position of the matrix in the sequence that was passed, counted from 0.
    std::size_t dimension;
    // With column it names the pair by its upper entry, so column >= row, also when the two mirror
    // entries disagree.
    std::size_t row;
    std::size_t column;
    double value;  //!< [row][column]
};

/// See the docstring below.
std::pair<std::optional<MatrixFault>, bool> check_distances(py::handle matrices, double tolerance) {
    const native::TableBuffers buffers(matrices);
    const std::vector<zelkor::SquareTableView> tables = buffers.views();
    // Stays true only while every matrix is exactly symmetric. With tolerance 0.01, mirror entries
    // 1.0 and 1.001 are no fault, as they differ by less than 0.01 times the larger, yet they make
    // this false for good.
    bool exactly_symmetric = true;
    for (std::size_t d = 0; d < tables.size(); ++d) {
        // The lock is given up and taken back once per matrix, so the code between two checks runs
        // with it held. With no stop flag, only Ctrl-C on the main thread can end the check early.
        const zelkor::TableCheck check =
            native::with_lock_given_up(nullptr, 1, [&](const zelkor::Interruption& interruption) {
                return zelkor::check_table(tables[d], tolerance, interruption);
            });
        // Returns at the first matrix with a fault and reads none after it, so dimension is the
        // lowest faulty one. The false beside the fault says only that exact symmetry was not
        // established.
        if (check.fault) {
            const zelkor::TableFault& fault = *check.fault;
            // The offending value is read from the matrix again here, as the fault carries only
            // its kind and place.
            return {MatrixFault{fault.kind, d, fault.row, fault.column, tables[d][fault.row][fault.column]}, false};
        }
        exactly_symmetric = exactly_symmetric && check.exactly_symmetric;
    }
    return {std::nullopt, exactly_symmetric};
}

/// `value`, a 1-D array of int32 or int64 (read in place) or a sequence of ints.
std::vector<long long> whole_entries(py::handle value, const char* name) {
    std::vector<long long> numbers;
    // The buffer is tried first, and the lambda admits it only when its format and item size are
    // those of a signed integer. When read_in_place returns false, the value goes through the
    // slower conversion below, element by element.
    if (!native::asked_detail::read_in_place(value, numbers, [](const Py_buffer& view) {
            return native::walk_detail::is_signed(view.format, view.itemsize);
        })) {
        try {
            // pybind11 does not convert a float to an integer, so [2, 3.0] is refused here rather
            // than rounded; so is an int too large for long long.
            numbers = py::cast<std::vector<long long>>(value);
        } catch (const py::cast_error&) {
            // Thrown anew as invalid_argument because pybind11 turns that into ValueError, while a
            // cast_error would reach Python as RuntimeError. The name tells which of the two
            // arguments was wrong.
            throw std::invalid_argument(std::string("packed_calls: ") + name + " must be a 1-D array of whole numbers");
        }
    }
    return numbers;
}

/// See the docstring below.
py::object packed_calls(py::handle rows, py::handle columns, double affordable, long long waste,
                        long long most_entries) {
    // Both arguments become C++ vectors while the lock is held, so that the packing loop needs no
    // Python object.
    const std::vector<long long> heights = whole_entries(rows, "rows");
    const std::vector<long long> widths = whole_entries(columns, "columns");
    // The loop reads both vectors at the same index, so the lengths must agree before it starts.
    if (heights.size() != widths.size()) {
        throw std::invalid_argument("packed_calls: rows holds " + std::to_string(heights.size()) + " pieces, columns " +
                                    std::to_string(widths.size()));
    }
    std::vector<std::int64_t> call_of(heights.size());
    {
        // The lock is released for this block only, and its closing brace takes it back before
        // node_buffer creates a Python object. Unlike with_lock_given_up, this release does not
        // listen for Ctrl-C.
        const py::gil_scoped_release released;
        // The rows and columns of a call bounded by their sums, as though the
        // pieces shared none.
        long long call = 0, total_rows = 0, total_columns = 0, asked = 0;
        for (std::size_t piece = 0; piece < heights.size(); ++piece) {
            // Three counts decide: the piece's own entries, those of the call if the piece joined,
            // and those that joining adds beyond both. For pieces 2 x 4 and 3 x 5, the second has
            // own = 15, entries = (2 + 3) * (4 + 5) = 45 and added = 45 - 8 - 15 = 22.
            const long long own = heights[piece] * widths[piece];
            const long long entries = (total_rows + heights[piece]) * (total_columns + widths[piece]);
            const long long added = entries - total_rows * total_columns - own;
            // While asked is 0 the call holds no entries yet, so a piece joins untested: one
            // larger than most_entries still gets a call, and no call number is skipped. In the
            // example above asked + own is 23, so with waste 2 the second piece may join (45 <=
            // 46), unless affordable is below 22 or most_entries below 45; with waste 1 it starts
            // a new call.
            if (asked != 0 && (static_cast<double>(added) > affordable || entries > waste * (asked + own) ||
                               entries > most_entries)) {
                ++call;
                // Cleared before the additions below, so the piece that did not fit becomes the
                // first of the new call.
                total_rows = total_columns = asked = 0;
            }
            // Call numbers start at 0 and never fall, so the pieces of a call are neighbours in
            // the input. Each piece is placed once, against the current call only; earlier calls
            // are not reopened.
            call_of[piece] = call;
            total_rows += heights[piece];
            total_columns += widths[piece];
            asked += own;
        }
    }
    // Taken before the vector is moved: arguments are evaluated in no fixed order, so
    // call_of.size() written beside std::move(call_of) could read an emptied vector.
    const std::size_t count = call_of.size();
    return native::node_buffer(std::move(call_of), count);
}

/// See the docstring below.
void mirror_upper(py::handle matrix) {
    // TableBuffers takes a sequence of matrices, so the single one is wrapped in a tuple and is
    // number 0 below.
    const native::TableBuffers buffers(py::make_tuple(matrix), /*writable=*/true);
    double* values = buffers.writable_data(0);
    const std::size_t n = buffers.size();
    native::with_lock_given_up(nullptr, 1, [&](const zelkor::Interruption& interruption) {
        // The lambda gives the start of a row in the contiguous array: with n = 4, row 2 begins at
        // entry 8. The copy is made in the caller's own array, so an interruption leaves the lower
        // triangle partly overwritten.
        zelkor::mirror_upper_triangle(n, [values, n](std::size_t row) { return values + row * n; }, interruption);
        // with_lock_given_up stores what the work returns in a variable, which cannot be void, so
        // work without a result returns a value that is ignored.
        return true;
    });
}

/// See the docstring below.
void walk(py::handle tables, py::handle rows, py::handle trees, py::handle nodes, const native::StopFlag* stop) {
    // Built before the lock is given up, since it takes Python objects, and kept until the walk is
    // over. The walk's result is what it writes into the caller's nodes array; nothing is
    // returned.
    const native::WalkBuffers buffers(tables, rows, trees, nodes);
    native::with_lock_given_up(stop, 1, [&](const zelkor::Interruption& interruption) {
        zelkor::walk_block(buffers.tables(), buffers.table_rows(), buffers.rows(), buffers.trees(), buffers.nodes(),
                           interruption);
        return true;
    });
}

/// See the docstring below.
py::object memory_limit() {
    const std::optional<zelkor::MemoryLimit> limit = zelkor::tightest_memory_limit(zelkor::system_memory_sources());
    if (!limit) {
        return py::none();
    }
    // The same two values, in this order, are what memory_refusal takes as limit_bytes and
    // limit_source.
    return py::make_tuple(limit->bytes, limit->source);
}

/// See the docstring below.
py::list memory_limits() {
    py::list limits;
    for (const zelkor::MemoryLimit& limit : zelkor::known_memory_limits(zelkor::system_memory_sources())) {
        // "resident" is the fallback: a kind of count added to MemoryCount would be reported under
        // that name until it gets a branch here.
        const char* counts = limit.counts == zelkor::MemoryCount::address_space ? "address space"
                             : limit.counts == zelkor::MemoryCount::data        ? "data"
                                                                                : "resident";
        limits.append(py::make_tuple(limit.bytes, limit.source, counts));
    }
    return limits;
}

/// See the docstring below.
std::string memory_refusal(double needed_bytes, std::size_t records, std::size_t dimensions, double limit_bytes,
                           const std::string& limit_source) {
    return memory_advice::refusal(
        zelkor::MemoryShortfall{needed_bytes, records, dimensions, zelkor::MemoryLimit{limit_bytes, limit_source}});
}

/// Raises the module's Stopped for native::Stopped. The class is found through
/// the module, which owns it, rather than kept in a static object that would
/// outlive the interpreter.
void translate_stopped(std::exception_ptr raised) {
    try {
        // A null pointer is left alone, as rethrowing it would be undefined. An exception other
        // than Stopped leaves this function again, which is how pybind11 learns to try its next
        // translator.
        if (raised) {
            std::rethrow_exception(raised);
        }
    } catch (const native::Stopped& stopped) {
        const py::object type = py::module_::import("dt_sklearn._native").attr("Stopped");
        PyErr_SetString(type.ptr(), stopped.what());
    }
}

}  // namespace

// Types are bound before the functions that take or return them, because pybind11 writes each
// function's signature when it is defined and would show the raw C++ name of a type not yet bound.
PYBIND11_MODULE(_native, module) {
    // The constructor puts the class into the module, whose reference keeps it alive once this
    // temporary is gone. translate_stopped looks it up there under the same name, so the two
    // strings must agree.
    py::exception<native::Stopped>(module, "Stopped");
    module.attr("Stopped").attr("__doc__") =
        "Raised by a task whose call ended early and told it to stop (see StopFlag).";
    // pybind11 asks the translator registered last first, so this one sees a Stopped before the
    // built-in translation of standard exceptions does.
    py::register_exception_translator(&translate_stopped);
    native::bind_growth_settings(module);
    // node_buffer casts to these classes at run time, so an element type left unbound would
    // compile and fail only when an array is returned.
    native::bind_node_buffer<int>(module, "Int32Buffer");
    native::bind_node_buffer<double>(module, "Float64Buffer");
    // One object is shared between threads: a Python thread can call set while another is inside
    // grow, since grow has given the lock up. The running call's arguments keep the flag alive, so
    // the bare pointer held by SignalCheck stays valid.
    py::class_<native::StopFlag>(module, "StopFlag",
                                 "Tells work on other threads to stop: grow reads it without the "
                                 "interpreter lock and raises Stopped once it is set.")
        .def(py::init<>())
        .def("set", &native::StopFlag::set, "Tell the work to stop; it cannot be unset.")
        .def("is_set", &native::StopFlag::is_set)
        .def("check", &native::StopFlag::check, "Raise Stopped once the flag is set.");
    native::bind_asked_growth(module);

    // Names are matched to the parameters of the C++ function by position, so the two orders must
    // change together. weights has no default and must be passed, if only as None; a stop of None
    // arrives as a null pointer.
    module.def("grow", &grow, py::arg("matrices"), py::arg("classes"), py::arg("weights"), py::arg("n_classes"),
               py::arg("settings"), py::arg("rows") = py::none(), py::arg("stop") = nullptr,
               R"(Grow the tree over n training records from their distances.

matrices: a sequence of D C-contiguous float64 arrays of shape (N, N), read
in place, each finite, non-negative and symmetric; rows: None when the
training records are the matrices' N records, otherwise the matrix row of
each of the n training records (a record may repeat); classes: n class
codes in 0 .. n_classes - 1; weights: None (each record counts once) or n
finite weights >= 0, some positive (a record of weight w counts as w copies
of it, one of weight 0 is left out); settings: a GrowthSettings, whose fields
are entropy_threshold, gain_threshold, max_depth (-1 for no limit),
min_samples_split and min_samples_leaf (in records of positive weight), threads (how many threads share the
clustering: 1 keeps it on the calling one; 0 for as many as DT_NUM_THREADS
allows; at most 1024), dimensions_per_node (0, or D, lets every node choose
among all matrices, otherwise each node that is split draws that many anew,
from seed), seed (of every draw of the growth), split ("kmedoids";
"class_medoids" to split each node by its classes' medoids, estimated on
medoid_sample records of a larger class unless it is 0; "exemplars" to
split it by random exemplars, one per class, drawn exemplar_draws times
along each matrix tried), exemplar_draws and medoid_sample. Returns the tree's
arrays by name, as buffers of int32 (float64 for value, of shape
(node_count, n_classes), weighted_n_node_samples and impurity) that
numpy.asarray reads in place, with node_count, max_depth and
n_classes. The interpreter lock is given up meanwhile. Ctrl-C stops it on
the main thread; on any thread, setting stop (a StopFlag, or None) does, and
grow raises Stopped.)");
    module.def("grow_regression", &grow_regression, py::arg("matrices"), py::arg("targets"), py::arg("weights"),
               py::arg("settings"), py::arg("rows") = py::none(), py::arg("stop") = nullptr,
               R"(Grow the regression tree over n training records from their distances.

matrices and rows: as for grow; targets: n finite numbers; weights: None (each record
counts once) or n finite weights >= 0, some positive (a record of weight 0
is left out); settings: as for grow, of which max_depth, min_samples_split,
min_samples_leaf, threads, dimensions_per_node, seed, split ("kmedoids":
each node clustered by k-medoids into n_clusters groups; "exemplars": along
each dimension, exemplar_draws draws of one exemplar per band of n_clusters
bands of the node's sorted targets), n_clusters and exemplar_draws are read. Every node
holds the weighted mean of its records' targets and their squared error
per unit of weight around it; a node is split, into the groups that leave
the least squared error, until its targets are all alike or a limit stops
it. Returns the tree's arrays by name, as buffers of int32 (float64 for
weighted_n_node_samples, value (the means) and impurity) read in place, with
node_count and max_depth. The interpreter lock is given up meanwhile;
Ctrl-C and stop stop it as they stop grow.)");
    // Bound before MatrixFault, whose kind is handed to Python as this enum.
    py::enum_<zelkor::TableFault::Kind>(module, "FaultKind", "What is wrong with an entry of a distance matrix.")
        .value("not_finite", zelkor::TableFault::not_finite)
        .value("negative", zelkor::TableFault::negative)
        .value("not_symmetric", zelkor::TableFault::not_symmetric, "it differs from its mirror entry");
    py::class_<MatrixFault>(module, "MatrixFault",
                            "The first entry of check_distances' matrices that is no distance: its kind, "
                            "the matrix (dimension) it is in, its row and column, and its value.")
        .def_readonly("kind", &MatrixFault::kind)
        .def_readonly("dimension", &MatrixFault::dimension)
        .def_readonly("row", &MatrixFault::row)
        .def_readonly("column", &MatrixFault::column)
        .def_readonly("value", &MatrixFault::value);
    module.def("check_distances", &check_distances, py::arg("matrices"), py::arg("tolerance"),
               R"(Check that the matrices are distances: returns (fault, exactly_symmetric).

fault is None or a MatrixFault, the first entry, matrix by matrix and row by
row over the pairs (row, column) with column >= row, that is not finite, is
negative, or differs from its mirror entry by more than tolerance times the
larger (its kind FaultKind.not_symmetric, row and column then the pair's
upper entry). exactly_symmetric tells whether, without a fault, every pair
is equal. The interpreter lock is given up meanwhile; Ctrl-C stops it.)");
    module.def("walk", &walk, py::arg("tables"), py::arg("rows"), py::arg("trees"), py::arg("nodes"),
               py::arg("stop") = nullptr,
               R"(Move records down trees while a block of distances holds what their nodes need.

tables: a sequence of C-contiguous float64 arrays (R, C_d), one per table of
the block: entry [r, c] is the distance from the block's record r to medoid
column c; rows: int64 (W,), each walked record's row in the tables; trees: a
sequence of (first_child, n_children, split_table, medoid_column) int32
arrays of one entry per node (nodes numbered breadth first; split_table:
the table a node splits by, -1 where the block has none; medoid_column: the
column of a node's medoid in its parent's table, -1 where it has none);
nodes: a writable int64 array (W, len(trees)), each record's node per tree,
-1 where the tree does not walk it. Each record moves to the child of the
nearest medoid (the first at a tie; a NaN wins, as in numpy's argmin) until
it reaches a leaf or a node whose distances the block lacks; nodes holds
where it stopped. The interpreter lock is given up meanwhile; Ctrl-C on the
main thread, or setting stop, raises. ValueError for arrays of other shapes or
types, rows outside the tables, nodes outside their trees, and trees whose
children, tables or columns lie outside theirs.)");
    // The very function grown_from calls for threads=0, so what Python reads here and what a
    // growth uses follow the same rule.
    module.def("numeric_threads", &zelkor::numeric_threads,
               "The threads a growth with threads=0 uses: the usable CPUs, capped by DT_NUM_THREADS; "
               "ValueError when DT_NUM_THREADS is set but is not a positive whole number.");
    module.def("memory_limit", &memory_limit,
               "What this process can still get under the tightest of its memory limits: (bytes, "
               "which limit), or None when no limit is known.");
    module.def("memory_limits", &memory_limits,
               "Every memory limit of this process that is known: a list of (bytes left, which "
               "limit, what it counts: 'resident' pages, 'address space' or 'data').");
    module.def("growth_working_bytes", &zelkor::growth_working_bytes, py::arg("records"),
               py::arg("root_in_place") = true,
               "The bytes the k-medoids growth of a tree over this many records holds at its peak "
               "besides its distance matrices; root_in_place: the tree reads every row of them, in "
               "order, so that its root copies none.");
    module.def("overhead_bytes", &zelkor::overhead_bytes, py::arg("bytes"), py::arg("records"),
               "What holding this many bytes in a training on this many records costs besides them "
               "(page tables, small allocations).");
    module.def("memory_refusal", &memory_refusal, py::arg("needed_bytes"), py::arg("records"), py::arg("dimensions"),
               py::arg("limit_bytes"), py::arg("limit_source"),
               "Why a training on this many records and dimensions that needs more bytes than a limit "
               "(as memory_limit() names it) leaves is refused, and what to do instead.");
    // These three are plain numbers set once, when the module is imported.
    module.attr("DISTANCE_BYTES") = zelkor::distance_bytes;
    module.attr("WORKER_STACK_BYTES") = zelkor::worker_stack_bytes;
    // The panel size is multiplied by the size of a double to give bytes.
    module.attr("WORKER_SCRATCH_BYTES_PER_RECORD") = zelkor::detail::kernel_panel_size(1) * sizeof(double);
    module.def("mirror_upper", &mirror_upper, py::arg("matrix"),
               "Copy the upper triangle of a writable C-contiguous float64 (n, n) array to its lower one, "
               "with the interpreter lock given up; Ctrl-C stops it part way.");
    module.def("packed_calls", &packed_calls, py::arg("rows"), py::arg("columns"), py::arg("affordable"),
               py::arg("waste"), py::arg("most_entries"),
               "The call of each piece (rows[i] x columns[i] entries) packed with the pieces before it: a new "
               "call starts where the entries a piece adds beyond its own would exceed affordable, the call "
               "would compute more than waste times the entries its pieces ask, or more than most_entries.");
}
