#pragma once
// Growth from distance tables the caller already holds: the tree that
// training grows from the same distances and labels, without asking anyone
// for a distance or a label.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "clustering/interruption.hpp"
#include "dt/class_medoid_split.hpp"
#include "dt/column_reads.hpp"
#include "dt/exemplar_split.hpp"
#include "dt/flat_tree.hpp"
#include "dt/random_draws.hpp"
#include "dt/record_weights.hpp"
#include "dt/split_node.hpp"
#include "dt/tree.hpp"
#include "dt/tree_growth.hpp"

namespace zelkor {

/// How a node chooses its split along a dimension.
enum class SplitRule {
    kmedoids,       //!< clusters the node by k-medoids, as training does (`split_node`)
    class_medoids,  //!< sends records to the nearest of the classes' medoids (`split_by_class_medoids`)
    exemplars,      //!< sends records to the nearest of random exemplars: one per class (`split_by_exemplars`),
                    //!< or, growing a regression tree, one per band of targets (`regression_exemplar_split`)
};

/// What `grow_from_tables` grows with besides the tables and the classes.
struct GrowthSettings {
    double entropy_threshold = 0.0;  //!< as `DT::entropy_threshold`
    double gain_threshold = 0.0;     //!< as `DT::gain_threshold`
    GrowthLimits limits;             //!< its `min_samples_leaf` counts records, as `min_samples_split` does
    /// Dimensions each node chooses its split among, drawn anew for every
    /// node that is split, without replacement; 0 (or as many as there are
    /// tables) tries them all, as training does.
    std::size_t dimensions_per_node = 0;
    /// Seeds every draw of the growth: dimensions per node, exemplars and
    /// medoid samples, node after node in growth order.
    std::uint64_t seed = 0;
    SplitRule split_rule = SplitRule::kmedoids;
    /// With `SplitRule::exemplars`: the draws of exemplars tried along each
    /// table a node chooses among (at least 1).
    std::size_t exemplar_draws = 1;
    /// With `SplitRule::exemplars`: whether the node's `exemplar_draws`
    /// candidates are drawn along each of its tables
    /// (`DimensionDraw::node`), or are `exemplar_draws` in all, each along
    /// one of its tables that it draws first (`DimensionDraw::candidate`).
    DimensionDraw dimension_draw = DimensionDraw::node;
    /// With `DimensionDraw::candidate`: the weight of each table in those
    /// draws (non-negative, some positive); empty draws them alike.
    std::vector<double> dimension_weights{};
    /// With `SplitRule::class_medoids`: 0 for exact medoids, otherwise the
    /// records of a class that its medoid is estimated on, in a larger node.
    std::size_t medoid_sample = 0;
    std::size_t n_clusters = 2;  //!< regression: the groups a node splits into
};

namespace grow_detail {

/// A table read through a pointer, so that a node's draw of tables copies none.
template <class Table>
struct TableRef {
    const Table* table;
    std::size_t size() const { return table->size(); }
    decltype(auto) operator[](std::size_t row) const { return (*table)[row]; }
};

/// The tables at the positions `drawn`, by reference.
template <class Table>
std::vector<TableRef<Table>> refs(const std::vector<Table>& tables, const std::vector<std::size_t>& drawn) {
    std::vector<TableRef<Table>> chosen;
    chosen.reserve(drawn.size());
    for (const std::size_t d : drawn) {
        chosen.push_back({&tables[d]});
    }
    return chosen;
}

/// How the node that chose the tables at positions `drawn` draws its
/// candidates by exemplars.
inline CandidateDraws candidate_draws(const GrowthSettings& settings, const std::vector<std::size_t>& drawn) {
    CandidateDraws how;
    how.draws = settings.exemplar_draws;
    how.dimension_draw = settings.dimension_draw;
    if (settings.dimension_draw == DimensionDraw::candidate && !settings.dimension_weights.empty()) {
        for (const std::size_t d : drawn) {
            how.table_weights.push_back(settings.dimension_weights[d]);
        }
    }
    return how;
}

/// The labels of `records` in the order they first occur.
inline std::vector<int> labels_in_order_met(const std::vector<int>& classes, const std::vector<int>& records,
                                            int n_classes) {
    std::vector<int> unique_labels;
    std::vector<bool> met(static_cast<std::size_t>(n_classes > 0 ? n_classes : 0), false);
    for (const int record : records) {
        const int label = classes[static_cast<std::size_t>(record)];
        if (!met[static_cast<std::size_t>(label)]) {
            met[static_cast<std::size_t>(label)] = true;
            unique_labels.push_back(label);
        }
    }
    return unique_labels;
}

/// Checks the settings against a growth over `tables` tables.
/// \throws std::invalid_argument, its message starting with `caller`, for
///         `dimension_weights` that are not one finite weight >= 0 per
///         table, some positive.
inline void check_settings(const GrowthSettings& settings, std::size_t tables, const std::string& caller) {
    const std::vector<double>& weights = settings.dimension_weights;
    if (weights.empty()) {
        return;
    }
    if (weights.size() != tables) {
        throw std::invalid_argument(caller + ": " + std::to_string(weights.size()) + " dimension_weights for " +
                                    std::to_string(tables) + " tables");
    }
    bool some_positive = false;
    for (std::size_t d = 0; d < weights.size(); ++d) {
        if (!(weights[d] >= 0.0 && weights[d] <= std::numeric_limits<double>::max())) {
            throw std::invalid_argument(caller + ": dimension_weights[" + std::to_string(d) + "] is " +
                                        std::to_string(weights[d]) + ", not a finite number >= 0");
        }
        some_positive = some_positive || weights[d] > 0.0;
    }
    if (!some_positive) {
        throw std::invalid_argument(caller + ": every one of dimension_weights is 0, so no table can be drawn");
    }
}

/// How a node's records are clustered along one table: by k-medoids, each
/// record counting as `counting` counts it. A node whose records all weigh
/// 1 is clustered unweighted, by the same operations as without weights.
template <class Counting>
auto node_clustering(const Counting& counting, const std::vector<int>& node_indexes, const Interruption& interruption) {
    std::vector<double> node_weights;
    if constexpr (std::is_same<Counting, WeightedRecords>::value) {
        const bool unit = std::all_of(node_indexes.begin(), node_indexes.end(),
                                      [&](int record) { return counting.of(record) == 1.0; });
        if (!unit) {
            for (const int record : node_indexes) {
                node_weights.push_back(counting.of(record));
            }
        }
    }
    return [node_weights = std::move(node_weights), &interruption](const EqualRows& rows, int k) {
        return node_weights.empty() ? kmedoids(rows, k, interruption) : kmedoids(rows, node_weights, k, interruption);
    };
}

/// `grow_from_tables` over `records` with their class labels `unique_labels`
/// in the order met, each record counting as `counting` counts it.
template <class Table, class Counting>
FlatTree grow_counted(const std::vector<Table>& tables, const std::vector<int>& classes, int n_classes,
                      const GrowthSettings& settings, const Interruption& interruption, std::vector<int> records,
                      const std::vector<int>& unique_labels, const Counting& counting) {
    using Node = DT<int>::Node;
    std::vector<int> payments(classes.size());  // payment r is training record r
    std::iota(payments.begin(), payments.end(), 0);
    const DT<int>::Response label_of = [&classes](const int& record) {
        return classes[static_cast<std::size_t>(record)];
    };
    const auto root = std::make_shared<Node>();
    const std::size_t per_node = settings.dimensions_per_node;
    const bool every_table = per_node == 0 || per_node >= tables.size();
    const std::size_t min_leaf = settings.limits.min_samples_leaf;
    std::mt19937_64 generator(settings.seed);
    std::vector<std::size_t> all_tables(tables.size());
    std::iota(all_tables.begin(), all_tables.end(), std::size_t{0});
    // The tables are symmetric: records are sent to medoids down the medoids' rows.
    const std::vector<ColumnReads<Table>> by_column = column_reads(tables);
    auto select_split = [&](const std::vector<int>& node_indexes, const std::vector<int>& known_labels) {
        const std::vector<std::size_t> drawn =
            every_table ? all_tables : draw_positions(tables.size(), per_node, generator);
        SplitResult result;
        if (settings.split_rule == SplitRule::kmedoids) {
            result = split_node_with<int, TableRef<Table>>(
                known_labels, node_indexes, refs(tables, drawn), payments, label_of,
                node_clustering(counting, node_indexes, interruption), counting, min_leaf, interruption);
        } else if (settings.split_rule == SplitRule::class_medoids) {
            result = split_by_class_medoids(known_labels, node_indexes, refs(by_column, drawn), classes,
                                            settings.medoid_sample, generator, interruption, counting, min_leaf);
        } else {
            result = split_by_exemplars(known_labels, node_indexes, refs(by_column, drawn), classes,
                                        candidate_draws(settings, drawn), generator, interruption, counting, min_leaf);
        }
        if (result.dimension >= 0) {
            result.dimension = static_cast<int>(drawn[static_cast<std::size_t>(result.dimension)]);
        }
        return result;
    };
    TreeGrower<Node, int, DT<int>::Response, decltype(select_split), Counting>(
        payments, unique_labels, label_of, settings.entropy_threshold, settings.gain_threshold, settings.limits,
        std::move(select_split), counting)
        .grow(root, records);
    return flatten_tree(*root, by_column, classes, n_classes, std::move(records), counting);
}

}  // namespace grow_detail

/// Grows the tree that `DT<Record>::train` grows on records 0..n-1 whose
/// distances along dimension d are `tables[d]` and whose labels are
/// `classes` (0 .. n_classes - 1), on a new `DT`: the same splits, medoids
/// and leaves, bit for bit, when `settings.limits` sets no limit and every
/// record weighs 1.
///
/// With `settings.dimensions_per_node` between 1 and the number of tables
/// less one, each node that is split tries only that many tables, drawn from
/// `settings.seed` node after node in growth order: the same seed gives the
/// same tree. With `SplitRule::class_medoids` or `SplitRule::exemplars`,
/// nodes split by `split_by_class_medoids` or `split_by_exemplars` instead
/// (another tree than training's), their draws from the same seed, after
/// the node's draw of tables. With `DimensionDraw::candidate`, a node's
/// `exemplar_draws` candidates each draw one of its tables first (by
/// `settings.dimension_weights`; see `split_by_exemplars`).
/// `settings.n_clusters` is not read.
///
/// `weights` (empty: every record weighs 1) gives record r the weight
/// weights[r]: it counts that many times in the class counts, entropies and
/// gains, in the leaf rule of fewer records than classes, in the k-medoids
/// and class-medoid choices and in the flat tree's `value`, as that many
/// copies of it would; a record of weight 0 is left out of the growth, as if
/// absent. `min_samples_split` and `min_samples_leaf` count records of
/// positive weight. Nodes whose records all weigh 1 take the unweighted
/// operations.
///
/// Labels take their class index in the order they first occur in
/// `classes` (among records of positive weight), as training meets them;
/// only the flat tree's counts are by class. Every table must be square over
/// n records and symmetric.
///
/// \param interruption  checked throughout the clustering; see `share_work`.
/// \throws std::invalid_argument when there are no records or tables, a
///         table is not n by n, a class is outside 0 .. n_classes - 1, or
///         `weights` is not n weights, finite and non-negative, some positive,
///         or `settings.dimension_weights` is neither empty nor one such
///         weight per table; whatever `interruption` throws.
template <class Table>
FlatTree grow_from_tables(const std::vector<Table>& tables, const std::vector<int>& classes,
                          const std::vector<double>& weights, int n_classes, const GrowthSettings& settings,
                          const Interruption& interruption = {}) {
    const std::size_t n = classes.size();
    if (n == 0 || tables.empty()) {
        throw std::invalid_argument("grow_from_tables: no records or no distance tables to grow from");
    }
    for (std::size_t d = 0; d < tables.size(); ++d) {
        if (tables[d].size() != n) {
            throw std::invalid_argument("grow_from_tables: table " + std::to_string(d) + " is over " +
                                        std::to_string(tables[d].size()) + " records, not " + std::to_string(n));
        }
    }
    grow_detail::check_settings(settings, tables.size(), "grow_from_tables");
    PositiveRecords positive = positive_records(weights, n, "grow_from_tables");
    std::vector<int>& records = positive.records;
    for (const int label : classes) {
        if (label < 0 || label >= n_classes) {
            throw std::invalid_argument("grow_from_tables: class " + std::to_string(label) + " is outside 0.." +
                                        std::to_string(n_classes - 1));
        }
    }
    const std::vector<int> unique_labels = grow_detail::labels_in_order_met(classes, records, n_classes);
    if (positive.unit_weights) {
        return grow_detail::grow_counted(tables, classes, n_classes, settings, interruption, std::move(records),
                                         unique_labels, EachRecordOnce{});
    }
    return grow_detail::grow_counted(tables, classes, n_classes, settings, interruption, std::move(records),
                                     unique_labels, WeightedRecords{weights});
}

/// `grow_from_tables` with every record of weight 1.
template <class Table>
FlatTree grow_from_tables(const std::vector<Table>& tables, const std::vector<int>& classes, int n_classes,
                          const GrowthSettings& settings, const Interruption& interruption = {}) {
    return grow_from_tables(tables, classes, std::vector<double>{}, n_classes, settings, interruption);
}

}  // namespace zelkor
