#pragma once
// A grown tree handed to Python as a dict of its arrays.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <utility>

#include "bindings/native/node_buffer.hpp"
#include "dt/flat_tree.hpp"
#include "dt/regression_tree.hpp"

namespace native {

/// The tree as a dict of its arrays (int32 or float64 buffers, read in
/// place), the names those of the estimators' `tree_`; the arrays that
/// classification and regression trees share, `value` of `columns` per node
/// (0: one value).
template <class Tree>
pybind11::dict node_arrays(Tree& tree, std::size_t columns) {
    static_assert(sizeof(int) == 4, "the arrays are read as int32");
    const std::size_t nodes = tree.node_count();
    pybind11::dict arrays;
    arrays["first_child"] = node_buffer(std::move(tree.first_child), nodes);
    arrays["n_children"] = node_buffer(std::move(tree.n_children), nodes);
    arrays["split_dimension"] = node_buffer(std::move(tree.split_dimension), nodes);
    arrays["medoid"] = node_buffer(std::move(tree.medoid), nodes);
    arrays["n_node_samples"] = node_buffer(std::move(tree.n_node_samples), nodes);
    arrays["weighted_n_node_samples"] = node_buffer(std::move(tree.weighted_n_node_samples), nodes);
    arrays["value"] = node_buffer(std::move(tree.value), nodes, columns);
    arrays["impurity"] = node_buffer(std::move(tree.impurity), nodes);
    arrays["node_count"] = nodes;
    arrays["max_depth"] = tree.max_depth;
    return arrays;
}

inline pybind11::dict as_dict(zelkor::FlatTree flat) {
    pybind11::dict tree = node_arrays(flat, flat.n_classes);
    tree["n_classes"] = flat.n_classes;
    return tree;
}

inline pybind11::dict as_dict(zelkor::RegressionTree regression) { return node_arrays(regression, 0); }

}  // namespace native
