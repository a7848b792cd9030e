/*
 * Grows decision trees in steps, with the test answering the distances each step asks for, and
 * expects the very trees that growing from complete tables gives. A seeded forest supplies classes
 * and distance tables, and a plan per tree draws its sample, weights and dimensions. The driving
 * loop is fixed: until the growth is done, read its asks, compute the distances in the asked
 * layout, hand them back, and take the trees at the end. Further tests run the same loop under
 * interruptions, a cap on step size, false answers and zero weights, or expect the constructor to
 * refuse bad plans.
 */
#include "dt/asked_growth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dt/distance_table.hpp"
#include "dt/grow_from_tables.hpp"
#include "dt/sampled_table.hpp"

namespace {

using zelkor::AskedGrowth;
using zelkor::AskedTree;
using zelkor::FlatTree;

/// A forest's records: classes, and per dimension a symmetric table of
/// rounded distances (ties occur) with a zero diagonal.
struct Forest {
    std::size_t n = 0;
    std::vector<int> classes;
    std::vector<std::vector<double>> tables;  //!< per dimension, n * n

    // Reads row `a`, column `b` of a row-major table. The tables are symmetric, so swapping the
    // records gives the same value.
    double distance(int dimension, std::int64_t a, std::int64_t b) const {
        return tables[static_cast<std::size_t>(dimension)]
                     [static_cast<std::size_t>(a) * n + static_cast<std::size_t>(b)];
    }
};

// Places each record at one whole number per dimension and tabulates the absolute differences. The
// seed fixes a forest only for one standard library, since std::normal_distribution may give other
// values elsewhere; the tests therefore compare two growths over the same forest instead of stored
// trees.
Forest make_forest(std::size_t n, int n_classes, std::size_t dimensions, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 1.5);
    Forest forest;
    forest.n = n;
    std::vector<std::vector<double>> points(dimensions, std::vector<double>(n));
    for (std::size_t j = 0; j < n; ++j) {
        const int label = static_cast<int>(generator() % static_cast<unsigned>(n_classes));
        forest.classes.push_back(label);
        for (std::size_t d = 0; d < dimensions; ++d) {
            // Only some dimensions tell the classes apart.
            const double signal = d % 3 == 2 ? 0.0 : label * (d % 2 == 0 ? 1.0 : -0.5);
            // Rounding to whole numbers makes every distance exact and lets many of them tie, so
            // both growths must also break ties alike. Label 2, for example, moves a record's mean
            // by 6 in dimension 0, by -3 in dimension 1 and not at all in dimension 2, before
            // noise with a deviation of 4.5.
            points[d][j] = std::round(3.0 * (signal + noise(generator)));
        }
    }
    for (std::size_t d = 0; d < dimensions; ++d) {
        std::vector<double> table(n * n);
        for (std::size_t a = 0; a < n; ++a) {
            for (std::size_t b = 0; b < n; ++b) {
                table[a * n + b] = std::fabs(points[d][a] - points[d][b]);
            }
        }
        forest.tables.push_back(std::move(table));
    }
    return forest;
}

/// What one tree of a case grows from, drawn from `seed`.
AskedTree plan_tree(const Forest& forest, bool bootstrap, bool weighted, std::size_t tree_dimensions,
                    const zelkor::GrowthSettings& settings, unsigned seed) {
    // One generator serves the sample, then the weights, then the dimensions, so an added or
    // dropped draw changes everything drawn after it.
    std::mt19937 generator(seed);
    AskedTree tree;
    tree.settings = settings;
    // A bootstrap draws as many records as the forest has, with repeats; otherwise each record is
    // kept once with a chance of about three in four.
    if (bootstrap) {
        for (std::size_t i = 0; i < forest.n; ++i) {
            tree.sample.push_back(static_cast<int>(generator() % forest.n));
        }
    } else {
        for (std::size_t r = 0; r < forest.n; ++r) {
            if (generator() % 4 != 0) {
                tree.sample.push_back(static_cast<int>(r));
            }
        }
    }
    // Bootstrap draws come in any order; sorting puts copies of one record side by side. The other
    // kind of sample is ascending already.
    std::sort(tree.sample.begin(), tree.sample.end());
    if (weighted) {
        for (std::size_t i = 0; i < tree.sample.size(); ++i) {
            // Weights are 0, 0.75, 1.5 or 2.25 and belong to places in the sample, not to records,
            // so two copies of one record may weigh differently.
            tree.weights.push_back(static_cast<double>(generator() % 4) * 0.75);  // some 0
        }
    }
    const std::size_t all = forest.tables.size();
    for (std::size_t d = 0; d < all; ++d) {
        // When all dimensions are wanted, the first test settles it and nothing is drawn.
        // Otherwise `tree_dimensions` sets a chance, not a count: with 3 of 5, each dimension
        // passes three times in five. Dimension 0 gets in even if its draw fails, because the list
        // is still empty then, so no tree is left without a dimension.
        if (tree_dimensions >= all || generator() % all < tree_dimensions || tree.dimensions.empty()) {
            tree.dimensions.push_back(static_cast<int>(d));
        }
    }
    // Dimension weights by forest dimension, as many as the tree has.
    std::vector<double>& weights = tree.settings.dimension_weights;
    if (!weights.empty()) {
        std::vector<double> of_tree;
        for (const int d : tree.dimensions) {
            // Shorter weight lists wrap around: {0, 1, 3} over five forest dimensions reads as 0,
            // 1, 3, 0, 1, so a tree holding dimensions 0, 2 and 3 gets 0, 3, 0.
            of_tree.push_back(weights[static_cast<std::size_t>(d) % weights.size()]);
        }
        // A growth refuses weights that are all 0, which a tree can end up with by its choice of
        // dimensions, such as 0 and 3 in the example above. Its last dimension then gets weight 1.
        if (std::none_of(of_tree.begin(), of_tree.end(), [](double w) { return w > 0.0; })) {
            of_tree.back() = 1.0;
        }
        weights = of_tree;
    }
    return tree;
}

/// The tree that `grow_from_tables` grows from the forest's tables over the tree's sample.
FlatTree grown_from_tables(const Forest& forest, const AskedTree& tree, int n_classes) {
    // One view per dimension of the tree, in the order of `tree.dimensions`, each narrowed to the
    // sample. Classes follow the sample too, so entry i of tables, classes and weights means the
    // same drawn record, and a repeated record appears once per copy.
    std::vector<zelkor::SampledTableView> tables;
    for (const int d : tree.dimensions) {
        tables.emplace_back(zelkor::SquareTableView(forest.tables[static_cast<std::size_t>(d)].data(), forest.n),
                            tree.sample);
    }
    std::vector<int> classes;
    for (const int record : tree.sample) {
        classes.push_back(forest.classes[static_cast<std::size_t>(record)]);
    }
    return zelkor::grow_from_tables(tables, classes, tree.weights, n_classes, tree.settings);
}

/// The answers to `asks` from the forest's tables, each read as (exemplar, record).
std::vector<double> answers(const Forest& forest, const zelkor::DistanceAsks& asks) {
    std::vector<double> distances;
    distances.reserve(asks.size);
    // Each block is a rectangle for one dimension: its records are the rows, its exemplars the
    // columns, both cut from shared lists by offsets. Distances go out row by row, block after
    // block; 3 records and 2 exemplars give 6 values, the first two for the first record. Another
    // order would put right values in wrong places.
    for (std::size_t b = 0; b < asks.blocks(); ++b) {
        for (auto r = asks.record_offsets[b]; r < asks.record_offsets[b + 1]; ++r) {
            for (auto c = asks.exemplar_offsets[b]; c < asks.exemplar_offsets[b + 1]; ++c) {
                const auto record = asks.records[static_cast<std::size_t>(r)];
                const auto exemplar = asks.exemplars[static_cast<std::size_t>(c)];
                distances.push_back(forest.distance(asks.dimension[b], exemplar, record));
            }
        }
    }
    return distances;
}

struct Steps {
    std::vector<FlatTree> trees;
    std::size_t steps = 0;
    std::size_t largest_step = 0;
};

/// The trees grown by answering every step from the forest's tables.
Steps grow_asked(const Forest& forest, int n_classes, const std::vector<AskedTree>& trees, std::size_t max_distances) {
    const zelkor::Interruption interruption;
    AskedGrowth growth(forest.classes, n_classes, trees, max_distances);
    Steps steps;
    // The distances are computed into a vector of their own before the answer, which moves the
    // growth on to its next step.
    while (!growth.done(interruption)) {
        const std::vector<double> distances = answers(forest, growth.asks(interruption));
        steps.largest_step = std::max(steps.largest_step, distances.size());
        growth.answer(distances.data(), distances.size(), interruption);
        ++steps.steps;
    }
    EXPECT_EQ(growth.distances_answered() > 0, steps.steps > 0);
    // The trees can be taken once only; a second call throws std::logic_error.
    steps.trees = growth.trees();
    return steps;
}

// Compares field by field without any tolerance, since both growths should do the same arithmetic
// on the same distances. A tree of four nodes or fewer fails, as agreement on it would show
// little.
void expect_same_tree(const FlatTree& asked, const FlatTree& expected, const std::string& name) {
    EXPECT_GT(expected.node_count(), 4u) << name;  // a tree worth comparing
    EXPECT_EQ(asked.first_child, expected.first_child) << name;
    EXPECT_EQ(asked.n_children, expected.n_children) << name;
    EXPECT_EQ(asked.split_dimension, expected.split_dimension) << name;
    EXPECT_EQ(asked.medoid, expected.medoid) << name;
    EXPECT_EQ(asked.n_node_samples, expected.n_node_samples) << name;
    EXPECT_EQ(asked.weighted_n_node_samples, expected.weighted_n_node_samples) << name;
    EXPECT_EQ(asked.value, expected.value) << name;
    // NaN impurities (empty nodes) compare by their bits.
    ASSERT_EQ(asked.impurity.size(), expected.impurity.size()) << name;
    // NaN is unequal to itself, so comparing the whole vectors would fail on equal trees. Entry by
    // entry, two NaNs count as a match.
    for (std::size_t i = 0; i < asked.impurity.size(); ++i) {
        EXPECT_TRUE(asked.impurity[i] == expected.impurity[i] ||
                    (std::isnan(asked.impurity[i]) && std::isnan(expected.impurity[i])))
            << name << ", node " << i;
    }
    EXPECT_EQ(asked.n_classes, expected.n_classes) << name;
    EXPECT_EQ(asked.max_depth, expected.max_depth) << name;
}

// One configuration of the main comparison. The constructor is what lets `emplace_back` build a
// case from its arguments in place; `name` is kept as a bare pointer, so it must outlive the case,
// as string literals do.
struct Case {
    Case(const char* name_, bool bootstrap_, bool weighted_, std::size_t tree_dimensions_, std::size_t trees_,
         std::size_t max_distances_, zelkor::GrowthSettings settings_)
        : name(name_),
          bootstrap(bootstrap_),
          weighted(weighted_),
          tree_dimensions(tree_dimensions_),
          trees(trees_),
          max_distances(max_distances_),
          settings(std::move(settings_)) {}
    const char* name;
    bool bootstrap;
    bool weighted;
    std::size_t tree_dimensions;  //!< of the forest's 5
    std::size_t trees;
    // The cap on the distances of one step, shared by all trees of the case. A single node may
    // exceed it, alone in its step.
    std::size_t max_distances;
    zelkor::GrowthSettings settings;
};

// Settings for the exemplar rule. The seed is only a starting value: tests that grow several trees
// give each one its own.
zelkor::GrowthSettings exemplar_settings(std::size_t draws, std::size_t per_node = 0) {
    zelkor::GrowthSettings settings;
    settings.split_rule = zelkor::SplitRule::exemplars;
    settings.exemplar_draws = draws;
    settings.dimensions_per_node = per_node;
    settings.seed = 5;
    return settings;
}

std::vector<Case> cases() {
    std::vector<Case> all;
    // A cap of 1u << 30 never binds here: all five tables of 150 records together hold 150 * 150 *
    // 5 = 112,500 distances.
    all.emplace_back("every record, one draw", false, false, 5, 1, 1u << 30, exemplar_settings(1));
    all.emplace_back("bootstrap, three draws", true, false, 5, 1, 1u << 30, exemplar_settings(3));
    all.emplace_back("weighted with zeros", false, true, 5, 1, 1u << 30, exemplar_settings(2));
    all.emplace_back("weighted bootstrap, dimensions per node", true, true, 5, 1, 1u << 30, exemplar_settings(2, 2));
    all.emplace_back("several trees, small steps", true, false, 3, 4, 50, exemplar_settings(2, 1));
    // With a cap of 1, no two nodes fit into one step, so the growth goes node by node.
    all.emplace_back("one distance per step", false, true, 4, 2, 1, exemplar_settings(1));
    zelkor::GrowthSettings limited = exemplar_settings(2);
    limited.limits.max_depth = 3;
    limited.limits.min_samples_split = 12;
    limited.limits.min_samples_leaf = 4;
    all.emplace_back("limits", true, true, 5, 3, 400, limited);
    zelkor::GrowthSettings thresholds = exemplar_settings(2);
    thresholds.entropy_threshold = 0.4;
    thresholds.gain_threshold = 0.05;
    all.emplace_back("thresholds", false, false, 5, 2, 300, thresholds);
    zelkor::GrowthSettings candidate = exemplar_settings(4);
    candidate.dimension_draw = zelkor::DimensionDraw::candidate;
    all.emplace_back("candidates draw their dimension", true, false, 5, 3, 200, candidate);
    // Each case holds its own copy of the settings, so changing `candidate` here leaves the case
    // added before it without weights.
    candidate.dimension_weights = {0.0, 2.0, 0.5, 0.0, 1.0};
    all.emplace_back("candidates draw by weight", false, true, 5, 2, 200, candidate);
    // Three weights for a forest of five dimensions: `plan_tree` spreads them and cuts them down
    // to the dimensions of each tree.
    candidate.dimension_weights = {0.0, 1.0, 3.0};
    candidate.dimensions_per_node = 2;
    all.emplace_back("weights and dimensions per node", true, true, 3, 3, 100, candidate);
    return all;
}

TEST(AskedGrowth, GrowsTheTreesThatTheTablesGrow) {
    const Forest forest = make_forest(150, 3, 5, 21);
    for (const Case& c : cases()) {
        std::vector<AskedTree> trees;
        for (std::size_t t = 0; t < c.trees; ++t) {
            zelkor::GrowthSettings settings = c.settings;
            // Trees of one case differ in two ways: the growth seed runs 5, 6, 7 and so on, while
            // the plan seed below runs from 100.
            settings.seed += t;
            trees.push_back(plan_tree(forest, c.bootstrap, c.weighted, c.tree_dimensions, settings,
                                      static_cast<unsigned>(100 + t)));
        }
        const Steps steps = grow_asked(forest, 3, trees, c.max_distances);
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // t.
        ASSERT_EQ(steps.trees.size(), trees.size()) << c.name;
        for (std::size_t t = 0; t < trees.size(); ++t) {
            const std::string name = std::string(c.name) + ", tree " + std::to_string(t);
            expect_same_tree(steps.trees[t], grown_from_tables(forest, trees[t], 3), name);
        }
        if (c.max_distances == 1) {
            // Every node a step of its own: as many steps as nodes that asked.
            EXPECT_GT(steps.steps, 10u) << c.name;
        }
    }
}

/// Throws at every `every`-th check, 30 times at most (a node whose scoring
/// is checked that often would never be scored).
struct Interrupter {
    std::size_t every;
    std::size_t checks = 0;
    std::size_t thrown = 0;
    // A plain function with a state pointer, the form in which Interruption takes its check. The
    // count rises before the test, so with `every` = 3 the third, sixth and ninth checks throw, up
    // to the 90th; later checks pass.
    static void check(void* state) {
        auto* self = static_cast<Interrupter*>(state);
        if (++self->checks % self->every == 0 && self->thrown < 30) {
            ++self->thrown;
            throw std::runtime_error("interrupted");
        }
    }
};

// Whatever call is interrupted, repeating it must lead to the same trees as an undisturbed growth.
// The different intervals move the throws to different places in the work.
TEST(AskedGrowth, AnInterruptedStepGoesOnWhereItStopped) {
    const Forest forest = make_forest(150, 3, 3, 12);
    std::vector<AskedTree> trees;
    for (unsigned t = 0; t < 3; ++t) {
        zelkor::GrowthSettings settings = exemplar_settings(2);
        settings.seed = t;
        trees.push_back(plan_tree(forest, true, t == 1, 3, settings, t));
    }
    for (const std::size_t every : {2u, 3u, 7u}) {
        // Fresh counters for each interval. The interruption below keeps a pointer to this object,
        // which therefore has to outlive the growth's use of it.
        Interrupter interrupter{every};
        const zelkor::Interruption interruption(&Interrupter::check, &interrupter);
        AskedGrowth growth(forest.classes, 3, trees, 400);
        std::size_t interrupted = 0;
        std::size_t steps = 0;
        // Repeats a call until it returns. Only std::runtime_error is caught, so a refused answer,
        // a std::invalid_argument, still fails the test. The deduced return type drops references,
        // so the asks come back as a copy.
        const auto retried = [&](auto&& call) {
            while (true) {
                try {
                    return call();
                } catch (const std::runtime_error&) {
                    ++interrupted;
                }
            }
        };
        while (!retried([&] { return growth.done(interruption); })) {
            const std::vector<double> distances =
                answers(forest, retried([&]() -> const zelkor::DistanceAsks& { return growth.asks(interruption); }));
            // An answer interrupted while scoring is answered again; once
            // the step is scored, its successor's draw goes on at the next call.
            const std::size_t answered = growth.distances_answered();
            retried([&] {
                // The count of answered distances tells the two kinds of interruption apart. If it
                // has risen, the step is already scored, and sending the same distances again
                // would offer them to the next step.
                if (growth.distances_answered() == answered) {
                    growth.answer(distances.data(), distances.size(), interruption);
                }
                return true;
            });
            ++steps;
        }
        // Holds only if every throw reached a retry and the growth made enough checks: at least
        // 210 for an interval of 7.
        EXPECT_EQ(interrupted, 30u) << every;
        EXPECT_GT(steps, 5u) << every;
        const std::vector<FlatTree> grown = growth.trees();
        for (std::size_t t = 0; t < trees.size(); ++t) {
            expect_same_tree(grown[t], grown_from_tables(forest, trees[t], 3),
                             "every " + std::to_string(every) + ", tree " + std::to_string(t));
        }
    }
}

// Measures each step from its offsets: the rectangles must add up to the stated size, and a step
// above the cap of 300 may hold one node only.
TEST(AskedGrowth, StepsHoldWholeNodesWithinTheirCap) {
    const Forest forest = make_forest(120, 2, 3, 4);
    const std::vector<AskedTree> trees{plan_tree(forest, true, false, 3, exemplar_settings(2), 1),
                                       plan_tree(forest, false, false, 3, exemplar_settings(1), 2)};
    AskedGrowth growth(forest.classes, 2, trees, 300);
    std::size_t steps = 0;
    std::size_t several = 0;
    while (!growth.done()) {
        const zelkor::DistanceAsks& asks = growth.asks();
        std::size_t size = 0;
        std::vector<std::int64_t> first_records;  // one per node: a node's blocks share their rows
        for (std::size_t b = 0; b < asks.blocks(); ++b) {
            size += static_cast<std::size_t>((asks.record_offsets[b + 1] - asks.record_offsets[b]) *
                                             (asks.exemplar_offsets[b + 1] - asks.exemplar_offsets[b]));
            const std::int64_t first = asks.records[static_cast<std::size_t>(asks.record_offsets[b])];
            // Nodes are told apart by the first record of their blocks: a new one is counted where
            // that record changes from one block to the next.
            if (first_records.empty() || first_records.back() != first) {
                first_records.push_back(first);
            }
        }
        EXPECT_EQ(size, asks.size);
        // A node may ask more than the cap, alone; several stay within it.
        if (asks.size > 300u) {
            EXPECT_EQ(first_records.size(), 1u) << steps;
        } else {
            // Counts steps that combine nodes, so that the test cannot pass with a growth that
            // merely sends one node at a time.
            several += first_records.size() > 1 ? 1 : 0;
        }
        const std::vector<double> distances = answers(forest, asks);
        growth.answer(distances.data(), distances.size());
        ++steps;
    }
    EXPECT_GT(steps, 4u);
    EXPECT_GT(several, 2u);
    // Whole-number division: 10 steps ask for more than 6 settled nodes.
    EXPECT_GT(growth.nodes_settled(), 2u * steps / 3);
    // The growth is done, so there is no step left to answer and even one distance is refused.
    EXPECT_THROW(growth.answer(nullptr, 1), std::invalid_argument);
    const std::vector<FlatTree> grown = growth.trees();
    for (std::size_t t = 0; t < trees.size(); ++t) {
        expect_same_tree(grown[t], grown_from_tables(forest, trees[t], 2), "tree " + std::to_string(t));
    }
    // The call above has already taken the trees.
    EXPECT_THROW(growth.trees(), std::logic_error);
}

TEST(AskedGrowth, ADistanceFromARecordToItselfIsZeroWhateverTheAnswer) {
    // Bootstrap repeats ask for distances between copies of one record too.
    const Forest forest = make_forest(80, 3, 2, 8);
    const std::vector<AskedTree> trees{plan_tree(forest, true, false, 2, exemplar_settings(2), 3)};
    AskedGrowth growth(forest.classes, 3, trees, 1u << 30);
    std::size_t diagonal = 0;
    while (!growth.done()) {
        const zelkor::DistanceAsks& asks = growth.asks();
        std::vector<double> distances = answers(forest, asks);
        std::size_t position = 0;
        for (std::size_t b = 0; b < asks.blocks(); ++b) {
            for (auto r = asks.record_offsets[b]; r < asks.record_offsets[b + 1]; ++r) {
                for (auto c = asks.exemplar_offsets[b]; c < asks.exemplar_offsets[b + 1]; ++c, ++position) {
                    if (asks.records[static_cast<std::size_t>(r)] == asks.exemplars[static_cast<std::size_t>(c)]) {
                        // Alternates NaN with a huge distance. Between different records NaN would
                        // be refused, and 1e9 would change the routing; here neither may have any
                        // effect.
                        distances[position] = diagonal % 2 == 0 ? std::numeric_limits<double>::quiet_NaN() : 1e9;
                        ++diagonal;
                    }
                }
            }
        }
        growth.answer(distances.data(), distances.size());
    }
    // Makes sure that enough self-distances were overwritten for the comparison to mean something.
    EXPECT_GT(diagonal, 20u);
    expect_same_tree(growth.trees()[0], grown_from_tables(forest, trees[0], 3), "diagonal");
}

// A refused answer must leave the step open: the same asks stay valid, and correct distances can
// still finish the tree.
TEST(AskedGrowth, RefusesAnswersThatAreNoDistancesAndKeepsTheStep) {
    const Forest forest = make_forest(60, 2, 2, 3);
    const std::vector<AskedTree> trees{plan_tree(forest, false, false, 2, exemplar_settings(1), 5)};
    AskedGrowth growth(forest.classes, 2, trees, 1u << 30);
    const zelkor::DistanceAsks& asks = growth.asks();
    std::vector<double> distances = answers(forest, asks);
    EXPECT_THROW(growth.answer(distances.data(), distances.size() - 1), std::invalid_argument);
    // The second row of the second block: no record is its own first two exemplars' record twice.
    const std::size_t columns = static_cast<std::size_t>(asks.exemplar_offsets[2] - asks.exemplar_offsets[1]);
    const std::size_t rows = static_cast<std::size_t>(asks.record_offsets[1] - asks.record_offsets[0]);
    // Skips the whole first block and one row of the second. This relies on both blocks having the
    // same shape, here two exemplars each from one draw and two classes: 40 rows would give 40 * 2
    // + 2 = 82.
    std::size_t position = rows * columns + columns;  // block 1, row 1, column 0
    // On a record's distance to itself a wrong value would not be refused, so the next column is
    // taken. `exemplars[2]` is the second block's first exemplar, as the first block uses places 0
    // and 1.
    if (asks.records[static_cast<std::size_t>(asks.record_offsets[1]) + 1] == asks.exemplars[2]) {
        ++position;
    }
    for (const double wrong : {-1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        std::vector<double> faulty = distances;
        faulty[position] = wrong;
        const std::optional<zelkor::AnswerFault> fault = growth.first_fault(faulty.data());
        // Has to stop the test when no fault is found, since the lines below read through the
        // optional.
        ASSERT_TRUE(fault.has_value()) << wrong;
        EXPECT_EQ(fault->position, position);
        EXPECT_EQ(fault->block, 1u);
        EXPECT_EQ(fault->dimension, asks.dimension[1]);
        try {
            growth.answer(faulty.data(), faulty.size());
            ADD_FAILURE() << wrong << " was taken";
        } catch (const std::invalid_argument& error) {
            const std::string message = error.what();
            // The message must name the flat position and the dimension, so that a caller can find
            // the bad distance.
            EXPECT_NE(message.find("distances[" + std::to_string(position) + "]"), std::string::npos) << message;
            EXPECT_NE(message.find("dimension " + std::to_string(asks.dimension[1])), std::string::npos) << message;
        }
    }
    EXPECT_FALSE(growth.first_fault(distances.data()).has_value());
    // Starts with the step that was refused, still waiting for its answer.
    while (!growth.done()) {
        const std::vector<double> more = answers(forest, growth.asks());
        growth.answer(more.data(), more.size());
    }
    expect_same_tree(growth.trees()[0], grown_from_tables(forest, trees[0], 2), "after refusals");
}

TEST(AskedGrowth, DimensionsOfWeightZeroAreNeverDrawn) {
    const Forest forest = make_forest(150, 3, 4, 6);
    zelkor::GrowthSettings settings = exemplar_settings(3);
    settings.dimension_draw = zelkor::DimensionDraw::candidate;
    settings.dimension_weights = {0.0, 1.0, 0.0, 2.0};
    std::vector<AskedTree> trees;
    for (unsigned t = 0; t < 3; ++t) {
        settings.seed = t;
        // All four dimensions are taken, so the weights stay as they are and a tree's dimension
        // numbers equal the forest's. The checks on 1 and 3 below depend on that.
        trees.push_back(plan_tree(forest, true, false, 4, settings, t));
    }
    AskedGrowth growth(forest.classes, 3, trees, 500);
    std::vector<std::size_t> asked(4, 0);
    while (!growth.done()) {
        const zelkor::DistanceAsks& asks = growth.asks();
        for (const int d : asks.dimension) {
            // Counts blocks, not distances. Dimension 3 weighs twice as much as dimension 1 and
            // should be asked for more often.
            ++asked[static_cast<std::size_t>(d)];
        }
        const std::vector<double> distances = answers(forest, asks);
        growth.answer(distances.data(), distances.size());
    }
    EXPECT_EQ(asked[0], 0u);
    EXPECT_EQ(asked[2], 0u);
    EXPECT_GT(asked[1], 10u);
    EXPECT_GT(asked[3], asked[1]);
    for (const FlatTree& tree : growth.trees()) {
        for (const int d : tree.split_dimension) {
            EXPECT_TRUE(d == -1 || d == 1 || d == 3) << d;
        }
    }
    // A node whose drawn tables all weigh 0 has no candidate: it stays a leaf.
    settings.dimensions_per_node = 1;
    // With one table drawn per node and only dimension 3 weighing anything, a node that draws
    // another table cannot split. The loop checks only which dimensions occur, so a tree without
    // splits passes too.
    settings.dimension_weights = {0.0, 0.0, 0.0, 1.0};
    const FlatTree tree = grown_from_tables(forest, plan_tree(forest, false, false, 4, settings, 9), 3);
    for (const int d : tree.split_dimension) {
        EXPECT_TRUE(d == -1 || d == 3) << d;
    }
}

// First, spelling out the node rule, with weights it does not read, must change nothing. Then each
// bad plan must already throw in the constructor, before anything is asked.
TEST(AskedGrowth, TheNodeRuleIsTheDefaultAndRefusesWhatGrowthRefuses) {
    const Forest forest = make_forest(40, 2, 3, 2);
    AskedTree tree = plan_tree(forest, false, false, 3, exemplar_settings(2), 1);
    zelkor::GrowthSettings explicit_node = tree.settings;
    explicit_node.dimension_draw = zelkor::DimensionDraw::node;
    explicit_node.dimension_weights = {1.0, 0.0, 1.0};  // read by the candidate rule only
    AskedTree weighted_node = tree;
    weighted_node.settings = explicit_node;
    expect_same_tree(grown_from_tables(forest, weighted_node, 2), grown_from_tables(forest, tree, 2), "node rule");

    const auto refused = [&](AskedTree changed, std::vector<int> classes, std::size_t max_distances) {
        EXPECT_THROW(AskedGrowth(classes, 2, {changed}, max_distances), std::invalid_argument);
    };
    refused(tree, forest.classes, 0);
    std::vector<int> outside = forest.classes;
    // With two classes the labels are 0 and 1, so 2 is the first one outside.
    outside[7] = 2;
    refused(tree, outside, 10);
    AskedTree changed = tree;
    // Records count from 0, so `n` is one past the last.
    changed.sample.push_back(static_cast<int>(forest.n));
    refused(changed, forest.classes, 10);
    // Starting again from the good plan keeps each refusal down to a single cause.
    changed = tree;
    changed.weights.assign(tree.sample.size() - 1, 1.0);
    refused(changed, forest.classes, 10);
    changed = tree;
    changed.settings.split_rule = zelkor::SplitRule::class_medoids;
    refused(changed, forest.classes, 10);
    changed = tree;
    // Two weights for three dimensions. The plan uses the node rule, so weights are checked even
    // where the draw would not read them.
    changed.settings.dimension_weights = {1.0, 1.0};
    refused(changed, forest.classes, 10);
    changed.settings.dimension_weights = {0.0, 0.0, 0.0};
    refused(changed, forest.classes, 10);
    changed = tree;
    changed.dimensions.clear();
    refused(changed, forest.classes, 10);
    EXPECT_THROW(AskedGrowth(forest.classes, 2, {}, 10), std::invalid_argument);
}

}  // namespace
