#pragma once
// Partitioning around medoids: greedy BUILD, then best-improvement SWAP (Part 2.4).

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clustering/distance_matrix.hpp"

namespace zelkor {

namespace detail {

/// At most this many exchanges are made by one SWAP phase.
constexpr int max_swap_exchanges = 1000;

/// What one clustering run found.
struct KmedoidsRun {
    std::vector<int> medoids;  //!< k item IDs in cluster order
    int exchanges = 0;         //!< exchanges SWAP made
};

/// Assignment step: for every item i, `nearest[i]` and `second_nearest[i]`
/// become the cluster indexes of its nearest and second-nearest medoid.
///
/// \tparam Matrix  provides `double operator()(std::size_t, std::size_t) const`
///                 and `std::size_t size() const`.
///
/// Ties keep the earlier cluster, except that a medoid always takes its own
/// cluster (the last one, when it is the medoid of several). An item that
/// meets no medoid passing the tests (NaN or infinite distances) gets cluster
/// 0 instead of the "none" value, so every index stays in range.
template <class Matrix>
void assign(const Matrix& dm, const std::vector<int>& medoids, std::vector<int>& nearest,
            std::vector<int>& second_nearest) {
    const int none = static_cast<int>(medoids.size());
    const std::size_t m = dm.size();
    for (std::size_t i = 0; i < m; ++i) {
        int best = none;
        int second = none;
        double best_distance = DBL_MAX;
        double second_distance = DBL_MAX;
        for (int c = 0; c < none; ++c) {
            const std::size_t medoid = static_cast<std::size_t>(medoids[static_cast<std::size_t>(c)]);
            const double d = dm(i, medoid);
            if (best_distance > d || medoid == i) {  // a medoid keeps its own cluster even at a tie
                second = best;
                second_distance = best_distance;
                best = c;
                best_distance = d;
            } else if (second_distance > d) {  // ties keep the earlier cluster
                second = c;
                second_distance = d;
            }
        }
        nearest[i] = best == none ? 0 : best;  // none only with NaN or infinite distances
        second_nearest[i] = second == none ? 0 : second;
    }
}

/// The SWAP stop tolerance: 1e-15 times the sum of all entries of `rows`
/// (row-major order), divided by the number of entries of a full table.
inline double tolerance_of(const std::vector<std::vector<double>>& rows) {
    double sum = 0.0;
    for (const auto& row : rows) {
        for (const double value : row) {
            sum += value;
        }
    }
    const std::uint64_t count =
        static_cast<std::uint64_t>(rows[0].size()) * static_cast<std::uint64_t>(rows.size());
    return 1e-15 * sum / static_cast<double>(count);
}

/// BUILD then SWAP on the items of `dm`.
///
/// \tparam Matrix  as for `assign`.
/// \param k              number of clusters, at least 1.
/// \param tolerance      SWAP stops when no exchange lowers the total by more.
/// \param max_exchanges  SWAP stops without exchanging once this many were made.
/// \pre dm.size() >= 1.
template <class Matrix>
KmedoidsRun pam(const Matrix& dm, int k, double tolerance, int max_exchanges) {
    const std::size_t m = dm.size();
    const std::size_t clusters = static_cast<std::size_t>(k);
    KmedoidsRun run;
    std::vector<int>& medoids = run.medoids;
    medoids.reserve(clusters);
    std::vector<int> nearest(m, 0);
    std::vector<int> second_nearest(m, 0);
    auto is_medoid = [&](std::size_t j) {
        return static_cast<std::size_t>(medoids[static_cast<std::size_t>(nearest[j])]) == j;
    };
    auto medoid_of = [&](int cluster) {
        return static_cast<std::size_t>(medoids[static_cast<std::size_t>(cluster)]);
    };

    // BUILD, first medoid: the smallest sum of distances; equal sums keep the lowest ID.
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
    assign(dm, medoids, nearest, second_nearest);

    // BUILD, further medoids: the greatest gain; equal gains go to the highest ID,
    // and with no candidate at all (m < k) item 0 is repeated.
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
        assign(dm, medoids, nearest, second_nearest);
    }

    // SWAP: make the best exchange while it gains more than the tolerance.
    for (;;) {
        assign(dm, medoids, nearest, second_nearest);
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
                    if (dh == dn) {  // t belongs to h, or is as close to h as to its own medoid
                        const double ds = clusters >= 2 ? dm(medoid_of(second_nearest[t]), t) : DBL_MAX;
                        term = std::min(di, ds) - dn;
                    } else if (dn > di) {
                        term = di - dn;
                    }
                    change += term;
                }
                if (change < best_change) {  // ties keep the first pair, cluster-major
                    best_change = change;
                    best_cluster = h;
                    best_item = i;
                }
            }
        }
        if (best_change >= -tolerance) {
            break;  // no exchange gains more than the tolerance
        }
        if (run.exchanges >= max_exchanges) {
            break;  // budget spent: stop without making this exchange
        }
        medoids[best_cluster] = static_cast<int>(best_item);
        ++run.exchanges;
    }
    return run;
}

/// `kmedoids` with the exchange budget as a parameter (a seam for tests).
inline KmedoidsRun run_kmedoids(const std::vector<std::vector<double>>& rows, int k, int max_exchanges) {
    DistanceMatrix<std::vector<double>, EuclideanDistance> dm;
    dm.insert(rows);
    return pam(dm, k, tolerance_of(rows), max_exchanges);
}

}  // namespace detail

/// Clusters the items `rows[0..m-1]` into k clusters around medoids, two items
/// being as far apart as the Euclidean distance between their rows.
///
/// \param rows  m vectors of doubles (in the system the rows of a node's
///              distance table, each of length m).
/// \param k     the number of clusters.
/// \return k item IDs in cluster order; with m < k the m items BUILD picked,
///         then item 0 repeated.
/// \pre m >= 1 and k >= 1 (not tested).
/// \throws std::bad_alloc when memory runs out.
inline std::vector<int> kmedoids(const std::vector<std::vector<double>>& rows, int k) {
    return detail::run_kmedoids(rows, k, detail::max_swap_exchanges).medoids;
}

}  // namespace zelkor
