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

/// When growth stops: the limits, the thresholds and the leaf rules that
/// decide, node by node, whether a node is split and which of its children
/// are split in turn. Growths that find their splits differently share them.
///
/// \tparam Counting  as for `TreeGrower`.
template <class Counting = EachRecordOnce>
class GrowthRules {
public:
    GrowthRules(double entropy_threshold, double gain_threshold, GrowthLimits limits, Counting counting = {})
        : entropy_threshold_(entropy_threshold),
          gain_threshold_(gain_threshold),
          limits_(limits),
          counting_(std::move(counting)) {}

    /// Whether a node at `depth` holding `records` records becomes a leaf
    /// before any split is sought: a limit stops it.
    bool stops_unsplit(std::size_t depth, std::size_t records) const {
        return depth >= limits_.max_depth || records < limits_.min_samples_split;
    }

    /// Whether the split `result` of a node of entropy `entropy` holding
    /// `records` is refused, the node becoming a leaf: its gain reaches no
    /// more than the threshold (a gain of exactly the threshold stops; NaN
    /// does not), or it would queue a child holding all of the node's
    /// records, which would get the same split again, without end.
    bool refuses(double entropy, std::size_t records, const SplitResult& result, std::size_t class_count) const {
        if (gain_threshold_ >= entropy - result.split_entropy) {
            return true;
        }
        for (std::size_t c = 0; c < result.clusters.size(); ++c) {
            if (result.clusters[c]->size() == records && !is_leaf_child(result, c, class_count)) {
                return true;
            }
        }
        return false;
    }

    /// The leaf rules for child c of `result`: entropy at most the threshold
    /// (NaN never is), or fewer records than classes (exactly as many is not
    /// a leaf), by what the child's records count for.
    bool is_leaf_child(const SplitResult& result, std::size_t c, std::size_t class_count) const {
        const auto size = counting_.total(*result.clusters[c]);
        return entropy_threshold_ >= result.entropies[c] || size < static_cast<decltype(size)>(class_count);
    }

private:
    double entropy_threshold_;
    double gain_threshold_;
    GrowthLimits limits_;
    Counting counting_;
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
          rules_(entropy_threshold, gain_threshold, limits, std::move(counting)),
          select_split_(std::move(select_split)) {}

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
        if (rules_.stops_unsplit(item.depth, item.node_indexes->size())) {
            make_counting_leaf(*item.node, *item.node_indexes, payments_, known_labels, response_, std::cout);
            return;
        }
        const SplitResult result = select_split_(*item.node_indexes, known_labels);
        if (rules_.refuses(item.entropy, item.node_indexes->size(), result, known_labels.size())) {
            make_counting_leaf(*item.node, *item.node_indexes, payments_, known_labels, response_, std::cout);
            return;
        }
        Node& node = *item.node;
        for (std::size_t c = 0; c < result.clusters.size(); ++c) {
            node.medoids.push_back(payments_[static_cast<std::size_t>(result.medoid_indexes[c])]);
            node.split_dimension = result.dimension;
            auto child = std::make_shared<Node>();
            const std::vector<int>& cluster = *result.clusters[c];
            const bool leaf = rules_.is_leaf_child(result, c, known_labels.size());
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

    const std::vector<Record>& payments_;
    const std::vector<int>& unique_labels_;
    const Response& response_;
    GrowthRules<Counting> rules_;
    SelectSplit select_split_;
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
