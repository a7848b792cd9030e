#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "clustering/kmedoids.hpp"
#include "fill_test_support.hpp"

namespace {

using fill_test::Rows;
using fill_test::Table;

// A symmetric table of whole numbers 0 .. 20 with a zero diagonal, as edit
// distances give: every weighted sum of squares is exact.
Rows whole_table(std::size_t m, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::uniform_int_distribution<int> entries(0, 20);
    Rows rows(m, std::vector<double>(m, 0.0));
    for (std::size_t a = 0; a < m; ++a) {
        for (std::size_t b = a + 1; b < m; ++b) {
            rows[a][b] = rows[b][a] = entries(generator);
        }
    }
    return rows;
}

// The table in which item i is repeated copies[i] times, copies adjacent,
// with the item each of its rows stands for.
struct Repeated {
    Rows rows;
    std::vector<int> item_of;
};

Repeated repeat_items(const Rows& rows, const std::vector<int>& copies) {
    Repeated repeated;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (int c = 0; c < copies[i]; ++c) {
            repeated.item_of.push_back(static_cast<int>(i));
        }
    }
    for (const int a : repeated.item_of) {
        repeated.rows.emplace_back();
        for (const int b : repeated.item_of) {
            repeated.rows.back().push_back(rows[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)]);
        }
    }
    return repeated;
}

std::vector<double> as_weights(const std::vector<int>& copies) { return {copies.begin(), copies.end()}; }

TEST(WeightedKmedoids, UnitWeightsGiveTheUnweightedTriangleAndMedoids) {
    std::mt19937_64 generator(7);
    std::uniform_real_distribution<double> uniform(0.0, 10.0);
    Rows fractional(37, std::vector<double>(37, 0.0));
    for (std::size_t a = 0; a < fractional.size(); ++a) {
        for (std::size_t b = a + 1; b < fractional.size(); ++b) {
            fractional[a][b] = fractional[b][a] = uniform(generator);
        }
    }
    for (const Rows& rows : {fractional, whole_table(41, 3)}) {
        const Table table(rows);
        const std::vector<double> ones(rows.size(), 1.0);
        const zelkor::EuclideanTriangle plain(table.items(), zelkor::Interruption{});
        const zelkor::EuclideanTriangle weighted(table.items(), ones.data(), zelkor::Interruption{});
        EXPECT_EQ(weighted.condensed(), plain.condensed());
        EXPECT_EQ(zelkor::detail::tolerance_of(table.items(), ones), zelkor::detail::tolerance_of(table.items()));
        for (const int k : {1, 2, 3, 5}) {
            EXPECT_EQ(zelkor::kmedoids(table.items(), ones, k), zelkor::kmedoids(table.items(), k)) << "k = " << k;
        }
    }
}

TEST(WeightedKmedoids, EveryKernelVersionWeighsPositionsAsRepeats) {
    // Whole numbers and whole weights: the weighted distances are the
    // repeated table's, exactly, in every instruction set's version.
    const Rows rows = whole_table(23, 5);
    const std::vector<int> copies = {1, 3, 2, 1, 4, 1, 1, 2, 1, 1, 5, 1, 1, 2, 1, 3, 1, 1, 1, 2, 1, 1, 4};
    const std::vector<double> weights = as_weights(copies);
    const Repeated repeated = repeat_items(rows, copies);
    // The distance between items a and b is that between one copy of each.
    std::vector<std::size_t> first_copy;
    for (std::size_t r = 0; r < repeated.item_of.size(); ++r) {
        if (r == 0 || repeated.item_of[r] != repeated.item_of[r - 1]) {
            first_copy.push_back(r);
        }
    }
    const Table table(rows);
    for (const zelkor::detail::KernelVersion& kernel : zelkor::detail::supported_kernels()) {
        std::vector<double> pairs(rows.size() * (rows.size() - 1) / 2, -1.0);
        zelkor::detail::fill_weighted_euclidean(table.items(), weights.data(), 0, pairs.data(), {}, kernel);
        std::size_t position = 0;
        for (std::size_t a = 0; a < rows.size(); ++a) {
            for (std::size_t b = a + 1; b < rows.size(); ++b, ++position) {
                EXPECT_EQ(pairs[position],
                          fill_test::scalar_euclidean(repeated.rows[first_copy[a]], repeated.rows[first_copy[b]]))
                    << kernel.name << ": items " << a << ", " << b;
            }
        }
    }
}

TEST(WeightedKmedoids, WholeWeightsChooseTheMedoidsOfRepeatedItems) {
    struct Case {
        const char* name;
        Rows rows;
        std::vector<int> copies;
        int k;
    };
    // Points 0, 1, 2, 10 on a line: alone, 10 pulls no medoid towards it;
    // repeated six times it is the medoid of one cluster.
    Rows line;
    for (const double a : {0.0, 1.0, 2.0, 10.0}) {
        line.emplace_back();
        for (const double b : {0.0, 1.0, 2.0, 10.0}) {
            line.back().push_back(std::fabs(a - b));
        }
    }
    const std::vector<Case> cases = {
        {"line, one cluster", line, {1, 1, 1, 6}, 1},
        {"line, two clusters", line, {3, 1, 1, 6}, 2},
        {"whole numbers, three clusters", whole_table(17, 11), {2, 1, 1, 3, 1, 1, 4, 1, 1, 1, 2, 1, 1, 1, 3, 1, 1}, 3},
        {"whole numbers, five clusters",
         whole_table(19, 13),
         {1, 4, 1, 1, 2, 1, 1, 1, 3, 1, 1, 2, 1, 1, 1, 1, 5, 1, 1},
         5},
    };
    for (const Case& c : cases) {
        const Repeated repeated = repeat_items(c.rows, c.copies);
        std::vector<int> expected;
        for (const int medoid : zelkor::kmedoids(repeated.rows, c.k)) {
            expected.push_back(repeated.item_of[static_cast<std::size_t>(medoid)]);
        }
        const Table table(c.rows);
        EXPECT_EQ(zelkor::kmedoids(table.items(), as_weights(c.copies), c.k), expected) << c.name;
    }
    // The heavy point takes the single medoid from the middle of the light ones.
    EXPECT_EQ(zelkor::kmedoids(Table(line).items(), {1.0, 1.0, 1.0, 6.0}, 1), std::vector<int>{3});
    EXPECT_EQ(zelkor::kmedoids(line, 1), std::vector<int>{1});
}

}  // namespace
