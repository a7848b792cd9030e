#pragma once
// A grown regression tree as flat arrays, numbered as `FlatTree` is: the
// root is node 0 and each node's children are consecutive, in cluster
// order, in breadth-first order of their parents.

#include <cstddef>
#include <vector>

#include "dt/target_summary.hpp"

namespace zelkor {

/// The regression tree over training records 0..n-1 as arrays indexed by node.
struct RegressionTree {
    std::vector<int> first_child;                 //!< the first child's node; -1 at a leaf
    std::vector<int> n_children;                  //!< 0 at a leaf
    std::vector<int> split_dimension;             //!< -1 at a leaf
    std::vector<int> medoid;                      //!< the record standing for the node in its parent; -1 at the root
    std::vector<int> n_node_samples;              //!< the training records that reached the node
    std::vector<double> weighted_n_node_samples;  //!< their summed weight
    std::vector<double> value;                    //!< their weighted mean target: what the node predicts
    std::vector<double> impurity;                 //!< their squared error around it per unit of weight
    int max_depth = 0;

    std::size_t node_count() const { return first_child.size(); }

    /// Appends a leaf reached by `count` records whose targets sum up to
    /// `summary`, standing for `medoid` in its parent, at `depth`; returns its node.
    int add_leaf(int medoid_record, std::size_t count, const TargetSummary& summary, int depth) {
        first_child.push_back(-1);
        n_children.push_back(0);
        split_dimension.push_back(-1);
        medoid.push_back(medoid_record);
        n_node_samples.push_back(static_cast<int>(count));
        weighted_n_node_samples.push_back(summary.weight);
        value.push_back(summary.mean);
        impurity.push_back(summary.impurity());
        max_depth = depth > max_depth ? depth : max_depth;
        return static_cast<int>(node_count()) - 1;
    }
};

}  // namespace zelkor
