/*
 * Checks that a flat, array-based tree grown from ready-made distance tables is the tree that
 * `DT<int>::train` grows when it asks for the same distances one by one. `make_data` draws
 * labelled records and one square table per dimension; `train_on` and `grow_from_tables` each
 * build a tree from them, and `expect_same_tree` walks the two side by side. The later tests
 * compare flat trees with each other, array by array, across storage forms, thread counts, seeds,
 * split rules and limits. Such comparisons work because nodes are numbered breadth-first, so equal
 * trees have equal arrays.
 */
#include "dt/grow_from_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "dt/dt.hpp"
#include "dt/sampled_table.hpp"
#include "tree_test_support.hpp"

namespace {

using tree_test::TestDimension;
using tree_test::TestVariant;
using zelkor::FlatTree;
using Node = zelkor::DT<int>::Node;

/// n records in `clusters` overlapping groups, each record with `dimensions`
/// tables (one point per dimension) and a class; distances are rounded so
/// that ties occur.
struct DataSet {
    std::vector<int> classes;
    std::vector<std::vector<double>> blocks;  //!< per dimension, n * n values row after row
    std::size_t n = 0;

    // The views are built from raw pointers into `blocks`, so the data set has to outlive them and
    // its blocks must not be resized while they are in use.
    std::vector<zelkor::SquareTableView> views() const {
        std::vector<zelkor::SquareTableView> views;
        for (const auto& block : blocks) {
            views.emplace_back(block.data(), n);
        }
        return views;
    }
};

// The label is drawn before the record's noise, and both come from one generator. Changing the
// number of dimensions therefore changes the later labels too, not just the added tables.
DataSet make_data(std::size_t n, int n_classes, std::size_t dimensions, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 1.5);
    DataSet data;
    data.n = n;
    std::vector<std::vector<double>> points(dimensions, std::vector<double>(n));
    for (std::size_t j = 0; j < n; ++j) {
        const int label = static_cast<int>(generator() % static_cast<unsigned>(n_classes));
        data.classes.push_back(label);
        for (std::size_t d = 0; d < dimensions; ++d) {
            // Class centres lie 4 apart in even dimensions and 2 apart, in reverse order, in odd
            // ones, while the noise has a deviation of 6 after scaling, so the classes overlap.
            // Label 2 centres on 8 in dimension 0 and on -4 in dimension 1. Rounding to whole
            // numbers is what makes equal distances common.
            points[d][j] = std::round(4.0 * (label * (d % 2 == 0 ? 1.0 : -0.5) + noise(generator)));
        }
    }
    for (std::size_t d = 0; d < dimensions; ++d) {
        std::vector<double> block(n * n);
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t k = 0; k < n; ++k) {
                // A non-zero diagonal in odd dimensions: it is kept as given.
                block[j * n + k] = std::fabs(points[d][j] - points[d][k]) + (d % 2 == 1 ? 0.5 : 0.0);
            }
        }
        data.blocks.push_back(std::move(block));
    }
    return data;
}

/// The tree `DT<int>::train` grows, asking its distances of the same tables.
zelkor::DT<int> train_on(const DataSet& data, double entropy_threshold, double gain_threshold) {
    std::vector<TestVariant> dimensions;
    for (const auto& block : data.blocks) {
        const std::size_t n = data.n;
        // `block` is captured by reference and belongs to `data`, which outlives the training
        // call; `n` is copied. Row `a` starts at a * n, the layout that `make_data` writes.
        dimensions.push_back(TestDimension{[&block, n](int a, int b) {
            return block[static_cast<std::size_t>(a) * n + static_cast<std::size_t>(b)];
        }});
    }
    std::vector<int> records(data.n);
    for (std::size_t j = 0; j < data.n; ++j) {
        // Records are their own indexes, so a medoid of the trained tree can be compared directly
        // with a medoid index of the flat one.
        records[j] = static_cast<int>(j);
    }
    zelkor::DT<int> tree(entropy_threshold, gain_threshold);
    tree.train(records, dimensions, tree_test::labels_by_index(data.classes));
    return tree;
}

/// Compares the trees node by node, in breadth-first order.
void expect_same_tree(const zelkor::DT<int>& tree, const FlatTree& flat, const std::string& name) {
    std::deque<const Node*> queue{tree.root.get()};
    std::size_t id = 0;
    // The flat tree gives a node's children consecutive ids, in the order in which their parents
    // are visited. If the root has 3 children they are 1 to 3, and the first node after it that
    // splits has its children from 4 on.
    std::size_t next_child = 1;
    for (; !queue.empty(); ++id) {
        const Node& node = *queue.front();
        queue.pop_front();
        // Stops before the flat arrays are read past their end when the trained tree has more
        // nodes. The opposite case, spare flat nodes, is caught by the count after the loop.
        ASSERT_LT(id, flat.node_count()) << name;
        const std::string where = name + ", node " + std::to_string(id);
        ASSERT_EQ(static_cast<std::size_t>(flat.n_children[id]), node.children.size()) << where;
        // Each node owns `n_classes` consecutive values: with 3 classes, node 4 starts at 12.
        const double* counts = flat.value.data() + id * static_cast<std::size_t>(flat.n_classes);
        if (!node.children.empty()) {
            EXPECT_EQ(flat.split_dimension[id], node.split_dimension) << where;
            EXPECT_EQ(static_cast<std::size_t>(flat.first_child[id]), next_child) << where;
            for (std::size_t c = 0; c < node.children.size(); ++c) {
                // The trained tree keeps medoids in the parent, one per child; the flat tree keeps
                // each in the child's own entry.
                EXPECT_EQ(flat.medoid[next_child + c], node.medoids[c]) << where << ", child " << c;
                queue.push_back(node.children[c].get());
            }
            next_child += node.children.size();
        } else if (node.predicted_class != -1) {
            EXPECT_GT(flat.n_node_samples[id], 0) << where;
            // A leaf with a predicted class is pure: that class accounts for all its records.
            EXPECT_EQ(counts[node.predicted_class], flat.n_node_samples[id]) << where;
        } else if (flat.n_node_samples[id] == 0) {
            // An empty cluster: training weighs every class alike.
            EXPECT_EQ(node.class_counts, std::vector<int>(node.class_counts.size(), 1)) << where;
        } else {
            ASSERT_EQ(node.class_counts.size(), tree.unique_labels.size()) << where;
            for (std::size_t k = 0; k < node.class_counts.size(); ++k) {
                // The two trees order classes differently: `value` is indexed by the label itself,
                // `class_counts` by the label's position in `unique_labels`. With labels known as
                // 2, 0, 1, the first count is compared with `counts[2]`.
                EXPECT_EQ(counts[tree.unique_labels[k]], node.class_counts[k]) << where << ", class " << k;
            }
        }
    }
    EXPECT_EQ(id, flat.node_count()) << name;
}

TEST(GrowFromTables, GrowsTheTreeThatTrainingGrowsOnTheSameDistances) {
    struct Case {
        std::size_t n;
        int n_classes;
        std::size_t dimensions;
        double entropy_threshold;
        double gain_threshold;
    };
    // The cases vary size, classes and dimensions with both thresholds at zero, then raise the
    // thresholds so that growth may stop early. Seven records in three classes make the tiny case,
    // for which even a lone root is accepted below.
    const std::vector<Case> cases{
        {60, 2, 1, 0.0, 0.0},  {150, 3, 2, 0.0, 0.0}, {200, 4, 3, 0.0, 0.0},
        {120, 3, 2, 0.5, 0.1}, {90, 2, 2, 0.0, 0.3},  {7, 3, 2, 0.0, 0.0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const DataSet data = make_data(c.n, c.n_classes, c.dimensions, static_cast<unsigned>(i + 1));
        const zelkor::DT<int> tree = train_on(data, c.entropy_threshold, c.gain_threshold);
        const FlatTree flat = zelkor::grow_from_tables(data.views(), data.classes, c.n_classes,
                                                       {c.entropy_threshold, c.gain_threshold, {}});
        expect_same_tree(tree, flat, "case " + std::to_string(i));
        EXPECT_GE(flat.node_count(), c.n > 10 ? 3u : 1u) << "case " << i;  // a tree worth comparing
    }
}

TEST(GrowFromTables, CountsAndImpurityFollowTheRecordsThatReachEachNode) {
    const DataSet data = make_data(150, 3, 2, 7);
    const FlatTree flat = zelkor::grow_from_tables(data.views(), data.classes, 3, {});
    EXPECT_EQ(flat.n_node_samples[0], 150);
    for (std::size_t id = 0; id < flat.node_count(); ++id) {
        double total = 0.0;
        double entropy = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double count = flat.value[id * 3 + static_cast<std::size_t>(c)];
            total += count;
            // A class without records adds nothing to the entropy, but computing it would give 0 *
            // log2(0), which is NaN. The test also keeps an empty node from dividing by zero.
            // Counts of 75, 75 and 0 give 1 bit.
            if (count > 0) {
                entropy -= count / flat.n_node_samples[id] * std::log2(count / flat.n_node_samples[id]);
            }
        }
        // Counts are small whole numbers, which doubles add exactly, so no tolerance is needed
        // here; the logarithms below do need one.
        EXPECT_EQ(total, flat.n_node_samples[id]) << id;
        EXPECT_NEAR(flat.impurity[id], entropy, 1e-12) << id;
        if (flat.n_children[id] > 0) {
            int children_total = 0;
            for (int c = 0; c < flat.n_children[id]; ++c) {
                children_total += flat.n_node_samples[static_cast<std::size_t>(flat.first_child[id] + c)];
            }
            // The children share out the parent's records: none is lost and none is counted twice.
            EXPECT_EQ(children_total, flat.n_node_samples[id]) << id;
        }
    }
}

TEST(GrowFromTables, OwnTablesThreadsAndViewsGiveOneTree) {
    const DataSet data = make_data(400, 3, 2, 11);
    const FlatTree on_views = zelkor::grow_from_tables(data.views(), data.classes, 3, {});
    std::vector<zelkor::DistanceTable> tables;
    for (const auto& block : data.blocks) {
        // Holds the same numbers as the block, but as separate rows, so a difference between the
        // trees can only come from how the tables are read.
        zelkor::DistanceTable table(data.n, std::vector<double>(data.n));
        for (std::size_t j = 0; j < data.n; ++j) {
            for (std::size_t k = 0; k < data.n; ++k) {
                table[j][k] = block[j * data.n + k];
            }
        }
        tables.push_back(std::move(table));
    }
    const FlatTree on_tables = zelkor::grow_from_tables(tables, data.classes, 3, {});
    EXPECT_EQ(on_tables.medoid, on_views.medoid);
    EXPECT_EQ(on_tables.value, on_views.value);
    for (const std::size_t threads : {2u, 3u}) {
        // A small grain shares even the small nodes among the threads.
        const zelkor::Interruption shared(nullptr, nullptr, threads, {}, 64);
        const FlatTree on_threads = zelkor::grow_from_tables(data.views(), data.classes, 3, {}, shared);
        EXPECT_EQ(on_threads.medoid, on_views.medoid) << threads;
        EXPECT_EQ(on_threads.split_dimension, on_views.split_dimension) << threads;
        EXPECT_EQ(on_threads.n_node_samples, on_views.n_node_samples) << threads;
    }
}

TEST(GrowFromTables, LimitsBoundDepthAndSplitSizes) {
    const DataSet data = make_data(200, 3, 2, 5);
    const FlatTree full = zelkor::grow_from_tables(data.views(), data.classes, 3, {});
    // The unlimited tree has to be deeper than the limit set below, or the limit would have
    // nothing to cut.
    ASSERT_GE(full.max_depth, 3);
    zelkor::GrowthSettings shallow;
    shallow.limits.max_depth = 2;
    const FlatTree limited = zelkor::grow_from_tables(data.views(), data.classes, 3, shallow);
    // Equality, not just an upper bound: growth must still use the depth it is allowed.
    EXPECT_EQ(limited.max_depth, 2);
    zelkor::GrowthSettings large_splits;
    large_splits.limits.min_samples_split = 50;
    const FlatTree coarse = zelkor::grow_from_tables(data.views(), data.classes, 3, large_splits);
    for (std::size_t id = 0; id < coarse.node_count(); ++id) {
        if (coarse.n_children[id] > 0) {
            // The limit is on the node being split, not on its children: a node of 50 may split
            // into 45 and 5, while one of 49 stays a leaf.
            EXPECT_GE(coarse.n_node_samples[id], 50) << id;
        }
    }
    EXPECT_LT(coarse.node_count(), full.node_count());
}

TEST(GrowFromTables, DrawingEveryDimensionPerNodeIsTheDefaultGrowth) {
    const DataSet data = make_data(150, 3, 3, 21);
    const FlatTree usual = zelkor::grow_from_tables(data.views(), data.classes, 3, {});
    // The data has 3 dimensions, so 3 asks for exactly all of them and 7 for more than there are.
    // In both cases a node must end up considering the full set, and the seed must not affect
    // which of several equally good dimensions wins.
    for (const std::size_t per_node : {std::size_t{3}, std::size_t{7}}) {
        zelkor::GrowthSettings settings;
        settings.dimensions_per_node = per_node;
        settings.seed = 5;
        const FlatTree drawn = zelkor::grow_from_tables(data.views(), data.classes, 3, settings);
        EXPECT_EQ(drawn.split_dimension, usual.split_dimension) << per_node;
        EXPECT_EQ(drawn.medoid, usual.medoid) << per_node;
        EXPECT_EQ(drawn.value, usual.value) << per_node;
    }
}

TEST(GrowFromTables, NodesDrawTheirDimensionsFromTheSeed) {
    // Three copies of one table: whichever a node draws, it splits alike, so
    // the tree is the usual one but for the dimension numbers, which show
    // the draws.
    DataSet data = make_data(300, 3, 1, 8);
    data.blocks.push_back(data.blocks[0]);
    data.blocks.push_back(data.blocks[0]);
    const FlatTree usual = zelkor::grow_from_tables(data.views(), data.classes, 3, {});
    // Enough nodes are needed for the check further down that each of the three tables is drawn at
    // least once.
    ASSERT_GT(usual.node_count(), 20u);
    std::vector<std::vector<int>> dimensions;
    for (const std::uint64_t seed : {1u, 2u}) {
        zelkor::GrowthSettings settings;
        settings.dimensions_per_node = 1;
        settings.seed = seed;
        const FlatTree drawn = zelkor::grow_from_tables(data.views(), data.classes, 3, settings);
        EXPECT_EQ(drawn.medoid, usual.medoid) << seed;
        EXPECT_EQ(drawn.n_node_samples, usual.n_node_samples) << seed;
        EXPECT_EQ(drawn.value, usual.value) << seed;
        std::vector<int> used(3, 0);
        for (std::size_t id = 0; id < drawn.node_count(); ++id) {
            // A negative dimension marks a node that does not split. Both trees must have these at
            // the same ids, even though the dimension numbers elsewhere may differ.
            EXPECT_EQ(drawn.split_dimension[id] < 0, usual.split_dimension[id] < 0) << id;
            if (drawn.split_dimension[id] >= 0) {
                ++used[static_cast<std::size_t>(drawn.split_dimension[id])];
            }
        }
        // The product is positive only if none of the three counts is zero.
        EXPECT_GT(used[0] * used[1] * used[2], 0) << "every table is drawn somewhere, seed " << seed;
        // The same seed gives the same tree, also when threads share the work.
        const zelkor::Interruption shared(nullptr, nullptr, 2, {}, 64);
        // A node's draw must depend on the seed and not on which thread finishes first, or this
        // comparison would fail from run to run.
        const FlatTree again = zelkor::grow_from_tables(data.views(), data.classes, 3, settings, shared);
        EXPECT_EQ(again.split_dimension, drawn.split_dimension) << seed;
        dimensions.push_back(drawn.split_dimension);
    }
    EXPECT_NE(dimensions[0], dimensions[1]);
}

TEST(GrowFromTables, ClassMedoidSplitsStandForOneClassEachAndFollowTheSeed) {
    const DataSet data = make_data(200, 3, 3, 13);
    zelkor::GrowthSettings settings;
    settings.split_rule = zelkor::SplitRule::class_medoids;
    const FlatTree all = zelkor::grow_from_tables(data.views(), data.classes, 3, settings);
    ASSERT_GT(all.node_count(), 10u);
    for (std::size_t id = 0; id < all.node_count(); ++id) {
        // Starts afresh for each node, because a class may well have a medoid again further down
        // the tree. Leaves have no children and pass without a check.
        std::vector<bool> seen(3, false);
        for (int c = 0; c < all.n_children[id]; ++c) {
            const int medoid = all.medoid[static_cast<std::size_t>(all.first_child[id] + c)];
            // A medoid is a record index, so its class is looked up in the labels of the data. A
            // node may have fewer than 3 children, when a class does not reach it, but not two for
            // one class.
            const int label = data.classes[static_cast<std::size_t>(medoid)];
            EXPECT_FALSE(seen[static_cast<std::size_t>(label)]) << "node " << id << ": one medoid per class";
            seen[static_cast<std::size_t>(label)] = true;
        }
    }
    settings.dimensions_per_node = 1;
    settings.seed = 3;
    const FlatTree drawn = zelkor::grow_from_tables(data.views(), data.classes, 3, settings);
    const FlatTree again = zelkor::grow_from_tables(data.views(), data.classes, 3, settings);
    EXPECT_EQ(drawn.split_dimension, again.split_dimension);
    EXPECT_EQ(drawn.medoid, again.medoid);
    // With one drawn table per node instead of the best of three, some node must split on another
    // dimension; otherwise the setting would have had no effect.
    EXPECT_NE(drawn.split_dimension, all.split_dimension);
}

TEST(GrowFromTables, ASampleReadInPlaceGrowsTheTreeOfItsCopiedTables) {
    // Rows drawn with repeats, as a bootstrap draws them: the tree read
    // through the larger tables is the tree of the tables copied out.
    const DataSet data = make_data(120, 3, 3, 17);
    std::mt19937 generator(4);
    std::vector<int> rows(90);
    for (int& row : rows) {
        row = static_cast<int>(generator() % data.n);
    }
    // Both forms of the sample use this one order. A medoid in either tree is a position in
    // `rows`, not a record of `data`, so the arrays could not be compared if the orders differed.
    std::sort(rows.begin(), rows.end());
    DataSet copied;
    copied.n = rows.size();
    for (const int row : rows) {
        copied.classes.push_back(data.classes[static_cast<std::size_t>(row)]);
    }
    for (const auto& block : data.blocks) {
        std::vector<double> sliced;
        for (const int a : rows) {
            for (const int b : rows) {
                // Entry (j, k) of the copy is entry (rows[j], rows[k]) of the full table. If
                // record 5 is drawn twice, the distance between its two copies is the diagonal
                // entry, which is 0.5 in dimension 1 and not zero.
                sliced.push_back(block[static_cast<std::size_t>(a) * data.n + static_cast<std::size_t>(b)]);
            }
        }
        copied.blocks.push_back(std::move(sliced));
    }
    std::vector<zelkor::SampledTableView> sampled;
    for (const zelkor::SquareTableView& table : data.views()) {
        sampled.emplace_back(table, rows);
    }
    for (const zelkor::SplitRule rule :
         {zelkor::SplitRule::kmedoids, zelkor::SplitRule::class_medoids, zelkor::SplitRule::exemplars}) {
        zelkor::GrowthSettings settings;
        // One set of values serves the three rules, so the dimension draws and the rules' own
        // random choices are covered together. The seed is the same for both trees, which must
        // therefore consume their random numbers in the same order.
        settings.split_rule = rule;
        settings.dimensions_per_node = 2;
        settings.seed = 9;
        settings.exemplar_draws = 3;
        settings.medoid_sample = 10;
        const FlatTree in_place = zelkor::grow_from_tables(sampled, copied.classes, 3, settings);
        const FlatTree from_copy = zelkor::grow_from_tables(copied.views(), copied.classes, 3, settings);
        const int name = static_cast<int>(rule);
        EXPECT_GT(in_place.node_count(), 3u) << name;
        EXPECT_EQ(in_place.split_dimension, from_copy.split_dimension) << name;
        EXPECT_EQ(in_place.medoid, from_copy.medoid) << name;
        EXPECT_EQ(in_place.value, from_copy.value) << name;
        // Impurities are compared exactly, since the same class counts should go through the same
        // arithmetic in both trees.
        EXPECT_EQ(in_place.impurity, from_copy.impurity) << name;
    }
}

TEST(GrowFromTables, ExemplarSplitsFollowTheSeed) {
    const DataSet data = make_data(200, 3, 3, 13);
    zelkor::GrowthSettings settings;
    settings.split_rule = zelkor::SplitRule::exemplars;
    settings.exemplar_draws = 2;
    std::vector<std::vector<int>> medoids;
    // Seed 1 runs twice to show that a tree can be repeated, and seed 2 shows that the seed
    // matters at all.
    for (const std::uint64_t seed : {1u, 1u, 2u}) {
        settings.seed = seed;
        const FlatTree tree = zelkor::grow_from_tables(data.views(), data.classes, 3, settings);
        EXPECT_GT(tree.node_count(), 10u) << seed;
        medoids.push_back(tree.medoid);
    }
    EXPECT_EQ(medoids[0], medoids[1]);
    EXPECT_NE(medoids[0], medoids[2]);
}

TEST(GrowFromTables, RefusesWhatItCannotGrowFrom) {
    const DataSet data = make_data(10, 2, 1, 3);
    // No labels at all for tables of 10 records.
    const std::vector<int> none;
    EXPECT_THROW(zelkor::grow_from_tables(data.views(), none, 2, {}), std::invalid_argument);
    std::vector<int> outside = data.classes;
    // With 2 classes the valid labels are 0 and 1, so 2 is the first one outside.
    outside[4] = 2;
    EXPECT_THROW(zelkor::grow_from_tables(data.views(), outside, 2, {}), std::invalid_argument);
    // Describes the 10-by-10 block as a table of side 9, which disagrees with the 10 labels.
    const std::vector<zelkor::SquareTableView> small{{data.blocks[0].data(), 9}};
    EXPECT_THROW(zelkor::grow_from_tables(small, data.classes, 2, {}), std::invalid_argument);
}

}  // namespace
