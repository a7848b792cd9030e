#pragma once
// Growth from distance tables the caller already holds: the tree that
// training grows from the same distances and labels, without asking anyone
// for a distance or a label.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "clustering/interruption.hpp"
#include "dt/class_medoid_split.hpp"
#include "dt/column_reads.hpp"
#include "dt/exemplar_split.hpp"
#include "dt/flat_tree.hpp"
#include "dt/random_draws.hpp"
#include "dt/split_node.hpp"
#include "dt/tree.hpp"
#include "dt/tree_growth.hpp"

namespace zelkor {

/// How a node chooses its split along a dimension.
enum class SplitRule {
    kmedoids,       //!< clusters the node by k-medoids, as training does (`split_node`)
    class_medoids,  //!< sends records to the nearest of the classes' medoids (`split_by_class_medoids`)
    exemplars,      //!< sends records to the nearest of random exemplars, one per class (`split_by_exemplars`)
};

/// What `grow_from_tables` grows with besides the tables and the classes.
struct GrowthSettings {
    double entropy_threshold = 0.0;  //!< as `DT::entropy_threshold`
    double gain_threshold = 0.0;     //!< as `DT::gain_threshold`
    GrowthLimits limits;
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
    /// With `SplitRule::class_medoids`: 0 for exact medoids, otherwise the
    /// records of a class that its medoid is estimated on, in a larger node.
    std::size_t medoid_sample = 0;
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

}  // namespace grow_detail

/// Grows the tree that `DT<Record>::train` grows on records 0..n-1 whose
/// distances along dimension d are `tables[d]` and whose labels are
/// `classes` (0 .. n_classes - 1), on a new `DT`: the same splits, medoids
/// and leaves, bit for bit, when `settings.limits` sets no limit.
///
/// With `settings.dimensions_per_node` between 1 and the number of tables
/// less one, each node that is split tries only that many tables, drawn from
/// `settings.seed` node after node in growth order: the same seed gives the
/// same tree. With `SplitRule::class_medoids` or `SplitRule::exemplars`,
/// nodes split by `split_by_class_medoids` or `split_by_exemplars` instead
/// (another tree than training's), their draws from the same seed, after
/// the node's draw of tables.
///
/// Labels take their class index in the order they first occur in
/// `classes`, as training meets them; only the flat tree's counts are by
/// class. Every table must be square over n records and symmetric.
///
/// \param interruption  checked throughout the clustering; see `share_work`.
/// \throws std::invalid_argument when there are no records or tables, a
///         table is not n by n, or a class is outside 0 .. n_classes - 1;
///         whatever `interruption` throws.
template <class Table>
FlatTree grow_from_tables(const std::vector<Table>& tables, const std::vector<int>& classes, int n_classes,
                          const GrowthSettings& settings, const Interruption& interruption = {}) {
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
    std::vector<int> unique_labels;
    std::vector<bool> met(static_cast<std::size_t>(n_classes > 0 ? n_classes : 0), false);
    for (const int label : classes) {
        if (label < 0 || label >= n_classes) {
            throw std::invalid_argument("grow_from_tables: class " + std::to_string(label) + " is outside 0.." +
                                        std::to_string(n_classes - 1));
        }
        if (!met[static_cast<std::size_t>(label)]) {
            met[static_cast<std::size_t>(label)] = true;
            unique_labels.push_back(label);
        }
    }

    using Node = DT<int>::Node;
    std::vector<int> records(n);
    std::iota(records.begin(), records.end(), 0);
    const DT<int>::Response label_of = [&classes](const int& record) {
        return classes[static_cast<std::size_t>(record)];
    };
    const auto root = std::make_shared<Node>();
    const std::size_t per_node = settings.dimensions_per_node;
    const bool every_table = per_node == 0 || per_node >= tables.size();
    std::mt19937_64 generator(settings.seed);
    std::vector<std::size_t> all_tables(tables.size());
    std::iota(all_tables.begin(), all_tables.end(), std::size_t{0});
    // The tables are symmetric: records are sent to medoids down the medoids' rows.
    const std::vector<ColumnReads<Table>> by_column = column_reads(tables);
    grow_tree(root, records, unique_labels, label_of, settings.entropy_threshold, settings.gain_threshold,
              settings.limits, [&](const std::vector<int>& node_indexes, const std::vector<int>& known_labels) {
                  const std::vector<std::size_t> drawn =
                      every_table ? all_tables : draw_positions(tables.size(), per_node, generator);
                  SplitResult result;
                  if (settings.split_rule == SplitRule::kmedoids) {
                      result = split_node<int, grow_detail::TableRef<Table>>(known_labels, node_indexes,
                                                                             grow_detail::refs(tables, drawn), records,
                                                                             label_of, interruption);
                  } else if (settings.split_rule == SplitRule::class_medoids) {
                      result = split_by_class_medoids(known_labels, node_indexes, grow_detail::refs(by_column, drawn),
                                                      classes, settings.medoid_sample, generator, interruption);
                  } else {
                      result = split_by_exemplars(known_labels, node_indexes, grow_detail::refs(by_column, drawn),
                                                  classes, settings.exemplar_draws, generator, interruption);
                  }
                  if (result.dimension >= 0) {
                      result.dimension = static_cast<int>(drawn[static_cast<std::size_t>(result.dimension)]);
                  }
                  return result;
              });
    return flatten_tree(*root, by_column, classes, n_classes);
}

}  // namespace zelkor
