/*
 * Turns Python arguments into one plan per tree, hands the plans to the core's growth object, and
 * relays a loop between Python and that object. In each round asks() gives out blocks of record
 * and exemplar numbers, Python works out the distances, and answer() passes them back; once done
 * is true, trees() converts the result to dicts. Arguments are read and Python objects are built
 * with the interpreter lock held, while the core's steps run through unlocked(), which refuses a
 * second caller in the meantime. Two step counters tell whether the cached asks still belong to
 * the current step.
 */
#pragma once
// `_native.AskedGrowth`: exemplar trees grown step by step from the
// distances their nodes ask for, the interpreter lock given up while the
// steps are drawn and scored.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/native/growth_settings.hpp"
#include "bindings/native/lock_given_up.hpp"
#include "bindings/native/node_buffer.hpp"
#include "bindings/native/stop_flag.hpp"
#include "bindings/native/table_buffers.hpp"
#include "bindings/native/tree_arrays.hpp"
#include "bindings/native/walk_buffers.hpp"
#include "dt/asked_growth.hpp"

namespace native {

namespace asked_detail {

/// Reads `value` into `numbers` when it is a C-contiguous 1-D buffer whose
/// items `fits(view)` says are 4- or 8-byte numbers of `Number`'s kind.
template <class Number, class Fits>
bool read_in_place(pybind11::handle value, std::vector<Number>& numbers, const Fits& fits) {
    // A list or tuple offers no buffer, so false here sends the caller to its own item-by-item
    // conversion. Each false return comes before the resize below, so `numbers` is then still as
    // the caller passed it.
    if (PyObject_CheckBuffer(value.ptr()) == 0) {
        return false;
    }
    // Held by pointer because the export is made inside the try but must last until the items are
    // copied.
    std::unique_ptr<ExportedBuffer> buffer;
    try {
        buffer = std::make_unique<ExportedBuffer>(value, false);
    } catch (const std::invalid_argument&) {
        return false;  // read item by item instead
    }
    const Py_buffer& view = buffer->view();
    // The dimension check comes first, since shape[0] below stands for the whole length only in
    // one dimension. The casts below trust `fits` for the item type.
    if (view.ndim != 1 || !fits(view)) {
        return false;
    }
    const auto count = static_cast<std::size_t>(view.shape[0]);
    numbers.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The floating branch reads 8-byte doubles without looking at the item size, so a `fits`
        // for doubles must itself refuse 4-byte floats.
        if constexpr (std::is_floating_point<Number>::value) {
            numbers[i] = static_cast<const double*>(view.buf)[i];
        } else {
            // The item size picks the pointer type: 4 steps through int32 items, anything else
            // through int64. Reading with the wrong width would join or split neighbouring items.
            numbers[i] = view.itemsize == 4 ? static_cast<const std::int32_t*>(view.buf)[i]
                                            : static_cast<const std::int64_t*>(view.buf)[i];
        }
    }
    return true;
}

/// `value` as whole numbers in [low, high]: a 1-D array of int32 or int64
/// read in place, or any sequence of Python ints.
/// \throws std::invalid_argument naming `name` and what it holds instead.
inline std::vector<int> whole_numbers(pybind11::handle value, const std::string& name, long long low, long long high) {
    // Collected as long long so that the range is checked before narrowing: 4294967297 cut to a
    // 32-bit int would become 1 and pass as a valid number.
    std::vector<long long> numbers;
    if (!read_in_place(value, numbers,
                       [](const Py_buffer& view) { return walk_detail::is_signed(view.format, view.itemsize); })) {
        try {
            // Reached for lists and also for arrays of other item types. A float item, or an int
            // too large for long long, fails the cast and becomes the error below.
            numbers = pybind11::cast<std::vector<long long>>(value);
        } catch (const pybind11::cast_error&) {
            throw std::invalid_argument(name + " must be a 1-D array of whole numbers, got " +
                                        pybind11::repr(pybind11::type::of(value)).cast<std::string>());
        }
    }
    std::vector<int> checked;
    checked.reserve(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // Both ends are allowed: with 3 classes the range is 0..2, so code 2 passes and 3 is
        // refused with its position. Callers keep the bounds within int, which makes the later
        // narrowing exact.
        if (numbers[i] < low || numbers[i] > high) {
            throw std::invalid_argument(name + "[" + std::to_string(i) + "] is " + std::to_string(numbers[i]) +
                                        ", outside " + std::to_string(low) + ".." + std::to_string(high));
        }
        checked.push_back(static_cast<int>(numbers[i]));
    }
    return checked;
}

/// `value` as a list of `count` entries.
/// \throws std::invalid_argument naming `name` when it is not one.
inline pybind11::list list_of(pybind11::handle value, const std::string& name, std::size_t count) {
    // Only real lists and tuples pass, so a single array given for all the trees is refused rather
    // than split into one entry per row.
    if (!pybind11::isinstance<pybind11::list>(value) && !pybind11::isinstance<pybind11::tuple>(value)) {
        throw std::invalid_argument(name + " must be a list, one entry per tree, got " +
                                    pybind11::repr(pybind11::type::of(value)).cast<std::string>());
    }
    // A list is taken as it is, by one more reference; a tuple is converted into a new list.
    // Either way callers can index a list.
    pybind11::list entries(pybind11::reinterpret_borrow<pybind11::object>(value));
    // One entry per tree is the rule that lets the constructor use the same index t in every list.
    if (entries.size() != count) {
        throw std::invalid_argument(name + " holds " + std::to_string(entries.size()) + " entries for the " +
                                    std::to_string(count) + " trees of samples");
    }
    return entries;
}

}  // namespace asked_detail

/// The asks of one step as Python reads them: int32 and int64 buffers, and their size.
struct StepAsks {
    // The offsets hold one more entry than there are blocks: record_offsets 0, 2, 5 describe two
    // blocks, whose rows are records 0 to 1 and 2 to 4.
    pybind11::object dimension;
    pybind11::object record_offsets;
    pybind11::object records;
    pybind11::object exemplar_offsets;
    pybind11::object exemplars;
    // Counts distances, not blocks: a block of 2 rows and 3 columns adds 6.
    std::size_t size = 0;
};

/// The growth and the stop flag its calls read.
class NativeAskedGrowth {
    /// `work(interruption)` with the lock given up; one call at a time, as
    /// another thread could call while the lock is given up.
    template <class Work>
    auto unlocked(Work&& work) {
        // A plain bool is enough because it is tested and set while the interpreter lock is still
        // held, before the work gives it up.
        if (busy_) {
            throw std::runtime_error("AskedGrowth is in use by another thread; call it from one thread at a time");
        }
        busy_ = true;
        try {
            // The result is stored before busy_ is cleared, so `work` has to return a value;
            // callers with nothing to return give back true.
            auto result = with_lock_given_up(stop_, 1, std::forward<Work>(work));
            busy_ = false;
            return result;
        } catch (...) {
            // A stopped or failed step must clear the flag too, or every later call would be
            // refused as if another thread were still inside.
            busy_ = false;
            throw;
        }
    }

public:
    NativeAskedGrowth(pybind11::handle classes, int n_classes, pybind11::handle samples, pybind11::handle weights,
                      pybind11::handle dimensions, pybind11::handle settings, long long max_distances,
                      pybind11::object stop) {
        namespace py = pybind11;
        // Checked ahead of the cast at the end, so a wrong object raises ValueError with this text
        // instead of a cast error.
        if (!stop.is_none() && !py::isinstance<StopFlag>(stop)) {
            throw std::invalid_argument("stop must be a StopFlag or None");
        }
        // Comes before the class codes are read, since n_classes - 1 is their upper bound.
        if (n_classes < 1) {
            throw std::invalid_argument("n_classes must be at least 1, got " + std::to_string(n_classes));
        }
        // Has to precede the conversion to an unsigned size, where -1 would turn into a huge
        // limit.
        if (max_distances < 1) {
            throw std::invalid_argument("max_distances must be at least 1, got " + std::to_string(max_distances));
        }
        const std::vector<int> class_codes = asked_detail::whole_numbers(classes, "classes", 0, n_classes - 1);
        // The samples set the number of trees, so there is no count to compare them with yet; the
        // other lists are measured against them.
        if (!py::isinstance<py::list>(samples) && !py::isinstance<py::tuple>(samples)) {
            throw std::invalid_argument("samples must be a list of arrays, one per tree");
        }
        const py::list sample_list(py::reinterpret_borrow<py::object>(samples));
        const std::size_t trees = sample_list.size();
        const py::list dimension_list = asked_detail::list_of(dimensions, "dimensions", trees);
        const py::list settings_list = asked_detail::list_of(settings, "settings", trees);
        // None stays None and means no tree has weights. Both arms are wrapped as plain objects
        // because the conditional needs one common type.
        const py::object weight_list =
            weights.is_none() ? py::object(py::none()) : py::object(asked_detail::list_of(weights, "weights", trees));
        std::vector<zelkor::AskedTree> planned(trees);
        // For dimensions no upper limit is known here, so the largest int is used, which only
        // keeps the narrowing exact.
        constexpr long long most = std::numeric_limits<int>::max();
        for (std::size_t t = 0; t < trees; ++t) {
            const std::string of_tree = "[" + std::to_string(t) + "]";
            zelkor::AskedTree& tree = planned[t];
            // Sample entries index the class codes: 100 codes allow 0..99. With no codes the range
            // is 0..-1, so any entry is refused and only an empty sample passes this check.
            tree.sample = asked_detail::whole_numbers(sample_list[t], "samples" + of_tree, 0,
                                                      static_cast<long long>(class_codes.size()) - 1);
            tree.dimensions = asked_detail::whole_numbers(dimension_list[t], "dimensions" + of_tree, 0, most);
            // A None entry leaves this tree's weights as they were created, while other trees may
            // still have their own.
            if (!weight_list.is_none() && !py::list(weight_list)[t].is_none()) {
                // weight_list is already a list here, so py::list() only adds a reference, and the
                // bare handle stays valid through the list's own reference to the entry.
                const py::handle of = py::list(weight_list)[t];
                // Demands 8-byte items because the reader treats floating items as doubles;
                // float32 arrays and lists take the cast below.
                if (!asked_detail::read_in_place(of, tree.weights, [](const Py_buffer& view) {
                        return view.itemsize == 8 && walk_detail::is_double(view.format);
                    })) {
                    try {
                        tree.weights = py::cast<std::vector<double>>(of);
                    } catch (const py::cast_error&) {
                        throw std::invalid_argument("weights" + of_tree + " must be an array of weights or None");
                    }
                }
            }
            // The type is required because the setters of GrowthSettings have already checked each
            // field, so the values are taken over without a second check.
            if (!py::isinstance<NativeGrowth>(settings_list[t])) {
                throw std::invalid_argument("settings" + of_tree + " must be a GrowthSettings");
            }
            const NativeGrowth& growth = settings_list[t].cast<const NativeGrowth&>();
            // Only the core's part is copied and the thread count stays behind. Changing the
            // Python object later does not alter this tree's settings.
            tree.settings = growth.settings;
        }
        growth_ = std::make_unique<zelkor::AskedGrowth>(class_codes, n_classes, std::move(planned),
                                                        static_cast<std::size_t>(max_distances));
        // The object is stored before the raw pointer is taken from it: the reference held here
        // keeps the flag alive for as long as stop_ points to it.
        stop_object_ = std::move(stop);
        stop_ = stop_object_.is_none() ? nullptr : &stop_object_.cast<const StopFlag&>();
    }

    // Not a plain read: the core may have to draw the next step to know the answer, so this too
    // gives up the lock and can be stopped.
    bool done() {
        return unlocked([&](const zelkor::Interruption& interruption) { return growth_->done(interruption); });
    }

    /// The step's asks, copied out once per step.
    pybind11::object asks() {
        // Lets the core draw the step with the lock given up. The second, plain call below only
        // fetches the result, with the lock back, because the buffers are Python objects.
        unlocked([&](const zelkor::Interruption& interruption) {
            growth_->asks(interruption);
            return true;
        });
        // Before the first step both counters are 0, so the None test is what causes the first
        // copy. After an answer the counters differ as well, for example 0 and 1.
        if (step_asks_.is_none() || asked_step_ != answered_steps_) {
            const zelkor::DistanceAsks& asks = growth_->asks();
            StepAsks step;
            step.dimension = node_buffer(asks.dimension, asks.dimension.size());
            step.record_offsets = node_buffer(asks.record_offsets, asks.record_offsets.size());
            step.records = node_buffer(asks.records, asks.records.size());
            step.exemplar_offsets = node_buffer(asks.exemplar_offsets, asks.exemplar_offsets.size());
            step.exemplars = node_buffer(asks.exemplars, asks.exemplars.size());
            step.size = asks.size;
            step_asks_ = pybind11::cast(std::move(step));
            // Marks the cached object as belonging to this step, so that repeated calls before the
            // answer return the same object without copying again.
            asked_step_ = answered_steps_;
        }
        return step_asks_;
    }

    void answer(pybind11::handle distances) {
        // Built in a lambda so that the pointer can be const while an error still gets the
        // method's name in front of its text.
        const std::unique_ptr<ExportedBuffer> buffer = [&] {
            try {
                return std::make_unique<ExportedBuffer>(distances, false);
            } catch (const std::invalid_argument& error) {
                throw std::invalid_argument(std::string("AskedGrowth.answer: distances ") + error.what());
            }
        }();
        const Py_buffer& view = buffer->view();
        // No item-by-item fallback here, unlike for weights: a float32 or integer array is
        // refused, so the values are read straight from the caller's memory.
        if (view.ndim != 1 || view.itemsize != 8 || !walk_detail::is_double(view.format)) {
            throw std::invalid_argument("AskedGrowth.answer: distances must be a 1-D float64 array");
        }
        // Points into the exported array, which `buffer` holds until the method returns, and so
        // also while the lock is given up.
        const auto* values = static_cast<const double*>(view.buf);
        const auto count = static_cast<std::size_t>(view.shape[0]);
        unlocked([&](const zelkor::Interruption& interruption) {
            growth_->answer(values, count, interruption);
            return true;
        });
        // Reached only when the core took the answer. If it throws, the counter and the cached
        // asks stay as they were.
        ++answered_steps_;
        // Drops only this object's reference; a StepAsks that Python still holds keeps its own
        // copies of the arrays.
        step_asks_ = pybind11::none();
    }

    pybind11::list trees() {
        // The flat trees are made with the lock given up, and the dicts only after it is back,
        // since creating Python objects needs it.
        std::vector<zelkor::FlatTree> flat =
            unlocked([&](const zelkor::Interruption& interruption) { return growth_->trees(interruption); });
        pybind11::list grown;
        for (zelkor::FlatTree& tree : flat) {
            grown.append(as_dict(std::move(tree)));
        }
        return grown;
    }

    // Does not go through unlocked(), so it is not refused while another thread is inside a step
    // and can report how far the growth has come.
    pybind11::tuple progress() const {
        return pybind11::make_tuple(growth_->nodes_settled(), growth_->distances_answered());
    }

private:
    std::unique_ptr<zelkor::AskedGrowth> growth_;
    // True while a call has given up the lock.
    bool busy_ = false;
    pybind11::object stop_object_;
    // Borrowed from stop_object_; null when no flag was given.
    const StopFlag* stop_ = nullptr;
    pybind11::object step_asks_ = pybind11::none();
    // The value of answered_steps_ when step_asks_ was built.
    std::size_t asked_step_ = 0;
    // The number of answers the core has accepted.
    std::size_t answered_steps_ = 0;
};

/// Binds `AskedGrowth` and the `StepAsks` its steps give.
inline void bind_asked_growth(pybind11::module_& module) {
    namespace py = pybind11;
    // asks() hands out offsets and record numbers in this buffer type, which pybind11 must know
    // before it can convert one.
    bind_node_buffer<std::int64_t>(module, "Int64Buffer");
    // Bound without a constructor and with read-only fields: Python receives instances from asks()
    // and cannot replace their arrays.
    py::class_<StepAsks>(module, "StepAsks",
                         "The distances one step asks for, in blocks; see AskedGrowth.asks. Its arrays are "
                         "buffers that numpy.asarray reads in place.")
        .def_readonly("dimension", &StepAsks::dimension, "int32 (m,): the forest dimension of each block")
        .def_readonly("record_offsets", &StepAsks::record_offsets,
                      "int64 (m + 1,): block i's rows are records[record_offsets[i]:record_offsets[i + 1]]")
        .def_readonly("records", &StepAsks::records, "int64: forest record numbers, the blocks' rows")
        .def_readonly("exemplar_offsets", &StepAsks::exemplar_offsets,
                      "int64 (m + 1,): block i's columns are exemplars[exemplar_offsets[i]:exemplar_offsets[i + 1]]")
        .def_readonly("exemplars", &StepAsks::exemplars, "int64: forest record numbers, the blocks' columns")
        .def_readonly("size", &StepAsks::size, "the distances asked for: the length answer expects");
    py::class_<NativeAskedGrowth>(module, "AskedGrowth",
                                  R"(Exemplar trees grown from the distances their nodes ask for, step by step.

classes: the class code (0 .. n_classes - 1) of each of the forest's N
training records; samples: one array per tree of the forest records it
grows over (repeats allowed, each a record of the tree); weights: None, or
one entry per tree, None (each record 1) or the weights of its sample's
records (finite, >= 0, some positive; a record of weight 0 is left out);
dimensions: one array per tree, the forest dimension of each of its tables;
settings: one GrowthSettings per tree, split "exemplars", whose
entropy_threshold, gain_threshold, max_depth, min_samples_split,
min_samples_leaf, dimensions_per_node, seed, exemplar_draws, dimension_draw
and dimension_weights are read as grow reads them (threads is not: the steps
are scored on the calling thread); max_distances: a step asks
for about this many distances at most (a single node's asks may exceed it;
they are never split between steps); stop: a StopFlag or None.

While done is false, asks() gives the next step's distances (a StepAsks)
and answer(distances) takes them, a float64 array of asks().size in ask
order: block after block, each row after row, entry (r, c) the distance
along the block's dimension between its record r and its exemplar c. A
distance between a forest record and itself is read as 0 whatever the answer
holds; distances are taken as symmetric. Answered from the matrices that grow
reads, each tree is the one grow(..., rows=sample) grows, bit for bit.
trees() then gives them as grow does; progress is (nodes split or made leaves,
distances answered). The interpreter lock is given up while steps are drawn
and scored; Ctrl-C on the main thread, or setting stop, stops them (Stopped
for stop). ValueError names the argument that is not as described, and the
answer that is not a finite number >= 0, with its dimension and records.)")
        .def(py::init<py::handle, int, py::handle, py::handle, py::handle, py::handle, long long, py::object>(),
             py::arg("classes"), py::arg("n_classes"), py::arg("samples"), py::arg("weights"), py::arg("dimensions"),
             py::arg("settings"), py::arg("max_distances"), py::arg("stop") = py::none())
        .def_property_readonly("done", &NativeAskedGrowth::done,
                               "Whether every tree is grown (the next step is drawn first when it is not yet).")
        .def("asks", &NativeAskedGrowth::asks, "The next step's asks: a StepAsks, the same until it is answered.")
        .def("answer", &NativeAskedGrowth::answer, py::arg("distances"),
             "Grow the trees by the answers to asks(), and draw the next step.")
        .def("trees", &NativeAskedGrowth::trees, "The grown trees, as grow returns one; once done, once only.")
        .def_property_readonly("progress", &NativeAskedGrowth::progress,
                               "(nodes split or made leaves so far, distances answered so far)");
}

}  // namespace native
