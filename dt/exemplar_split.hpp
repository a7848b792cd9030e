#pragma once
// Split selection by random exemplars: for one node, along each table, a few
// draws of one record per class of the node; every record goes to the
// nearest exemplar, and the draw whose partition has the purest labels is
// kept. Its cost is the node's records times the exemplars tried, against
// the node's records squared for medoids.

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "clustering/interruption.hpp"
#include "dt/class_medoid_split.hpp"
#include "dt/split_node.hpp"

namespace zelkor {

namespace exemplar_detail {

/// `members` (the node's records by class, positions in `node_indexes`)
/// reordered largest class first, by weight at the node as `counting`
/// counts it; classes of equal weight keep their order. A record tied
/// between exemplars goes to the first listed: the largest class takes the
/// ties, as a vote of the tied records' classes would, instead of whichever
/// class the labels list first.
template <class Counting>
std::vector<std::vector<std::size_t>> largest_class_first(std::vector<std::vector<std::size_t>> members,
                                                          const std::vector<int>& node_indexes,
                                                          const Counting& counting) {
    using Count = typename Counting::Count;
    std::vector<Count> weights;
    weights.reserve(members.size());
    for (const auto& of_class : members) {
        Count weight = 0;
        for (const std::size_t position : of_class) {
            weight += counting.of(node_indexes[position]);
        }
        weights.push_back(weight);
    }
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&weights](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
    std::vector<std::vector<std::size_t>> ordered;
    ordered.reserve(members.size());
    for (const std::size_t c : order) {
        ordered.push_back(std::move(members[c]));
    }
    return ordered;
}

}  // namespace exemplar_detail

/// Chooses how to split the node holding the training records `node_indexes`
/// (records 0..n-1 of the tables, labelled by `classes`): along each table
/// in turn, `draws` times, draws one exemplar per class present in the node
/// (largest class first, by weight at the node, classes of equal weight in
/// the order of `unique_labels`; each uniformly among the class's records
/// there, by `generator() % count`), sends every record to the nearest
/// exemplar (the first at a tie: the larger class's) and keeps the draw of
/// smallest size-weighted entropy (the first at a tie).
///
/// \tparam Table  as for `split_node`.
/// \param interruption  checked between draws.
/// \param counting, min_leaf_records  as for `split_node_with`.
/// Preconditions (not checked): as for `split_by_class_medoids`, and
/// `draws` >= 1.
template <class Table, class Counting = EachRecordOnce>
SplitResult split_by_exemplars(const std::vector<int>& unique_labels, const std::vector<int>& node_indexes,
                               const std::vector<Table>& tables, const std::vector<int>& classes, std::size_t draws,
                               std::mt19937_64& generator, const Interruption& interruption = {},
                               const Counting& counting = {}, std::size_t min_leaf_records = 1) {
    const std::vector<std::vector<std::size_t>> members = exemplar_detail::largest_class_first(
        class_medoid_detail::members_by_class(node_indexes, classes, unique_labels), node_indexes, counting);
    PacedCheck pace(interruption);
    return class_medoid_detail::best_candidate(unique_labels, node_indexes, tables, classes, draws, interruption,
                                               counting, min_leaf_records, [&](const Table&) {
                                                   pace.done(node_indexes.size() * members.size());
                                                   std::vector<int> exemplars;
                                                   exemplars.reserve(members.size());
                                                   for (const auto& of_class : members) {
                                                       const std::size_t pick =
                                                           static_cast<std::size_t>(generator() % of_class.size());
                                                       exemplars.push_back(node_indexes[of_class[pick]]);
                                                   }
                                                   return exemplars;
                                               });
}

}  // namespace zelkor
