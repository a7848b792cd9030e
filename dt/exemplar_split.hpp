#pragma once
// Split selection by random exemplars: for one node, along each table, a few
// draws of one record per class of the node; every record goes to the
// nearest exemplar, and the draw whose partition has the purest labels is
// kept. Its cost is the node's records times the exemplars tried, against
// the node's records squared for medoids.

#include <cstddef>
#include <random>
#include <utility>
#include <vector>

#include "clustering/interruption.hpp"
#include "dt/class_medoid_split.hpp"
#include "dt/split_node.hpp"

namespace zelkor {

/// Chooses how to split the node holding the training records `node_indexes`
/// (records 0..n-1 of the tables, labelled by `classes`): along each table
/// in turn, `draws` times, draws one exemplar per class present in the node
/// (in the order of `unique_labels`, each uniformly among the class's
/// records there, by `generator() % count`), sends every record to the
/// nearest exemplar (the first at a tie) and keeps the draw of smallest
/// size-weighted entropy (the first at a tie).
///
/// \tparam Table  as for `split_node`.
/// \param interruption  checked once per table.
/// \param counting, min_leaf_records  as for `split_node_with`.
/// Preconditions (not checked): as for `split_by_class_medoids`, and
/// `draws` >= 1.
template <class Table, class Counting = EachRecordOnce>
SplitResult split_by_exemplars(const std::vector<int>& unique_labels, const std::vector<int>& node_indexes,
                               const std::vector<Table>& tables, const std::vector<int>& classes, std::size_t draws,
                               std::mt19937_64& generator, const Interruption& interruption = {},
                               const Counting& counting = {}, std::size_t min_leaf_records = 1) {
    const std::vector<std::vector<std::size_t>> members =
        class_medoid_detail::members_by_class(node_indexes, classes, unique_labels);
    const auto label_of = [&classes](int record) { return classes[static_cast<std::size_t>(record)]; };
    SplitResult result;
    split_detail::Partition best;
    for (std::size_t d = 0; d < tables.size(); ++d) {
        interruption.check();
        for (std::size_t draw = 0; draw < draws; ++draw) {
            split_detail::Partition candidate;
            for (const auto& of_class : members) {
                const std::size_t pick = static_cast<std::size_t>(generator() % of_class.size());
                candidate.medoid_indexes.push_back(node_indexes[of_class[pick]]);
            }
            split_detail::route_and_score(
                tables[d], node_indexes, unique_labels.size(),
                [&](int record) {
                    return split_detail::class_index_of(record, unique_labels, unique_labels.size(), label_of);
                },
                candidate, counting);
            split_detail::keep_if_lower(std::move(candidate), d, result, best, min_leaf_records);
        }
    }
    split_detail::take_partition(std::move(best), result);
    return result;
}

}  // namespace zelkor
