#pragma once
// Split selection for regression: for one node, along each table, every
// record goes to the nearest of a few medoids (the node's k-medoids, or
// exemplars drawn from the bands of its sorted targets), and the partition
// that leaves the least squared error around its groups' means is kept: the
// largest weighted decrease of squared error.
//
// The partitions are `split_detail::Partition`s and the result a
// `SplitResult`, as for classification, their entropies standing for
// squared errors here: a cluster's `entropies[c]` is its squared error per
// unit of weight, and the score (`split_entropy`) the clusters' summed
// squared error over the node's weight.

#include <algorithm>
#include <cstddef>
#include <random>
#include <utility>
#include <vector>

#include "clustering/interruption.hpp"
#include "dt/split_node.hpp"
#include "dt/target_summary.hpp"

namespace zelkor {

/// What split selection reads of a regression node.
struct RegressionNode {
    const std::vector<int>& records;  //!< the training records reaching it, in their order
    const Targets& targets;
    double weight = 0.0;       //!< the records' summed weight
    std::size_t min_leaf = 1;  //!< the fewest records a child may receive
};

namespace regression_detail {

/// Leaves out the clusters that received no record, with their medoids: a
/// medoid repeated, or tied with an earlier one for all of its records,
/// stands for nothing.
inline void drop_empty_clusters(split_detail::Partition& partition) {
    std::size_t kept = 0;
    for (std::size_t c = 0; c < partition.clusters.size(); ++c) {
        if (partition.clusters[c].empty()) {
            continue;
        }
        if (kept != c) {  // a vector moved onto itself would be left empty
            partition.medoid_indexes[kept] = partition.medoid_indexes[c];
            partition.clusters[kept] = std::move(partition.clusters[c]);
        }
        ++kept;
    }
    partition.medoid_indexes.resize(kept);
    partition.clusters.resize(kept);
}

/// Whether the partition splits the node: into two clusters at least (a
/// single one would be the node again), each of `min_leaf` records or more.
inline bool splits_node(const split_detail::Partition& partition, std::size_t min_leaf) {
    if (partition.clusters.size() < 2) {
        return false;
    }
    return std::all_of(partition.clusters.begin(), partition.clusters.end(),
                       [min_leaf](const std::vector<int>& cluster) { return cluster.size() >= min_leaf; });
}

/// Scores a partition by the squared errors of its clusters: each cluster's
/// per unit of weight in `entropies`, their sum over the node's weight as
/// the score.
inline void score_by_squared_error(const RegressionNode& node, split_detail::Partition& partition) {
    double squared_error = 0.0;
    partition.entropies.clear();
    for (const std::vector<int>& cluster : partition.clusters) {
        const TargetSummary summary = summarize(node.targets, cluster);
        partition.entropies.push_back(summary.impurity());
        squared_error += summary.squared_error;
    }
    partition.score = squared_error / node.weight;
}

/// Completes `candidate`, whose medoids are chosen, as the partition along
/// table d: routes the node's records to them and, when that splits the
/// node, scores it and keeps it as `best` if it scores lowest so far.
/// Returns whether it splits the node.
template <class Table>
bool consider(const Table& table, std::size_t d, const RegressionNode& node, split_detail::Partition&& candidate,
              SplitResult& result, split_detail::Partition& best) {
    split_detail::route_to_medoids(table, node.records, candidate);
    drop_empty_clusters(candidate);
    if (!splits_node(candidate, node.min_leaf)) {
        return false;
    }
    score_by_squared_error(node, candidate);
    split_detail::keep_if_lower(std::move(candidate), d, result, best);
    return true;
}

/// How often a draw of exemplars that does not split the node (exemplars at
/// distance 0 that tie for every record, or a group below the leaf minimum)
/// is drawn again along the same table. A node of many alike records would
/// otherwise stay a leaf for an unlucky draw; a node that no draw can split
/// costs these few tries.
constexpr std::size_t max_redraws = 8;

/// The node's records in `k` bands of their targets, lowest first: sorted
/// by target (ties by record), a record falls in the band where the middle
/// of its weight lies when the bands share the node's weight equally. Bands
/// that no record falls in are left out; with k >= 2 at least two are
/// left, as the first record's middle lies below one half and the last's
/// above.
inline std::vector<std::vector<int>> target_bands(const RegressionNode& node, std::size_t k) {
    std::vector<int> sorted = node.records;
    std::sort(sorted.begin(), sorted.end(), [&](int a, int b) {
        const double target_a = node.targets.value(a);
        const double target_b = node.targets.value(b);
        return target_a < target_b || (target_a == target_b && a < b);
    });
    std::vector<std::vector<int>> bands(k);
    double before = 0.0;
    for (const int record : sorted) {
        const double weight = node.targets.weight(record);
        const double middle = (before + 0.5 * weight) / node.weight;
        before += weight;
        const auto band = std::min(k - 1, static_cast<std::size_t>(middle * static_cast<double>(k)));
        bands[band].push_back(record);
    }
    bands.erase(std::remove_if(bands.begin(), bands.end(), [](const std::vector<int>& band) { return band.empty(); }),
                bands.end());
    return bands;
}

/// One record of `band`, drawn with probability proportional to its weight
/// from one output of `generator` (53 of its bits as a fraction).
inline int draw_from(const std::vector<int>& band, const Targets& targets, std::mt19937_64& generator) {
    double total = 0.0;
    for (const int record : band) {
        total += targets.weight(record);
    }
    const double fraction = static_cast<double>(generator() >> 11) * 0x1.0p-53;
    const double point = fraction * total;
    double reached = 0.0;
    for (const int record : band) {
        reached += targets.weight(record);
        if (point < reached) {
            return record;
        }
    }
    return band.back();  // rounding left the point at the very end
}

}  // namespace regression_detail

/// Chooses how to split a regression node by k-medoids: along each table,
/// clusters the node's records into `k` groups (`clustering`, called as for
/// `split_node_with`), sends every record to the nearest medoid (the first
/// at a tie) and keeps the table whose groups leave the least squared error
/// (the first at a tie). Clusters that receive no record are left out; a
/// partition into fewer than two clusters, or with one of fewer than
/// `node.min_leaf` records, is not kept. No partition kept: `dimension` -1.
///
/// \tparam Table  as for `split_node`.
/// \param interruption  checked while a node's local table is copied.
/// Preconditions (not checked): `node.records` non-empty with a positive
/// weight, every table square and symmetric.
template <class Table, class Clustering>
SplitResult regression_kmedoids_split(const RegressionNode& node, const std::vector<Table>& tables, std::size_t k,
                                      Clustering&& clustering, const Interruption& interruption = {}) {
    SplitResult result;
    split_detail::Partition best;
    for (std::size_t d = 0; d < tables.size(); ++d) {
        split_detail::Partition candidate;
        candidate.medoid_indexes =
            split_detail::clustered_medoids(tables[d], node.records, k, clustering, interruption);
        regression_detail::consider(tables[d], d, node, std::move(candidate), result, best);
    }
    split_detail::take_partition(std::move(best), result);
    return result;
}

/// Chooses how to split a regression node by exemplars: the node's records
/// fall in `k` bands of their targets (`regression_detail::target_bands`),
/// and along each table in turn, `draws` times, one exemplar is drawn from
/// each band (by weight), every record goes to the nearest exemplar (the
/// first at a tie) and the draw whose groups leave the least squared error
/// is kept (the first at a tie). Partitions are kept or not as by
/// `regression_kmedoids_split`; a draw that is not kept is drawn again, up
/// to `regression_detail::max_redraws` times. It costs the node's records
/// times the exemplars tried, against their cube for k-medoids.
///
/// \param interruption  checked between draws.
/// Preconditions (not checked): as for `regression_kmedoids_split`, and
/// `draws` >= 1.
template <class Table>
SplitResult regression_exemplar_split(const RegressionNode& node, const std::vector<Table>& tables, std::size_t k,
                                      std::size_t draws, std::mt19937_64& generator,
                                      const Interruption& interruption = {}) {
    const std::vector<std::vector<int>> bands = regression_detail::target_bands(node, k);
    SplitResult result;
    split_detail::Partition best;
    PacedCheck pace(interruption);
    for (std::size_t d = 0; d < tables.size(); ++d) {
        interruption.check();
        for (std::size_t draw = 0; draw < draws; ++draw) {
            for (std::size_t attempt = 0; attempt <= regression_detail::max_redraws; ++attempt) {
                pace.done(node.records.size() * k);
                split_detail::Partition candidate;
                for (const std::vector<int>& band : bands) {
                    candidate.medoid_indexes.push_back(regression_detail::draw_from(band, node.targets, generator));
                }
                if (regression_detail::consider(tables[d], d, node, std::move(candidate), result, best)) {
                    break;
                }
            }
        }
    }
    split_detail::take_partition(std::move(best), result);
    return result;
}

}  // namespace zelkor
