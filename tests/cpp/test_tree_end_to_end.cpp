#include "dt/dt.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tree_test_support.hpp"

namespace {

using tree_test::CallLog;
using tree_test::count_of;
using tree_test::line_dimension;
using tree_test::logged_response;
using tree_test::ScriptedGenerator;
using tree_test::TestDimension;
using tree_test::TestVariant;

// Six records on a line, two groups: 0, 1, 2 (labels 4, 4, 7) and 20, 21, 23
// (all 7). Dimension 0 says every distance is 1; dimension 1 is the distance
// along the line. Thresholds: entropy 0.95, gain 0.
//
// Root, dimension 0: every row of the local table is all ones, so the rows
// are at distance 0 from each other; the clustering picks item 0, then (all
// gains 0, ties to the highest ID) item 5, and SWAP finds no change. Every
// record is at distance 1 from both medoids and joins cluster 0: one cluster
// of labels 4, 4, 7, 7, 7, 7, score H(1/3, 2/3) ~ 0.918.
//
// Root, dimension 1: row j of the local table is |x_j - x_t| over t; the
// Euclidean distances between rows (items) are, rounded:
//         0      1      2      3      4      5
//   0   0.00   2.45   4.47  46.69  48.31  50.10
//   1          0.00   2.45  45.76  47.41  49.32
//   2                 0.00  44.09  45.76  47.73
//   3                        0.00   2.45   6.78
//   4                               0.00   4.90
// Row sums 152.0, 147.4, 144.5, 145.8, 148.8, 158.8: BUILD takes item 2.
// Gains of a second medoid: item 0: 4.47, item 1: 2.02 + 2.45 = 4.47,
// item 3: 44.09 + 43.31 + 40.95 = 128.3, item 4: 41.64 + 45.76 + 42.83 =
// 130.2, item 5: 37.31 + 40.86 + 47.73 = 125.9: BUILD takes item 4.
// SWAP: replacing item 2 by item 1 changes the total by
// (2.45 - 4.47) + (0 - 2.45) + (2.45 - 0) = -2.02; every other exchange
// gains less (item 0 for item 2: 0; item 3 for item 4: +1.88), so the
// medoids become items 1 and 4 and the next pass finds nothing negative.
// Membership by |x - 1| and |x - 21|: {0, 1, 2} and {20, 21, 23}, entropies
// H(2/3, 1/3) ~ 0.918 and 0, score 0.918 * 3/6 ~ 0.459: dimension 1 wins.
//
// The expected tree, with unique_labels [4, 7]:
//   root: split along dimension 1, medoids [1, 21]
//     child 0: entropy 0.918 <= 0.95, not pure -> counting leaf [2, 1]
//     child 1: entropy 0 -> pure leaf, label of its first record (20): 7
TEST(TreeEndToEnd, TrainsTheHandWorkedTreeAndPredictsWithIt) {
    CallLog log;
    const std::vector<TestVariant> dimensions{TestDimension{[](int, int) { return 1.0; }, &log, "0"},
                                              line_dimension(&log, "1")};
    const auto response = logged_response([](int record) { return record == 2 || record >= 20 ? 7 : 4; }, &log);

    zelkor::DT<int> tree(0.95, 0.0);
    tree.train(std::vector<int>{0, 1, 2, 20, 21, 23}, dimensions, response);

    EXPECT_EQ(tree.unique_labels, (std::vector<int>{4, 7}));
    const auto& root = *tree.root;
    EXPECT_EQ(root.split_dimension, 1);
    EXPECT_EQ(root.medoids, (std::vector<int>{1, 21}));
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0]->class_counts, (std::vector<int>{2, 1}));
    EXPECT_EQ(root.children[0]->predicted_class, -1);
    EXPECT_TRUE(root.children[0]->children.empty());
    EXPECT_EQ(root.children[1]->predicted_class, 7);
    EXPECT_TRUE(root.children[1]->class_counts.empty());

    // Labels asked: 6 per dimension in preparation (12); in split selection
    // 1 call per label-4 record and 2 per label-7 record, per dimension
    // (2 * 10); the counting leaf 2 per record (6); the pure leaf 1.
    std::size_t label_calls = 0;
    for (const auto& entry : log)
        label_calls += entry[0] == 'r' ? 1 : 0;
    EXPECT_EQ(label_calls, 12u + 20u + 6u + 1u);
    const CallLog leaves(log.end() - 7, log.end());
    EXPECT_EQ(leaves, (CallLog{"r(0)", "r(0)", "r(1)", "r(1)", "r(2)", "r(2)", "r(20)"}));
    // Preparation: 21 pairs per dimension.
    EXPECT_EQ(log.size(), 2u * 21u + label_calls);

    // Prediction along dimension 1 only. -5 is nearer 1: counting leaf,
    // draw r = 0 -> class 0 -> 4. 30 is nearer 21: 7. 11 is 10 from both:
    // the lower position, the counting leaf; T = 3, s = 1431655765, the
    // output 2 s = 2863311530 gives r = 2, past the running sum 2 -> 7.
    log.clear();
    ScriptedGenerator generator{{0u, 2863311530u}};
    std::vector<int> output;
    tree.predict_with(std::vector<int>{-5, 30, 11}, dimensions, output, generator);
    EXPECT_EQ(output, (std::vector<int>{4, 7, 7}));
    EXPECT_EQ(log, (CallLog{"d1(-5,1)", "d1(-5,21)", "d1(30,1)", "d1(30,21)", "d1(11,1)", "d1(11,21)"}));
    EXPECT_EQ(generator.next, 2u);
}

}  // namespace
