#pragma once
// The growth phase of training: nodes taken from a work queue, breadth
// first, each either split into children or made a leaf.

#include <cfloat>
#include <cstddef>
#include <deque>
#include <iostream>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "dt/leaves.hpp"
#include "dt/record_weights.hpp"
#include "dt/split_node.hpp"

namespace zelkor {

/// Limits on growth beyond the thresholds of the classifier; by default none.
/// A node that reaches one becomes a counting leaf without being split.
struct GrowthLimits {
    static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
    std::size_t max_depth = unlimited;  //!< a node at this depth (the root's is 0) is not split
    std::size_t min_samples_split = 0;  //!< nor is a node of fewer records than this
    /// A partition with a child that receives records but fewer than this is
    /// not kept (`split_detail::keep_if_lower`); split selection applies it.
    std::size_t min_samples_leaf = 1;
};

/// A node waiting to be split.
template <class Node>
struct WorkItem {
    std::shared_ptr<Node> node;  //!< already attached to its parent, or the root
    /// The records that reach the node: the very list of the split that made it.
    std::shared_ptr<std::vector<int>> node_indexes;
    double entropy;     //!< the node's entropy; DBL_MAX for the root
    std::size_t depth;  //!< the root's is 0
};

/// Grows a tree over training records whose distances are already known.
///
/// \tparam Node         the tree's node type (`DT<Record>::Node`).
/// \tparam Record       the training record type.
/// \tparam Response     callable as `int(const Record&)`, the label of a record.
/// \tparam SelectSplit  callable as `SplitResult(const std::vector<int>& node_indexes,
///                      const std::vector<int>& known_labels)`: how the node holding
///                      those training records would be split, with those labels.
/// \tparam Counting     how many records a set of them stands for in the leaf
///                      rule of fewer records than classes (`EachRecordOnce`,
///                      or `WeightedRecords`: their weight). `min_samples_split`
///                      and a child holding all of its node's records count
///                      the records themselves.
///
/// Each node works with the labels known when it is taken from the queue: a
/// label that the host adds meanwhile (by training the same tree again from
/// within a callable, or from another thread) is unknown in that node.
template <class Node, class Record, class Response, class SelectSplit, class Counting = EachRecordOnce>
class TreeGrower {
public:
    TreeGrower(const std::vector<Record>& payments, const std::vector<int>& unique_labels, const Response& response,
               double entropy_threshold, double gain_threshold, GrowthLimits limits, SelectSplit select_split,
               Counting counting = {})
        : payments_(payments),
          unique_labels_(unique_labels),
          response_(response),
          entropy_threshold_(entropy_threshold),
          gain_threshold_(gain_threshold),
          limits_(limits),
          select_split_(std::move(select_split)),
          counting_(std::move(counting)) {}

    /// Grows the tree under the blank node `root` over all training records.
    void grow(const std::shared_ptr<Node>& root) {
        std::vector<int> all(payments_.size());
        std::iota(all.begin(), all.end(), 0);
        grow(root, std::move(all));
    }

    /// Grows the tree under the blank node `root` over the training records
    /// `records` (indexes into the payments), the others left out.
    void grow(const std::shared_ptr<Node>& root, std::vector<int> records) {
        auto all = std::make_shared<std::vector<int>>(std::move(records));

        // First in, first out: breadth first, each level in queueing order.
        std::deque<WorkItem<Node>> work_queue;
        work_queue.push_back(WorkItem<Node>{root, std::move(all), DBL_MAX, 0});
        while (!work_queue.empty()) {
            const WorkItem<Node> item = std::move(work_queue.front());
            work_queue.pop_front();
            process(item, work_queue);
        }
    }

private:
    void process(const WorkItem<Node>& item, std::deque<WorkItem<Node>>& work_queue) {
        const std::vector<int> known_labels = unique_labels_;
        if (item.depth >= limits_.max_depth || item.node_indexes->size() < limits_.min_samples_split) {
            make_counting_leaf(*item.node, *item.node_indexes, payments_, known_labels, response_, std::cout);
            return;
        }
        const SplitResult result = select_split_(*item.node_indexes, known_labels);
        // Greater or equal: a gain of exactly the threshold stops; NaN does not.
        if (gain_threshold_ >= item.entropy - result.split_entropy || repeats_node(item, result, known_labels.size())) {
            make_counting_leaf(*item.node, *item.node_indexes, payments_, known_labels, response_, std::cout);
            return;
        }
        Node& node = *item.node;
        for (std::size_t c = 0; c < result.clusters.size(); ++c) {
            node.medoids.push_back(payments_[static_cast<std::size_t>(result.medoid_indexes[c])]);
            node.split_dimension = result.dimension;
            auto child = std::make_shared<Node>();
            const std::vector<int>& cluster = *result.clusters[c];
            const bool leaf = is_leaf_child(result.entropies[c], counting_.total(cluster), known_labels.size());
            if (leaf) {
                make_leaf_child(*child, cluster, result.entropies[c], payments_, known_labels, response_, std::cout);
            }
            node.children.push_back(child);
            if (!leaf) {
                work_queue.push_back(
                    WorkItem<Node>{std::move(child), result.clusters[c], result.entropies[c], item.depth + 1});
            }
        }
    }

    /// The leaf rules for a child: entropy at most the threshold (NaN never
    /// is), or fewer records than classes (exactly as many is not a leaf),
    /// `size` being what the child's records count for.
    template <class Size>
    bool is_leaf_child(double entropy, Size size, std::size_t class_count) const {
        return entropy_threshold_ >= entropy || size < static_cast<Size>(class_count);
    }

    /// Whether the split would queue a child holding all of the node's
    /// records. That child would get the same split again, without end, so
    /// such a split is not taken.
    bool repeats_node(const WorkItem<Node>& item, const SplitResult& result, std::size_t class_count) const {
        for (std::size_t c = 0; c < result.clusters.size(); ++c) {
            const std::size_t size = result.clusters[c]->size();
            if (size == item.node_indexes->size() &&
                !is_leaf_child(result.entropies[c], counting_.total(*result.clusters[c]), class_count)) {
                return true;
            }
        }
        return false;
    }

    const std::vector<Record>& payments_;
    const std::vector<int>& unique_labels_;
    const Response& response_;
    double entropy_threshold_;
    double gain_threshold_;
    GrowthLimits limits_;
    SelectSplit select_split_;
    Counting counting_;
};

/// Grows the tree under the blank node `root` over all training records; see `TreeGrower`.
template <class Node, class Record, class Response, class SelectSplit>
void grow_tree(const std::shared_ptr<Node>& root, const std::vector<Record>& payments,
               const std::vector<int>& unique_labels, const Response& response, double entropy_threshold,
               double gain_threshold, GrowthLimits limits, SelectSplit select_split) {
    TreeGrower<Node, Record, Response, SelectSplit>(payments, unique_labels, response, entropy_threshold,
                                                    gain_threshold, limits, std::move(select_split))
        .grow(root);
}

}  // namespace zelkor
