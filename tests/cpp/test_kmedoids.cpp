#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clustering/kmedoids.hpp"

namespace {

using Rows = std::vector<std::vector<double>>;
using zelkor::kmedoids;

// A symmetric table of non-negative doubles, as a node's distance table is.
Rows random_table(std::size_t m, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> uniform(0.0, 10.0);
    Rows rows(m, std::vector<double>(m, 0.0));
    for (std::size_t a = 0; a < m; ++a) {
        for (std::size_t b = a; b < m; ++b) {
            rows[a][b] = rows[b][a] = uniform(generator);
        }
    }
    return rows;
}

// A symmetric table of small non-negative integers, as edit distances give:
// the fill takes its integer path, and PAM meets many ties.
Rows integer_table(std::size_t m, unsigned seed) {
    Rows rows = random_table(m, seed);
    for (auto& row : rows) {
        for (double& value : row) {
            value = std::floor(value);
        }
    }
    return rows;
}

// The table |x_a - x_b| of points on a line.
Rows line_table(const std::vector<double>& points) {
    Rows rows;
    for (const double a : points) {
        rows.emplace_back();
        for (const double b : points) {
            rows.back().push_back(std::fabs(a - b));
        }
    }
    return rows;
}

// A hand-built symmetric matrix for driving the phases directly.
struct SquareMatrix {
    std::vector<std::vector<double>> values;
    double operator()(std::size_t i, std::size_t j) const { return values[i][j]; }
    std::size_t size() const { return values.size(); }
};

// PAM written out plainly with one lookup per distance:
// the optimised routine must give the same medoids and the same number of
// exchanges, since every sum it forms has the same terms in the same order.
zelkor::detail::KmedoidsRun reference_pam(const std::vector<std::vector<double>>& rows, int k, int max_exchanges) {
    zelkor::DistanceMatrix<std::vector<double>, zelkor::EuclideanDistance> dm;
    dm.insert(rows);
    const double tolerance = zelkor::detail::tolerance_of(rows);
    const std::size_t m = dm.size();
    const std::size_t clusters = static_cast<std::size_t>(k);
    zelkor::detail::KmedoidsRun run;
    std::vector<int>& medoids = run.medoids;
    std::vector<int> nearest(m, 0);
    std::vector<int> second_nearest(m, 0);
    auto is_medoid = [&](std::size_t j) {
        return static_cast<std::size_t>(medoids[static_cast<std::size_t>(nearest[j])]) == j;
    };
    auto medoid_of = [&](int cluster) { return static_cast<std::size_t>(medoids[static_cast<std::size_t>(cluster)]); };

    double best_sum = DBL_MAX;
    std::size_t first = 0;
    for (std::size_t j = 0; j < m; ++j) {
        double sum = 0.0;
        for (std::size_t t = 0; t < m; ++t) {
            sum += dm(j, t);
        }
        if (sum < best_sum) {
            best_sum = sum;
            first = j;
        }
    }
    medoids.push_back(static_cast<int>(first));
    zelkor::detail::assign(dm, medoids, nearest, second_nearest);
    while (medoids.size() < clusters) {
        double best_gain = 0.0;
        std::size_t chosen = 0;
        for (std::size_t j = 0; j < m; ++j) {
            if (is_medoid(j)) {
                continue;
            }
            double gain = 0.0;
            for (std::size_t t = 0; t < m; ++t) {
                gain += std::max(0.0, dm(t, medoid_of(nearest[t])) - dm(j, t));
            }
            if (gain >= best_gain) {
                best_gain = gain;
                chosen = j;
            }
        }
        medoids.push_back(static_cast<int>(chosen));
        zelkor::detail::assign(dm, medoids, nearest, second_nearest);
    }
    for (;;) {
        zelkor::detail::assign(dm, medoids, nearest, second_nearest);
        double best_change = DBL_MAX;
        std::size_t best_cluster = 0;
        std::size_t best_item = 0;
        for (std::size_t h = 0; h < clusters; ++h) {
            for (std::size_t i = 0; i < m; ++i) {
                if (is_medoid(i)) {
                    continue;
                }
                double change = 0.0;
                for (std::size_t t = 0; t < m; ++t) {
                    const double dn = dm(medoid_of(nearest[t]), t);
                    const double dh = dm(static_cast<std::size_t>(medoids[h]), t);
                    const double di = dm(i, t);
                    double term = 0.0;
                    if (dh == dn) {
                        const double ds = clusters >= 2 ? dm(medoid_of(second_nearest[t]), t) : DBL_MAX;
                        term = std::min(di, ds) - dn;
                    } else if (dn > di) {
                        term = di - dn;
                    }
                    change += term;
                }
                if (change < best_change) {
                    best_change = change;
                    best_cluster = h;
                    best_item = i;
                }
            }
        }
        if (best_change >= -tolerance || run.exchanges >= max_exchanges) {
            break;
        }
        medoids[best_cluster] = static_cast<int>(best_item);
        ++run.exchanges;
    }
    return run;
}

void expect_in_range(const std::vector<int>& medoids, std::size_t m, std::size_t k) {
    ASSERT_EQ(medoids.size(), k);
    for (const int medoid : medoids) {
        EXPECT_GE(medoid, 0);
        EXPECT_LT(static_cast<std::size_t>(medoid), m);
    }
}

TEST(Kmedoids, HandWorkedFivePoints) {
    // Points 0, 1, 2, 6, 7 on a line; item a is the row (|x_a - x_b|)_b, e.g.
    // item 0 = (0 1 2 6 7), item 2 = (2 1 0 4 5). Distances between items
    // (independent Python evaluation, and by hand where exact):
    //   d(0,1) = d(1,2) = d(3,4) = sqrt(5), d(0,2) = 4, d(2,3) = sqrt(80),
    //   d(2,4) = d(1,3) = sqrt(109), ...
    // BUILD: item 2 has the smallest sum (25.62). Candidates 3 and 4 gain
    // the same 17.1485 (each takes both right-hand items from item 2), so the
    // tie goes to the higher ID, 4. SWAP: putting 1 in place of 2 serves 0
    // at sqrt(5) instead of 4 while 1 and 2 trade their sqrt(5), a change of
    // sqrt(5) - 4 = -1.76; after that the best change is 0 (3 in place of 4)
    // and SWAP stops after one exchange.
    const Rows rows = line_table({0.0, 1.0, 2.0, 6.0, 7.0});
    const zelkor::detail::KmedoidsRun run = zelkor::detail::run_kmedoids(rows, 2, 1000);
    EXPECT_EQ(run.medoids, (std::vector<int>{1, 4}));
    EXPECT_EQ(run.exchanges, 1);
    EXPECT_EQ(zelkor::detail::run_kmedoids(rows, 2, 0).medoids, (std::vector<int>{2, 4}));  // BUILD alone
    EXPECT_EQ(kmedoids(rows, 2), (std::vector<int>{1, 4}));
}

TEST(Kmedoids, OneClusterIsTheItemWithTheSmallestSum) {
    // Item 1 is the middle of the line, nearest to all the others.
    EXPECT_EQ(kmedoids(line_table({0.0, 4.0, 5.0, 9.0}), 1), std::vector<int>{1});
    // Two items: equal sums, the lowest ID wins.
    EXPECT_EQ(kmedoids(line_table({0.0, 3.0}), 1), std::vector<int>{0});
    EXPECT_EQ(kmedoids(Rows{{7.0}}, 1), std::vector<int>{0});
}

TEST(Kmedoids, AsManyClustersAsItemsGivesAPermutation) {
    const Rows rows = random_table(6, 3);
    const zelkor::detail::KmedoidsRun run = zelkor::detail::run_kmedoids(rows, 6, 1000);
    std::vector<int> sorted = run.medoids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(run.exchanges, 0);
}

TEST(Kmedoids, FewerItemsThanClustersRepeatsItemZero) {
    // Equal sums: item 0 first, then item 1, then no candidate is left.
    EXPECT_EQ(kmedoids(Rows{{0.0, 1.0}, {1.0, 0.0}}, 4), (std::vector<int>{0, 1, 0, 0}));
    // Item 1 has the smallest sum; item 0 gains d(0,1) = sqrt(12) against
    // item 2's d(1,2) = sqrt(3); then no candidate is left.
    EXPECT_EQ(kmedoids(line_table({0.0, 2.0, 3.0}), 5), (std::vector<int>{1, 0, 2, 0, 0}));
}

TEST(Kmedoids, AllRowsEqualPicksItemZeroThenFromTheTop) {
    const Rows rows(6, std::vector<double>(6, 2.5));
    EXPECT_EQ(kmedoids(rows, 1), std::vector<int>{0});
    EXPECT_EQ(kmedoids(rows, 3), (std::vector<int>{0, 5, 4}));
    EXPECT_EQ(zelkor::detail::run_kmedoids(rows, 4, 1000).exchanges, 0);
}

TEST(Kmedoids, AssignmentKeepsEveryMedoidInItsOwnCluster) {
    // Items 0 and 1 are at distance 0; item 2 is nearer to 0 than to 3.
    const SquareMatrix dm{{{0, 0, 1, 5}, {0, 0, 1, 5}, {1, 1, 0, 4}, {5, 5, 4, 0}}};
    std::vector<int> nearest(4);
    std::vector<int> second_nearest(4);
    zelkor::detail::assign(dm, {0, 1, 3}, nearest, second_nearest);
    EXPECT_EQ(nearest, (std::vector<int>{0, 1, 0, 2}));         // item 1 keeps cluster 1 despite the tie
    EXPECT_EQ(second_nearest, (std::vector<int>{1, 0, 1, 0}));  // ties keep the earlier cluster

    // Item 0 is the medoid of clusters 0, 2 and 3: it takes the last one.
    zelkor::detail::assign(dm, {0, 3, 0, 0}, nearest, second_nearest);
    EXPECT_EQ(nearest, (std::vector<int>{3, 0, 0, 1}));
    EXPECT_EQ(second_nearest, (std::vector<int>{2, 2, 2, 0}));  // item 2: cluster 2 (at 1) beats 1 (at 4)
}

TEST(Kmedoids, AssignmentGivesClusterZeroWhenNoMedoidPasses) {
    const double nan = std::nan("");
    const SquareMatrix dm{{{0, nan, nan}, {nan, 0, nan}, {nan, nan, 0}}};
    std::vector<int> nearest(3, -1);
    std::vector<int> second_nearest(3, -1);
    zelkor::detail::assign(dm, {1, 2}, nearest, second_nearest);
    EXPECT_EQ(nearest, (std::vector<int>{0, 0, 1}));  // item 0 meets no medoid at all
    EXPECT_EQ(second_nearest, (std::vector<int>{0, 0, 0}));
}

TEST(Kmedoids, SameInputSameMedoids) {
    const Rows rows = random_table(40, 7);
    const std::vector<int> first = kmedoids(rows, 3);
    expect_in_range(first, 40, 3);
    EXPECT_EQ(kmedoids(rows, 3), first);
}

TEST(Kmedoids, ExchangeBudgetStopsSwapWithoutExchanging) {
    const Rows rows = random_table(60, 3);
    const zelkor::detail::KmedoidsRun unlimited = zelkor::detail::run_kmedoids(rows, 5, 1000);
    ASSERT_EQ(unlimited.exchanges, 3);  // the seed is chosen so that SWAP has work
    for (int budget = 0; budget < unlimited.exchanges; ++budget) {
        const zelkor::detail::KmedoidsRun limited = zelkor::detail::run_kmedoids(rows, 5, budget);
        EXPECT_EQ(limited.exchanges, budget);
        EXPECT_NE(limited.medoids, unlimited.medoids);
    }
    const zelkor::detail::KmedoidsRun exact = zelkor::detail::run_kmedoids(rows, 5, unlimited.exchanges);
    EXPECT_EQ(exact.medoids, unlimited.medoids);
    EXPECT_EQ(exact.exchanges, unlimited.exchanges);
}

TEST(Kmedoids, EndlessImprovementsStopAfterExactlyOneThousandExchanges) {
    // Items 0 and 1 coincide; item 2 is so far away that its distance to them
    // overflows to infinity while the tolerance stays finite. Whichever of 0
    // and 1 is the medoid, the other one "changes" the total by
    // DBL_MAX - inf = -inf (the term of item 2), so SWAP swaps back and forth
    // until the budget stops it; after an even number of exchanges item 0 is back.
    const Rows rows{{1e300}, {1e300}, {0.0}};
    const zelkor::detail::KmedoidsRun run = zelkor::detail::run_kmedoids(rows, 1, 1000);
    EXPECT_EQ(run.exchanges, 1000);
    EXPECT_EQ(run.medoids, std::vector<int>{0});
    EXPECT_EQ(kmedoids(rows, 1), std::vector<int>{0});
    EXPECT_EQ(zelkor::detail::run_kmedoids(rows, 1, 999).medoids, std::vector<int>{1});
}

TEST(Kmedoids, NonFiniteRowsKeepEveryIndexInRange) {
    const double nan = std::nan("");
    const double infinity = std::numeric_limits<double>::infinity();
    const Rows cases[] = {
        Rows{{nan, nan}, {nan, nan}},
        Rows{{0.0, nan, 1.0}, {nan, 0.0, 2.0}, {1.0, 2.0, 0.0}},
        Rows{{infinity, 1.0, 2.0}, {1.0, infinity, 3.0}, {2.0, 3.0, infinity}},
        Rows{{infinity, infinity}, {infinity, infinity}, {-infinity, nan}},
        Rows{{0.0, 1.0, 2.0, 3.0}, {1.0, 0.0, nan, 4.0}, {2.0, nan, 0.0, -infinity}, {3.0, 4.0, -infinity, 0.0}},
    };
    for (const Rows& rows : cases) {
        for (const int k : {1, 2, 3, 5}) {
            expect_in_range(kmedoids(rows, k), rows.size(), static_cast<std::size_t>(k));
        }
    }
    Rows table = random_table(30, 4);
    table[3][7] = table[7][3] = nan;
    table[11][12] = infinity;
    table[20] = std::vector<double>(30, nan);
    for (const int k : {1, 2, 4}) {
        expect_in_range(kmedoids(table, k), 30, static_cast<std::size_t>(k));
    }
}

// Tables that make SWAP work: a few tight groups of points on a line, with
// noise, so that BUILD's greedy picks are often improved upon.
Rows grouped_table(std::size_t m, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> points(m);
    for (double& point : points) {
        point = std::floor(uniform(generator) * 4.0) * 10.0 + uniform(generator) * 6.0;
    }
    return line_table(points);
}

// Every pass cut into the smallest slices and shared among 1, 2 and 3
// threads: each sum still gets its terms in the same order, so the runs are
// the reference's whatever the thread count.
TEST(Kmedoids, MatchesThePlainReferenceExactlyOnAnyThreadCount) {
    const double nan = std::nan("");
    const double infinity = std::numeric_limits<double>::infinity();
    const std::size_t sizes[] = {1, 2, 3, 7, 33, 101};
    unsigned seed = 0;
    for (const std::size_t m : sizes) {
        for (const int k : {1, 2, 3, 5, 9}) {
            std::vector<Rows> tables = {random_table(m, ++seed), grouped_table(m, ++seed),
                                        Rows(m, std::vector<double>(m, 1.0))};
            Rows holes = random_table(m, ++seed);
            holes[m / 2][m / 3] = nan;
            holes[m - 1][0] = infinity;
            tables.push_back(holes);
            tables.push_back(integer_table(m, 1000 + seed));
            for (const Rows& rows : tables) {
                const zelkor::detail::KmedoidsRun expected = reference_pam(rows, k, 1000);
                for (const std::size_t threads : {1, 2, 3}) {
                    SCOPED_TRACE("m " + std::to_string(m) + ", k " + std::to_string(k) + ", " +
                                 std::to_string(threads) + " threads");
                    const zelkor::Interruption sharing{nullptr, nullptr, threads, zelkor::HostLock{}, 1};
                    const zelkor::detail::KmedoidsRun actual = zelkor::detail::run_kmedoids(rows, k, 1000, sharing);
                    EXPECT_EQ(actual.medoids, expected.medoids);
                    EXPECT_EQ(actual.exchanges, expected.exchanges);
                }
            }
        }
    }
    // The budget cases agree too.
    const Rows overflow{{1e300}, {1e300}, {0.0}};
    EXPECT_EQ(zelkor::detail::run_kmedoids(overflow, 1, 1000).medoids, reference_pam(overflow, 1, 1000).medoids);
    const Rows nan_rows{{nan, 1.0, 2.0}, {1.0, 0.0, nan}, {2.0, nan, 0.0}};
    EXPECT_EQ(zelkor::detail::run_kmedoids(nan_rows, 2, 1000).exchanges, reference_pam(nan_rows, 2, 1000).exchanges);
}

TEST(Kmedoids, AnyMatrixTypeGivesTheSameRun) {
    // pam reads a DistanceMatrix straight from its triangle and any other
    // matrix through lookups; both must see the same values in the same order.
    const Rows rows = grouped_table(45, 9);
    zelkor::DistanceMatrix<std::vector<double>, zelkor::EuclideanDistance> matrix;
    matrix.insert(rows);
    SquareMatrix square{Rows(45, std::vector<double>(45))};
    for (std::size_t a = 0; a < 45; ++a) {
        for (std::size_t b = 0; b < 45; ++b) {
            square.values[a][b] = matrix(a, b);
        }
    }
    const double tolerance = zelkor::detail::tolerance_of(rows);
    for (const int k : {1, 3, 9}) {
        const zelkor::detail::KmedoidsRun expected = zelkor::detail::pam(matrix, k, tolerance, 1000);
        for (const std::size_t threads : {1, 3}) {  // each thread with its own row buffer
            const zelkor::Interruption sharing{nullptr, nullptr, threads, zelkor::HostLock{}, 1};
            const zelkor::detail::KmedoidsRun actual = zelkor::detail::pam(square, k, tolerance, 1000, sharing);
            EXPECT_EQ(actual.medoids, expected.medoids);
            EXPECT_EQ(actual.exchanges, expected.exchanges);
        }
    }
}

// A thread count far beyond any machine's, as a caller may pass one, is
// bounded before it sizes the threads' row buffers (2**64 - 1 times the item
// count overflowed to a small size); the run is the one-thread run.
TEST(Kmedoids, ThreadCountsBeyondTheBoundAreBounded) {
    const SquareMatrix square{grouped_table(45, 9)};
    const double tolerance = zelkor::detail::tolerance_of(square.values);
    const zelkor::detail::KmedoidsRun expected = zelkor::detail::pam(square, 3, tolerance, 1000);
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    for (const std::size_t threads : {most, most / 2 + 2}) {
        // The smallest grain shares every pass among as many threads as it has ranges.
        const zelkor::Interruption sharing{nullptr, nullptr, threads, zelkor::HostLock{}, 1};
        EXPECT_EQ(sharing.threads(), zelkor::Interruption::max_threads);
        const zelkor::detail::KmedoidsRun actual = zelkor::detail::pam(square, 3, tolerance, 1000, sharing);
        EXPECT_EQ(actual.medoids, expected.medoids);
        EXPECT_EQ(actual.exchanges, expected.exchanges);
    }
}

}  // namespace
