#include "dt/grow_regression.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tree_test_support.hpp"

namespace {

using tree_test::line_table;
using zelkor::DistanceTable;
using zelkor::GrowthSettings;
using zelkor::RegressionTree;
using zelkor::SplitRule;

const std::vector<double> no_weights;

/// Two groups on a line, three records each, targets rising within each.
const std::vector<double> line_positions{0, 1, 2, 10, 11, 12};
const std::vector<double> line_targets{1, 2, 3, 7, 8, 9};

GrowthSettings settings_of(SplitRule rule, std::size_t max_depth = zelkor::GrowthLimits::unlimited) {
    GrowthSettings settings;
    settings.split_rule = rule;
    settings.limits.max_depth = max_depth;
    return settings;
}

/// n records with a point per dimension, apart from one another, and a
/// distinct target that follows the first dimension's point, with noise.
struct DataSet {
    std::vector<DistanceTable> tables;
    std::vector<double> targets;
};

DataSet make_data(std::size_t n, std::size_t dimensions, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<std::vector<double>> points(dimensions, std::vector<double>(n));
    DataSet data;
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t d = 0; d < dimensions; ++d) {
            points[d][j] = 8.0 * noise(generator);
        }
        data.targets.push_back(points[0][j] + noise(generator) + 1e-6 * static_cast<double>(j));
    }
    for (const auto& line : points) {
        data.tables.push_back(line_table(line));
    }
    return data;
}

TEST(GrowRegression, SplitsTheLineIntoItsTwoGroups) {
    // The root's targets 1, 2, 3, 7, 8, 9: mean 5, squared error 16 + 9 + 4 +
    // 4 + 9 + 16 = 58. k-medoids finds the two groups around their middle
    // records, 1 and 4 (1 first: BUILD takes the record of least total
    // distance, 1 and 4 tie, and the first wins); each group has mean 2 or
    // 8 and squared error 1 + 0 + 1 = 2.
    const RegressionTree tree = zelkor::grow_regression(std::vector<DistanceTable>{line_table(line_positions)},
                                                        line_targets, no_weights, settings_of(SplitRule::kmedoids, 1));
    ASSERT_EQ(tree.node_count(), 3u);
    EXPECT_EQ(tree.first_child, (std::vector<int>{1, -1, -1}));
    EXPECT_EQ(tree.n_children, (std::vector<int>{2, 0, 0}));
    EXPECT_EQ(tree.split_dimension, (std::vector<int>{0, -1, -1}));
    EXPECT_EQ(tree.medoid, (std::vector<int>{-1, 1, 4}));
    EXPECT_EQ(tree.n_node_samples, (std::vector<int>{6, 3, 3}));
    EXPECT_EQ(tree.weighted_n_node_samples, (std::vector<double>{6, 3, 3}));
    EXPECT_EQ(tree.value, (std::vector<double>{5, 2, 8}));
    EXPECT_EQ(tree.impurity, (std::vector<double>{58.0 / 6, 2.0 / 3, 2.0 / 3}));
    EXPECT_EQ(tree.max_depth, 1);
}

TEST(GrowRegression, KeepsTheDimensionOfLeastSquaredErrorNotTheFirst) {
    // Along table 0 the records alternate between two points: groups of
    // targets 1, 3, 8 and 2, 7, 9, squared error 26 each. Table 1 is the
    // line, whose groups leave 2 each: it wins though it comes second.
    const DistanceTable alternating = line_table({0, 10, 0, 10, 0, 10});
    const RegressionTree tree =
        zelkor::grow_regression(std::vector<DistanceTable>{alternating, line_table(line_positions)}, line_targets,
                                no_weights, settings_of(SplitRule::kmedoids, 1));
    EXPECT_EQ(tree.split_dimension[0], 1);
    EXPECT_EQ(tree.value, (std::vector<double>{5, 2, 8}));
}

TEST(GrowRegression, ExemplarsFromTheLowAndHighTargetsSplitSeparatedGroupsWhateverTheDraw) {
    // The low band holds records 0-2, the high band 3-5: any exemplar of the
    // one is nearer to its own group than any exemplar of the other.
    const std::vector<DistanceTable> tables{line_table(line_positions)};
    for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
        GrowthSettings settings = settings_of(SplitRule::exemplars, 1);
        settings.seed = seed;
        const RegressionTree tree = zelkor::grow_regression(tables, line_targets, no_weights, settings);
        ASSERT_EQ(tree.node_count(), 3u) << seed;
        EXPECT_EQ(tree.value, (std::vector<double>{5, 2, 8})) << seed;
        EXPECT_GE(tree.medoid[1], 0) << seed;
        EXPECT_LE(tree.medoid[1], 2) << seed;
        EXPECT_GE(tree.medoid[2], 3) << seed;
        EXPECT_LE(tree.medoid[2], 5) << seed;
    }
}

TEST(GrowRegression, ExemplarsThatTieForEveryRecordAreDrawnAgain) {
    // Two points, each holding a low and a high target: half the draws take
    // both exemplars at one point, where they tie for every record and split
    // nothing. Drawn again, the root splits by point whatever the seed.
    const std::vector<DistanceTable> tables{line_table({0, 0, 1, 1})};
    const std::vector<double> targets{1, 5, 2, 6};
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        GrowthSettings settings = settings_of(SplitRule::exemplars, 1);
        settings.seed = seed;
        const RegressionTree tree = zelkor::grow_regression(tables, targets, no_weights, settings);
        ASSERT_EQ(tree.n_node_samples, (std::vector<int>{4, 2, 2})) << seed;
        // The low band's exemplar comes first, at either point.
        EXPECT_EQ(std::min(tree.value[1], tree.value[2]), 3.0) << seed;
        EXPECT_EQ(std::max(tree.value[1], tree.value[2]), 4.0) << seed;
    }
}

TEST(GrowRegression, DeepTreesReproduceDistinctTrainingTargets) {
    const DataSet data = make_data(120, 2, 5);
    for (const SplitRule rule : {SplitRule::kmedoids, SplitRule::exemplars}) {
        for (const std::size_t k : {2u, 3u}) {
            GrowthSettings settings = settings_of(rule);
            settings.n_clusters = k;
            const RegressionTree tree = zelkor::grow_regression(data.tables, data.targets, no_weights, settings);
            const std::string name = "rule " + std::to_string(static_cast<int>(rule)) + ", k " + std::to_string(k);
            std::vector<double> leaf_values;
            for (std::size_t id = 0; id < tree.node_count(); ++id) {
                if (tree.n_children[id] == 0) {
                    EXPECT_EQ(tree.n_node_samples[id], 1) << name << ", node " << id;
                    EXPECT_EQ(tree.impurity[id], 0.0) << name << ", node " << id;
                    leaf_values.push_back(tree.value[id]);
                    continue;
                }
                int below = 0;
                for (int c = 0; c < tree.n_children[id]; ++c) {
                    below += tree.n_node_samples[static_cast<std::size_t>(tree.first_child[id] + c)];
                }
                EXPECT_EQ(below, tree.n_node_samples[id]) << name << ", node " << id;
            }
            // One leaf per record, holding its very target.
            std::sort(leaf_values.begin(), leaf_values.end());
            std::vector<double> sorted_targets = data.targets;
            std::sort(sorted_targets.begin(), sorted_targets.end());
            EXPECT_EQ(leaf_values, sorted_targets) << name;
        }
    }
}

TEST(GrowRegression, WeightsCountAsRepeatedRecordsAndZeroLeavesOneOut) {
    // Record 0 weighs 0 (its target would pull every mean), record 1 weighs
    // 2: the tree is the one grown on records 1, 1, 2, 3, 4, 5 each once.
    // The root's targets count as 2, 2, 3, 7, 8, 9, mean 31/6.
    std::vector<double> targets = line_targets;
    targets[0] = 1e6;
    for (const SplitRule rule : {SplitRule::kmedoids, SplitRule::exemplars}) {
        const RegressionTree weighted = zelkor::grow_regression(std::vector<DistanceTable>{line_table(line_positions)},
                                                                targets, {0, 2, 1, 1, 1, 1}, settings_of(rule));
        const RegressionTree repeated =
            zelkor::grow_regression(std::vector<DistanceTable>{line_table({1, 1, 2, 10, 11, 12})}, {2, 2, 3, 7, 8, 9},
                                    no_weights, settings_of(rule));
        EXPECT_EQ(weighted.n_node_samples[0], 5);
        EXPECT_DOUBLE_EQ(weighted.value[0], 31.0 / 6);
        EXPECT_EQ(weighted.weighted_n_node_samples, repeated.weighted_n_node_samples);
        EXPECT_EQ(weighted.split_dimension, repeated.split_dimension);
        for (std::size_t id = 0; id < repeated.node_count(); ++id) {
            EXPECT_DOUBLE_EQ(weighted.value[id], repeated.value[id]) << id;
            EXPECT_NEAR(weighted.impurity[id], repeated.impurity[id], 1e-12) << id;
        }
        if (rule == SplitRule::kmedoids) {
            // The medoids are the same points: a repeat of record 1 stands for it.
            for (std::size_t id = 1; id < repeated.node_count(); ++id) {
                const int copy = repeated.medoid[id];
                EXPECT_EQ(weighted.medoid[id], copy == 0 ? 1 : copy) << id;
            }
        }
    }
}

TEST(GrowRegression, LimitsStopGrowth) {
    const DataSet data = make_data(150, 2, 9);
    const RegressionTree full =
        zelkor::grow_regression(data.tables, data.targets, no_weights, settings_of(SplitRule::kmedoids));
    ASSERT_GE(full.max_depth, 4);

    const RegressionTree shallow =
        zelkor::grow_regression(data.tables, data.targets, no_weights, settings_of(SplitRule::kmedoids, 2));
    EXPECT_EQ(shallow.max_depth, 2);

    GrowthSettings one_cluster = settings_of(SplitRule::kmedoids);
    one_cluster.n_clusters = 1;
    EXPECT_EQ(zelkor::grow_regression(data.tables, data.targets, no_weights, one_cluster).node_count(), 1u);

    GrowthSettings large = settings_of(SplitRule::exemplars);
    large.limits.min_samples_split = 40;
    large.limits.min_samples_leaf = 7;
    const RegressionTree coarse = zelkor::grow_regression(data.tables, data.targets, no_weights, large);
    EXPECT_LT(coarse.node_count(), full.node_count());
    for (std::size_t id = 0; id < coarse.node_count(); ++id) {
        EXPECT_GE(coarse.n_node_samples[id], 7) << id;
        if (coarse.n_children[id] > 0) {
            EXPECT_GE(coarse.n_node_samples[id], 40) << id;
        }
    }
}

TEST(GrowRegression, ALeafMinimumRefusesThePartitionThatWouldIsolateARecord) {
    // k-medoids puts the far record alone: with at least two records per
    // leaf, that partition is not kept and the root stays a leaf.
    const std::vector<DistanceTable> tables{line_table({0, 1, 2, 3, 4, 40})};
    const std::vector<double> targets{0, 0, 0, 0, 0, 10};
    GrowthSettings settings = settings_of(SplitRule::kmedoids);
    EXPECT_EQ(zelkor::grow_regression(tables, targets, no_weights, settings).n_node_samples,
              (std::vector<int>{6, 5, 1}));
    settings.limits.min_samples_leaf = 2;
    EXPECT_EQ(zelkor::grow_regression(tables, targets, no_weights, settings).node_count(), 1u);
}

TEST(GrowRegression, TheSeedDecidesTheDrawsOnAnyNumberOfThreads) {
    // Three copies of one table: k-medoids splits alike whichever a node
    // draws, so only the dimension numbers show the draws.
    DataSet data = make_data(150, 1, 3);
    data.tables.push_back(data.tables[0]);
    data.tables.push_back(data.tables[0]);
    const RegressionTree usual =
        zelkor::grow_regression(data.tables, data.targets, no_weights, settings_of(SplitRule::kmedoids));
    std::vector<std::vector<int>> dimensions;
    for (const std::uint64_t seed : {1u, 2u}) {
        for (const SplitRule rule : {SplitRule::kmedoids, SplitRule::exemplars}) {
            GrowthSettings settings = settings_of(rule);
            settings.dimensions_per_node = 1;
            settings.seed = seed;
            const RegressionTree drawn = zelkor::grow_regression(data.tables, data.targets, no_weights, settings);
            const zelkor::Interruption shared(nullptr, nullptr, 2, {}, 64);
            const RegressionTree again =
                zelkor::grow_regression(data.tables, data.targets, no_weights, settings, shared);
            EXPECT_EQ(again.split_dimension, drawn.split_dimension) << seed;
            EXPECT_EQ(again.medoid, drawn.medoid) << seed;
            EXPECT_EQ(again.value, drawn.value) << seed;
            if (rule == SplitRule::kmedoids) {
                EXPECT_EQ(drawn.medoid, usual.medoid) << seed;
                dimensions.push_back(drawn.split_dimension);
            }
        }
    }
    EXPECT_NE(dimensions[0], dimensions[1]);
}

TEST(GrowRegression, RefusesWhatItCannotGrowFrom) {
    const std::vector<DistanceTable> tables{line_table(line_positions)};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        std::vector<double> targets;
        std::vector<double> weights;
        GrowthSettings settings;
        std::string message;
    };
    GrowthSettings no_clusters;
    no_clusters.n_clusters = 0;
    GrowthSettings no_draws;
    no_draws.exemplar_draws = 0;
    const std::vector<Case> cases{
        {"no records", {}, {}, {}, "no records"},
        {"fewer targets than records", {1, 2, 3}, {}, {}, "over 6 records, not 3"},
        {"NaN target", {1, 2, nan, 4, 5, 6}, {}, {}, "target of record 2"},
        {"infinite target", {1, 2, 3, 4, 5, -inf}, {}, {}, "target of record 5"},
        {"weights of another length", line_targets, {1, 1}, {}, "2 weights for 6 records"},
        {"negative weight", line_targets, {1, 1, 1, -1, 1, 1}, {}, "weight of record 3"},
        {"NaN weight", line_targets, {nan, 1, 1, 1, 1, 1}, {}, "weight of record 0"},
        {"no weight", line_targets, {0, 0, 0, 0, 0, 0}, {}, "every record weighs 0"},
        {"class medoids", line_targets, {}, settings_of(SplitRule::class_medoids), "needs classes"},
        {"no clusters", line_targets, {}, no_clusters, "n_clusters"},
        {"no draws", line_targets, {}, no_draws, "exemplar_draws"},
    };
    for (const Case& c : cases) {
        try {
            zelkor::grow_regression(tables, c.targets, c.weights, c.settings);
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

}  // namespace
