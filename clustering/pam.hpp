#pragma once
// Partitioning around medoids: greedy BUILD, then best-improvement SWAP, as
// steps over one `PamState`.
//
// Every sum of the algorithm (BUILD's sums and gains, SWAP's changes T) is
// formed with the same terms in the same ascending order of items t; the code
// only changes where the terms come from. The rows of the medoids and each
// item's distances to its nearest and second-nearest medoid are read once per
// step, and the sums over all candidates are formed together in one pass over
// the condensed triangle: row r of the triangle (the pairs (r, c), c > r)
// gives candidate r its terms for t = c, and every candidate c > r its term for
// t = r. Rows are visited in ascending order, so each candidate still receives
// its terms in ascending t. Each pass is cut into ranges of candidates that
// threads may share (candidate_ranges.hpp); a range adds only to its own
// candidates, so every sum is the same whatever the number of threads.
//
// Items may carry weights (item_weights.hpp): each term of item t then counts
// weights[t] times, as if t were repeated that often. Unit weights take the
// unweighted operations unchanged.

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <utility>
#include <vector>

#include "clustering/candidate_ranges.hpp"
#include "clustering/interruption.hpp"
#include "clustering/item_weights.hpp"
#include "clustering/matrix_rows.hpp"
#include "clustering/swap_terms.hpp"

namespace zelkor {
namespace detail {

/// What one clustering run found.
struct KmedoidsRun {
    std::vector<int> medoids;  //!< k item IDs in cluster order
    int exchanges = 0;         //!< exchanges SWAP made
};

/// Assignment step over `item_count` items, with `distance(c, i)` the
/// distance between item i and the medoid of cluster c: `nearest[i]` and
/// `second_nearest[i]` become the cluster indexes of its nearest and
/// second-nearest medoid.
///
/// Ties keep the earlier cluster, except that a medoid always takes its own
/// cluster (the last one, when it is the medoid of several). An item that
/// meets no medoid passing the tests (NaN or infinite distances) gets cluster
/// 0 instead of the "none" value, so every index stays in range.
template <class MedoidDistance>
void assign_with(const MedoidDistance& distance, const std::vector<int>& medoids, std::size_t item_count,
                 std::vector<int>& nearest, std::vector<int>& second_nearest) {
    const int none = static_cast<int>(medoids.size());
    for (std::size_t i = 0; i < item_count; ++i) {
        int best = none;
        int second = none;
        double best_distance = DBL_MAX;
        double second_distance = DBL_MAX;
        for (int c = 0; c < none; ++c) {
            const double d = distance(static_cast<std::size_t>(c), i);
            if (best_distance > d || static_cast<std::size_t>(medoids[static_cast<std::size_t>(c)]) == i) {
                second = best;  // a medoid takes its own cluster even at a tie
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

/// Assignment step on a matrix: `assign_with` with distance(c, i) = dm(i, medoids[c]).
///
/// \tparam Matrix  provides `double operator()(std::size_t, std::size_t) const`
///                 and `std::size_t size() const`.
template <class Matrix>
void assign(const Matrix& dm, const std::vector<int>& medoids, std::vector<int>& nearest,
            std::vector<int>& second_nearest) {
    assign_with([&](std::size_t c, std::size_t i) { return dm(i, static_cast<std::size_t>(medoids[c])); }, medoids,
                dm.size(), nearest, second_nearest);
}

/// What PAM keeps from step to step. Everything is allocated here, once; the
/// steps allocate nothing.
struct PamState {
    /// \param row_buffers_needed  whether rows of the matrix must be copied to
    ///                            be read contiguously (see `upper_row`).
    PamState(std::size_t item_count, std::size_t cluster_count, std::size_t threads, bool row_buffers_needed)
        : items(item_count),
          clusters(cluster_count),
          padded(cluster_count + cluster_count % 2),
          nearest(item_count, 0),
          second_nearest(item_count, 0),
          medoid_rows(cluster_count * item_count),
          medoid_columns(item_count * padded, 0.0),
          nearest_distance(item_count),
          second_distance(item_count),
          sums(cluster_count * item_count),
          row_buffers(row_buffers_needed ? threads * item_count : 0),
          own_terms(threads * padded) {
        run.medoids.reserve(clusters);
    }

    std::size_t items;                     //!< m
    std::size_t clusters;                  //!< k
    std::size_t padded;                    //!< clusters rounded up to whole Lanes2
    KmedoidsRun run;                       //!< the medoids so far, in cluster order
    std::vector<int> nearest;              //!< t: the cluster of t's nearest medoid
    std::vector<int> second_nearest;       //!< t: the cluster of t's second-nearest medoid
    std::vector<double> medoid_rows;       //!< c * m + t: dm(medoids[c], t)
    std::vector<double> medoid_columns;    //!< the same transposed: t * padded + c
    std::vector<double> nearest_distance;  //!< dn: dm(medoids[nearest[t]], t)
    std::vector<double> second_distance;   //!< ds: dm(medoids[second_nearest[t]], t), or DBL_MAX
    std::vector<double> sums;              //!< h * m + i: BUILD's sums and gains, SWAP's T
    std::vector<double> row_buffers;       //!< per thread, m each: `upper_row`'s copy
    std::vector<double> own_terms;         //!< per thread, padded each: one candidate's T for every cluster
};

/// Whether item j is a medoid (a medoid is always in its own cluster).
inline bool is_medoid(const PamState& state, std::size_t j) {
    return static_cast<std::size_t>(state.run.medoids[static_cast<std::size_t>(state.nearest[j])]) == j;
}

/// Row r's pairs (r, r+1) .. (r, m-1), read by `thread`.
template <class Matrix>
const double* pass_row(const Matrix& dm, PamState& state, std::size_t r, std::size_t thread) {
    if constexpr (is_condensed<Matrix>::value) {
        return upper_row(dm, r, nullptr);  // read in place: no buffer to offset into
    } else {
        return upper_row(dm, r, state.row_buffers.data() + thread * state.items);
    }
}

/// Keeps the row of `item`, the medoid of `cluster`, in `medoid_rows` and
/// `medoid_columns`.
template <class Matrix>
void set_medoid_row(const Matrix& dm, PamState& state, std::size_t cluster, std::size_t item) {
    const std::size_t m = state.items;
    double* row = state.medoid_rows.data() + cluster * m;
    copy_row(dm, item, row);
    for (std::size_t t = 0; t < m; ++t) {
        state.medoid_columns[t * state.padded + cluster] = row[t];
    }
}

/// Assigns every item to its nearest and second-nearest medoid, and keeps its
/// distances to them.
inline void assign_all(PamState& state) {
    const std::size_t m = state.items;
    const std::vector<int>& medoids = state.run.medoids;
    const std::vector<double>& medoid_rows = state.medoid_rows;
    assign_with([&](std::size_t c, std::size_t i) { return medoid_rows[c * m + i]; }, medoids, m, state.nearest,
                state.second_nearest);
    for (std::size_t t = 0; t < m; ++t) {
        state.nearest_distance[t] = medoid_rows[static_cast<std::size_t>(state.nearest[t]) * m + t];
        state.second_distance[t] =
            medoids.size() >= 2 ? medoid_rows[static_cast<std::size_t>(state.second_nearest[t]) * m + t] : DBL_MAX;
    }
}

/// Makes `item` the medoid of a new cluster, and assigns every item afresh.
template <class Matrix>
void add_medoid(const Matrix& dm, PamState& state, std::size_t item) {
    set_medoid_row(dm, state, state.run.medoids.size(), item);
    state.run.medoids.push_back(static_cast<int>(item));
    assign_all(state);
}

/// BUILD's pass for the first medoid over `range`: adds to sums[j] the terms
/// w_t * dm(j, t) of s_j = sum over t of w_t * dm(j, t).
template <class Matrix, class Weights>
void add_distance_sums(const Matrix& dm, PamState& state, const CandidateRange& range, std::size_t thread,
                       const Weights& weights) {
    const std::size_t m = state.items;
    double* sum = state.sums.data();
    for (std::size_t r = 0; r < range.end; ++r) {
        const double* row = pass_row(dm, state, r, thread);
        if (r >= range.begin) {
            const std::size_t tail = m - r - 1;
            double own = sum[r] + weights.times(0.0, r);  // t = r: dm(r, r) = 0
            for (std::size_t q = 0; q < tail; ++q) {
                own += weights.times(row[q], r + 1 + q);  // candidate r, t = r + 1 + q
            }
            sum[r] = own;
        }
        const CandidateRange later = later_part(r, range);
        double* later_sum = sum + r + 1;
        for (std::size_t q = later.begin; q < later.end; ++q) {
            later_sum[q] += weights.times(row[q], r);  // candidate r + 1 + q, t = r
        }
    }
}

/// BUILD, first medoid: the smallest sum s_j = sum over t of w_t * dm(j, t).
template <class Matrix, class Weights>
void build_first_medoid(const Matrix& dm, PamState& state, const Interruption& interruption, const Weights& weights) {
    const std::size_t m = state.items;
    double* sum = state.sums.data();
    std::fill(sum, sum + m, 0.0);
    over_candidate_ranges(m, 1, interruption, [&](const CandidateRange& range, std::size_t thread) {
        add_distance_sums(dm, state, range, thread, weights);
    });
    double best_sum = DBL_MAX;
    std::size_t first = 0;
    for (std::size_t j = 0; j < m; ++j) {
        if (sum[j] < best_sum) {  // equal sums keep the lowest ID
            best_sum = sum[j];
            first = j;
        }
    }
    add_medoid(dm, state, first);
}

/// BUILD's pass for a further medoid over `range`: adds to sums[j] the terms
/// w_t * max(0, dn(t) - dm(j, t)) of gain_j.
template <class Matrix, class Weights>
void add_gains(const Matrix& dm, PamState& state, const CandidateRange& range, std::size_t thread,
               const Weights& weights) {
    const std::size_t m = state.items;
    double* gain = state.sums.data();
    const double* dn = state.nearest_distance.data();
    for (std::size_t r = 0; r < range.end; ++r) {
        const double* row = pass_row(dm, state, r, thread);
        const double dn_r = dn[r];
        if (r >= range.begin) {
            const std::size_t tail = m - r - 1;
            double own = gain[r] + weights.times(std::max(0.0, dn_r - 0.0), r);  // t = r
            for (std::size_t q = 0; q < tail; ++q) {
                own += weights.times(std::max(0.0, dn[r + 1 + q] - row[q]), r + 1 + q);
            }
            gain[r] = own;
        }
        const CandidateRange later = later_part(r, range);
        double* later_gain = gain + r + 1;
        for (std::size_t q = later.begin; q < later.end; ++q) {
            later_gain[q] += weights.times(std::max(0.0, dn_r - row[q]), r);
        }
    }
}

/// BUILD, a further medoid: the greatest gain, gain_j = sum over t of
/// w_t * max(0, dn(t) - dm(j, t)).
template <class Matrix, class Weights>
void build_next_medoid(const Matrix& dm, PamState& state, const Interruption& interruption, const Weights& weights) {
    const std::size_t m = state.items;
    double* gain = state.sums.data();
    std::fill(gain, gain + m, 0.0);
    over_candidate_ranges(m, 1, interruption, [&](const CandidateRange& range, std::size_t thread) {
        add_gains(dm, state, range, thread, weights);
    });
    double best_gain = 0.0;
    std::size_t chosen = 0;  // with no candidate at all (m < k) item 0 is repeated
    for (std::size_t j = 0; j < m; ++j) {
        if (!is_medoid(state, j) && gain[j] >= best_gain) {  // equal gains go to the highest ID
            best_gain = gain[j];
            chosen = j;
        }
    }
    add_medoid(dm, state, chosen);
}

/// SWAP's terms for t = r of the candidates after r in the range (at
/// `later` in row r): whether dh == dn holds is the same for all of them.
template <class Weights>
void add_later_changes(PamState& state, std::size_t r, const double* row, const CandidateRange& later,
                       const Weights& weights) {
    const std::size_t m = state.items;
    const std::size_t clusters = state.clusters;
    const double* medoid_rows = state.medoid_rows.data();
    double* sums = state.sums.data();
    const std::size_t count = later.end - later.begin;
    const double* later_row = row + later.begin;
    const double dn_r = state.nearest_distance[r];
    for (std::size_t h = 0; h < clusters; ++h) {
        double* later_sum = sums + h * m + r + 1 + later.begin;
        if (medoid_rows[h * m + r] == dn_r) {
            add_replaced_terms(later_sum, later_row, count, dn_r, state.second_distance[r], weights, r);
        } else {
            add_moved_terms(later_sum, later_row, count, dn_r, weights, r);
        }
    }
}

/// SWAP's terms of candidate r for every cluster: t = r (di = 0), then
/// t = r + 1 .. m - 1 from `row`, with `own_terms` the thread's scratch.
template <class Weights>
void add_own_changes(PamState& state, std::size_t r, const double* row, double* own_terms, const Weights& weights) {
    const std::size_t m = state.items;
    const std::size_t clusters = state.clusters;
    const double* medoid_rows = state.medoid_rows.data();
    const double* dn = state.nearest_distance.data();
    const double* ds = state.second_distance.data();
    double* sums = state.sums.data();
    for (std::size_t h = 0; h < clusters; ++h) {
        own_terms[h] = sums[h * m + r] + weights.times(swap_term(medoid_rows[h * m + r], dn[r], ds[r], 0.0), r);
    }
    add_own_terms_of_all_clusters(state.medoid_columns.data(), state.padded, dn, ds, row, r + 1, m, own_terms, weights);
    for (std::size_t h = 0; h < clusters; ++h) {
        sums[h * m + r] = own_terms[h];
    }
}

/// SWAP's pass over `range`: adds to sums[h * m + i] the terms of T(h, i).
template <class Matrix, class Weights>
void add_swap_changes(const Matrix& dm, PamState& state, const CandidateRange& range, std::size_t thread,
                      const Weights& weights) {
    double* own_terms = state.own_terms.data() + thread * state.padded;
    for (std::size_t r = 0; r < range.end; ++r) {
        const double* row = pass_row(dm, state, r, thread);
        if (r >= range.begin) {
            add_own_changes(state, r, row, own_terms, weights);
        }
        add_later_changes(state, r, row, later_part(r, range), weights);
    }
}

/// SWAP, the changes: sums[h * m + i] becomes T(h, i), the change of the
/// total if item i replaced the medoid of cluster h, for every cluster and
/// every item (medoids included; `best_swap` skips them).
template <class Matrix, class Weights>
void swap_changes(const Matrix& dm, PamState& state, const Interruption& interruption, const Weights& weights) {
    std::fill(state.sums.begin(), state.sums.end(), 0.0);
    over_candidate_ranges(
        state.items, state.clusters, interruption,
        [&](const CandidateRange& range, std::size_t thread) { add_swap_changes(dm, state, range, thread, weights); });
}

/// One exchange SWAP may make: item `item` in place of the medoid of `cluster`.
struct Swap {
    double change = DBL_MAX;  //!< T(cluster, item); DBL_MAX when there is no candidate
    std::size_t cluster = 0;
    std::size_t item = 0;
};

/// The exchange of the smallest change among items that are not medoids.
inline Swap best_swap(const PamState& state) {
    const std::size_t m = state.items;
    Swap best;
    for (std::size_t h = 0; h < state.clusters; ++h) {
        for (std::size_t i = 0; i < m; ++i) {
            const double change = state.sums[h * m + i];
            if (!is_medoid(state, i) && change < best.change) {  // ties keep the first pair, cluster-major
                best = Swap{change, h, i};
            }
        }
    }
    return best;
}

/// Makes the exchange `swap`, and assigns every item afresh.
template <class Matrix>
void exchange(const Matrix& dm, PamState& state, const Swap& swap) {
    state.run.medoids[swap.cluster] = static_cast<int>(swap.item);
    set_medoid_row(dm, state, swap.cluster, swap.item);
    ++state.run.exchanges;
    assign_all(state);
}

/// BUILD then SWAP on the items of `dm`, minimising the sum over items t of
/// w_t times t's distance to its nearest medoid.
///
/// \tparam Matrix  as for `assign`, symmetric (dm(a, b) == dm(b, a)) with a 0 diagonal.
/// \tparam Weights  `UnitWeights` (every w_t is 1), or `ItemWeights`.
/// \param k              number of clusters, at least 1.
/// \param tolerance      SWAP stops when no exchange lowers the total by more.
/// \param max_exchanges  SWAP stops without exchanging once this many were made.
/// \param interruption   checked between slices of every pass; says how many
///                       threads may share a pass (see `share_work`).
/// \pre dm.size() >= 1.
template <class Matrix, class Weights = UnitWeights>
KmedoidsRun pam(const Matrix& dm, int k, double tolerance, int max_exchanges, const Interruption& interruption = {},
                const Weights& weights = {}) {
    PamState state(dm.size(), static_cast<std::size_t>(k), interruption.threads(), !is_condensed<Matrix>::value);
    build_first_medoid(dm, state, interruption, weights);
    while (state.run.medoids.size() < state.clusters) {
        build_next_medoid(dm, state, interruption, weights);
    }
    for (;;) {
        swap_changes(dm, state, interruption, weights);
        const Swap best = best_swap(state);
        if (best.change >= -tolerance) {
            break;  // no exchange gains more than the tolerance (or only NaN changes)
        }
        if (state.run.exchanges >= max_exchanges) {
            break;  // budget spent: stop without making this exchange
        }
        exchange(dm, state, best);
    }
    return std::move(state.run);
}

}  // namespace detail
}  // namespace zelkor
