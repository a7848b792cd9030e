#pragma once
// Split selection by class medoids: for one node, along each dimension, the
// medoid of each class's records there, every record sent to the nearest;
// the dimension whose partition has the smallest size-weighted label entropy
// is kept. A supervised alternative to clustering the node by k-medoids.

#include <cstddef>
#include <random>
#include <utility>
#include <vector>

#include "clustering/interruption.hpp"
#include "dt/random_draws.hpp"
#include "dt/split_node.hpp"

namespace zelkor {

namespace class_medoid_detail {

/// The node's records grouped by class, in the order of `unique_labels`
/// (classes without records in the node left out): positions in
/// `node_indexes`, ascending.
inline std::vector<std::vector<std::size_t>> members_by_class(const std::vector<int>& node_indexes,
                                                              const std::vector<int>& classes,
                                                              const std::vector<int>& unique_labels) {
    std::vector<std::vector<std::size_t>> members;
    for (const int label : unique_labels) {
        std::vector<std::size_t> of_label;
        for (std::size_t j = 0; j < node_indexes.size(); ++j) {
            if (classes[static_cast<std::size_t>(node_indexes[j])] == label) {
                of_label.push_back(j);
            }
        }
        if (!of_label.empty()) {
            members.push_back(std::move(of_label));
        }
    }
    return members;
}

/// The training record among `members` (positions in `node_indexes`) whose
/// distances to the others of `members` along `table`, each as the other's
/// share (`counting`), sum least; the first at a tie. Only entries whose
/// first record does not exceed the second are read, as the clustering reads
/// them. A large class's sums take long: `interruption` is checked between
/// records.
template <class Table, class Counting>
int medoid_of(const Table& table, const std::vector<int>& node_indexes, const std::vector<std::size_t>& members,
              const Counting& counting, const Interruption& interruption = {}) {
    PacedCheck pace(interruption);
    const std::size_t count = members.size();
    std::vector<double> sums(count, 0.0);
    for (std::size_t a = 0; a < count; ++a) {
        pace.done(count - a);
        const int record_a = node_indexes[members[a]];
        for (std::size_t b = a + 1; b < count; ++b) {
            const int record_b = node_indexes[members[b]];
            const int low = record_a < record_b ? record_a : record_b;
            const int high = record_a < record_b ? record_b : record_a;
            const double distance = table[static_cast<std::size_t>(low)][static_cast<std::size_t>(high)];
            sums[a] += counting.times(distance, record_b);
            sums[b] += counting.times(distance, record_a);
        }
    }
    std::size_t best = 0;
    for (std::size_t a = 1; a < count; ++a) {
        // Strictly smaller only: ties stay with the record met first.
        if (sums[a] < sums[best]) {
            best = a;
        }
    }
    return node_indexes[members[best]];
}

/// Of each class's `members`, those its medoid is taken among: all of them,
/// or, for a class of more than `sample` records (`sample` > 0), `sample` of
/// them drawn by `generator`, ascending.
inline std::vector<std::vector<std::size_t>> medoid_candidates(const std::vector<std::vector<std::size_t>>& members,
                                                               std::size_t sample, std::mt19937_64& generator) {
    std::vector<std::vector<std::size_t>> candidates;
    candidates.reserve(members.size());
    for (const auto& of_class : members) {
        if (sample == 0 || of_class.size() <= sample) {
            candidates.push_back(of_class);
            continue;
        }
        std::vector<std::size_t> drawn;
        drawn.reserve(sample);
        for (const std::size_t position : draw_positions(of_class.size(), sample, generator)) {
            drawn.push_back(of_class[position]);
        }
        candidates.push_back(std::move(drawn));
    }
    return candidates;
}

/// The best of a node's candidate partitions by class, considered one after
/// another: each candidate's records sent to the nearest of its medoids (one
/// record per class, in the order of the routing; the first at a tie) and
/// the candidate of smallest size-weighted entropy kept (the first at a
/// tie). Both split rules by class, and growth that is handed the distances
/// a node asks for, share it, so that they route, score and keep alike.
template <class Counting>
class CandidateScoring {
public:
    CandidateScoring(const std::vector<int>& unique_labels, const std::vector<int>& node_indexes,
                     const std::vector<int>& classes, const Counting& counting, std::size_t min_leaf_records)
        : unique_labels_(unique_labels),
          node_indexes_(node_indexes),
          classes_(classes),
          counting_(counting),
          min_leaf_records_(min_leaf_records) {}

    /// Considers the candidate of medoids `medoids` along table `d`, each
    /// record at position j of the node going to the cluster
    /// `nearest(j, record, medoids)`.
    template <class Nearest>
    void consider(std::size_t d, std::vector<int> medoids, const Nearest& nearest) {
        const auto label_of = [this](int record) { return classes_[static_cast<std::size_t>(record)]; };
        split_detail::Partition candidate;
        candidate.medoid_indexes = std::move(medoids);
        split_detail::route_and_score_by(
            [&](std::size_t j, int record) { return nearest(j, record, candidate.medoid_indexes); }, node_indexes_,
            unique_labels_.size(),
            [&](int record) {
                return split_detail::class_index_of(record, unique_labels_, unique_labels_.size(), label_of);
            },
            candidate, counting_);
        split_detail::keep_if_lower(std::move(candidate), d, result_, best_, min_leaf_records_);
    }

    /// Considers the candidate of medoids `medoids` along `table`, table `d`.
    template <class Table>
    void consider_along(const Table& table, std::size_t d, std::vector<int> medoids) {
        consider(d, std::move(medoids), [&table](std::size_t, int record, const std::vector<int>& along) {
            return split_detail::nearest_cluster(table, record, along);
        });
    }

    /// The split of the best candidate; none (`dimension` -1) when none was kept.
    SplitResult result() && {
        split_detail::take_partition(std::move(best_), result_);
        return std::move(result_);
    }

private:
    const std::vector<int>& unique_labels_;
    const std::vector<int>& node_indexes_;
    const std::vector<int>& classes_;
    const Counting& counting_;
    std::size_t min_leaf_records_;
    SplitResult result_;
    split_detail::Partition best_;
};

/// The split of the node holding `node_indexes` among candidate partitions
/// by class (`CandidateScoring`): along each table in turn, `per_table`
/// times, the medoids that `medoids_along(table)` gives.
template <class Table, class Counting, class MedoidsAlong>
SplitResult best_candidate(const std::vector<int>& unique_labels, const std::vector<int>& node_indexes,
                           const std::vector<Table>& tables, const std::vector<int>& classes, std::size_t per_table,
                           const Interruption& interruption, const Counting& counting, std::size_t min_leaf_records,
                           MedoidsAlong&& medoids_along) {
    CandidateScoring<Counting> scoring(unique_labels, node_indexes, classes, counting, min_leaf_records);
    for (std::size_t d = 0; d < tables.size(); ++d) {
        interruption.check();
        for (std::size_t draw = 0; draw < per_table; ++draw) {
            scoring.consider_along(tables[d], d, medoids_along(tables[d]));
        }
    }
    return std::move(scoring).result();
}

}  // namespace class_medoid_detail

/// Chooses how to split the node holding the training records `node_indexes`
/// (records 0..n-1 of the tables, labelled by `classes`): along every table,
/// takes the medoid of each class's records in the node (in the order of
/// `unique_labels`), sends every record to the nearest medoid (the first at
/// a tie) and keeps the table of smallest size-weighted entropy (the first
/// at a tie). The clusters are as many as the classes present in the node.
///
/// With `medoid_sample` > 0, the medoid of a class of more records than that
/// is estimated: taken among `medoid_sample` of them, drawn once per node by
/// `generator` (class after class), which bounds the node's cost to its
/// records times the sample instead of its records squared. Every record of
/// the node is still sent to the nearest medoid.
///
/// \tparam Table  as for `split_node`.
/// \param interruption  checked throughout the medoids' sums.
/// \param counting, min_leaf_records  as for `split_node_with`; a record
///        counts in its class medoid's sums as it counts in the classes.
/// Preconditions (not checked): `node_indexes` non-empty, the labels of
/// `unique_labels` distinct, every label in `unique_labels`, at least one
/// table, every table square and symmetric.
template <class Table, class Counting = EachRecordOnce>
SplitResult split_by_class_medoids(const std::vector<int>& unique_labels, const std::vector<int>& node_indexes,
                                   const std::vector<Table>& tables, const std::vector<int>& classes,
                                   std::size_t medoid_sample, std::mt19937_64& generator,
                                   const Interruption& interruption = {}, const Counting& counting = {},
                                   std::size_t min_leaf_records = 1) {
    const std::vector<std::vector<std::size_t>> members = class_medoid_detail::medoid_candidates(
        class_medoid_detail::members_by_class(node_indexes, classes, unique_labels), medoid_sample, generator);
    return class_medoid_detail::best_candidate(unique_labels, node_indexes, tables, classes, 1, interruption, counting,
                                               min_leaf_records, [&](const Table& table) {
                                                   std::vector<int> medoids;
                                                   medoids.reserve(members.size());
                                                   for (const auto& of_class : members) {
                                                       medoids.push_back(class_medoid_detail::medoid_of(
                                                           table, node_indexes, of_class, counting, interruption));
                                                   }
                                                   return medoids;
                                               });
}

/// `split_by_class_medoids` with every medoid exact.
template <class Table, class Counting = EachRecordOnce>
SplitResult split_by_class_medoids(const std::vector<int>& unique_labels, const std::vector<int>& node_indexes,
                                   const std::vector<Table>& tables, const std::vector<int>& classes,
                                   const Interruption& interruption = {}, const Counting& counting = {},
                                   std::size_t min_leaf_records = 1) {
    std::mt19937_64 unused;
    return split_by_class_medoids(unique_labels, node_indexes, tables, classes, 0, unused, interruption, counting,
                                  min_leaf_records);
}

}  // namespace zelkor
