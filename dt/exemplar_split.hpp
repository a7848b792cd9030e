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
#include "dt/random_draws.hpp"
#include "dt/split_node.hpp"

namespace zelkor {

/// How a node's candidate splits by exemplars choose their table.
enum class DimensionDraw {
    node,       //!< each of the node's tables in turn, with the same number of candidates along each
    candidate,  //!< each candidate draws one of the node's tables
};

/// How many candidates a node tries, and along which tables.
struct CandidateDraws {
    std::size_t draws = 1;  //!< per table (`DimensionDraw::node`) or in all (`DimensionDraw::candidate`)
    DimensionDraw dimension_draw = DimensionDraw::node;
    /// With `DimensionDraw::candidate`: the weight of each of the node's
    /// tables in the candidates' draws; empty for alike.
    std::vector<double> table_weights;
};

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

/// One candidate split of a node: along table `table` (a position among the
/// node's tables), one exemplar per class of the node, largest class first.
struct Candidate {
    std::size_t table;
    std::vector<int> exemplars;  //!< training records
};

/// The candidates of the node holding `node_indexes`, in the order they are
/// tried, as `split_by_exemplars` draws them from `generator`: no draw
/// depends on a distance, so that they may be drawn before any is asked for.
template <class Counting>
std::vector<Candidate> draw_candidates(const std::vector<int>& unique_labels, const std::vector<int>& node_indexes,
                                       const std::vector<int>& classes, std::size_t table_count,
                                       const CandidateDraws& how, std::mt19937_64& generator,
                                       const Counting& counting) {
    const std::vector<std::vector<std::size_t>> members = largest_class_first(
        class_medoid_detail::members_by_class(node_indexes, classes, unique_labels), node_indexes, counting);
    const auto exemplars = [&] {
        std::vector<int> drawn;
        drawn.reserve(members.size());
        for (const auto& of_class : members) {
            const std::size_t pick = static_cast<std::size_t>(generator() % of_class.size());
            drawn.push_back(node_indexes[of_class[pick]]);
        }
        return drawn;
    };
    std::vector<Candidate> candidates;
    if (how.dimension_draw == DimensionDraw::node) {
        candidates.reserve(table_count * how.draws);
        for (std::size_t d = 0; d < table_count; ++d) {
            for (std::size_t draw = 0; draw < how.draws; ++draw) {
                candidates.push_back({d, exemplars()});
            }
        }
        return candidates;
    }
    if (!how.table_weights.empty() &&
        std::none_of(how.table_weights.begin(), how.table_weights.end(), [](double w) { return w > 0.0; })) {
        return candidates;  // none of the node's tables may be drawn
    }
    candidates.reserve(how.draws);
    for (std::size_t draw = 0; draw < how.draws; ++draw) {
        const std::size_t table = draw_weighted_position(how.table_weights, table_count, generator);
        candidates.push_back({table, exemplars()});
    }
    return candidates;
}

}  // namespace exemplar_detail

/// Chooses how to split the node holding the training records `node_indexes`
/// (records 0..n-1 of the tables, labelled by `classes`) among candidates of
/// one exemplar per class present in the node (largest class first, by
/// weight at the node, classes of equal weight in the order of
/// `unique_labels`; each uniformly among the class's records there, by
/// `generator() % count`): along each table in turn, `how.draws` of them
/// (`DimensionDraw::node`), or `how.draws` in all, each along a table drawn
/// first (`DimensionDraw::candidate`: by `how.table_weights`, the tables'
/// weights, or uniformly when they are empty; tables of weight 0 are never
/// drawn, and a node whose tables all weigh 0 has no candidate). Every record
/// goes to the nearest exemplar (the first at a tie: the larger class's)
/// and the candidate of smallest size-weighted entropy is kept (the first at
/// a tie).
///
/// \tparam Table  as for `split_node`.
/// \param interruption  checked between candidates.
/// \param counting, min_leaf_records  as for `split_node_with`.
/// Preconditions (not checked): as for `split_by_class_medoids`,
/// `how.draws` >= 1, and `how.table_weights` empty or one non-negative weight
/// per table.
template <class Table, class Counting = EachRecordOnce>
SplitResult split_by_exemplars(const std::vector<int>& unique_labels, const std::vector<int>& node_indexes,
                               const std::vector<Table>& tables, const std::vector<int>& classes,
                               const CandidateDraws& how, std::mt19937_64& generator,
                               const Interruption& interruption = {}, const Counting& counting = {},
                               std::size_t min_leaf_records = 1) {
    std::vector<exemplar_detail::Candidate> candidates =
        exemplar_detail::draw_candidates(unique_labels, node_indexes, classes, tables.size(), how, generator, counting);
    class_medoid_detail::CandidateScoring<Counting> scoring(unique_labels, node_indexes, classes, counting,
                                                            min_leaf_records);
    PacedCheck pace(interruption);
    for (exemplar_detail::Candidate& candidate : candidates) {
        pace.done(node_indexes.size() * candidate.exemplars.size());
        scoring.consider_along(tables[candidate.table], candidate.table, std::move(candidate.exemplars));
    }
    return std::move(scoring).result();
}

/// `split_by_exemplars` with `draws` candidates along each table.
template <class Table, class Counting = EachRecordOnce>
SplitResult split_by_exemplars(const std::vector<int>& unique_labels, const std::vector<int>& node_indexes,
                               const std::vector<Table>& tables, const std::vector<int>& classes, std::size_t draws,
                               std::mt19937_64& generator, const Interruption& interruption = {},
                               const Counting& counting = {}, std::size_t min_leaf_records = 1) {
    CandidateDraws how;
    how.draws = draws;
    return split_by_exemplars(unique_labels, node_indexes, tables, classes, how, generator, interruption, counting,
                              min_leaf_records);
}

}  // namespace zelkor
