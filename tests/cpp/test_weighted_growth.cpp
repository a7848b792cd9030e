#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "dt/grow_from_tables.hpp"

namespace {

using zelkor::FlatTree;

/// Records on a few lines, one table per line: whole-number distances with a
/// zero diagonal, so that every weighted sum of them is exact.
struct Tables {
    std::vector<int> classes;
    std::vector<std::vector<double>> points;  //!< per dimension, one point per record
    std::vector<std::vector<double>> blocks;  //!< per dimension, n * n distances

    explicit Tables(std::vector<int> labels, std::vector<std::vector<double>> on_lines)
        : classes(std::move(labels)), points(std::move(on_lines)) {
        const std::size_t n = classes.size();
        for (const auto& line : points) {
            std::vector<double> block(n * n);
            for (std::size_t a = 0; a < n; ++a) {
                for (std::size_t b = 0; b < n; ++b) {
                    block[a * n + b] = std::fabs(line[a] - line[b]);
                }
            }
            blocks.push_back(std::move(block));
        }
    }

    std::vector<zelkor::SquareTableView> views() const {
        std::vector<zelkor::SquareTableView> views;
        for (const auto& block : blocks) {
            views.emplace_back(block.data(), classes.size());
        }
        return views;
    }

    /// The same records, record r repeated copies[r] times (copies adjacent;
    /// 0 leaves it out), with the record each new one stands for.
    Tables repeated(const std::vector<int>& copies, std::vector<int>& record_of) const {
        std::vector<int> labels;
        std::vector<std::vector<double>> lines(points.size());
        for (std::size_t r = 0; r < classes.size(); ++r) {
            for (int c = 0; c < copies[r]; ++c) {
                record_of.push_back(static_cast<int>(r));
                labels.push_back(classes[r]);
                for (std::size_t d = 0; d < points.size(); ++d) {
                    lines[d].push_back(points[d][r]);
                }
            }
        }
        return Tables(labels, lines);
    }
};

Tables noisy_groups(std::size_t n, int n_classes, std::size_t dimensions, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 1.5);
    std::vector<int> classes;
    std::vector<std::vector<double>> lines(dimensions);
    for (std::size_t r = 0; r < n; ++r) {
        const int label = static_cast<int>(generator() % static_cast<unsigned>(n_classes));
        classes.push_back(label);
        for (std::size_t d = 0; d < dimensions; ++d) {
            lines[d].push_back(std::round(3.0 * (label * (d % 2 == 0 ? 1.0 : -0.5) + noise(generator))));
        }
    }
    return Tables(classes, lines);
}

std::vector<int> random_copies(std::size_t n, int most, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<int> copies;
    for (std::size_t r = 0; r < n; ++r) {
        copies.push_back(static_cast<int>(generator() % static_cast<unsigned>(most + 1)));
    }
    return copies;
}

/// The trees are one: the same nodes, dimensions and medoids (as records of
/// `weighted`'s tables), and each node's weights per class, total weight and
/// entropy equal to the repeated tree's counts, records and entropy.
void expect_same_as_repeated(const FlatTree& weighted, const FlatTree& repeated, const std::vector<int>& record_of,
                             const std::string& name) {
    ASSERT_EQ(weighted.node_count(), repeated.node_count()) << name;
    EXPECT_EQ(weighted.first_child, repeated.first_child) << name;
    EXPECT_EQ(weighted.split_dimension, repeated.split_dimension) << name;
    EXPECT_EQ(weighted.value, repeated.value) << name;
    EXPECT_EQ(weighted.impurity, repeated.impurity) << name;
    for (std::size_t id = 0; id < weighted.node_count(); ++id) {
        const int medoid = repeated.medoid[id];
        EXPECT_EQ(weighted.medoid[id], medoid < 0 ? -1 : record_of[static_cast<std::size_t>(medoid)])
            << name << ", node " << id;
        EXPECT_EQ(weighted.weighted_n_node_samples[id], repeated.n_node_samples[id]) << name << ", node " << id;
    }
}

TEST(WeightedGrowth, WholeWeightsGrowTheTreeOfRepeatedRecords) {
    // A record of weight w is w records at distance 0 from one another; one of
    // weight 0 is none.
    const Tables tables = noisy_groups(36, 3, 2, 4);
    const std::vector<int> copies = random_copies(tables.classes.size(), 3, 9);
    const std::vector<double> weights(copies.begin(), copies.end());
    std::vector<int> record_of;
    const Tables repeated = tables.repeated(copies, record_of);
    for (const zelkor::SplitRule rule : {zelkor::SplitRule::kmedoids, zelkor::SplitRule::class_medoids}) {
        zelkor::GrowthSettings settings;
        settings.split_rule = rule;
        const std::string name = rule == zelkor::SplitRule::kmedoids ? "k-medoids" : "class medoids";
        const FlatTree expected = zelkor::grow_from_tables(repeated.views(), repeated.classes, 3, settings);
        ASSERT_GT(expected.node_count(), 6u) << name;  // a tree worth comparing
        const FlatTree grown = zelkor::grow_from_tables(tables.views(), tables.classes, weights, 3, settings);
        expect_same_as_repeated(grown, expected, record_of, name);
    }
}

TEST(WeightedGrowth, UnitWeightsGrowTheUnweightedTreeAndZeroWeightsLeaveRecordsOut) {
    const Tables tables = noisy_groups(80, 3, 2, 6);
    const std::size_t n = tables.classes.size();
    const FlatTree usual = zelkor::grow_from_tables(tables.views(), tables.classes, 3, {});
    const FlatTree ones = zelkor::grow_from_tables(tables.views(), tables.classes, std::vector<double>(n, 1.0), 3, {});
    EXPECT_EQ(ones.medoid, usual.medoid);
    EXPECT_EQ(ones.value, usual.value);
    EXPECT_EQ(ones.impurity, usual.impurity);
    EXPECT_EQ(ones.n_node_samples, usual.n_node_samples);

    // Every third record weighs 0: the tree of the others alone, the records
    // left out counted nowhere.
    std::vector<int> copies(n, 1);
    for (std::size_t r = 0; r < n; r += 3) {
        copies[r] = 0;
    }
    std::vector<int> record_of;
    const Tables kept = tables.repeated(copies, record_of);
    const FlatTree expected = zelkor::grow_from_tables(kept.views(), kept.classes, 3, {});
    const FlatTree grown = zelkor::grow_from_tables(tables.views(), tables.classes,
                                                    std::vector<double>(copies.begin(), copies.end()), 3, {});
    expect_same_as_repeated(grown, expected, record_of, "zero weights");
    EXPECT_EQ(grown.n_node_samples, expected.n_node_samples);
}

TEST(WeightedGrowth, ClassSharesAreWeightShares) {
    // Two records of one place and different classes cannot be told apart:
    // their leaf answers by weight.
    const Tables tables({0, 1, 1}, {{0.0, 0.0, 10.0}});
    const FlatTree flat = zelkor::grow_from_tables(tables.views(), tables.classes, {3.0, 0.5, 1.0}, 2, {});
    EXPECT_EQ(flat.weighted_n_node_samples[0], 4.5);
    EXPECT_EQ(flat.n_node_samples[0], 3);
    ASSERT_EQ(flat.n_children[0], 2);
    const std::size_t mixed = static_cast<std::size_t>(flat.first_child[0]);
    EXPECT_EQ(flat.value[mixed * 2], 3.0);
    EXPECT_EQ(flat.value[mixed * 2 + 1], 0.5);
    EXPECT_DOUBLE_EQ(flat.impurity[mixed], -(3.0 / 3.5) * std::log2(3.0 / 3.5) - (0.5 / 3.5) * std::log2(0.5 / 3.5));
}

TEST(WeightedGrowth, MinSamplesLeafRefusesPartitionsWithTooFewRecordsInAChild) {
    // Along dimension 0 the one record of class 1 lies far out: a pure
    // cluster of its own. Dimension 1 splits three and four records, less
    // purely.
    const Tables tables({0, 0, 0, 0, 0, 0, 1}, {{0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 100.0},  //
                                                {0.0, 1.0, 2.0, 50.0, 51.0, 52.0, 53.0}});
    const FlatTree free = zelkor::grow_from_tables(tables.views(), tables.classes, 2, {});
    EXPECT_EQ(free.split_dimension[0], 0);
    zelkor::GrowthSettings settings;
    settings.limits.min_samples_leaf = 2;
    const FlatTree bounded = zelkor::grow_from_tables(tables.views(), tables.classes, 2, settings);
    EXPECT_EQ(bounded.split_dimension[0], 1);
    for (std::size_t id = 1; id < bounded.node_count(); ++id) {
        EXPECT_GE(bounded.n_node_samples[id], 2) << id;
    }
    // No partition keeps 4 records in each child: the root stays a leaf.
    settings.limits.min_samples_leaf = 4;
    EXPECT_EQ(zelkor::grow_from_tables(tables.views(), tables.classes, 2, settings).node_count(), 1u);
}

TEST(WeightedGrowth, RefusesWeightsItCannotGrowWith) {
    const Tables tables({0, 1, 1}, {{0.0, 4.0, 5.0}});
    const std::vector<std::vector<double>> refused = {
        {1.0, 1.0}, {1.0, -1.0, 1.0}, {1.0, std::nan(""), 1.0}, {1.0, INFINITY, 1.0}, {0.0, 0.0, 0.0}};
    for (const auto& weights : refused) {
        EXPECT_THROW(zelkor::grow_from_tables(tables.views(), tables.classes, weights, 2, {}), std::invalid_argument)
            << weights.size() << " weights, the second " << weights[1];
    }
}

}  // namespace
