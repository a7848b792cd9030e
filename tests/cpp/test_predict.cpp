#include "dt/dt.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <variant>
#include <vector>

#include "tree_test_support.hpp"

namespace {

using tree_test::CallLog;
using tree_test::kInf;
using tree_test::kNaN;
using tree_test::line_dimension;
using tree_test::ScriptedGenerator;
using tree_test::TestDimension;
using tree_test::TestVariant;
using Tree = zelkor::DT<int>;
using Node = Tree::Node;
using NodePtr = std::shared_ptr<Node>;

NodePtr pure_leaf(int label) {
    auto node = std::make_shared<Node>();
    node->predicted_class = label;
    return node;
}

NodePtr counting_leaf(std::vector<int> counts) {
    auto node = std::make_shared<Node>();
    node->class_counts = std::move(counts);
    return node;
}

NodePtr internal(int dimension, std::vector<int> medoids, std::vector<NodePtr> children) {
    auto node = std::make_shared<Node>();
    node->split_dimension = dimension;
    node->medoids = std::move(medoids);
    node->children = std::move(children);
    return node;
}

Tree tree_with(NodePtr root, std::vector<int> unique_labels) {
    Tree tree(0.0, 0.0);
    tree.root = std::move(root);
    tree.unique_labels = std::move(unique_labels);
    return tree;
}

/// The generator output that makes the draw over a total of `total` yield r.
std::uint32_t output_for(std::uint32_t r, std::uint32_t total) { return r * (4294967295u / total); }

// ---------------------------------------------------------------- the draw

TEST(ClassDraw, AnswersTheFirstClassWhoseRunningSumExceedsR) {
    // Counts 2, 0, 3 have running sums 2, 2, 5 (T = 5): r = 0, 1 -> class 0;
    // r = 2, 3, 4 -> class 2; class 1 is skipped because its sum is no
    // larger than the one before. Counts 0, 5, 0 always give class 1.
    struct Case {
        std::vector<int> counts;
        std::vector<std::size_t> expected_by_r;
    };
    const std::vector<Case> cases{
        {{2, 0, 3}, {0, 0, 2, 2, 2}},
        {{0, 5, 0}, {1, 1, 1, 1, 1}},
        {{1}, {0}},
    };
    for (const Case& c : cases) {
        const auto total = static_cast<std::uint32_t>(c.expected_by_r.size());
        for (std::uint32_t r = 0; r < total; ++r) {
            ScriptedGenerator generator{{output_for(r, total)}};
            EXPECT_EQ(zelkor::draw_class_index(c.counts, generator), c.expected_by_r[r])
                << "r = " << r << ", T = " << total;
            EXPECT_EQ(generator.next, 1u);
        }
    }
}

TEST(ClassDraw, RejectsOutputsAtOrAboveTheLastWholeMultipleOfT) {
    // T = 2: s = 4294967295 / 2 = 2147483647 and T * s = 4294967294, so
    // 4294967295 and 4294967294 are thrown away; 2147483647 / s = 1.
    ScriptedGenerator two{{4294967295u, 4294967294u, 2147483647u}};
    EXPECT_EQ(zelkor::draw_class_index({1, 1}, two), 1u);
    EXPECT_EQ(two.next, 3u);
    // T = 1: s = T * s = 4294967295; only that value is thrown away.
    ScriptedGenerator one{{4294967295u, 4294967294u}};
    EXPECT_EQ(zelkor::draw_class_index({1}, one), 0u);
    EXPECT_EQ(one.next, 2u);
    // T = 3: s = 1431655765; 4294967294 / s = 2 (just below 3 s).
    ScriptedGenerator three{{4294967294u}};
    EXPECT_EQ(zelkor::draw_class_index({1, 1, 1}, three), 2u);
}

TEST(ClassDraw, FollowsTheCountsOverManySeededDraws) {
    // Counts 3 and 1 for labels 7 and 3: about three quarters sevens. With
    // 4000 draws the standard deviation is sqrt(4000 * 3/16) ~ 27, so the
    // bounds are more than five deviations wide; the seed is fixed.
    CallLog log;
    const Tree tree = tree_with(counting_leaf({3, 1}), {7, 3});
    const std::vector<int> data(4000, 0);
    std::mt19937 generator(20240611u);
    std::vector<int> output;
    tree.predict_with(data, std::vector<TestVariant>{line_dimension(&log)}, output, generator);
    ASSERT_EQ(output.size(), data.size());
    int sevens = 0;
    for (const int label : output) {
        ASSERT_TRUE(label == 7 || label == 3);
        sevens += label == 7 ? 1 : 0;
    }
    EXPECT_GT(sevens, 2850);
    EXPECT_LT(sevens, 3150);
    EXPECT_TRUE(log.empty());
}

// ---------------------------------------------------------------- the walk

TEST(Predict, AnswersNothingWithoutATreeOrRecords) {
    CallLog log;
    const std::vector<TestVariant> dimensions{line_dimension(&log)};
    std::vector<int> output{42};
    Tree(0.0, 0.0).predict(std::vector<int>{1, 2}, dimensions, output);
    const Tree trained = tree_with(internal(0, {1}, {pure_leaf(4)}), {4});
    trained.predict(std::vector<int>{}, dimensions, output);
    EXPECT_EQ(output, (std::vector<int>{42}));
    EXPECT_TRUE(log.empty());
}

TEST(Predict, WithTheSystemsRandomSourceAnswersOneLabelPerRecord) {
    const Tree tree = tree_with(internal(0, {0, 10}, {pure_leaf(4), counting_leaf({0, 2, 1})}), {5, 6, 9});
    std::vector<int> output;
    tree.predict(std::vector<int>{1, 12, 2, 9}, std::vector<TestVariant>{line_dimension()}, output);
    ASSERT_EQ(output.size(), 4u);
    EXPECT_EQ(output[0], 4);
    EXPECT_TRUE(output[1] == 6 || output[1] == 9);
    EXPECT_EQ(output[2], 4);
    EXPECT_TRUE(output[3] == 6 || output[3] == 9);
}

TEST(Predict, StepsToTheStrictlyNearestMedoid) {
    // Medoids 100, 101, 102 lead to pure leaves 0, 1, 2; the dimension answers
    // the case's distance for each medoid.
    struct Case {
        std::vector<double> distances;
        int expected;
    };
    const std::vector<Case> cases{
        {{kNaN, 2.5, 3.0}, 1},  // NaN never compares smaller
        {{5.0, 1.0, 1.0}, 1},   // tie: the lower position
        {{1.0, 1.0, 1.0}, 0},  {{kInf, 7.0, kNaN}, 1}, {{DBL_MAX, kInf, 3.0}, 2}, {{-1.0, 0.0, -1.0}, 0},
    };
    for (const Case& c : cases) {
        const TestDimension dimension{[&c](int, int medoid) { return c.distances.at(std::size_t(medoid - 100)); }};
        const Tree tree =
            tree_with(internal(0, {100, 101, 102}, {pure_leaf(0), pure_leaf(1), pure_leaf(2)}), {0, 1, 2});
        ScriptedGenerator no_draws{{}};
        std::vector<int> output;
        tree.predict_with(std::vector<int>{7}, std::vector<TestVariant>{dimension}, output, no_draws);
        EXPECT_EQ(output, (std::vector<int>{c.expected}))
            << c.distances[0] << " " << c.distances[1] << " " << c.distances[2];
    }
}

TEST(Predict, MeasuresRecordToMedoidAlongEachNodesDimensionInWalkOrder) {
    // root, along dimension 1: medoids 10, 20
    //   child 0, along dimension 0: medoids 30, 40, 50 -> pure leaves 5, 6, 7
    //   child 1: pure leaf 8
    // Record 11 is nearest to 10, then to 30; record 19 is nearest to 20.
    // Dimension 2 is extra and never asked.
    CallLog log;
    const Tree tree = tree_with(
        internal(1, {10, 20}, {internal(0, {30, 40, 50}, {pure_leaf(5), pure_leaf(6), pure_leaf(7)}), pure_leaf(8)}),
        {5, 6, 7, 8});
    ScriptedGenerator no_draws{{}};
    std::vector<int> output;
    tree.predict_with(
        std::vector<int>{11, 19},
        std::vector<TestVariant>{line_dimension(&log, "0"), line_dimension(&log, "1"), line_dimension(&log, "2")},
        output, no_draws);
    EXPECT_EQ(output, (std::vector<int>{5, 8}));
    EXPECT_EQ(log,
              (CallLog{"d1(11,10)", "d1(11,20)", "d0(11,30)", "d0(11,40)", "d0(11,50)", "d1(19,10)", "d1(19,20)"}));
}

TEST(Predict, DrawsOnlyAtCountingLeavesInRecordOrder) {
    // Records near 10 reach counting leaf {2, 0, 3} (T = 5), records near 0
    // a pure leaf. The same record twice can get different labels.
    const Tree tree = tree_with(internal(0, {0, 10}, {pure_leaf(4), counting_leaf({2, 0, 3})}), {5, 6, 9});
    ScriptedGenerator generator{{output_for(0, 5), output_for(4, 5)}};
    std::vector<int> output;
    tree.predict_with(std::vector<int>{9, 1, 9}, std::vector<TestVariant>{line_dimension()}, output, generator);
    EXPECT_EQ(output, (std::vector<int>{5, 4, 9}));
    EXPECT_EQ(generator.next, 2u);
}

TEST(Predict, ReplacedTreeServesTheRunningWalkAndTheNextRecordStartsAtTheNewRoot) {
    // The host's distance replaces the tree while the first record stands at
    // the old root, as a training on another thread would. The walk holds
    // its own reference, finishes in the old tree, and the next record walks
    // the new one.
    Tree tree = tree_with(internal(0, {0}, {pure_leaf(1)}), {1, 2});
    const TestDimension replacing{[&tree](int, int) {
        tree.root = pure_leaf(2);
        return 0.0;
    }};
    ScriptedGenerator no_draws{{}};
    std::vector<int> output;
    tree.predict_with(std::vector<int>{0, 0}, std::vector<TestVariant>{replacing}, output, no_draws);
    EXPECT_EQ(output, (std::vector<int>{1, 2}));
}

// ---------------------------------------------------------------- what cannot be answered

TEST(Predict, FailsWhereNoMedoidIsNearerThanDblMax) {
    for (const double distance : {kNaN, kInf, DBL_MAX}) {
        // Record 0 goes left at the root; record 1 meets only `distance` at
        // the node below.
        const TestDimension dimension{[distance](int record, int medoid) {
            return record == 1 && medoid >= 30 ? distance : double(record + medoid);
        }};
        const Tree tree = tree_with(
            internal(0, {0, 20}, {internal(0, {30, 40}, {pure_leaf(1), pure_leaf(2)}), pure_leaf(3)}), {1, 2, 3});
        ScriptedGenerator no_draws{{}};
        std::vector<int> output;
        try {
            tree.predict_with(std::vector<int>{0, 1}, std::vector<TestVariant>{dimension}, output, no_draws);
            ADD_FAILURE() << "expected a runtime_error for " << distance;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(),
                         "Cannot predict record 1: every distance to the medoids of the node at "
                         "depth 1 along dimension 0 is NaN, infinite or the largest finite "
                         "double");
        }
    }
}

TEST(Predict, FailsAtALeafWithNothingToDrawFrom) {
    for (const NodePtr& empty : {std::make_shared<Node>(), counting_leaf({0, 0})}) {
        const Tree tree = tree_with(internal(0, {0, 10}, {pure_leaf(4), empty}), {4, 5});
        ScriptedGenerator generator{{0}};
        std::vector<int> output;
        try {
            tree.predict_with(std::vector<int>{1, 9}, std::vector<TestVariant>{line_dimension()}, output, generator);
            ADD_FAILURE() << "expected a runtime_error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(),
                         "Cannot predict record 1: the leaf it reaches at depth 1 has no class "
                         "counts to draw from");
        }
        EXPECT_EQ(generator.next, 0u);
    }
}

TEST(Predict, FailsBeforeMeasuringAlongADimensionThatWasNotGiven) {
    CallLog log;
    const Tree tree = tree_with(internal(2, {0}, {pure_leaf(4)}), {4});
    ScriptedGenerator no_draws{{}};
    std::vector<int> output;
    try {
        tree.predict_with(std::vector<int>{5}, std::vector<TestVariant>{line_dimension(&log), line_dimension(&log)},
                          output, no_draws);
        FAIL() << "expected an out_of_range";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(),
                     "Cannot predict record 0: the node at depth 0 splits along dimension 2, "
                     "but only 2 dimensions were given");
    }
    EXPECT_TRUE(log.empty());
}

TEST(Predict, DimensionEntryWithoutADimensionFailsWithUnexpectedIndex) {
    const Tree tree = tree_with(internal(0, {0}, {pure_leaf(4)}), {4});
    const std::vector<TestVariant> dimensions{tree_test::valueless_dimension()};
    ASSERT_TRUE(dimensions[0].valueless_by_exception());
    ScriptedGenerator no_draws{{}};
    std::vector<int> output;
    try {
        tree.predict_with(std::vector<int>{5}, dimensions, output, no_draws);
        FAIL() << "expected a bad_variant_access";
    } catch (const std::bad_variant_access& error) {
        EXPECT_STREQ(error.what(), "Unexpected index");
    }
}

}  // namespace
