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
#include "dt/flat_tree.hpp"
#include "dt/split_node.hpp"
#include "dt/tree.hpp"
#include "dt/tree_growth.hpp"

namespace zelkor {

/// How a node chooses its split along a dimension.
enum class SplitRule {
    kmedoids,       //!< clusters the node by k-medoids, as training does (`split_node`)
    class_medoids,  //!< sends records to the nearest of the classes' medoids (`split_by_class_medoids`)
    exemplars,      //!< regression: sends records to the nearest of exemplars drawn by target (`split_by_exemplars`)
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
    std::uint64_t seed = 0;  //!< seeds every draw of the growth
    SplitRule split_rule = SplitRule::kmedoids;
    std::size_t n_clusters = 2;      //!< regression: the groups a node splits into
    std::size_t exemplar_draws = 1;  //!< regression with `exemplars`: the draws each dimension tries
};

namespace grow_detail {

/// A table read through a pointer, so that a node's draw of tables copies none.
template <class Table>
struct TableRef {
    const Table* table;
    std::size_t size() const { return table->size(); }
    decltype(auto) operator[](std::size_t row) const { return (*table)[row]; }
};

/// `count` of the positions 0 .. `total` - 1, ascending: the first `count`
/// of a Fisher-Yates shuffle driven by `generator` (whose outputs the
/// standard fixes, unlike those of its distributions).
inline std::vector<std::size_t> draw_positions(std::size_t total, std::size_t count, std::mt19937_64& generator) {
    std::vector<std::size_t> positions(total);
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t j = i + static_cast<std::size_t>(generator() % (total - i));
        std::swap(positions[i], positions[j]);
    }
    positions.resize(count);
    std::sort(positions.begin(), positions.end());
    return positions;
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
/// same tree. With `SplitRule::class_medoids`, nodes split by
/// `split_by_class_medoids` instead: another tree than training's.
/// `settings.n_clusters` and `settings.exemplar_draws` are not read.
///
/// Labels take their class index in the order they first occur in
/// `classes`, as training meets them; only the flat tree's counts are by
/// class. Every table must be square over n records and symmetric.
///
/// \param interruption  checked throughout the clustering; see `share_work`.
/// \throws std::invalid_argument when there are no records or tables, a
///         table is not n by n, a class is outside 0 .. n_classes - 1, or
///         the split rule is `exemplars`; whatever `interruption` throws.
template <class Table>
FlatTree grow_from_tables(const std::vector<Table>& tables, const std::vector<int>& classes, int n_classes,
                          const GrowthSettings& settings, const Interruption& interruption = {}) {
    const std::size_t n = classes.size();
    if (n == 0 || tables.empty()) {
        throw std::invalid_argument("grow_from_tables: no records or no distance tables to grow from");
    }
    if (settings.split_rule == SplitRule::exemplars) {
        throw std::invalid_argument("grow_from_tables: the exemplars rule splits regression trees only");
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
    grow_tree(root, records, unique_labels, label_of, settings.entropy_threshold, settings.gain_threshold,
              settings.limits, [&](const std::vector<int>& node_indexes, const std::vector<int>& known_labels) {
                  const std::vector<std::size_t> drawn =
                      every_table ? all_tables : grow_detail::draw_positions(tables.size(), per_node, generator);
                  std::vector<grow_detail::TableRef<Table>> chosen;
                  for (const std::size_t d : drawn) {
                      chosen.push_back({&tables[d]});
                  }
                  SplitResult result =
                      settings.split_rule == SplitRule::class_medoids
                          ? split_by_class_medoids(known_labels, node_indexes, chosen, classes, interruption)
                          : split_node<int, grow_detail::TableRef<Table>>(known_labels, node_indexes, chosen, records,
                                                                          label_of, interruption);
                  if (result.dimension >= 0) {
                      result.dimension = static_cast<int>(drawn[static_cast<std::size_t>(result.dimension)]);
                  }
                  return result;
              });
    return flatten_tree(*root, tables, classes, n_classes);
}

}  // namespace zelkor
