#include "dt/dt.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "tree_test_support.hpp"

namespace {

using tree_test::CallLog;
using tree_test::count_of;
using tree_test::kInf;
using tree_test::kNaN;
using tree_test::labels_by_index;
using tree_test::line_dimension;
using tree_test::TestDimension;
using tree_test::TestVariant;
using Tree = zelkor::DT<int>;
using Node = Tree::Node;
using zelkor::SplitResult;

std::vector<int> records(int n) {
    std::vector<int> all;
    for (int r = 0; r < n; ++r)
        all.push_back(r);
    return all;
}

/// A tree over two records trained with labels 1 and 2, to be replaced.
Tree trained_tree() {
    Tree tree(0.0, 0.0);
    tree.train(records(2), std::vector<TestVariant>{line_dimension()}, labels_by_index({1, 2}));
    return tree;
}

// ---------------------------------------------------------------- preparation

TEST(TrainPreparation, AsksEveryPairThenTheLabelRowByRowAndDimensionByDimension) {
    // One label, so the root's split gains DBL_MAX - 0 and a gain threshold of
    // DBL_MAX stops it: the root becomes a counting leaf.
    CallLog log;
    Tree tree(0.0, DBL_MAX);
    tree.train(records(2), std::vector<TestVariant>{line_dimension(&log, "0"), line_dimension(&log, "1")},
               labels_by_index({4, 4}, &log));
    const CallLog expected{
        // preparation, dimension 0 then dimension 1
        "d0(0,0)", "d0(0,1)", "r(0)", "d0(1,1)", "r(1)", "d1(0,0)", "d1(0,1)", "r(0)", "d1(1,1)", "r(1)",
        // split selection: one class index tried per record, per dimension
        "r(0)", "r(1)", "r(0)", "r(1)",
        // counting leaf: L = 1 call per record
        "r(0)", "r(1)"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(tree.unique_labels, (std::vector<int>{4}));
    ASSERT_TRUE(tree.root);
    EXPECT_EQ(tree.root->class_counts, (std::vector<int>{2}));
}

TEST(TrainPreparation, TableHoldsEachAnswerInBothDirectionsAndLabelsGrowInFirstMetOrder) {
    // get_distance(a, b) = 10 a + b is asymmetric on purpose: (j, k) with
    // j <= k is asked and stored on both sides.
    const TestDimension dimension{[](int a, int b) { return 10.0 * a + b; }};
    std::vector<int> unique_labels{7};
    const zelkor::DistanceTable table =
        zelkor::ask_distances_and_labels(dimension, 0, records(3), labels_by_index({5, 7, 3}), unique_labels);
    EXPECT_EQ(table, (zelkor::DistanceTable{{0, 1, 2}, {1, 11, 12}, {2, 12, 22}}));
    EXPECT_EQ(unique_labels, (std::vector<int>{7, 5, 3}));
}

TEST(TrainPreparation, TableIsMirroredAcrossEveryBlockEdge) {
    // 130 records span three blocks of the mirror, the last one partial.
    const TestDimension dimension{[](int a, int b) { return 1000.0 * a + b; }};
    std::vector<int> unique_labels;
    const zelkor::DistanceTable table =
        zelkor::ask_distances_and_labels(dimension, 0, records(130), [](const int&) { return 0; }, unique_labels);
    for (std::size_t j = 0; j < 130; ++j) {
        for (std::size_t k = j; k < 130; ++k) {
            const double asked = 1000.0 * static_cast<double>(j) + static_cast<double>(k);
            ASSERT_EQ(table[j][k], asked) << j << ", " << k;
            ASSERT_EQ(table[k][j], asked) << k << ", " << j;
        }
    }
}

TEST(TrainPreparation, NegativeLabelStopsAtOnceKeepingTheLabelsMetBefore) {
    CallLog log;
    Tree tree(0.0, 0.0);
    try {
        tree.train(records(5), std::vector<TestVariant>{line_dimension(&log)}, labels_by_index({5, 3, 5, -1, 7}, &log));
        FAIL() << "expected a runtime_error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error in input dataset: negative labels are not allowed. Learning cancelled");
    }
    EXPECT_EQ(tree.unique_labels, (std::vector<int>{5, 3}));
    EXPECT_FALSE(tree.root);
    // Rows 0..3 were asked in full, row 4 never: 5 + 4 + 3 + 2 distances.
    CallLog distances;
    for (const auto& entry : log) {
        if (entry[0] == 'd')
            distances.push_back(entry);
    }
    CallLog expected;
    for (int j = 0; j <= 3; ++j) {
        for (int k = j; k < 5; ++k) {
            expected.push_back("d0(" + std::to_string(j) + "," + std::to_string(k) + ")");
        }
    }
    EXPECT_EQ(distances, expected);
    EXPECT_EQ(log.back(), "r(3)");
}

TEST(TrainPreparation, NonFiniteDistanceStopsRightAfterTheCallNamingThePair) {
    for (const double bad : {kNaN, kInf, -kInf}) {
        CallLog log;
        Tree tree = trained_tree();
        const auto previous_root = tree.root;
        // Dimension 1 answers `bad` for records 1 and 2.
        const TestDimension second{[bad](int a, int b) { return a == 1 && b == 2 ? bad : 1.0; }, &log, "1"};
        try {
            tree.train(records(3), std::vector<TestVariant>{line_dimension(&log), second}, labels_by_index({1, 9, 1}));
            FAIL() << "expected a runtime_error for " << bad;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(),
                         "Error in input dataset: distance between records 1 and 2 along "
                         "dimension 1 is not finite. Learning cancelled");
        }
        EXPECT_EQ(log.back(), "d1(1,2)") << bad;
        EXPECT_EQ(tree.root, previous_root) << bad;
        // The labels of the completed first pass stay.
        EXPECT_EQ(tree.unique_labels, (std::vector<int>{1, 2, 9})) << bad;
    }
}

TEST(TrainPreparation, NothingToLearnAlongOrFromLeavesTheModelAlone) {
    struct Case {
        const char* name;
        std::vector<int> payments;
        std::size_t dimension_count;
        const char* error;  // nullptr: returns quietly
    };
    const std::vector<Case> cases{
        {"no dimensions", records(3), 0, nullptr},
        {"no dimensions, no records", {}, 0, nullptr},
        {"no records", {}, 2, "Error in input dataset: no records to learn from. Learning cancelled"},
    };
    for (const Case& c : cases) {
        for (const bool trained : {false, true}) {
            CallLog log;
            Tree tree = trained ? trained_tree() : Tree(0.0, 0.0);
            const auto previous_root = tree.root;
            const auto previous_labels = tree.unique_labels;
            std::vector<TestVariant> dimensions(c.dimension_count, line_dimension(&log));
            if (c.error == nullptr) {
                tree.train(c.payments, dimensions, labels_by_index({1, 1, 1}, &log));
            } else {
                try {
                    tree.train(c.payments, dimensions, labels_by_index({}, &log));
                    ADD_FAILURE() << c.name << ": expected a runtime_error";
                } catch (const std::runtime_error& error) {
                    EXPECT_STREQ(error.what(), c.error) << c.name;
                }
            }
            EXPECT_TRUE(log.empty()) << c.name;
            EXPECT_EQ(tree.root, previous_root) << c.name;
            EXPECT_EQ(tree.unique_labels, previous_labels) << c.name;
        }
    }
}

TEST(TrainPreparation, DimensionEntryWithoutADimensionFailsBeforeItsFirstCall) {
    // Dimension 0 is asked in full first; the empty entry fails before any
    // call is made along it, and the previous tree stays.
    CallLog log;
    Tree tree = trained_tree();
    const auto previous_root = tree.root;
    const std::vector<TestVariant> dimensions{line_dimension(&log), tree_test::valueless_dimension()};
    try {
        tree.train(records(2), dimensions, labels_by_index({1, 2}, &log));
        FAIL() << "expected a bad_variant_access";
    } catch (const std::bad_variant_access& error) {
        EXPECT_STREQ(error.what(), "Unexpected index");
    }
    EXPECT_EQ(log, (CallLog{"d0(0,0)", "d0(0,1)", "r(0)", "d0(1,1)", "r(1)"}));
    EXPECT_EQ(tree.root, previous_root);
}

// ---------------------------------------------------------------- growth rules

/// Builds a split result; each medoid is its cluster's first record (or 0).
SplitResult split_of(double score, std::vector<std::vector<int>> clusters, std::vector<double> entropies,
                     int dimension = 0) {
    SplitResult result;
    result.split_entropy = score;
    result.dimension = dimension;
    result.entropies = std::move(entropies);
    for (auto& cluster : clusters) {
        result.medoid_indexes.push_back(cluster.empty() ? 0 : cluster.front());
        result.clusters.push_back(std::make_shared<std::vector<int>>(std::move(cluster)));
    }
    return result;
}

std::string node_name(const std::vector<int>& node_indexes) {
    std::string name = "split{";
    for (const int r : node_indexes)
        name += std::to_string(r);
    return name + "}";
}

CallLog splits_in(const CallLog& log) {
    CallLog splits;
    for (const auto& entry : log) {
        if (entry.rfind("split", 0) == 0)
            splits.push_back(entry);
    }
    return splits;
}

/// Answers chosen split results by node and logs "split{records}". Growth
/// that does not end runs into the call budget instead of hanging.
struct ScriptedSplits {
    std::map<std::vector<int>, SplitResult> results;
    CallLog* log;

    SplitResult operator()(const std::vector<int>& node_indexes, const std::vector<int>&) const {
        if (splits_in(*log).size() >= 50)
            throw std::logic_error("growth does not end");
        log->push_back(node_name(node_indexes));
        return results.at(node_indexes);
    }
};

struct Growth {
    std::shared_ptr<Node> root = std::make_shared<Node>();
    CallLog log;
};

void grow(Growth& growth, const std::vector<int>& labels, const std::vector<int>& unique_labels,
          double entropy_threshold, double gain_threshold, std::map<std::vector<int>, SplitResult> splits,
          zelkor::GrowthLimits limits = {}) {
    zelkor::grow_tree(growth.root, records(static_cast<int>(labels.size())), unique_labels,
                      labels_by_index(labels, &growth.log), entropy_threshold, gain_threshold, limits,
                      ScriptedSplits{std::move(splits), &growth.log});
}

bool is_counting_leaf(const Node& node) {
    return node.children.empty() && node.medoids.empty() && node.split_dimension == -1 && node.predicted_class == -1 &&
           !node.class_counts.empty();
}

TEST(TrainGrowth, ProcessesNodesBreadthFirst) {
    // root {012345} -> A {012} and B {345}, both queued (entropy 0.9 > 0,
    // 3 records >= L = 2). A -> A1 {01} queued and a pure {2}; B -> pure
    // {34} and {5}; A1 -> pure {0} and {1}. B comes before A's child A1.
    Growth growth;
    grow(growth, {0, 1, 0, 1, 1, 1}, {0, 1}, 0.0, 0.0,
         {{{0, 1, 2, 3, 4, 5}, split_of(0.9, {{0, 1, 2}, {3, 4, 5}}, {0.9, 0.9})},
          {{0, 1, 2}, split_of(0.5, {{0, 1}, {2}}, {1.0, 0.0})},
          {{3, 4, 5}, split_of(0.0, {{3, 4}, {5}}, {0.0, 0.0})},
          {{0, 1}, split_of(0.0, {{0}, {1}}, {0.0, 0.0})}});
    EXPECT_EQ(splits_in(growth.log), (CallLog{"split{012345}", "split{012}", "split{345}", "split{01}"}));
    const Node& a = *growth.root->children.at(0);
    const Node& a1 = *a.children.at(0);
    EXPECT_EQ(a1.children.at(0)->predicted_class, 0);
    EXPECT_EQ(a1.children.at(1)->predicted_class, 1);
    EXPECT_EQ(growth.root->medoids, (std::vector<int>{0, 3}));
}

TEST(TrainGrowth, GainAtOrBelowTheThresholdMakesACountingLeaf) {
    // The root splits off a pure {3} and queues C = {012} with entropy 1.0;
    // C's own split scores 0.25, a gain of 0.75. Labels 0, 1, 0, 1.
    const double gain = 1.0 - 0.25;
    struct Case {
        const char* name;
        double gain_threshold;
        double c_score;
        bool c_is_leaf;
    };
    const std::vector<Case> cases{
        {"gain equals threshold", gain, 0.25, true},
        {"gain above threshold", std::nextafter(gain, 0.0), 0.25, false},
        {"gain below threshold", 0.8, 0.25, true},
        {"NaN threshold", kNaN, 0.25, false},
        {"NaN gain", 0.0, kNaN, false},
    };
    for (const Case& c : cases) {
        Growth growth;
        grow(growth, {0, 1, 0, 1}, {0, 1}, 0.0, c.gain_threshold,
             {{{0, 1, 2, 3}, split_of(0.75, {{0, 1, 2}, {3}}, {1.0, 0.0})},
              {{0, 1, 2}, split_of(c.c_score, {{0, 2}, {1}}, {0.0, 0.0})}});
        const Node& child = *growth.root->children.at(0);
        if (c.c_is_leaf) {
            EXPECT_TRUE(is_counting_leaf(child)) << c.name;
            EXPECT_EQ(child.class_counts, (std::vector<int>{2, 1})) << c.name;
        } else {
            EXPECT_EQ(child.children.size(), 2u) << c.name;
        }
    }
}

TEST(TrainGrowth, LimitsStopNodesBeforeTheirSplitIsSelected) {
    // The root (depth 0, 6 records) queues A {012} and B {345} at depth 1;
    // A would queue A1 {01} at depth 2. Labels 0, 1, 0, 1, 1, 1. A node
    // stopped by a limit asks for no split and becomes a counting leaf.
    const std::map<std::vector<int>, SplitResult> splits{
        {{0, 1, 2, 3, 4, 5}, split_of(0.9, {{0, 1, 2}, {3, 4, 5}}, {0.9, 0.9})},
        {{0, 1, 2}, split_of(0.5, {{0, 1}, {2}}, {1.0, 0.0})},
        {{3, 4, 5}, split_of(0.0, {{3, 4}, {5}}, {0.0, 0.0})},
        {{0, 1}, split_of(0.0, {{0}, {1}}, {0.0, 0.0})}};
    struct Case {
        const char* name;
        zelkor::GrowthLimits limits;
        CallLog splits;
    };
    const std::size_t none = zelkor::GrowthLimits::unlimited;
    const std::vector<Case> cases{
        {"no limits", {none, 0}, {"split{012345}", "split{012}", "split{345}", "split{01}"}},
        {"depth 0", {0, 0}, {}},
        {"depth 1", {1, 0}, {"split{012345}"}},
        {"depth 2", {2, 0}, {"split{012345}", "split{012}", "split{345}"}},
        {"3 records to split", {none, 3}, {"split{012345}", "split{012}", "split{345}"}},
        {"4 records to split", {none, 4}, {"split{012345}"}},
        {"7 records to split", {none, 7}, {}},
    };
    for (const Case& c : cases) {
        Growth growth;
        grow(growth, {0, 1, 0, 1, 1, 1}, {0, 1}, 0.0, 0.0, splits, c.limits);
        EXPECT_EQ(splits_in(growth.log), c.splits) << c.name;
    }
    Growth stopped;
    grow(stopped, {0, 1, 0, 1, 1, 1}, {0, 1}, 0.0, 0.0, splits, {1, 0});
    EXPECT_TRUE(is_counting_leaf(*stopped.root->children.at(0)));
    EXPECT_EQ(stopped.root->children.at(0)->class_counts, (std::vector<int>{2, 1}));
    EXPECT_EQ(stopped.root->children.at(1)->class_counts, (std::vector<int>{0, 3}));
}

TEST(TrainGrowth, RootStopsOnlyAtAThresholdOfDblMaxOrMore) {
    // The root's entropy is DBL_MAX, so its gain is DBL_MAX - 0.5.
    for (const double threshold : {DBL_MAX, kInf, std::nextafter(DBL_MAX, 0.0)}) {
        Growth growth;
        grow(growth, {0, 1, 1}, {0, 1}, 1.0, threshold, {{{0, 1, 2}, split_of(0.5, {{0}, {1, 2}}, {0.0, 0.0})}});
        const bool stops = threshold >= DBL_MAX - 0.5;  // true for the first two
        EXPECT_EQ(is_counting_leaf(*growth.root), stops) << threshold;
        if (stops) {
            EXPECT_EQ(growth.root->class_counts, (std::vector<int>{1, 2}));
        }
    }
}

TEST(TrainGrowth, ChildLeafRulesAtTheirBoundaries) {
    // L = 3. The tested cluster holds the first `size` records; two more
    // records form a pure cluster that the size rule always stops. A queued
    // cluster shows up as a later split call.
    const double threshold = 0.5;
    struct Case {
        const char* name;
        int size;
        double entropy;
        double entropy_threshold;
        bool queued;
    };
    const std::vector<Case> cases{
        {"fewer records than classes", 2, 1.5, threshold, false},
        {"as many records as classes", 3, 1.5, threshold, true},
        {"entropy equals threshold", 3, threshold, threshold, false},
        {"entropy just above threshold", 3, std::nextafter(threshold, 1.0), threshold, true},
        {"NaN threshold, size rule holds", 2, 0.0, kNaN, false},
        {"NaN threshold, entropy 0", 3, 0.0, kNaN, true},
    };
    for (const Case& c : cases) {
        std::vector<int> tested = records(c.size);
        std::vector<int> labels{0, 1, 2, 0, 0};  // the tested cluster mixes classes
        labels.resize(static_cast<std::size_t>(c.size));
        labels.insert(labels.end(), {0, 0});
        std::vector<int> rest{c.size, c.size + 1};
        Growth growth;
        grow(growth, labels, {0, 1, 2}, c.entropy_threshold, 0.0,
             {{records(c.size + 2), split_of(0.5, {tested, rest}, {c.entropy, 0.0})},
              {tested, split_of(c.entropy, {tested, {}, {}}, {c.entropy, 0.0, 0.0})}});
        EXPECT_EQ(splits_in(growth.log).size(), c.queued ? 2u : 1u) << c.name;
        EXPECT_EQ(growth.root->children.at(1)->predicted_class, 0) << c.name;
    }
}

TEST(TrainGrowth, LeafChildrenByEntropy) {
    // Root {0..9} with L = 2 and entropy threshold 1 splits into:
    //   {7, 2, 9}, entropy 0    -> pure leaf, label of record 7 (one call)
    //   {},        entropy 0    -> empty pure leaf, counts all 1, no call
    //   {4},       entropy NaN  -> stopped by size, NaN counts as pure: label of record 4
    //   {0,1,3,5,6,8}, entropy 0.9 -> counting leaf, L calls per record
    // The labels of records 7 and 4 differ from their cluster mates' so that
    // only the first record can explain the answer.
    Growth growth;
    const std::vector<int> labels{1, 0, 2, 1, 3, 0, 0, 5, 1, 2};
    grow(growth, labels, {0, 1}, 1.0, 0.0,
         {{records(10), split_of(0.1, {{7, 2, 9}, {}, {4}, {0, 1, 3, 5, 6, 8}}, {0.0, 0.0, kNaN, 0.9})}});
    const Node& root = *growth.root;
    ASSERT_EQ(root.children.size(), 4u);
    EXPECT_EQ(root.medoids, (std::vector<int>{7, 0, 4, 0}));
    EXPECT_EQ(root.split_dimension, 0);

    EXPECT_EQ(root.children[0]->predicted_class, 5);
    EXPECT_TRUE(root.children[0]->class_counts.empty());
    EXPECT_EQ(root.children[1]->predicted_class, -1);
    EXPECT_EQ(root.children[1]->class_counts, (std::vector<int>{1, 1}));
    EXPECT_EQ(root.children[2]->predicted_class, 3);
    // Records 0, 1, 3, 5, 6, 8 carry 1, 0, 1, 0, 0, 1.
    EXPECT_EQ(root.children[3]->class_counts, (std::vector<int>{3, 3}));
    EXPECT_EQ(root.children[3]->predicted_class, -1);

    const CallLog expected{"split{0123456789}",
                           "r(7)",
                           "r(4)",
                           "r(0)",
                           "r(0)",
                           "r(1)",
                           "r(1)",
                           "r(3)",
                           "r(3)",
                           "r(5)",
                           "r(5)",
                           "r(6)",
                           "r(6)",
                           "r(8)",
                           "r(8)"};
    EXPECT_EQ(growth.log, expected);
}

TEST(TrainGrowth, SplitRepeatingTheNodeIsNotTaken) {
    // The split puts all three records in cluster 0 (entropy 0.9). Queued,
    // that cluster would get the same split again without end, so the node
    // becomes a counting leaf instead -- unless the leaf rules stop the child.
    struct Case {
        const char* name;
        double entropy_threshold;
        bool taken;
    };
    for (const Case& c : {Case{"child would be queued", 0.0, false}, Case{"child is a leaf anyway", 0.9, true}}) {
        Growth growth;
        grow(growth, {0, 1, 1}, {0, 1}, c.entropy_threshold, -1.0,
             {{{0, 1, 2}, split_of(0.9, {{0, 1, 2}, {}}, {0.9, 0.0})}});
        EXPECT_EQ(splits_in(growth.log).size(), 1u) << c.name;
        if (c.taken) {
            EXPECT_EQ(growth.root->children.size(), 2u) << c.name;
            EXPECT_EQ(growth.root->children[0]->class_counts, (std::vector<int>{1, 2})) << c.name;
        } else {
            EXPECT_TRUE(is_counting_leaf(*growth.root)) << c.name;
            EXPECT_EQ(growth.root->class_counts, (std::vector<int>{1, 2})) << c.name;
        }
    }
}

TEST(TrainGrowth, SplitWithoutClustersLeavesTheNodeBlank) {
    Growth growth;
    grow(growth, {0}, {0}, 0.0, 0.0, {{{0}, split_of(0.0, {}, {})}});
    EXPECT_TRUE(growth.root->children.empty());
    EXPECT_TRUE(growth.root->class_counts.empty());
    EXPECT_EQ(growth.root->predicted_class, -1);
}

TEST(CountingLeaf, AsksTheLabelOncePerClassIndexAndCountsUnknownLabelsNowhere) {
    // Four records, L = 3: twelve calls; record 3's label 99 is not known.
    CallLog log;
    Node leaf;
    std::ostringstream diagnostics;
    zelkor::make_counting_leaf(leaf, {2, 0, 3, 1}, records(4), {10, 20, 30}, labels_by_index({10, 30, 30, 99}, &log),
                               diagnostics);
    EXPECT_EQ(leaf.class_counts, (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(
        log, (CallLog{"r(2)", "r(2)", "r(2)", "r(0)", "r(0)", "r(0)", "r(3)", "r(3)", "r(3)", "r(1)", "r(1)", "r(1)"}));
    EXPECT_TRUE(diagnostics.str().empty());
}

TEST(CountingLeaf, OverNoRecordsWritesTheDiagnosticAndCountsZeros) {
    Node leaf;
    std::ostringstream diagnostics;
    zelkor::make_counting_leaf(leaf, {}, records(1), {10, 20}, labels_by_index({}), diagnostics);
    EXPECT_EQ(leaf.class_counts, (std::vector<int>{0, 0}));
    EXPECT_EQ(diagnostics.str(), "\nSomething went wrong: empty dataset obtained!\n");
    EXPECT_EQ(diagnostics.str().size(), 47u);
}

TEST(CountingLeaf, ALabelAddedWhileItIsFilledIsUnknownThere) {
    // The host trains the same tree from within the first call, adding label
    // 30, which it answers from then on: the leaf keeps its two classes.
    CallLog log;
    Node leaf;
    std::ostringstream diagnostics;
    std::vector<int> unique_labels{10, 20};
    const auto labels = labels_by_index({10, 20}, &log);
    const std::function<int(const int&)> adding = [&](const int& record) {
        if (log.empty())
            unique_labels.push_back(30);
        return log.size() < 2 ? labels(record) : (log.push_back("r(" + std::to_string(record) + ")"), 30);
    };
    zelkor::make_counting_leaf(leaf, {0, 1}, records(2), unique_labels, adding, diagnostics);
    EXPECT_EQ(leaf.class_counts, (std::vector<int>{1, 0}));
    EXPECT_EQ(log, (CallLog{"r(0)", "r(0)", "r(1)", "r(1)"}));
}

// ---------------------------------------------------------------- whole trainings

TEST(Train, RetrainingAppendsNewLabelsBehindTheKnownOnes) {
    // A gain threshold of DBL_MAX makes each root a counting leaf.
    Tree tree(0.0, DBL_MAX);
    const std::vector<TestVariant> dimensions{line_dimension()};
    tree.train(records(2), dimensions, labels_by_index({3, 1}));
    EXPECT_EQ(tree.root->class_counts, (std::vector<int>{1, 1}));

    tree.train(records(2), dimensions, labels_by_index({9, 3}));
    EXPECT_EQ(tree.unique_labels, (std::vector<int>{3, 1, 9}));
    EXPECT_EQ(tree.root->class_counts, (std::vector<int>{1, 0, 1}));
}

TEST(Train, MoreKnownLabelsThanRecordsGivesEmptyPureLeaves) {
    // After labels 3, 1, 9 are known, records 0 and 1 (4 apart, labels 9
    // and 3) form a root with fewer records than classes. The clustering
    // picks record 0, then record 1, then record 0 again; the third cluster
    // gets no records and becomes an empty pure leaf.
    Tree tree(0.0, 0.0);
    tree.unique_labels = {3, 1, 9};
    tree.train(std::vector<int>{0, 4}, std::vector<TestVariant>{line_dimension()},
               tree_test::logged_response([](int record) { return record == 0 ? 9 : 3; }, nullptr));
    const Node& root = *tree.root;
    EXPECT_EQ(root.medoids, (std::vector<int>{0, 4, 0}));
    ASSERT_EQ(root.children.size(), 3u);
    EXPECT_EQ(root.children[0]->predicted_class, 9);
    EXPECT_EQ(root.children[1]->predicted_class, 3);
    EXPECT_EQ(root.children[2]->class_counts, (std::vector<int>{1, 1, 1}));
}

TEST(Train, EqualDistancesEverywhereEndInOneCountingLeaf) {
    // Every distance is 1, so membership ties send every record to cluster
    // 0: the split would repeat the root forever. Twelve records split 5 to
    // 7 are where the weighted entropy can come out one unit below the
    // root's own; with a negative gain threshold nothing else would stop it.
    // Growth that does not end runs into the response's call budget.
    const std::vector<int> labels{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1};
    for (const double gain_threshold : {0.0, -1.0}) {
        int calls = 0;
        const std::function<int(const int&)> response = [&labels, &calls](const int& record) {
            if (++calls > 10000)
                throw std::logic_error("growth does not end");
            return labels.at(std::size_t(record));
        };
        Tree tree(0.0, gain_threshold);
        tree.train(records(12), std::vector<TestVariant>{TestDimension{[](int, int) { return 1.0; }}}, response);
        EXPECT_TRUE(is_counting_leaf(*tree.root)) << gain_threshold;
        EXPECT_EQ(tree.root->class_counts, (std::vector<int>{5, 7})) << gain_threshold;
    }
}

TEST(Train, FailureWhileGrowingKeepsThePreviousTree) {
    // The response fails on its first call after preparation (3 records, one
    // dimension), i.e. inside the root's split selection.
    for (const bool trained : {false, true}) {
        Tree tree = trained ? trained_tree() : Tree(0.0, 0.0);
        const auto previous_root = tree.root;
        int calls = 0;
        const std::function<int(const int&)> response = [&calls](const int& record) {
            if (++calls > 3)
                throw std::logic_error("host failure");
            return record == 0 ? 5 : 6;
        };
        EXPECT_THROW(tree.train(records(3), std::vector<TestVariant>{line_dimension()}, response), std::logic_error);
        EXPECT_EQ(tree.root, previous_root);
        const std::vector<int> expected = trained ? std::vector<int>{1, 2, 5, 6} : std::vector<int>{5, 6};
        EXPECT_EQ(tree.unique_labels, expected);
    }
}

}  // namespace
