#pragma once
// Growth of exemplar trees that ask for the distances their nodes use,
// instead of reading them from tables over every pair of records: each node
// asks for the distances from its records to the exemplars its candidates
// drew, level after level, several trees at once. Fed the distances that the
// tables hold, it grows the trees that `grow_from_tables` grows with
// `SplitRule::exemplars`, bit for bit.
//
// The growth is a stepper: `asks` gives the distances of the next step,
// whole nodes of some trees in their queue order; `answer` scores those
// nodes with them and draws the next step. No draw depends on a distance, so
// a tree draws exactly what it would draw from the tables, in the same order.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "clustering/interruption.hpp"
#include "dt/class_medoid_split.hpp"
#include "dt/exemplar_split.hpp"
#include "dt/flat_tree.hpp"
#include "dt/grow_from_tables.hpp"
#include "dt/random_draws.hpp"
#include "dt/record_weights.hpp"
#include "dt/split_node.hpp"
#include "dt/tree_growth.hpp"

namespace zelkor {

/// What one tree of an `AskedGrowth` grows from: the records and tables of
/// a forest's tree, by their numbers in the forest.
struct AskedTree {
    /// The forest record of each of the tree's records; a record may repeat
    /// (drawn with replacement), each repeat a record of the tree.
    std::vector<int> sample;
    /// What each of the tree's records weighs; empty: 1 each.
    std::vector<double> weights;
    /// The forest dimension of each of the tree's tables.
    std::vector<int> dimensions;
    /// As for `grow_from_tables`; `split_rule` must be `SplitRule::exemplars`.
    GrowthSettings settings;
};

/// The distances one step asks for, in blocks: block i holds the distances
/// along forest dimension `dimension[i]` from each of its records (rows:
/// `records[record_offsets[i]] .. records[record_offsets[i + 1] - 1]`, a
/// node's records in its order) to each of its exemplars (columns, likewise
/// in `exemplars`, one per class of the node), all forest record numbers.
/// The answers are block after block, each row after row.
struct DistanceAsks {
    std::vector<int> dimension;
    std::vector<std::int64_t> record_offsets{0};
    std::vector<std::int64_t> records;
    std::vector<std::int64_t> exemplar_offsets{0};
    std::vector<std::int64_t> exemplars;
    std::size_t size = 0;  //!< the distances asked for: the sum of the blocks' rows times columns

    std::size_t blocks() const { return dimension.size(); }

    void clear() { *this = DistanceAsks{}; }
};

/// An answer that is no distance, and what it answers.
struct AnswerFault {
    std::size_t position;   //!< in the answers
    std::size_t block;      //!< of the asks
    int dimension;          //!< the block's forest dimension
    std::int64_t record;    //!< the forest record of its row
    std::int64_t exemplar;  //!< the forest record of its column
    double value;
};

namespace asked_detail {

/// A node of the level being grown.
struct LevelNode {
    int number;  //!< in the flat tree
    std::shared_ptr<std::vector<int>> records;
    double entropy;  //!< DBL_MAX at the root
    std::size_t depth;
    bool drawn = false;
    bool unsplit = false;  //!< a limit stops it: it stays a leaf, drawing nothing
    bool scored = false;
    std::vector<std::size_t> tables{};  //!< the tables it chose among, ascending
    std::vector<exemplar_detail::Candidate> candidates{};
    std::size_t answers = 0;  //!< where the answers to its candidates start, candidate after candidate
    SplitResult result{};
};

/// One tree of the growth, whatever its records count for.
class GrowingTree {
public:
    virtual ~GrowingTree() = default;

    /// Whether the tree is grown.
    virtual bool done() const = 0;

    /// Adds to `asks` the asks of the tree's next nodes, in queue order,
    /// while a node's asks fit in `cap` with those already there (the first
    /// of a step always does); nodes that ask nothing are settled on the way
    /// when no node before them waits for answers.
    virtual void ask(DistanceAsks& asks, std::size_t cap, const Interruption& interruption) = 0;

    /// The nodes whose asks wait for answers: their positions in the level.
    virtual std::vector<std::size_t> waiting() const = 0;

    /// Scores waiting node `node` from the step's answers.
    virtual void score(std::size_t node, const double* answers, const Interruption& interruption) = 0;

    /// Settles the nodes asked in the step, all of them scored, in queue order.
    virtual void settle() = 0;

    /// The nodes split or made leaves so far.
    virtual std::size_t nodes_settled() const = 0;

    virtual FlatTree take() = 0;
};

/// The tree grown as `grow_from_tables` grows it, its records counting as
/// `Counting` counts them.
template <class Counting>
class CountedTree final : public GrowingTree {
public:
    /// \param classes  of the tree's records.
    /// \param records  its records of positive weight, in their order.
    CountedTree(AskedTree tree, std::vector<int> classes, int n_classes, std::vector<int> records)
        : tree_(std::move(tree)),
          classes_(std::move(classes)),
          unique_labels_(grow_detail::labels_in_order_met(classes_, records, n_classes)),
          counting_(make_counting()),
          rules_(tree_.settings.entropy_threshold, tree_.settings.gain_threshold, tree_.settings.limits, counting_),
          generator_(tree_.settings.seed),
          flat_(n_classes) {
        const int root = flat_.add(records, classes_, -1, 0, counting_);
        level_.push_back(LevelNode{root, std::make_shared<std::vector<int>>(std::move(records)), DBL_MAX, 0});
    }

    bool done() const override { return level_.empty(); }

    void ask(DistanceAsks& asks, std::size_t cap, const Interruption& interruption) override {
        PacedCheck pace(interruption);
        while (!level_.empty()) {
            if (next_ == level_.size()) {
                if (settled_ < next_) {
                    return;  // the level waits for answers
                }
                next_level();
                continue;
            }
            LevelNode& node = level_[next_];
            interruption.check();
            draw(node);
            const std::size_t size = ask_size(node);
            if (size > 0 && asks.size > 0 && asks.size + size > cap) {
                return;
            }
            if (size > 0) {
                node.answers = asks.size;
                add_asks(node, asks, pace);
            }
            ++next_;
            if (size == 0 && settled_ == next_ - 1) {
                settle();
            }
        }
    }

    std::vector<std::size_t> waiting() const override {
        std::vector<std::size_t> nodes;
        for (std::size_t at = settled_; at < next_; ++at) {
            if (!level_[at].candidates.empty() && !level_[at].scored) {
                nodes.push_back(at);
            }
        }
        return nodes;
    }

    void score(std::size_t at, const double* answers, const Interruption& interruption) override {
        LevelNode& node = level_[at];
        const std::vector<int>& records = *node.records;
        class_medoid_detail::CandidateScoring<Counting> scoring(unique_labels_, records, classes_, counting_,
                                                                tree_.settings.limits.min_samples_leaf);
        const std::vector<int>& sample = tree_.sample;
        const double* block = answers + node.answers;
        PacedCheck pace(interruption);
        for (const exemplar_detail::Candidate& candidate : node.candidates) {
            const std::size_t k = candidate.exemplars.size();
            pace.done(records.size() * k);
            scoring.consider(candidate.table, candidate.exemplars,
                             [&](std::size_t j, int record, const std::vector<int>& exemplars) {
                                 const double* row = block + j * k;
                                 const int own = sample[static_cast<std::size_t>(record)];
                                 // The tables' diagonal is never asked for: a record is at 0 from itself.
                                 return split_detail::nearest_index(k, [&](std::size_t c) {
                                     return own == sample[static_cast<std::size_t>(exemplars[c])] ? 0.0 : row[c];
                                 });
                             });
            block += records.size() * k;
        }
        node.result = std::move(scoring).result();
        if (node.result.dimension >= 0) {
            node.result.dimension = static_cast<int>(node.tables[static_cast<std::size_t>(node.result.dimension)]);
        }
        node.scored = true;
    }

    void settle() override {
        for (; settled_ < next_; ++settled_) {
            settle(level_[settled_]);
        }
    }

    std::size_t nodes_settled() const override { return nodes_settled_; }

    FlatTree take() override { return std::move(flat_).take(); }

private:
    Counting make_counting() const {
        if constexpr (std::is_same<Counting, WeightedRecords>::value) {
            return WeightedRecords{tree_.weights};
        } else {
            return Counting{};
        }
    }

    /// Draws, once, what the node draws in `grow_from_tables`: its tables,
    /// then its candidates, unless a limit stops it.
    void draw(LevelNode& node) {
        if (node.drawn) {
            return;
        }
        node.drawn = true;
        const std::vector<int>& records = *node.records;
        if (rules_.stops_unsplit(node.depth, records.size())) {
            node.unsplit = true;
            return;
        }
        const GrowthSettings& settings = tree_.settings;
        const std::size_t tables = tree_.dimensions.size();
        const std::size_t per_node = settings.dimensions_per_node;
        if (per_node == 0 || per_node >= tables) {
            node.tables.resize(tables);
            std::iota(node.tables.begin(), node.tables.end(), std::size_t{0});
        } else {
            node.tables = draw_positions(tables, per_node, generator_);
        }
        node.candidates = exemplar_detail::draw_candidates(unique_labels_, records, classes_, node.tables.size(),
                                                           grow_detail::candidate_draws(settings, node.tables),
                                                           generator_, counting_);
    }

    static std::size_t ask_size(const LevelNode& node) {
        std::size_t size = 0;
        for (const exemplar_detail::Candidate& candidate : node.candidates) {
            size += node.records->size() * candidate.exemplars.size();
        }
        return size;
    }

    void add_asks(const LevelNode& node, DistanceAsks& asks, PacedCheck& pace) const {
        const std::vector<int>& sample = tree_.sample;
        for (const exemplar_detail::Candidate& candidate : node.candidates) {
            asks.dimension.push_back(tree_.dimensions[node.tables[candidate.table]]);
            for (const int record : *node.records) {
                asks.records.push_back(sample[static_cast<std::size_t>(record)]);
            }
            for (const int exemplar : candidate.exemplars) {
                asks.exemplars.push_back(sample[static_cast<std::size_t>(exemplar)]);
            }
            asks.record_offsets.push_back(static_cast<std::int64_t>(asks.records.size()));
            asks.exemplar_offsets.push_back(static_cast<std::int64_t>(asks.exemplars.size()));
            asks.size += node.records->size() * candidate.exemplars.size();
            pace.done(node.records->size());
        }
    }

    /// What `TreeGrower` makes of the node: a leaf, or split with its
    /// children added to the flat tree, those the leaf rules do not stop
    /// queued for the next level.
    void settle(LevelNode& node) {
        ++nodes_settled_;
        const SplitResult result = std::move(node.result);
        const std::shared_ptr<std::vector<int>> records = std::move(node.records);
        node.candidates = {};
        const std::size_t class_count = unique_labels_.size();
        if (node.unsplit || rules_.refuses(node.entropy, records->size(), result, class_count)) {
            return;
        }
        const int first_child = flat_.node_count();
        const int depth = static_cast<int>(node.depth) + 1;
        for (std::size_t c = 0; c < result.clusters.size(); ++c) {
            const int child = flat_.add(*result.clusters[c], classes_, result.medoid_indexes[c], depth, counting_);
            if (!rules_.is_leaf_child(result, c, class_count)) {
                next_level_.push_back(LevelNode{child, result.clusters[c], result.entropies[c], node.depth + 1});
            }
        }
        flat_.split(node.number, result.dimension, first_child, static_cast<int>(result.clusters.size()));
    }

    void next_level() {
        level_ = std::move(next_level_);
        next_level_.clear();
        next_ = 0;
        settled_ = 0;
    }

    AskedTree tree_;
    std::vector<int> classes_;  //!< of the tree's records
    std::vector<int> unique_labels_;
    Counting counting_;
    GrowthRules<Counting> rules_;
    std::mt19937_64 generator_;
    FlatTreeBuilder flat_;
    std::vector<LevelNode> level_;
    std::vector<LevelNode> next_level_;
    std::size_t next_ = 0;     //!< the first node of the level not yet asked
    std::size_t settled_ = 0;  //!< the first node of the level not yet settled
    std::size_t nodes_settled_ = 0;
};

/// Tree `t` checked, as `CountedTree` of its counting.
/// \throws std::invalid_argument naming what is wrong.
inline std::unique_ptr<GrowingTree> growing_tree(AskedTree tree, const std::vector<int>& classes, int n_classes,
                                                 std::size_t t) {
    const std::string where = "AskedGrowth: tree " + std::to_string(t);
    if (tree.sample.empty() || tree.dimensions.empty()) {
        throw std::invalid_argument(where + " has no records or no dimensions to grow from");
    }
    if (tree.settings.split_rule != SplitRule::exemplars) {
        throw std::invalid_argument(where + ": only the exemplars split asks for its distances");
    }
    if (tree.settings.exemplar_draws < 1) {
        throw std::invalid_argument(where + ": exemplar_draws must be at least 1");
    }
    for (std::size_t d = 0; d < tree.dimensions.size(); ++d) {
        if (tree.dimensions[d] < 0) {
            throw std::invalid_argument(where + ": dimensions[" + std::to_string(t) + "][" + std::to_string(d) +
                                        "] is " + std::to_string(tree.dimensions[d]) + ", not a dimension >= 0");
        }
    }
    grow_detail::check_settings(tree.settings, tree.dimensions.size(), where);
    std::vector<int> tree_classes;
    tree_classes.reserve(tree.sample.size());
    for (std::size_t i = 0; i < tree.sample.size(); ++i) {
        const int record = tree.sample[i];
        if (record < 0 || static_cast<std::size_t>(record) >= classes.size()) {
            throw std::invalid_argument(where + ": samples[" + std::to_string(t) + "][" + std::to_string(i) + "] is " +
                                        std::to_string(record) + ", outside the records 0.." +
                                        std::to_string(classes.size() - 1) + " of classes");
        }
        tree_classes.push_back(classes[static_cast<std::size_t>(record)]);
    }
    PositiveRecords positive = positive_records(tree.weights, tree.sample.size(), where + ": weights");
    if (positive.unit_weights) {
        return std::make_unique<CountedTree<EachRecordOnce>>(std::move(tree), std::move(tree_classes), n_classes,
                                                             std::move(positive.records));
    }
    return std::make_unique<CountedTree<WeightedRecords>>(std::move(tree), std::move(tree_classes), n_classes,
                                                          std::move(positive.records));
}

}  // namespace asked_detail

/// Grows exemplar trees over samples of a forest's records, asking for the
/// distances their nodes use, step after step:
///
///     while (!growth.done()) { const DistanceAsks& asks = growth.asks(); ...; growth.answer(distances); }
///     std::vector<FlatTree> trees = growth.trees();
///
/// Each tree grows breadth first, as `grow_from_tables` grows it with
/// `SplitRule::exemplars` over its sample (tree record i standing for forest
/// record `sample[i]`, of class `classes[sample[i]]`, its tables those of
/// `dimensions`): the same draws from the same seed, node after node in queue
/// order, and, given the distances the tables hold, the same tree, bit for
/// bit (its medoids tree records, its split dimensions positions in
/// `dimensions`). A node asks for the distance from each of its records to
/// each exemplar of each of its candidates; the distance from a record to
/// itself (the same forest record) is 0, whatever the answer holds, as the
/// tables' diagonal is. Distances are taken as symmetric.
///
/// A step holds whole nodes of the trees' current levels, tree after tree,
/// each tree's in queue order, as many as fit in `max_distances` asks (one
/// node at least, however many it asks). The growth holds the records of
/// the trees' levels and the asks of one step: nothing over pairs of records.
class AskedGrowth {
public:
    /// \param classes  the class (0 .. n_classes - 1) of each forest record.
    /// \throws std::invalid_argument for a class outside 0 .. n_classes - 1,
    ///         no trees, `max_distances` 0, a tree without records or
    ///         dimensions, a sample's record outside `classes`, a negative
    ///         dimension, weights that `grow_from_tables` refuses, or
    ///         settings of another split than exemplars or with
    ///         `dimension_weights` that are not one per dimension.
    AskedGrowth(const std::vector<int>& classes, int n_classes, std::vector<AskedTree> trees, std::size_t max_distances)
        : max_distances_(max_distances) {
        if (trees.empty()) {
            throw std::invalid_argument("AskedGrowth: no trees to grow");
        }
        if (max_distances == 0) {
            throw std::invalid_argument("AskedGrowth: max_distances must be at least 1");
        }
        for (std::size_t r = 0; r < classes.size(); ++r) {
            if (classes[r] < 0 || classes[r] >= n_classes) {
                throw std::invalid_argument("AskedGrowth: classes[" + std::to_string(r) + "] is " +
                                            std::to_string(classes[r]) + ", outside 0.." +
                                            std::to_string(n_classes - 1));
            }
        }
        trees_.reserve(trees.size());
        for (std::size_t t = 0; t < trees.size(); ++t) {
            trees_.push_back(asked_detail::growing_tree(std::move(trees[t]), classes, n_classes, t));
        }
    }

    /// Whether every tree is grown. Draws the next step first when it is not
    /// drawn yet.
    bool done(const Interruption& interruption = {}) {
        prepare(interruption);
        return asks_.size == 0;
    }

    /// The distances of the next step, drawn first when they are not yet;
    /// none once `done`.
    const DistanceAsks& asks(const Interruption& interruption = {}) {
        prepare(interruption);
        return asks_;
    }

    /// The first of `distances` (the answers to `asks()`) that is not finite
    /// or is negative, leaving out the distances from a record to itself.
    std::optional<AnswerFault> first_fault(const double* distances) const {
        std::size_t position = 0;
        for (std::size_t b = 0; b < asks_.blocks(); ++b) {
            const auto rows_begin = static_cast<std::size_t>(asks_.record_offsets[b]);
            const auto rows_end = static_cast<std::size_t>(asks_.record_offsets[b + 1]);
            const auto columns_begin = static_cast<std::size_t>(asks_.exemplar_offsets[b]);
            const auto columns_end = static_cast<std::size_t>(asks_.exemplar_offsets[b + 1]);
            for (std::size_t r = rows_begin; r < rows_end; ++r) {
                for (std::size_t c = columns_begin; c < columns_end; ++c, ++position) {
                    const double value = distances[position];
                    if (!(value >= 0.0 && value <= std::numeric_limits<double>::max()) &&
                        asks_.records[r] != asks_.exemplars[c]) {
                        return AnswerFault{position,           b,    asks_.dimension[b], asks_.records[r],
                                           asks_.exemplars[c], value};
                    }
                }
            }
        }
        return std::nullopt;
    }

    /// Grows the trees by the answers to `asks()`: `count` distances, in ask
    /// order, read while this runs. Scores the step's nodes, settles them and
    /// draws the next step.
    /// \throws std::invalid_argument when `count` is not `asks().size` or an
    ///         answer is not a finite number >= 0 (naming it); the step is
    ///         then left as it was. Whatever `interruption` throws: the step
    ///         stays unanswered, or, once answered, its successor is drawn on
    ///         at the next call.
    void answer(const double* distances, std::size_t count, const Interruption& interruption = {}) {
        prepare(interruption);
        if (count != asks_.size) {
            throw std::invalid_argument("AskedGrowth.answer: " + std::to_string(count) + " distances for the " +
                                        std::to_string(asks_.size) + " asked");
        }
        if (const std::optional<AnswerFault> fault = first_fault(distances)) {
            throw std::invalid_argument(
                "AskedGrowth.answer: distances[" + std::to_string(fault->position) + "] is " +
                std::to_string(fault->value) + ", the distance along dimension " + std::to_string(fault->dimension) +
                " between records " + std::to_string(fault->record) + " and " + std::to_string(fault->exemplar) +
                " (block " + std::to_string(fault->block) + "); a distance must be a finite number >= 0");
        }
        score(distances, interruption);
        for (const auto& tree : trees_) {
            tree->settle();
        }
        distances_answered_ += count;
        asks_.clear();
        prepared_ = false;
        prepare(interruption);
    }

    /// The grown trees, moved out, in the order given.
    /// \throws std::logic_error before `done`, or when taken already.
    std::vector<FlatTree> trees(const Interruption& interruption = {}) {
        if (taken_ || !done(interruption)) {
            throw std::logic_error(taken_ ? "AskedGrowth.trees: the trees were taken already"
                                          : "AskedGrowth.trees: the trees are not grown yet; answer every step first");
        }
        taken_ = true;
        std::vector<FlatTree> grown;
        grown.reserve(trees_.size());
        for (const auto& tree : trees_) {
            grown.push_back(tree->take());
        }
        return grown;
    }

    std::size_t tree_count() const { return trees_.size(); }
    /// The nodes split or made leaves so far, over all trees.
    std::size_t nodes_settled() const {
        std::size_t settled = 0;
        for (const auto& tree : trees_) {
            settled += tree->nodes_settled();
        }
        return settled;
    }
    std::size_t distances_answered() const { return distances_answered_; }

private:
    /// Draws the next step's asks, tree after tree, unless they are drawn;
    /// an interrupted draw goes on where it stopped.
    void prepare(const Interruption& interruption) {
        if (prepared_) {
            return;
        }
        for (const auto& tree : trees_) {
            tree->ask(asks_, max_distances_, interruption);
        }
        prepared_ = true;
    }

    /// Scores the step's nodes on the calling thread: scoring reads each
    /// answer once, bound by memory, and threads started for a step gained
    /// less than they cost.
    void score(const double* distances, const Interruption& interruption) {
        for (const auto& tree : trees_) {
            for (const std::size_t node : tree->waiting()) {
                interruption.check();
                tree->score(node, distances, interruption);
            }
        }
    }

    std::vector<std::unique_ptr<asked_detail::GrowingTree>> trees_;
    std::size_t max_distances_;
    DistanceAsks asks_;
    bool prepared_ = false;
    bool taken_ = false;
    std::size_t distances_answered_ = 0;
};

}  // namespace zelkor
