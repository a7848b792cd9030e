#include "dt/exemplar_split.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "dt/class_medoid_split.hpp"
#include "dt/distance_table.hpp"
#include "tree_test_support.hpp"

namespace {

using tree_test::line_table;

// Class 0 at 0..4, class 1 at 10..14, and a stray of class 0 at 12.
const std::vector<int> kClasses{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0};
const std::vector<double> kPoints{0.0, 1.0, 2.0, 3.0, 4.0, 10.0, 11.0, 12.0, 13.0, 14.0, 12.0};

double point(int record) { return kPoints[static_cast<std::size_t>(record)]; }

std::vector<int> all_records() {
    std::vector<int> node(kClasses.size());
    for (std::size_t j = 0; j < node.size(); ++j) {
        node[j] = static_cast<int>(j);
    }
    return node;
}

zelkor::SplitResult exemplar_split(std::size_t draws, std::uint64_t seed) {
    const std::vector<zelkor::DistanceTable> tables{line_table(kPoints)};
    std::mt19937_64 generator(seed);
    return zelkor::split_by_exemplars(std::vector<int>{0, 1}, all_records(), tables, kClasses, draws, generator);
}

TEST(ExemplarSplit, SendsEveryRecordToTheNearestOfOneExemplarPerClass) {
    for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
        const zelkor::SplitResult split = exemplar_split(1, seed);
        ASSERT_EQ(split.medoid_indexes.size(), 2u) << seed;
        EXPECT_EQ(kClasses[static_cast<std::size_t>(split.medoid_indexes[0])], 0) << seed;
        EXPECT_EQ(kClasses[static_cast<std::size_t>(split.medoid_indexes[1])], 1) << seed;
        std::size_t routed = 0;
        for (std::size_t c = 0; c < 2; ++c) {
            for (const int record : *split.clusters[c]) {
                const double own = std::fabs(point(record) - point(split.medoid_indexes[c]));
                const double other = std::fabs(point(record) - point(split.medoid_indexes[1 - c]));
                // Ties go to the first exemplar.
                EXPECT_TRUE(c == 0 ? own <= other : own < other) << seed << ", record " << record;
                ++routed;
            }
        }
        EXPECT_EQ(routed, kClasses.size()) << seed;
    }
}

TEST(ExemplarSplit, MoreDrawsFromOneSeedNeverScoreWorseAndTheSeedFixesTheSplit) {
    // Draws along one table continue the same sequence: the draws of k are
    // the first of k + 1, and the purest is kept.
    double previous = 2.0;
    for (std::size_t draws = 1; draws <= 12; ++draws) {
        const zelkor::SplitResult split = exemplar_split(draws, 7);
        EXPECT_LE(split.split_entropy, previous) << draws;
        previous = split.split_entropy;
        const zelkor::SplitResult again = exemplar_split(draws, 7);
        EXPECT_EQ(again.medoid_indexes, split.medoid_indexes) << draws;
    }
    // The best draw sets only the stray apart from its class.
    const double stray = -(1.0 / 6.0) * std::log2(1.0 / 6.0) - (5.0 / 6.0) * std::log2(5.0 / 6.0);
    EXPECT_DOUBLE_EQ(previous, stray * 6.0 / 11.0);
}

TEST(ClassMedoidSplit, EstimatesAMedoidOnASampleOfALargerClass) {
    const std::vector<zelkor::DistanceTable> tables{line_table(kPoints)};
    const std::vector<int> node = all_records();
    const zelkor::SplitResult exact = zelkor::split_by_class_medoids(std::vector<int>{0, 1}, node, tables, kClasses);
    std::mt19937_64 generator(5);
    // A sample as large as the classes: every medoid exact, nothing drawn.
    const zelkor::SplitResult whole =
        zelkor::split_by_class_medoids(std::vector<int>{0, 1}, node, tables, kClasses, 6, generator);
    EXPECT_EQ(whole.medoid_indexes, exact.medoid_indexes);
    EXPECT_EQ(generator(), std::mt19937_64(5)());
    // One record per class: the medoids are drawn records, every record still routed.
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        std::mt19937_64 drawn(seed);
        const zelkor::SplitResult one =
            zelkor::split_by_class_medoids(std::vector<int>{0, 1}, node, tables, kClasses, 1, drawn);
        EXPECT_EQ(kClasses[static_cast<std::size_t>(one.medoid_indexes[0])], 0);
        EXPECT_EQ(kClasses[static_cast<std::size_t>(one.medoid_indexes[1])], 1);
        EXPECT_EQ(one.clusters[0]->size() + one.clusters[1]->size(), kClasses.size());
    }
}

}  // namespace
