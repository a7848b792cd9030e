#pragma once
// Split selection: for one node, the dimension whose k-medoids partition has
// the smallest size-weighted label entropy.

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "clustering/equal_rows.hpp"
#include "clustering/interruption.hpp"
#include "clustering/kmedoids.hpp"
#include "clustering/mapped_allocator.hpp"
#include "dt/distance_table.hpp"
#include "dt/record_weights.hpp"

namespace zelkor {

/// How split selection would split one node.
struct SplitResult {
    double split_entropy = DBL_MAX;  //!< size-weighted mean entropy of the clusters, in bits; DBL_MAX with no partition
    int dimension = -1;              //!< position of the chosen dimension
    std::vector<int> medoid_indexes;  //!< training-record index of each cluster's medoid
    std::vector<double> entropies;    //!< label entropy of each cluster, in bits
    /// Training-record indexes of each cluster, in the node's order. Freshly
    /// allocated per result so the driver can hand them on without copying.
    std::vector<std::shared_ptr<std::vector<int>>> clusters;
};

namespace split_detail {

/// Keeps a parameter out of template argument deduction, so that `Record`
/// comes from `payments` alone and a lambda may be passed as `response`.
template <class T>
struct non_deduced {
    using type = T;
};

/// One dimension's partition of a node, before it is known to be the best.
struct Partition {
    double score = 0.0;
    std::vector<int> medoid_indexes;
    std::vector<double> entropies;
    std::vector<std::vector<int>> clusters;
};

/// Whether every cluster of `partition` that receives records keeps at
/// least `min_leaf_records` of them. An empty cluster (its medoid lost every
/// record at a tie) passes: it holds no training record to be too few.
inline bool keeps_leaf_minimum(const Partition& partition, std::size_t min_leaf_records) {
    for (const std::vector<int>& cluster : partition.clusters) {
        if (!cluster.empty() && cluster.size() < min_leaf_records) {
            return false;
        }
    }
    return true;
}

/// Keeps `candidate`, the partition along dimension d, as `best` when it
/// scores lower than the best so far and each of its clusters that receives
/// records keeps at least `min_leaf_records`. Strictly lower only: ties keep
/// the earlier dimension.
inline void keep_if_lower(Partition&& candidate, std::size_t d, SplitResult& result, Partition& best,
                          std::size_t min_leaf_records = 1) {
    if (result.split_entropy > candidate.score &&
        (min_leaf_records <= 1 || keeps_leaf_minimum(candidate, min_leaf_records))) {
        result.split_entropy = candidate.score;
        result.dimension = static_cast<int>(d);
        best = std::move(candidate);
    }
}

/// Moves the medoids, entropies and clusters of the kept partition into `result`.
inline void take_partition(Partition&& best, SplitResult& result) {
    result.medoid_indexes = std::move(best.medoid_indexes);
    result.entropies = std::move(best.entropies);
    result.clusters.reserve(best.clusters.size());
    for (auto& cluster : best.clusters) {
        result.clusters.push_back(std::make_shared<std::vector<int>>(std::move(cluster)));
    }
}

/// A node's local table: m rows of m distances, row j at `values[j * m]`,
/// in one buffer that goes back to the system when it is freed (see
/// `MappedAllocator`).
struct LocalTable {
    std::size_t m = 0;
    UnsetVector<double> values;
};

/// `table` restricted to the node's records, in the node's order. Only entries
/// whose first position does not exceed the second are read; the other half
/// is mirrored. A large node's copy takes long: `interruption` is checked
/// between rows.
template <class Table>
LocalTable local_table(const Table& table, const std::vector<int>& node_indexes,
                       const Interruption& interruption = {}) {
    const std::size_t m = node_indexes.size();
    LocalTable local{m, UnsetVector<double>(m * m)};  // every entry is written below
    double* const values = local.values.data();
    PacedCheck pace(interruption);
    for (std::size_t j = 0; j < m; ++j) {
        const auto& row = table[static_cast<std::size_t>(node_indexes[j])];
        for (std::size_t t = j; t < m; ++t) {
            const double value = row[static_cast<std::size_t>(node_indexes[t])];
            values[j * m + t] = value;
            values[t * m + j] = value;
        }
        pace.done(2 * (m - j));  // entries written, each half
    }
    return local;
}

/// Whether the node holds every record of `table` in their own order (the
/// root): its local table is then the table itself.
template <class Table>
bool holds_whole_table(const Table& table, const std::vector<int>& node_indexes) {
    if (node_indexes.size() != table.size()) {
        return false;
    }
    for (std::size_t j = 0; j < node_indexes.size(); ++j) {
        if (node_indexes[j] != static_cast<int>(j) || table[j].size() != table.size()) {
            return false;
        }
    }
    return true;
}

/// Whether the rows of a `Table` are contiguous doubles (`data()`) that the
/// clustering can read in place.
template <class Table, class = void>
struct rows_in_place : std::false_type {};

template <class Table>
struct rows_in_place<Table, std::void_t<decltype(std::declval<const Table&>()[0].data())>> : std::true_type {};

/// The node's local table as rows for the clustering: the training table's
/// own rows at the root (no copy; the table is symmetric there) when they
/// lie in place, otherwise the rows of `local_table`, kept in `local`.
template <class Table>
RowPointers node_rows(const Table& table, const std::vector<int>& node_indexes, LocalTable& local,
                      const Interruption& interruption) {
    if constexpr (rows_in_place<Table>::value) {
        if (holds_whole_table(table, node_indexes)) {
            return row_pointers(table);
        }
    }
    local = local_table(table, node_indexes, interruption);
    RowPointers rows;
    rows.length = local.m;
    rows.pointers.resize(local.m);
    for (std::size_t j = 0; j < local.m; ++j) {
        rows.pointers[j] = local.values.data() + j * local.m;
    }
    return rows;
}

/// The first of `count` clusters at the least of their distances
/// `distance_of(c)`: strictly smaller only, so ties stay with the lower
/// cluster.
template <class DistanceOf>
std::size_t nearest_index(std::size_t count, const DistanceOf& distance_of) {
    std::size_t nearest = 0;
    double nearest_distance = distance_of(std::size_t{0});
    for (std::size_t c = 1; c < count; ++c) {
        const double distance = distance_of(c);
        if (distance < nearest_distance) {
            nearest = c;
            nearest_distance = distance;
        }
    }
    return nearest;
}

/// The cluster whose medoid record is nearest to `record` by the host
/// distances of `table` (not by the distances the clustering used).
template <class Table>
std::size_t nearest_cluster(const Table& table, int record, const std::vector<int>& medoid_records) {
    const auto& row = table[static_cast<std::size_t>(record)];
    return nearest_index(medoid_records.size(),
                         [&](std::size_t c) { return row[static_cast<std::size_t>(medoid_records[c])]; });
}

/// The class index of `record`'s label among the first `class_count` known
/// labels, or -1 when the label is not one of them. The label is asked for
/// afresh for every class index tried, since the host may observe each call.
template <class Record, class Response>
int class_index_of(const Record& record, const std::vector<int>& unique_labels, std::size_t class_count,
                   const Response& response) {
    for (std::size_t b = 0; b < class_count; ++b) {
        if (response(record) == unique_labels[b]) {
            return static_cast<int>(b);
        }
    }
    return -1;
}

/// Label entropy in bits of a cluster of `size` records with the given counts
/// per class (or of that weight, with those weights per class). An empty
/// cluster gives 0/0 = NaN for every p, which is not greater than 0, so its
/// entropy is 0.
template <class Count, class Size>
double entropy_in_bits(const std::vector<Count>& class_counts, Size size) {
    double entropy = 0.0;
    for (const Count count : class_counts) {
        const double p = static_cast<double>(count) / static_cast<double>(size);
        if (p > 0) {
            entropy = entropy - p * std::log2(p);
        }
    }
    return entropy;
}

/// Sends each of the node's records, in the node's order, to the cluster
/// `nearest(j, record)` of the record at position j in `partition.clusters`
/// (one per medoid, some perhaps left empty); returns each record's cluster,
/// by position in `node_indexes`.
template <class Nearest>
std::vector<std::size_t> route_by(const Nearest& nearest, const std::vector<int>& node_indexes, Partition& partition) {
    partition.clusters.assign(partition.medoid_indexes.size(), {});
    std::vector<std::size_t> assigned;
    assigned.reserve(node_indexes.size());
    for (std::size_t j = 0; j < node_indexes.size(); ++j) {
        const int record = node_indexes[j];
        const std::size_t cluster = nearest(j, record);
        partition.clusters[cluster].push_back(record);
        assigned.push_back(cluster);
    }
    return assigned;
}

/// `route_by` the nearest medoid along `table`.
template <class Table>
std::vector<std::size_t> route_to_medoids(const Table& table, const std::vector<int>& node_indexes,
                                          Partition& partition) {
    return route_by([&](std::size_t, int record) { return nearest_cluster(table, record, partition.medoid_indexes); },
                    node_indexes, partition);
}

/// Completes `partition`, whose medoids are chosen: sends each of the node's
/// records to the cluster `nearest(j, record)` (see `route_by`), counts the
/// records of each class there (as `counting` counts them) and scores the
/// clusters by their label entropies. `class_of` gives a record's class
/// index below `class_count`, or -1 for a label that is no class. It is
/// called once per record, in the node's order, after the routing: the host
/// may observe every label asked for.
template <class Nearest, class ClassOf, class Counting = EachRecordOnce>
void route_and_score_by(const Nearest& nearest, const std::vector<int>& node_indexes, std::size_t class_count,
                        const ClassOf& class_of, Partition& partition, const Counting& counting = {}) {
    using Count = typename Counting::Count;
    const std::size_t k = partition.medoid_indexes.size();
    const std::vector<std::size_t> assigned = route_by(nearest, node_indexes, partition);
    std::vector<std::vector<Count>> class_counts(k, std::vector<Count>(class_count, 0));  // [cluster][class]
    for (std::size_t j = 0; j < node_indexes.size(); ++j) {
        const int record = node_indexes[j];
        const std::size_t cluster = assigned[j];
        const int class_index = class_of(record);
        // An unknown label stays in its cluster but is counted in no class.
        if (class_index >= 0) {
            class_counts[cluster][static_cast<std::size_t>(class_index)] += counting.of(record);
        }
    }

    const double m = static_cast<double>(counting.total(node_indexes));
    partition.entropies.reserve(k);
    for (std::size_t c = 0; c < k; ++c) {
        const auto size = counting.total(partition.clusters[c]);
        const double entropy = entropy_in_bits(class_counts[c], size);
        partition.entropies.push_back(entropy);
        partition.score = (entropy * static_cast<double>(size)) / m + partition.score;
    }
}

/// `route_and_score_by` the nearest medoid along `table`.
template <class Table, class ClassOf, class Counting = EachRecordOnce>
void route_and_score(const Table& table, const std::vector<int>& node_indexes, std::size_t class_count,
                     const ClassOf& class_of, Partition& partition, const Counting& counting = {}) {
    route_and_score_by(
        [&](std::size_t, int record) { return nearest_cluster(table, record, partition.medoid_indexes); }, node_indexes,
        class_count, class_of, partition, counting);
}

/// The medoids of k clusters of the node's records along one table, found by
/// `clustering` (see `split_node_with`) on the node's local table: training
/// record indexes, in cluster order. `interruption` is checked while the
/// local table is copied.
template <class Table, class Clustering>
std::vector<int> clustered_medoids(const Table& table, const std::vector<int>& node_indexes, std::size_t k,
                                   Clustering& clustering, const Interruption& interruption = {}) {
    std::vector<int> medoid_positions;
    {
        LocalTable local;
        const RowPointers rows = node_rows(table, node_indexes, local, interruption);
        medoid_positions = clustering(rows.equal_rows(), static_cast<int>(k));
    }
    std::vector<int> medoids;
    medoids.reserve(k);
    for (std::size_t c = 0; c < k; ++c) {
        medoids.push_back(node_indexes[static_cast<std::size_t>(medoid_positions[c])]);
    }
    return medoids;
}

/// Partitions the node along one dimension: clusters the local table, sends
/// each record to its nearest medoid, counts labels and scores the result.
/// Only the first k known labels are classes here.
template <class Record, class Table, class Response, class Clustering, class Counting>
Partition partition_along(const Table& table, const std::vector<int>& unique_labels, std::size_t k,
                          const std::vector<int>& node_indexes, const std::vector<Record>& payments,
                          const Response& response, Clustering& clustering, const Counting& counting,
                          const Interruption& interruption) {
    Partition partition;
    partition.medoid_indexes = clustered_medoids(table, node_indexes, k, clustering, interruption);
    route_and_score(
        table, node_indexes, k,
        [&](int record) {
            return class_index_of(payments[static_cast<std::size_t>(record)], unique_labels, k, response);
        },
        partition, counting);
    return partition;
}

}  // namespace split_detail

/// `split_node` with the clustering supplied by the caller.
///
/// \param clustering  called as `clustering(rows, k)` with the rows of the
///                    node's local table (`EqualRows`, m rows of m doubles)
///                    and k = `unique_labels.size()`; returns k positions in
///                    `node_indexes`, one medoid per cluster.
///
/// k is the label count on entry: a label that the host adds meanwhile (by
/// training the same tree again from within a callable, or from another
/// thread) counts as unknown in this node.
///
/// \tparam Table  a `DistanceTable`, or a `SquareTableView` of the caller's.
/// \param counting          how the class counts and entropies count records.
/// \param min_leaf_records  a partition with a cluster of fewer records (but
///                          some) is not kept; see `keep_if_lower`.
/// \param interruption      checked while a node's local table is copied
///                          (the clustering checks its own).
///
/// Preconditions (not checked): `node_indexes` non-empty, `unique_labels`
/// non-empty, at least one table, every table square and symmetric (as
/// training makes them).
template <class Record, class Table = DistanceTable, class Clustering, class Counting = EachRecordOnce>
SplitResult split_node_with(const std::vector<int>& unique_labels, const std::vector<int>& node_indexes,
                            const std::vector<Table>& distance_tables, const std::vector<Record>& payments,
                            const typename split_detail::non_deduced<std::function<int(const Record&)>>::type& response,
                            Clustering&& clustering, const Counting& counting = {}, std::size_t min_leaf_records = 1,
                            const Interruption& interruption = {}) {
    const std::size_t k = unique_labels.size();
    SplitResult result;
    split_detail::Partition best;
    for (std::size_t d = 0; d < distance_tables.size(); ++d) {
        split_detail::Partition candidate = split_detail::partition_along(
            distance_tables[d], unique_labels, k, node_indexes, payments, response, clustering, counting, interruption);
        split_detail::keep_if_lower(std::move(candidate), d, result, best, min_leaf_records);
    }
    split_detail::take_partition(std::move(best), result);
    return result;
}

/// Chooses how to split the node holding the training records `node_indexes`:
/// along every dimension, clusters them into k = `unique_labels.size()`
/// groups by k-medoids and keeps the dimension of smallest weighted entropy.
///
/// \param response      the label of a record; called afresh for every class
///                      index tried, per record and dimension.
/// \param interruption  checked throughout the clustering.
/// \throws whatever `response` or `interruption` throws.
template <class Record, class Table = DistanceTable>
SplitResult split_node(const std::vector<int>& unique_labels, const std::vector<int>& node_indexes,
                       const std::vector<Table>& distance_tables, const std::vector<Record>& payments,
                       typename split_detail::non_deduced<std::function<int(const Record&)>>::type response,
                       const Interruption& interruption = {}) {
    return split_node_with<Record, Table>(
        unique_labels, node_indexes, distance_tables, payments, response,
        [&interruption](const EqualRows& rows, int k) { return kmedoids(rows, k, interruption); }, EachRecordOnce{}, 1,
        interruption);
}

}  // namespace zelkor
