#pragma once
// k-medoids clustering of the rows of a table: the Euclidean distances
// between the rows, then partitioning around medoids (pam.hpp) on them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "clustering/distance_matrix.hpp"
#include "clustering/equal_rows.hpp"
#include "clustering/interruption.hpp"
#include "clustering/pam.hpp"

namespace zelkor {

namespace detail {

/// At most this many exchanges are made by one SWAP phase.
constexpr int max_swap_exchanges = 1000;

/// The SWAP stop tolerance: 1e-15 times the sum of all entries of `count`
/// rows (row-major order; row i holds the `length_of(i)` entries rows[i][t]),
/// divided by the number of entries of a full table, `count` rows as long as
/// the first. One sum in row-major order, too long to leave unchecked:
/// `interruption` is checked between rows.
/// \pre count >= 1.
template <class Rows, class RowLength>
double tolerance_of(const Rows& rows, std::size_t count, const RowLength& length_of,
                    const Interruption& interruption = {}) {
    PacedCheck pace(interruption);
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t t = 0; t < length_of(i); ++t) {
            sum += rows[i][t];
        }
        pace.done(length_of(i));
    }
    const std::uint64_t entries = static_cast<std::uint64_t>(length_of(0)) * static_cast<std::uint64_t>(count);
    return 1e-15 * sum / static_cast<double>(entries);
}

/// The SWAP stop tolerance of a table whose rows may differ in length.
/// \pre rows is not empty.
inline double tolerance_of(const std::vector<std::vector<double>>& rows) {
    return tolerance_of(rows, rows.size(), [&](std::size_t i) { return rows[i].size(); });
}

/// The SWAP stop tolerance of equal-length rows.
/// \pre rows.count >= 1.
inline double tolerance_of(const EqualRows& rows, const Interruption& interruption = {}) {
    return tolerance_of(rows.rows, rows.count, [&](std::size_t) { return rows.length; }, interruption);
}

/// The SWAP stop tolerance of the square table `rows` whose item i counts
/// `weights[i]` times: 1e-15 times the mean entry of the table in which each
/// item is repeated that often, sum over i, t of w_i * w_t * rows[i][t]
/// over (sum of the weights)^2.
/// \pre rows.count >= 1, rows.length == rows.count.
inline double tolerance_of(const EqualRows& rows, const std::vector<double>& weights,
                           const Interruption& interruption = {}) {
    PacedCheck pace(interruption);
    double sum = 0.0;
    double total_weight = 0.0;
    for (std::size_t i = 0; i < rows.count; ++i) {
        for (std::size_t t = 0; t < rows.length; ++t) {
            sum += (weights[i] * weights[t]) * rows.rows[i][t];  // in the order of the unweighted sum
        }
        total_weight += weights[i];
        pace.done(rows.length);
    }
    return 1e-15 * sum / (total_weight * total_weight);
}

/// `kmedoids` on rows kept by the caller, with the exchange budget as a parameter.
inline KmedoidsRun run_kmedoids(const EqualRows& rows, int k, int max_exchanges,
                                const Interruption& interruption = {}) {
    const EuclideanTriangle dm(rows, interruption);
    return pam(dm, k, tolerance_of(rows, interruption), max_exchanges, interruption);
}

/// The weighted `kmedoids` with the exchange budget as a parameter.
inline KmedoidsRun run_kmedoids(const EqualRows& rows, const std::vector<double>& weights, int k, int max_exchanges,
                                const Interruption& interruption = {}) {
    const EuclideanTriangle dm(rows, weights.data(), interruption);
    return pam(dm, k, tolerance_of(rows, weights, interruption), max_exchanges, interruption,
               ItemWeights{weights.data()});
}

/// `kmedoids` with the exchange budget as a parameter (a seam for tests).
inline KmedoidsRun run_kmedoids(const std::vector<std::vector<double>>& rows, int k, int max_exchanges,
                                const Interruption& interruption = {}) {
    const RowPointers table = row_pointers(rows);
    if (!table.equal_lengths) {
        DistanceMatrix<std::vector<double>, EuclideanDistance> dm;
        dm.insert(rows, interruption);
        return pam(dm, k, tolerance_of(rows), max_exchanges, interruption);
    }
    return run_kmedoids(table.equal_rows(), k, max_exchanges, interruption);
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
/// \param interruption  checked between slices of a few milliseconds of work at
///                      most; says how many threads may share the work.
/// \pre m >= 1 and k >= 1 (not tested).
/// \throws std::bad_alloc when memory runs out; whatever `interruption` throws.
inline std::vector<int> kmedoids(const std::vector<std::vector<double>>& rows, int k,
                                 const Interruption& interruption = {}) {
    return detail::run_kmedoids(rows, k, detail::max_swap_exchanges, interruption).medoids;
}

/// `kmedoids` on equal-length rows that the caller keeps (not copied).
inline std::vector<int> kmedoids(const EqualRows& rows, int k, const Interruption& interruption = {}) {
    return detail::run_kmedoids(rows, k, detail::max_swap_exchanges, interruption).medoids;
}

/// `kmedoids` on a square table (m rows of m doubles, row i the distances
/// from item i to every item) whose item i counts `weights[i]` times: as the
/// table in which item i is repeated weights[i] times would be clustered.
/// Two items are as far apart as the Euclidean distance between their rows
/// with position t weighted by w_t, and PAM minimises the sum of w_t times
/// t's distance to its medoid. Whole weights w and whole-number tables give
/// the repeated table's distances exactly; the sums of PAM may round
/// differently (w * d against d + ... + d), so only near-ties may part.
///
/// \param weights  m positive weights; all 1 gives `kmedoids(rows, k)`'s
///                 medoids, by the weighted operations.
inline std::vector<int> kmedoids(const EqualRows& rows, const std::vector<double>& weights, int k,
                                 const Interruption& interruption = {}) {
    return detail::run_kmedoids(rows, weights, k, detail::max_swap_exchanges, interruption).medoids;
}

}  // namespace zelkor
