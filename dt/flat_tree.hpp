#pragma once
// A grown tree as flat arrays, numbered breadth first, with the class counts
// (or weights) of the training records that reached each node.

#include <cstddef>
#include <deque>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "dt/record_weights.hpp"
#include "dt/split_node.hpp"

namespace zelkor {

/// The tree over training records 0..n-1 as arrays indexed by node: the root
/// is node 0 and each node's children are consecutive, in cluster order, in
/// breadth-first order of their parents.
struct FlatTree {
    std::vector<int> first_child;                 //!< the first child's node; -1 at a leaf
    std::vector<int> n_children;                  //!< 0 at a leaf
    std::vector<int> split_dimension;             //!< -1 at a leaf
    std::vector<int> medoid;                      //!< the record standing for the node in its parent; -1 at the root
    std::vector<int> n_node_samples;              //!< the training records that reached the node
    std::vector<double> weighted_n_node_samples;  //!< what they count for: their number, or their summed weight
    std::vector<double> value;                    //!< node * n_classes + class: what they count for per class
    std::vector<double> impurity;                 //!< their label entropy in bits
    int n_classes = 0;
    int max_depth = 0;

    std::size_t node_count() const { return first_child.size(); }
};

namespace flat_detail {

/// A node of the grown tree with the records that reach it, in the order
/// split selection listed them.
template <class Node>
struct Visit {
    const Node* node;
    std::vector<int> records;
    int depth;
    int number;  //!< in the flat tree
};

template <class Counting>
void count_classes(FlatTree& flat, const std::vector<int>& records, const std::vector<int>& classes,
                   const Counting& counting) {
    const std::size_t first = flat.value.size();
    flat.value.resize(first + static_cast<std::size_t>(flat.n_classes), 0.0);
    std::vector<typename Counting::Count> counts(static_cast<std::size_t>(flat.n_classes), 0);
    for (const int record : records) {
        counts[static_cast<std::size_t>(classes[static_cast<std::size_t>(record)])] += counting.of(record);
    }
    for (std::size_t c = 0; c < counts.size(); ++c) {
        flat.value[first + c] = counts[c];
    }
    const auto total = counting.total(records);
    flat.n_node_samples.push_back(static_cast<int>(records.size()));
    flat.weighted_n_node_samples.push_back(static_cast<double>(total));
    flat.impurity.push_back(split_detail::entropy_in_bits(counts, total));
}

}  // namespace flat_detail

/// Writes a `FlatTree` node after node as growth makes them: each node is
/// added with the records that reach it (their counts by class), children
/// after their parent, so that nodes added in breadth-first order are
/// numbered as `FlatTree` numbers them.
class FlatTreeBuilder {
public:
    explicit FlatTreeBuilder(int n_classes) { flat_.n_classes = n_classes; }

    /// Adds a leaf reached by `records` (of class `classes[record]`, counted
    /// as `counting` counts them), standing for `medoid` in its parent (-1 at
    /// the root), at `depth`; returns its number.
    template <class Counting>
    int add(const std::vector<int>& records, const std::vector<int>& classes, int medoid, int depth,
            const Counting& counting) {
        const int node = static_cast<int>(flat_.node_count());
        flat_.first_child.push_back(-1);
        flat_.n_children.push_back(0);
        flat_.split_dimension.push_back(-1);
        flat_.medoid.push_back(medoid);
        flat_detail::count_classes(flat_, records, classes, counting);
        flat_.max_depth = depth > flat_.max_depth ? depth : flat_.max_depth;
        return node;
    }

    /// Makes `node` split along `dimension` into its `children` children, the
    /// nodes added from number `first_child` on; with no children it stays a leaf.
    void split(int node, int dimension, int first_child, int children) {
        if (children == 0) {
            return;
        }
        const auto at = static_cast<std::size_t>(node);
        flat_.first_child[at] = first_child;
        flat_.n_children[at] = children;
        flat_.split_dimension[at] = dimension;
    }

    int node_count() const { return static_cast<int>(flat_.node_count()); }

    FlatTree take() && { return std::move(flat_); }

private:
    FlatTree flat_;
};

/// Flattens the tree under `root`, grown over training records whose class
/// is `classes[record]` (0 .. n_classes - 1), sending each record down as its
/// node's split did: to the medoid nearest by the table of the node's
/// dimension, ties to the first (`split_detail::nearest_cluster`).
///
/// \tparam Node   `DT<int>::Node`: medoids are record indexes.
/// \tparam Table  as for `split_node`.
/// \param records   the training records the tree grew over (all of them,
///                  or those of positive weight), in their order.
/// \param counting  how they count in `value`, `weighted_n_node_samples`
///                  and `impurity`.
template <class Node, class Table, class Counting = EachRecordOnce>
FlatTree flatten_tree(const Node& root, const std::vector<Table>& tables, const std::vector<int>& classes,
                      int n_classes, std::vector<int> records, const Counting& counting = {}) {
    FlatTreeBuilder flat(n_classes);
    std::deque<flat_detail::Visit<Node>> queue;
    const int root_number = flat.add(records, classes, -1, 0, counting);
    queue.push_back({&root, std::move(records), 0, root_number});
    while (!queue.empty()) {
        const flat_detail::Visit<Node> visit = std::move(queue.front());
        queue.pop_front();
        const Node& node = *visit.node;
        if (node.children.empty()) {
            continue;
        }
        std::vector<std::vector<int>> routed(node.children.size());
        const auto& table = tables[static_cast<std::size_t>(node.split_dimension)];
        for (const int record : visit.records) {
            routed[split_detail::nearest_cluster(table, record, node.medoids)].push_back(record);
        }
        const int first_child = flat.node_count();
        for (std::size_t c = 0; c < node.children.size(); ++c) {
            const int child = flat.add(routed[c], classes, node.medoids[c], visit.depth + 1, counting);
            queue.push_back({node.children[c].get(), std::move(routed[c]), visit.depth + 1, child});
        }
        flat.split(visit.number, node.split_dimension, first_child, static_cast<int>(node.children.size()));
    }
    return std::move(flat).take();
}

}  // namespace zelkor
