#pragma once
// Growth of a regression tree from distance tables the caller already holds:
// breadth first, each node split by `regression_split.hpp` until its targets
// are all alike or a limit stops it.

#include <cmath>
#include <cstddef>
#include <deque>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "clustering/interruption.hpp"
#include "clustering/kmedoids.hpp"
#include "dt/grow_from_tables.hpp"
#include "dt/random_draws.hpp"
#include "dt/record_weights.hpp"
#include "dt/regression_split.hpp"
#include "dt/regression_tree.hpp"
#include "dt/target_summary.hpp"

namespace zelkor {

namespace regression_detail {

/// A node waiting to be split.
struct PendingNode {
    int node;
    std::vector<int> records;
    std::size_t depth;
    double weight;  //!< its records' summed weight
    bool constant;  //!< whether their targets are all alike
};

/// Checks the growth's inputs; returns the records of positive weight, in order.
/// \throws std::invalid_argument naming what is wrong.
template <class Table>
std::vector<int> checked_records(const std::vector<Table>& tables, const std::vector<double>& targets,
                                 const std::vector<double>& weights, const GrowthSettings& settings) {
    const std::size_t n = targets.size();
    if (n == 0 || tables.empty()) {
        throw std::invalid_argument("grow_regression: no records or no distance tables to grow from");
    }
    for (std::size_t d = 0; d < tables.size(); ++d) {
        if (tables[d].size() != n) {
            throw std::invalid_argument("grow_regression: table " + std::to_string(d) + " is over " +
                                        std::to_string(tables[d].size()) + " records, not " + std::to_string(n));
        }
    }
    if (settings.split_rule == SplitRule::class_medoids) {
        throw std::invalid_argument("grow_regression: the class_medoids rule needs classes; use kmedoids or exemplars");
    }
    if (settings.n_clusters < 1 || settings.exemplar_draws < 1) {
        throw std::invalid_argument("grow_regression: n_clusters and exemplar_draws must be at least 1");
    }
    for (std::size_t r = 0; r < n; ++r) {
        if (!std::isfinite(targets[r])) {
            throw std::invalid_argument("grow_regression: the target of record " + std::to_string(r) + " is " +
                                        std::to_string(targets[r]) + ", not a finite number");
        }
    }
    return positive_records(weights, n, "grow_regression").records;
}

/// Grows one tree; see `grow_regression`.
template <class Table>
class RegressionGrower {
public:
    RegressionGrower(const std::vector<Table>& tables, const Targets& targets, const GrowthSettings& settings,
                     const Interruption& interruption)
        : tables_(tables),
          targets_(targets),
          settings_(settings),
          interruption_(interruption),
          generator_(settings.seed) {}

    RegressionTree grow(std::vector<int> records) {
        std::deque<PendingNode> queue;
        add_node(std::move(records), -1, 0, queue);
        // First in, first out: nodes are split in the order they are numbered.
        while (!queue.empty()) {
            const PendingNode pending = std::move(queue.front());
            queue.pop_front();
            if (may_split(pending)) {
                split(pending, queue);
            }
        }
        return std::move(tree_);
    }

private:
    void add_node(std::vector<int> records, int medoid, std::size_t depth, std::deque<PendingNode>& queue) {
        const TargetSummary summary = summarize(targets_, records);
        const int node = tree_.add_leaf(medoid, records.size(), summary, static_cast<int>(depth));
        queue.push_back(PendingNode{node, std::move(records), depth, summary.weight, summary.constant});
    }

    /// Whether a node is worth trying to split: not at a limit, and with
    /// targets to tell apart. One of fewer than twice `min_samples_leaf`
    /// records could not give two children their minimum; one cluster
    /// splits nothing.
    bool may_split(const PendingNode& pending) const {
        const GrowthLimits& limits = settings_.limits;
        const std::size_t count = pending.records.size();
        return !pending.constant && settings_.n_clusters >= 2 && pending.depth < limits.max_depth &&
               count >= limits.min_samples_split && count >= 2 * limits.min_samples_leaf;
    }

    void split(const PendingNode& pending, std::deque<PendingNode>& queue) {
        const SplitResult result = select_split(pending);
        if (result.dimension < 0) {
            return;  // no partition splits the node: it stays a leaf
        }
        const auto node = static_cast<std::size_t>(pending.node);
        tree_.first_child[node] = static_cast<int>(tree_.node_count());
        tree_.n_children[node] = static_cast<int>(result.clusters.size());
        tree_.split_dimension[node] = result.dimension;
        for (std::size_t c = 0; c < result.clusters.size(); ++c) {
            add_node(std::move(*result.clusters[c]), result.medoid_indexes[c], pending.depth + 1, queue);
        }
    }

    SplitResult select_split(const PendingNode& pending) {
        const std::size_t per_node = settings_.dimensions_per_node;
        std::vector<std::size_t> drawn;
        if (per_node == 0 || per_node >= tables_.size()) {
            drawn.resize(tables_.size());
            for (std::size_t d = 0; d < drawn.size(); ++d) {
                drawn[d] = d;
            }
        } else {
            drawn = draw_positions(tables_.size(), per_node, generator_);
        }
        std::vector<grow_detail::TableRef<Table>> chosen;
        for (const std::size_t d : drawn) {
            chosen.push_back({&tables_[d]});
        }
        const RegressionNode node{pending.records, targets_, pending.weight, settings_.limits.min_samples_leaf};
        const Interruption& interruption = interruption_;
        SplitResult result;
        if (settings_.split_rule == SplitRule::exemplars) {
            result = regression_exemplar_split(node, chosen, settings_.n_clusters, settings_.exemplar_draws, generator_,
                                               interruption);
        } else if (targets_.weights.empty()) {
            result = regression_kmedoids_split(
                node, chosen, settings_.n_clusters,
                grow_detail::node_clustering(EachRecordOnce{}, pending.records, interruption), interruption);
        } else {
            result = regression_kmedoids_split(
                node, chosen, settings_.n_clusters,
                grow_detail::node_clustering(WeightedRecords{targets_.weights}, pending.records, interruption),
                interruption);
        }
        if (result.dimension >= 0) {
            result.dimension = static_cast<int>(drawn[static_cast<std::size_t>(result.dimension)]);
        }
        return result;
    }

    const std::vector<Table>& tables_;
    const Targets& targets_;
    const GrowthSettings& settings_;
    const Interruption& interruption_;
    std::mt19937_64 generator_;
    RegressionTree tree_;
};

}  // namespace regression_detail

/// Grows a regression tree over records 0..n-1 whose distances along
/// dimension d are `tables[d]` and whose targets are `targets`, breadth
/// first from the root.
///
/// Every node holds the weighted mean of its records' targets (what it
/// predicts) and their squared error around it. A node is split unless its
/// targets are all alike, it lies at `settings.limits.max_depth`, or it has
/// fewer than `min_samples_split` records; it is split by
/// `regression_kmedoids_split` into `settings.n_clusters` groups, or, with
/// `SplitRule::exemplars`, by `regression_exemplar_split` with
/// `settings.exemplar_draws` draws, along the table whose partition leaves
/// the least squared error. A child must keep `min_samples_leaf` records;
/// a node that no partition splits stays a leaf, and so does every node
/// when `n_clusters` is 1.
///
/// With `settings.dimensions_per_node` between 1 and the number of tables
/// less one, each node that is split tries only that many tables, drawn
/// from `settings.seed` node after node in growth order, as the exemplars
/// are: the same seed gives the same tree, on any number of threads.
///
/// `weights` (empty: every record weighs 1) gives record r the weight
/// weights[r] in the means, squared errors, k-medoids clusterings
/// (`kmedoids` with weights) and exemplar draws, as that many copies of it
/// would; a record of weight 0 is left out of the growth.
/// `min_samples_split` and `min_samples_leaf` count records of positive
/// weight. Every table must be square over n records and symmetric.
///
/// \param interruption  checked throughout; see `share_work`.
/// \throws std::invalid_argument when there are no records or tables, a
///         table is not n by n, a target is not finite, `weights` is not n
///         finite weights >= 0 with some positive, the rule is
///         `class_medoids`, or `n_clusters` or `exemplar_draws` is 0;
///         whatever `interruption` throws.
template <class Table>
RegressionTree grow_regression(const std::vector<Table>& tables, const std::vector<double>& targets,
                               const std::vector<double>& weights, const GrowthSettings& settings,
                               const Interruption& interruption = {}) {
    std::vector<int> records = regression_detail::checked_records(tables, targets, weights, settings);
    const Targets of_records{targets, weights};
    return regression_detail::RegressionGrower<Table>(tables, of_records, settings, interruption)
        .grow(std::move(records));
}

}  // namespace zelkor
