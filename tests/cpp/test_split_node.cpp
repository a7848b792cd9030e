#include "dt/split_node.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tree_test_support.hpp"

namespace {

using tree_test::CallLog;
using tree_test::labels_by_index;
using tree_test::line_table;
using zelkor::DistanceTable;
using zelkor::SplitResult;

/// A clustering that answers fixed medoid positions and remembers what it saw.
struct FixedClustering {
    std::vector<int> medoid_positions;
    std::vector<DistanceTable>* seen_rows = nullptr;
    std::vector<int>* seen_k = nullptr;

    std::vector<int> operator()(const zelkor::EqualRows& rows, int k) const {
        if (seen_rows != nullptr) {
            DistanceTable copy;
            for (std::size_t j = 0; j < rows.count; ++j)
                copy.emplace_back(rows.rows[j], rows.rows[j] + rows.length);
            seen_rows->push_back(copy);
        }
        if (seen_k != nullptr)
            seen_k->push_back(k);
        return medoid_positions;
    }
};

std::vector<std::vector<int>> cluster_lists(const SplitResult& result) {
    std::vector<std::vector<int>> lists;
    for (const auto& cluster : result.clusters)
        lists.push_back(*cluster);
    return lists;
}

const std::vector<int> kRecords{0, 1, 2, 3};

TEST(SplitNode, WorkedScoreIsThreeQuartersOfTheMixedClustersEntropy) {
    // Records at 0, 1, 2 lie near medoid record 0, record 3 (at 10) is its
    // own medoid: cluster 0 = {0, 1, 2} with classes 0, 0, 1 and cluster 1 =
    // {3} with class 1.
    CallLog log;
    std::vector<DistanceTable> seen_rows;
    std::vector<int> seen_k;
    const DistanceTable table = line_table({0, 1, 2, 10});
    const SplitResult result =
        zelkor::split_node_with<int>({10, 20}, {0, 1, 2, 3}, {table}, kRecords, labels_by_index({10, 10, 20, 20}, &log),
                                     FixedClustering{{0, 3}, &seen_rows, &seen_k});

    // Cluster 0: p = 2/3 and 1/3, H = -(2/3 log2(2/3) + 1/3 log2(1/3)) ~ 0.918 bits,
    // accumulated in that order; cluster 1 is pure. The score weighs them by 3/4 and 1/4.
    double mixed = 0.0;
    mixed = mixed - (2.0 / 3.0) * std::log2(2.0 / 3.0);
    mixed = mixed - (1.0 / 3.0) * std::log2(1.0 / 3.0);
    const double score = (0.0 * 1.0) / 4.0 + ((mixed * 3.0) / 4.0 + 0.0);

    EXPECT_EQ(result.split_entropy, score);
    EXPECT_NEAR(result.split_entropy, 0.6887218755408672, 1e-15);
    EXPECT_EQ(result.dimension, 0);
    EXPECT_EQ(result.medoid_indexes, (std::vector<int>{0, 3}));
    EXPECT_EQ(result.entropies, (std::vector<double>{mixed, 0.0}));
    EXPECT_EQ(cluster_lists(result), (std::vector<std::vector<int>>{{0, 1, 2}, {3}}));

    // The clustering sees the node's own table and k = number of known labels.
    EXPECT_EQ(seen_rows, (std::vector<DistanceTable>{table}));
    EXPECT_EQ(seen_k, (std::vector<int>{2}));
    // The label is asked afresh per class index tried: class 0 costs one call,
    // class 1 two.
    EXPECT_EQ(log, (CallLog{"r(0)", "r(1)", "r(2)", "r(2)", "r(3)", "r(3)"}));
}

TEST(SplitNode, ScoreIsSummedClusterByClusterAsWeightedEntropyOverM) {
    // Cluster 0 = {0, 1} with classes 0, 1 (entropy 1), cluster 1 = {2, 3, 4}
    // with classes 0, 1, 1 (entropy H(1/3, 2/3)), m = 5. The score is
    // (e * s) / m added to the running score, cluster by cluster; this
    // fixture is one where e * (s / m) or (sum of e * s) / m would end one
    // unit in the last place lower (0.9509775004326937).
    double second = 0.0;
    second = second - (1.0 / 3.0) * std::log2(1.0 / 3.0);
    second = second - (2.0 / 3.0) * std::log2(2.0 / 3.0);
    double score = 0.0;
    score = (1.0 * 2.0) / 5.0 + score;
    score = (second * 3.0) / 5.0 + score;

    const SplitResult result =
        zelkor::split_node_with<int>({10, 20}, {0, 1, 2, 3, 4}, {line_table({0, 1, 10, 11, 12})}, {0, 1, 2, 3, 4},
                                     labels_by_index({10, 20, 10, 20, 20}), FixedClustering{{0, 2}});
    EXPECT_EQ(result.entropies, (std::vector<double>{1.0, second}));
    EXPECT_EQ(result.split_entropy, score);
    EXPECT_EQ(result.split_entropy, 0.9509775004326938);
}

TEST(SplitNode, LocalTableReadsOnlyEntriesWhoseFirstPositionComesFirst) {
    // The node lists record 3 before record 1, so only [3][3], [3][1] and
    // [1][1] may be read; [1][3] is a trap that must not reach the clustering.
    DistanceTable table(4, std::vector<double>(4, 0.0));
    table[3][3] = 0.5;
    table[3][1] = 5.0;
    table[1][3] = 999.0;
    table[1][1] = 0.25;
    std::vector<DistanceTable> seen_rows;
    zelkor::split_node_with<int>({7}, {3, 1}, {table}, kRecords, labels_by_index({7, 7, 7, 7}),
                                 FixedClustering{{0}, &seen_rows});
    EXPECT_EQ(seen_rows, (std::vector<DistanceTable>{{{0.5, 5.0}, {5.0, 0.25}}}));
}

TEST(SplitNode, MembershipFollowsTheTablesOwnDistances) {
    // Node order 2, 0, 1; medoid positions 1 and 2 are records 0 and 1.
    //   record 2: 4 to record 0, 4 to record 1 -> tie, cluster 0
    //   record 0: 0 vs 3 -> cluster 0
    //   record 1: 3 vs 5 (its own diagonal) -> cluster 0, away from its own medoid
    // Cluster 1 stays empty, has entropy 0 and still names its medoid.
    const DistanceTable table{{0, 3, 4}, {3, 5, 4}, {4, 4, 0}};
    const SplitResult result = zelkor::split_node_with<int>({6, 8}, {2, 0, 1}, {table}, kRecords,
                                                            labels_by_index({6, 8, 6}), FixedClustering{{1, 2}});

    EXPECT_EQ(cluster_lists(result), (std::vector<std::vector<int>>{{2, 0, 1}, {}}));
    EXPECT_EQ(result.medoid_indexes, (std::vector<int>{0, 1}));
    // Cluster 0 holds classes 0, 1, 0: H(2/3, 1/3).
    double mixed = 0.0;
    mixed = mixed - (2.0 / 3.0) * std::log2(2.0 / 3.0);
    mixed = mixed - (1.0 / 3.0) * std::log2(1.0 / 3.0);
    EXPECT_EQ(result.entropies, (std::vector<double>{mixed, 0.0}));
    EXPECT_EQ(result.split_entropy, (0.0 * 0.0) / 3.0 + ((mixed * 3.0) / 3.0 + 0.0));
}

TEST(SplitNode, UnknownLabelStaysInItsClusterButCountsInNoClass) {
    // Record 1 answers 99, which is not known: three calls (one per class),
    // no count, yet cluster 0 has two records, so p(class 0) = 1/2.
    CallLog log;
    const SplitResult result =
        zelkor::split_node_with<int>({10, 20, 30}, {0, 1}, {line_table({0, 1})}, kRecords,
                                     labels_by_index({10, 99}, &log), FixedClustering{{0, 0, 0}});
    EXPECT_EQ(cluster_lists(result), (std::vector<std::vector<int>>{{0, 1}, {}, {}}));
    EXPECT_EQ(result.entropies, (std::vector<double>{0.5, 0.0, 0.0}));
    EXPECT_EQ(log, (CallLog{"r(0)", "r(1)", "r(1)", "r(1)"}));
}

TEST(SplitNode, ChoosesTheLowestScoreAndKeepsTheEarlierDimensionOnTies) {
    // Labels 10, 10, 20, 20; medoids are the node's first and last records.
    // "pure" places records at 0, 1, 10, 11: clusters {0, 1} and {2, 3}, score 0.
    // "mixed" places them at 0, 10, 1, 11: clusters {0, 2} and {1, 3}, each
    // holding both classes, score 1.
    const DistanceTable pure = line_table({0, 1, 10, 11});
    const DistanceTable mixed = line_table({0, 10, 1, 11});
    struct Case {
        const char* name;
        std::vector<DistanceTable> tables;
        int dimension;
        double score;
    };
    const std::vector<Case> cases{
        {"better later", {mixed, pure}, 1, 0.0},
        {"better first", {pure, mixed}, 0, 0.0},
        {"tie at 0", {pure, pure}, 0, 0.0},
        {"tie at 1", {mixed, mixed}, 0, 1.0},
        {"tie behind worse", {mixed, pure, pure}, 1, 0.0},
    };
    for (const Case& c : cases) {
        CallLog log;
        const SplitResult result =
            zelkor::split_node_with<int>({10, 20}, {0, 1, 2, 3}, c.tables, kRecords,
                                         labels_by_index({10, 10, 20, 20}, &log), FixedClustering{{0, 3}});
        EXPECT_EQ(result.dimension, c.dimension) << c.name;
        EXPECT_EQ(result.split_entropy, c.score) << c.name;
        // Six label calls per dimension (1 + 1 + 2 + 2), all dimensions scored.
        EXPECT_EQ(log.size(), 6 * c.tables.size()) << c.name;
    }
}

TEST(SplitNode, OneLabelMakesOneClusterOfEveryRecord) {
    const SplitResult result = zelkor::split_node<int>({4}, {0, 1, 2}, {line_table({0, 5, 9}), line_table({3, 2, 1})},
                                                       kRecords, labels_by_index({4, 4, 4}));
    EXPECT_EQ(result.dimension, 0);
    EXPECT_EQ(result.split_entropy, 0.0);
    EXPECT_EQ(cluster_lists(result), (std::vector<std::vector<int>>{{0, 1, 2}}));
    EXPECT_EQ(result.entropies, (std::vector<double>{0.0}));
}

TEST(SplitNode, FewerRecordsThanClassesLeavesTheSurplusClustersEmpty) {
    // Two records, three known labels. The clustering picks record 0 (equal
    // sums, lowest ID), then record 1, then repeats record 0. Membership ties
    // go to the lowest cluster, so the repeated medoid's cluster stays empty.
    const SplitResult result =
        zelkor::split_node<int>({1, 2, 3}, {0, 1}, {line_table({0, 4})}, kRecords, labels_by_index({1, 2}));
    EXPECT_EQ(result.medoid_indexes, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(cluster_lists(result), (std::vector<std::vector<int>>{{0}, {1}, {}}));
    EXPECT_EQ(result.entropies, (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(result.split_entropy, 0.0);
}

TEST(SplitNode, ClusterListsAreFreshlyAllocatedPerResult) {
    const SplitResult result =
        zelkor::split_node_with<int>({10, 20}, {0, 1, 2, 3}, {line_table({0, 1, 10, 11})}, kRecords,
                                     labels_by_index({10, 10, 20, 20}), FixedClustering{{0, 3}});
    ASSERT_EQ(result.clusters.size(), 2u);
    EXPECT_NE(result.clusters[0], result.clusters[1]);
    EXPECT_EQ(result.clusters[0].use_count(), 1);
}

TEST(SplitNode, ALabelAddedDuringTheSplitIsUnknownThere) {
    // The host trains the same tree from within the first label call, adding
    // label 30, and answers it for record 0: two classes stay, record 0 is
    // counted in none and costs two calls, one per class.
    CallLog log;
    std::vector<int> unique_labels{10, 20};
    const auto labels = labels_by_index({30, 10, 20, 20}, &log);
    const std::function<int(const int&)> adding = [&](const int& record) {
        if (log.empty())
            unique_labels.push_back(30);
        return labels(record);
    };
    const SplitResult result = zelkor::split_node_with<int>(unique_labels, {0, 1, 2, 3}, {line_table({0, 1, 2, 10})},
                                                            kRecords, adding, FixedClustering{{0, 3}});
    EXPECT_EQ(cluster_lists(result), (std::vector<std::vector<int>>{{0, 1, 2}, {3}}));
    const double third = 1.0 / 3.0;
    EXPECT_EQ(result.entropies, (std::vector<double>{-(third * std::log2(third)) - third * std::log2(third), 0.0}));
    EXPECT_EQ(log, (CallLog{"r(0)", "r(0)", "r(1)", "r(2)", "r(2)", "r(3)", "r(3)"}));
}

TEST(SplitNode, TheRootIsClusteredFromTheTrainingTableItself) {
    // A node holding every record in order reads the table's own rows (no
    // copy); any other node gets a local copy in its own order.
    const std::vector<DistanceTable> tables{line_table({0, 1, 2, 10})};
    std::vector<const double*> first_rows;
    const auto recording = [&](const zelkor::EqualRows& rows, int) {
        first_rows.push_back(rows.rows[0]);
        return std::vector<int>{0};
    };
    zelkor::split_node_with<int>({7}, {0, 1, 2, 3}, tables, kRecords, labels_by_index({7, 7, 7, 7}), recording);
    zelkor::split_node_with<int>({7}, {0, 1, 2}, tables, kRecords, labels_by_index({7, 7, 7, 7}), recording);
    ASSERT_EQ(first_rows.size(), 2u);
    EXPECT_EQ(first_rows[0], tables[0][0].data());
    EXPECT_NE(first_rows[1], tables[0][0].data());
}

}  // namespace
