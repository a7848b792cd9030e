/*
 * Pins down a container of pairwise distances that numbers its items as they are inserted and
 * answers lookups by two ids. Most tests build one through `matrix_of` or repeated `insert` calls,
 * then compare it with hand-worked numbers or hand it to `expect_matches_naive`, which recomputes
 * each pair with the scalar definition. Comparisons are exact, without tolerance, so a faster fill
 * may not change even the last bit. One test goes round the container and drives the fill kernels
 * directly, to choose the kernel, thread count and first new item itself. The random rows come
 * from fixed seeds.
 */
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "clustering/distance_matrix.hpp"
#include "fill_test_support.hpp"

namespace {

using fill_test::Rows;
using Matrix = zelkor::DistanceMatrix<std::vector<double>, zelkor::EuclideanDistance>;

// The ids that `insert` returns are dropped here; on a fresh matrix they are the positions in
// `items`, which is why the callers can use those positions as ids.
Matrix matrix_of(const Rows& items) {
    Matrix matrix;
    matrix.insert(items);
    return matrix;
}

// Turns a failed lookup into its message, so the tests can compare the whole wording. Only
// `std::invalid_argument` is caught: an exception of another type escapes and fails the test.
std::string lookup_error(const Matrix& matrix, std::size_t i, std::size_t j) {
    try {
        (void)matrix(i, j);
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "no exception";
}

// One generator fills the rows in order, so the same arguments give the same table again and a
// failure can be repeated.
Rows random_rows(std::size_t count, std::size_t length, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> uniform(-100.0, 100.0);
    Rows rows(count, std::vector<double>(length));
    for (auto& row : rows) {
        for (double& value : row) {
            value = uniform(generator);
        }
    }
    return rows;
}

// Every pair, both ways round, against the naive definition.
void expect_matches_naive(const Matrix& matrix, const Rows& items) {
    // An assertion, not an expectation: with a wrong size the lookups below could throw and hide
    // the real failure. It leaves only this helper, and the calling test goes on.
    ASSERT_EQ(matrix.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(matrix(i, i), 0.0);
        for (std::size_t j = i + 1; j < items.size(); ++j) {
            // Computed once with the smaller id first and used for both orders, so the matrix has
            // to be symmetric to the last bit.
            const double expected = fill_test::scalar_euclidean(items[i], items[j]);
            EXPECT_EQ(matrix(i, j), expected) << "pair " << i << ", " << j;
            EXPECT_EQ(matrix(j, i), expected) << "pair " << j << ", " << i;
        }
    }
}

TEST(DistanceMatrix, EmptyContainerRejectsEveryLookup) {
    const Matrix matrix;
    EXPECT_EQ(matrix.size(), 0u);
    EXPECT_EQ(lookup_error(matrix, 0, 0), "no element with such ID:0 >= 0");
}

TEST(DistanceMatrix, InsertingNothingChangesNothing) {
    Matrix matrix = matrix_of({{1.0}, {2.0}});
    EXPECT_TRUE(matrix.insert({}).empty());
    EXPECT_EQ(matrix.size(), 2u);
    EXPECT_EQ(matrix(0, 1), 1.0);
}

TEST(DistanceMatrix, SymmetricExactValuesAndZeroDiagonal) {
    // Multiples of the 3-4-5 triangle: the squares and roots are whole numbers, so exact
    // comparison is fair.
    const Matrix matrix = matrix_of({{0.0, 0.0}, {3.0, 4.0}, {6.0, 8.0}});
    EXPECT_EQ(matrix(0, 1), 5.0);
    EXPECT_EQ(matrix(0, 2), 10.0);
    EXPECT_EQ(matrix(1, 2), 5.0);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(matrix(i, i), 0.0);
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_EQ(matrix(i, j), matrix(j, i));
        }
    }
}

TEST(DistanceMatrix, CondensedLayoutIsRowOrderUpperTriangle) {
    // Items on a line at 0, 1, 3, 7: the pairs (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
    const Matrix matrix = matrix_of({{0.0}, {1.0}, {3.0}, {7.0}});
    // With n items, pair (i, j) with i < j sits at i * n - i * (i + 1) / 2 + j - i - 1. For (1, 3)
    // of 4 items that is 4 - 1 + 3 - 1 - 1 = 4, which holds |1 - 7| = 6.
    EXPECT_EQ(matrix.condensed(), (std::vector<double>{1.0, 3.0, 7.0, 2.0, 6.0, 4.0}));
}

TEST(DistanceMatrix, EqualItemsStoreZero) {
    const Matrix matrix = matrix_of({{1.5, -2.0}, {1.5, -2.0}});
    EXPECT_EQ(matrix(0, 1), 0.0);
    EXPECT_EQ(matrix.condensed(), std::vector<double>{0.0});
}

TEST(DistanceMatrix, DifferentLengthsUseCommonPositions) {
    const Matrix matrix = matrix_of({{1.0, 2.0, 3.0}, {4.0, 6.0}, {}, {1.0}});
    EXPECT_EQ(matrix(0, 1), 5.0);  // sqrt(3^2 + 4^2); position 2 is not shared
    EXPECT_EQ(matrix(0, 2), 0.0);  // an empty item shares no position
    EXPECT_EQ(matrix(1, 2), 0.0);
    EXPECT_EQ(matrix(0, 3), 0.0);
    // Only position 0 is shared, so the 6.0 of item 1 plays no part: |4 - 1| = 3.
    EXPECT_EQ(matrix(1, 3), 3.0);
    EXPECT_EQ(matrix_of({{}, {}, {}}).condensed(), std::vector<double>(3, 0.0));  // all empty
}

TEST(DistanceMatrix, IdsContinueAcrossInserts) {
    const Rows first = random_rows(3, 5, 11);
    const Rows second = random_rows(2, 5, 12);
    Matrix matrix;
    EXPECT_EQ(matrix.insert(first), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(matrix.insert(second), (std::vector<std::size_t>{3, 4}));

    Rows all = first;
    all.insert(all.end(), second.begin(), second.end());
    expect_matches_naive(matrix, all);
    // A pair's place in the condensed list depends on the item count: (1, 2) is at index 2 among 3
    // items but at index 4 among 5. Equality with a matrix filled in one go shows that the earlier
    // distances end up in their new places.
    EXPECT_EQ(matrix.condensed(), matrix_of(all).condensed());
}

struct BadLookup {
    std::size_t i;
    std::size_t j;
    const char* text;
};

TEST(DistanceMatrix, BadIdNamesTheOffendingIdFirstArgumentFirst) {
    const Matrix matrix = matrix_of(random_rows(4, 2, 5));
    // The cases cover a bad id on either side, two different bad ids (7 is named, not 9), and the
    // boundary, where 4 is the first id that 4 items do not have.
    const BadLookup cases[] = {
        {0, 9, "no element with such ID:9 >= 4"}, {9, 0, "no element with such ID:9 >= 4"},
        {7, 9, "no element with such ID:7 >= 4"}, {4, 4, "no element with such ID:4 >= 4"},
        {3, 4, "no element with such ID:4 >= 4"},
    };
    for (const BadLookup& lookup : cases) {
        EXPECT_EQ(lookup_error(matrix, lookup.i, lookup.j), lookup.text) << lookup.i << ", " << lookup.j;
    }
    // The largest valid id, given first, must still pass, so the check is not off by one.
    EXPECT_EQ(lookup_error(matrix, 3, 2), "no exception");
}

TEST(DistanceMatrix, NonFiniteEntriesGiveNonFiniteDistances) {
    const double infinity = std::numeric_limits<double>::infinity();
    // NaN is unequal to itself, so those results need `isnan`, while an infinite distance can be
    // compared directly: infinity - 0 stays infinite through the square and the root.
    const Matrix matrix = matrix_of({{0.0, 1.0}, {std::nan(""), 1.0}, {infinity, 1.0}, {infinity, 2.0}});
    EXPECT_TRUE(std::isnan(matrix(0, 1)));
    EXPECT_EQ(matrix(0, 2), infinity);
    EXPECT_TRUE(std::isnan(matrix(2, 3)));  // inf - inf
}

// The fill must give exactly the naive scalar values for every pair, whatever
// the tiling: awkward counts and lengths, including lengths unequal to the count.
TEST(DistanceMatrix, FillMatchesNaiveDefinitionBitForBit) {
    // A count of 1 has no pair and checks just the diagonal and the size.
    const std::size_t counts[] = {1, 2, 3, 7, 33, 101};
    for (const std::size_t count : counts) {
        for (const std::size_t length : {count, std::size_t{1}, std::size_t{5}, count + 3}) {
            SCOPED_TRACE("count " + std::to_string(count) + ", length " + std::to_string(length));
            // The seed is built from count and length, for example 33036 for 33 rows of 36, so the
            // trace alone is enough to rebuild a failing table.
            const Rows rows = random_rows(count, length, static_cast<unsigned>(count * 1000 + length));
            expect_matches_naive(matrix_of(rows), rows);
        }
    }
}

// Each instruction set's version of the fill kernel, where the processor has
// it, on 1, 2 and 3 threads, with blocks as small as they come.
TEST(DistanceMatrix, EveryKernelVersionMatchesNaiveDefinitionBitForBit) {
    for (const zelkor::detail::KernelVersion& kernel : zelkor::detail::supported_kernels()) {
        for (const std::size_t threads : {1, 2, 3}) {
            const zelkor::Interruption sharing{nullptr, nullptr, threads, zelkor::HostLock{}, 1};
            for (const std::size_t count : {1, 2, 3, 7, 33, 101}) {
                // 0 fills the whole table, as a first insert does; `count / 2` stands for a second
                // insert, where the earlier items already have their distances. For 7 rows the new
                // ones start at 3.
                for (const std::size_t first_new : {std::size_t{0}, count / 2}) {
                    SCOPED_TRACE(std::string(kernel.name) + ", " + std::to_string(threads) + " threads, count " +
                                 std::to_string(count) + ", first new " + std::to_string(first_new));
                    const Rows rows = random_rows(count, count + 2, static_cast<unsigned>(count));
                    const fill_test::Table table(rows);
                    // No distance is negative, so a slot that still holds -1 was not written. That
                    // lets the checker tell pairs left alone from pairs filled.
                    const double unset = -1.0;
                    // One slot per unordered pair: 5050 for 101 rows, and none for a single row.
                    std::vector<double> pairs(count * (count - 1) / 2, unset);
                    zelkor::detail::fill_equal_length_euclidean(table.items(), first_new, pairs.data(), sharing,
                                                                kernel);
                    fill_test::expect_scalar_values(pairs, rows, first_new, unset);
                }
            }
        }
    }
}

// Of the 2211 pairs among 67 items, 666 come from the first insert and must survive the second,
// which adds 1545. The row length, 41, matches neither count.
TEST(DistanceMatrix, SecondInsertMatchesNaiveDefinitionBitForBit) {
    const Rows first = random_rows(37, 41, 1);
    const Rows second = random_rows(30, 41, 2);
    Matrix matrix;
    matrix.insert(first);
    matrix.insert(second);
    Rows all = first;
    all.insert(all.end(), second.begin(), second.end());
    expect_matches_naive(matrix, all);
}

// Any distance function works, not only the Euclidean one.
struct AbsoluteDifference {
    double operator()(int a, int b) const { return std::fabs(static_cast<double>(a - b)); }
};

TEST(DistanceMatrix, WorksWithAnyDistanceFunction) {
    zelkor::DistanceMatrix<int, AbsoluteDifference> matrix;
    EXPECT_EQ(matrix.insert({5, 2}), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(matrix.insert({10}), (std::vector<std::size_t>{2}));
    EXPECT_EQ(matrix(0, 1), 3.0);
    // The higher id comes first here, and the items come from different inserts: |10 - 2| = 8.
    EXPECT_EQ(matrix(2, 1), 8.0);
    EXPECT_EQ(matrix(0, 2), 5.0);
}

}  // namespace
