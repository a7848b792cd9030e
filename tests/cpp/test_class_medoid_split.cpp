#include "dt/class_medoid_split.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "dt/distance_table.hpp"
#include "tree_test_support.hpp"

namespace {

using tree_test::line_table;

std::vector<int> as_vector(const std::shared_ptr<std::vector<int>>& cluster) { return *cluster; }

TEST(ClassMedoidSplit, SendsEveryRecordToTheNearestClassMedoid) {
    // Class 0 at 0, 1, 2 and 6; class 1 at 10 and 11. Class 0's sums of
    // distances are 9, 7, 7 and 15: records 1 and 2 tie, the first (1) is
    // the medoid. Class 1's tie too (1 each): record 4. Record 3 (at 6) is
    // nearer record 4 (4) than record 1 (5), so it joins class 1's cluster:
    // entropy 0 and 0.918 bits, weighted 0.459.
    const std::vector<int> classes{0, 0, 0, 0, 1, 1};
    const std::vector<zelkor::DistanceTable> tables{
        line_table({0.0, 1.0, 2.0, 6.0, 10.0, 11.0}),
        line_table({0.0, 0.0, 0.0, 0.0, 0.0, 0.0}),  // no information: every record ties
    };
    const std::vector<int> node{0, 1, 2, 3, 4, 5};
    const zelkor::SplitResult split = zelkor::split_by_class_medoids(std::vector<int>{0, 1}, node, tables, classes);
    EXPECT_EQ(split.dimension, 0);
    EXPECT_EQ(split.medoid_indexes, (std::vector<int>{1, 4}));
    ASSERT_EQ(split.clusters.size(), 2u);
    EXPECT_EQ(as_vector(split.clusters[0]), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(as_vector(split.clusters[1]), (std::vector<int>{3, 4, 5}));
    const double stray = -(1.0 / 3.0) * std::log2(1.0 / 3.0) - (2.0 / 3.0) * std::log2(2.0 / 3.0);
    EXPECT_DOUBLE_EQ(split.entropies[0], 0.0);
    EXPECT_DOUBLE_EQ(split.entropies[1], stray);
    EXPECT_DOUBLE_EQ(split.split_entropy, stray / 2.0);
}

TEST(ClassMedoidSplit, TakesOneMedoidPerClassPresentInTheNode) {
    // Labels 2, 0 and 1 are known in that order; the node holds no record
    // of label 0, so two clusters, class 2's first.
    const std::vector<int> classes{0, 2, 1, 2, 1, 0};
    const std::vector<zelkor::DistanceTable> tables{line_table({0.0, 5.0, 9.0, 4.0, 8.0, 1.0})};
    const std::vector<int> node{1, 2, 3, 4};
    const zelkor::SplitResult split = zelkor::split_by_class_medoids(std::vector<int>{2, 0, 1}, node, tables, classes);
    EXPECT_EQ(split.medoid_indexes, (std::vector<int>{1, 2}));
    EXPECT_EQ(as_vector(split.clusters[0]), (std::vector<int>{1, 3}));
    EXPECT_EQ(as_vector(split.clusters[1]), (std::vector<int>{2, 4}));
    EXPECT_DOUBLE_EQ(split.split_entropy, 0.0);
}

}  // namespace
