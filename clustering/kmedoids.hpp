#pragma once
// Partitioning around medoids: greedy BUILD, then best-improvement SWAP.
//
// Every sum of the algorithm (BUILD's sums and gains, SWAP's changes T) is
// formed with the same terms in the same ascending order of items t; the code
// only changes where the terms come from. The rows of the medoids and each
// item's distances to its nearest and second-nearest medoid are read once per
// step, and the sums over all candidates are formed together in one pass over
// the condensed triangle: row r of the triangle (the pairs (r, c), c > r)
// gives candidate r its terms for t = c, and every candidate c > r its term for
// t = r. Rows are visited in ascending order, so each candidate still receives
// its terms in ascending t. Independent sums (different candidates, or one
// candidate's changes for two clusters) share the lanes of two-double vectors,
// and every choice between term values is a select, never a branch.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "clustering/distance_matrix.hpp"
#include "clustering/equal_rows.hpp"
#include "clustering/interruption.hpp"
#include "clustering/lanes.hpp"
#include "clustering/shared_work.hpp"

namespace zelkor {

namespace detail {

/// At most this many exchanges are made by one SWAP phase.
constexpr int max_swap_exchanges = 1000;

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
    assign_with(
        [&](std::size_t c, std::size_t i) { return dm(i, static_cast<std::size_t>(medoids[c])); }, medoids,
        dm.size(), nearest, second_nearest);
}

/// The SWAP stop tolerance: 1e-15 times the sum of all entries of `count`
/// rows (row-major order; row i holds the `length_of(i)` entries rows[i][t]),
/// divided by the number of entries of a full table, `count` rows as long as
/// the first.
/// \pre count >= 1.
template <class Rows, class RowLength>
double tolerance_of(const Rows& rows, std::size_t count, const RowLength& length_of) {
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t t = 0; t < length_of(i); ++t) {
            sum += rows[i][t];
        }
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
inline double tolerance_of(const EqualRows& rows) {
    return tolerance_of(rows.rows, rows.count, [&](std::size_t) { return rows.length; });
}

/// Whether `Matrix` keeps its pairs as a condensed triangle (`condensed()`).
template <class Matrix, class = void>
struct is_condensed : std::false_type {};

template <class Matrix>
struct is_condensed<Matrix, std::void_t<decltype(std::declval<const Matrix&>().condensed())>> : std::true_type {};

/// Copies row i of `dm` (dm(i, t) for every t) into `out`; read straight from
/// the triangle of a condensed matrix.
template <class Matrix>
void copy_row(const Matrix& dm, std::size_t i, double* out) {
    const std::size_t n = dm.size();
    if constexpr (is_condensed<Matrix>::value) {
        const double* pairs = dm.condensed().data();
        std::size_t position = i == 0 ? 0 : i - 1;  // pair (0, i)
        for (std::size_t t = 0; t < i; ++t) {
            out[t] = pairs[position];
            position += n - t - 2;  // pair (t + 1, i)
        }
        out[i] = 0.0;
        if (i + 1 < n) {
            std::copy(pairs + condensed_pair_index(i, i + 1, n), pairs + condensed_pair_index(i, n - 1, n) + 1,
                      out + i + 1);
        }
    } else {
        for (std::size_t t = 0; t < n; ++t) {
            out[t] = dm(i, t);
        }
    }
}

/// The pairs (r, r+1) .. (r, n-1) of `dm`, contiguous; `buffer` (of n
/// doubles) holds them when the matrix does not store them that way.
template <class Matrix>
const double* upper_row(const Matrix& dm, std::size_t r, double* buffer) {
    const std::size_t n = dm.size();
    if constexpr (is_condensed<Matrix>::value) {
        return dm.condensed().data() + (r + 1 < n ? condensed_pair_index(r, r + 1, n) : 0);
    } else {
        for (std::size_t c = r + 1; c < n; ++c) {
            buffer[c - r - 1] = dm(r, c);
        }
        return buffer;
    }
}

/// Candidates [begin, end) of one slice of a pass.
struct CandidateRange {
    std::size_t begin;
    std::size_t end;
};

/// Runs `pass(range, thread)` over the candidates 0 .. m - 1 cut into ranges
/// of about equal work (each candidate's sum has m terms of `term_work`
/// each), shared among threads by `share_work`. Work below the grain is one
/// range; larger work gets four ranges per thread, or more so that none
/// exceeds 8 grains. Every range walks the rows before it, and its loops
/// get shorter, so there are no more than needed.
template <class Pass>
void over_candidate_ranges(std::size_t m, std::size_t term_work, const Interruption& interruption,
                           const Pass& pass) {
    const std::size_t work = m * m * term_work;
    const std::size_t threads = interruption.threads();
    std::size_t ranges = 1;
    if (work >= interruption.grain()) {
        ranges = std::max(work / (8 * interruption.grain()), threads == 1 ? std::size_t{1} : 4 * threads);
        ranges = std::max<std::size_t>(1, std::min(ranges, m / 8));
    }
    const std::size_t width = (m + ranges - 1) / ranges;
    ranges = (m + width - 1) / width;
    share_work(ranges, interruption, [&](std::size_t range, std::size_t thread) {
        pass(CandidateRange{range * width, std::min(m, (range + 1) * width)}, thread);
    });
}

/// SWAP's term for item t: its change of distance if the medoid of cluster h
/// (at dh) were replaced by item i (at di); dn and ds are its distances to its
/// nearest and second-nearest medoid. Every candidate value is computed and
/// one is selected, so that the compiler needs no branch.
inline double swap_term(double dh, double dn, double ds, double di) {
    const double replaced = std::min(di, ds) - dn;  // t belongs to h, or is as close to h as to its own medoid
    const double difference = di - dn;
    const double moved = std::isgreater(dn, di) ? difference : 0.0;  // t would move to i (dn > di)
    return dh == dn ? replaced : moved;
}

/// `swap_term` for item t and two candidate clusters h at once (dh per
/// lane). The terms are computed lane by lane with the same operations, so
/// they are the same values; the vector selects need no branch.
inline Lanes2 swap_terms(Lanes2 dh, double dn, double ds, double di) {
    const Lanes2 dn2 = {dn, dn};
    const Lanes2 di2 = {di, di};
    const Lanes2 ds2 = {ds, ds};
    const Lanes2 zero = {0.0, 0.0};
    const Lanes2 replaced = (ds2 < di2 ? ds2 : di2) - dn2;  // std::min(di, ds) - dn
    const Lanes2 difference = di2 - dn2;
    const Lanes2 moved = dn2 > di2 ? difference : zero;
    return dh == dn2 ? replaced : moved;
}

/// Adds SWAP's terms for t = first .. m - 1 to the changes of candidate
/// `row`'s owner for 2 * Vectors clusters, whose distances to t sit at
/// columns[t * stride + lane] (lane 0 .. 2 * Vectors - 1).
/// \param row  the candidate's distances to t = first .. m - 1.
template <std::size_t Vectors>
void add_own_terms(const double* columns, std::size_t stride, const double* dn, const double* ds, const double* row,
                   std::size_t first, std::size_t m, double* changes) {
    Lanes2 sums[Vectors];
    for (std::size_t v = 0; v < Vectors; ++v) {
        sums[v] = load2(changes + 2 * v);
    }
    for (std::size_t t = first; t < m; ++t) {
        const double* dh = columns + t * stride;
        const double di = row[t - first];
        for (std::size_t v = 0; v < Vectors; ++v) {
            sums[v] = sums[v] + swap_terms(load2(dh + 2 * v), dn[t], ds[t], di);
        }
    }
    for (std::size_t v = 0; v < Vectors; ++v) {
        store2(changes + 2 * v, sums[v]);
    }
}

/// later[q] += swap_term(dh, dn, ds, row[q]) for q = 0 .. count - 1, with dh != dn.
inline void add_moved_terms(double* later, const double* row, std::size_t count, double dn) {
    std::size_t q = 0;
    const Lanes2 dn2 = {dn, dn};
    const Lanes2 zero = {0.0, 0.0};
    for (; q + 2 <= count; q += 2) {
        const Lanes2 di = load2(row + q);
        const Lanes2 difference = di - dn2;
        store2(later + q, load2(later + q) + (dn2 > di ? difference : zero));
    }
    for (; q < count; ++q) {
        const double difference = row[q] - dn;
        later[q] += std::isgreater(dn, row[q]) ? difference : 0.0;
    }
}

/// BUILD then SWAP on the items of `dm`.
///
/// Each pass over the triangle forms the sums of all candidates; it is cut
/// into ranges of candidates that threads may share (see `share_work`). A
/// range reads rows 0 .. end - 1 of the triangle but adds only to its own
/// candidates, so every sum still receives its terms in ascending t, whatever
/// the number of threads.
///
/// \tparam Matrix  as for `assign`, symmetric (dm(a, b) == dm(b, a)) with a 0 diagonal.
/// \param k              number of clusters, at least 1.
/// \param tolerance      SWAP stops when no exchange lowers the total by more.
/// \param max_exchanges  SWAP stops without exchanging once this many were made.
/// \param interruption   checked between slices of every pass.
/// \pre dm.size() >= 1.
template <class Matrix>
KmedoidsRun pam(const Matrix& dm, int k, double tolerance, int max_exchanges,
                const Interruption& interruption = {}) {
    const std::size_t m = dm.size();
    const std::size_t clusters = static_cast<std::size_t>(k);
    const std::size_t threads = interruption.threads();

    // Working arrays, allocated once; the phases below allocate nothing.
    KmedoidsRun run;
    std::vector<int>& medoids = run.medoids;
    medoids.reserve(clusters);
    std::vector<int> nearest(m, 0);
    std::vector<int> second_nearest(m, 0);
    const std::size_t padded = clusters + clusters % 2;    // clusters rounded up to whole Lanes2
    std::vector<double> medoid_rows(clusters * m);         // c * m + t: dm(medoids[c], t)
    std::vector<double> medoid_columns(m * padded, 0.0);   // the same transposed: t * padded + c
    std::vector<double> nearest_distance(m);               // dn: dm(medoids[nearest[t]], t)
    std::vector<double> second_distance(m);                // ds: dm(medoids[second_nearest[t]], t), or DBL_MAX
    std::vector<double> sums(clusters * m);                // h * m + i: BUILD's sums and gains, SWAP's T
    // Per thread: upper_row's copy for matrices of other types, and one
    // candidate's T for every cluster.
    std::vector<double> row_buffers(is_condensed<Matrix>::value ? 0 : threads * m);
    std::vector<double> own_terms_of_threads(threads * padded);

    auto row_of = [&](std::size_t r, std::size_t thread) {
        return upper_row(dm, r, row_buffers.data() + thread * m);
    };
    auto is_medoid = [&](std::size_t j) {
        return static_cast<std::size_t>(medoids[static_cast<std::size_t>(nearest[j])]) == j;
    };
    auto set_medoid = [&](std::size_t cluster, std::size_t item) {
        double* row = medoid_rows.data() + cluster * m;
        copy_row(dm, item, row);
        for (std::size_t t = 0; t < m; ++t) {
            medoid_columns[t * padded + cluster] = row[t];
        }
    };
    auto add_medoid = [&](std::size_t item) {
        set_medoid(medoids.size(), item);
        medoids.push_back(static_cast<int>(item));
    };
    auto assign_all = [&] {
        assign_with([&](std::size_t c, std::size_t i) { return medoid_rows[c * m + i]; }, medoids, m, nearest,
                    second_nearest);
        for (std::size_t t = 0; t < m; ++t) {
            nearest_distance[t] = medoid_rows[static_cast<std::size_t>(nearest[t]) * m + t];
            second_distance[t] =
                medoids.size() >= 2 ? medoid_rows[static_cast<std::size_t>(second_nearest[t]) * m + t] : DBL_MAX;
        }
    };
    // Row r's pairs with the candidates of `range` that come after r: the
    // first such candidate's offset in the row, and how many there are.
    auto later_part = [](std::size_t r, const CandidateRange& range) {
        const std::size_t first = std::max(r + 1, range.begin);
        return CandidateRange{first - (r + 1), range.end > first ? range.end - (r + 1) : first - (r + 1)};
    };

    // BUILD, first medoid: the smallest sum s_j = sum over t of dm(j, t);
    // equal sums keep the lowest ID.
    {
        double* sum = sums.data();
        std::fill(sum, sum + m, 0.0);
        over_candidate_ranges(m, 1, interruption, [&](const CandidateRange& range, std::size_t thread) {
            for (std::size_t r = 0; r < range.end; ++r) {
                const double* row = row_of(r, thread);
                if (r >= range.begin) {
                    const std::size_t tail = m - r - 1;
                    double own = sum[r] + 0.0;  // t = r: dm(r, r) = 0
                    for (std::size_t q = 0; q < tail; ++q) {
                        own += row[q];  // candidate r, t = r + 1 + q
                    }
                    sum[r] = own;
                }
                const CandidateRange later = later_part(r, range);
                double* later_sum = sum + r + 1;
                for (std::size_t q = later.begin; q < later.end; ++q) {
                    later_sum[q] += row[q];  // candidate r + 1 + q, t = r
                }
            }
        });
        double best_sum = DBL_MAX;
        std::size_t first = 0;
        for (std::size_t j = 0; j < m; ++j) {
            if (sum[j] < best_sum) {
                best_sum = sum[j];
                first = j;
            }
        }
        add_medoid(first);
        assign_all();
    }

    // BUILD, further medoids: the greatest gain, gain_j = sum over t of
    // max(0, dn(t) - dm(j, t)); equal gains go to the highest ID, and with no
    // candidate at all (m < k) item 0 is repeated.
    while (medoids.size() < clusters) {
        double* gain = sums.data();
        const double* dn = nearest_distance.data();
        std::fill(gain, gain + m, 0.0);
        over_candidate_ranges(m, 1, interruption, [&](const CandidateRange& range, std::size_t thread) {
            for (std::size_t r = 0; r < range.end; ++r) {
                const double* row = row_of(r, thread);
                const double dn_r = dn[r];
                if (r >= range.begin) {
                    const std::size_t tail = m - r - 1;
                    double own = gain[r] + std::max(0.0, dn_r - 0.0);  // t = r
                    for (std::size_t q = 0; q < tail; ++q) {
                        own += std::max(0.0, dn[r + 1 + q] - row[q]);
                    }
                    gain[r] = own;
                }
                const CandidateRange later = later_part(r, range);
                double* later_gain = gain + r + 1;
                for (std::size_t q = later.begin; q < later.end; ++q) {
                    later_gain[q] += std::max(0.0, dn_r - row[q]);
                }
            }
        });
        double best_gain = 0.0;
        std::size_t chosen = 0;
        for (std::size_t j = 0; j < m; ++j) {
            if (!is_medoid(j) && gain[j] >= best_gain) {
                best_gain = gain[j];
                chosen = j;
            }
        }
        add_medoid(chosen);
        assign_all();
    }

    // SWAP: make the best exchange while it gains more than the tolerance.
    for (;;) {
        // T(h, i) for every cluster h and every item i (medoids included, then skipped).
        const double* dn = nearest_distance.data();
        const double* ds = second_distance.data();
        std::fill(sums.begin(), sums.end(), 0.0);
        over_candidate_ranges(m, clusters, interruption, [&](const CandidateRange& range, std::size_t thread) {
            double* own_terms = own_terms_of_threads.data() + thread * padded;
            for (std::size_t r = 0; r < range.end; ++r) {
                const double* row = row_of(r, thread);
                if (r >= range.begin) {
                    // Candidate r: t = r (di = 0), then t = r + 1 .. m - 1, for two
                    // clusters per vector and up to eight clusters at a time.
                    for (std::size_t h = 0; h < clusters; ++h) {
                        own_terms[h] = sums[h * m + r] + swap_term(medoid_rows[h * m + r], dn[r], ds[r], 0.0);
                    }
                    for (std::size_t h0 = 0; h0 < padded; h0 += 8) {
                        const double* columns = medoid_columns.data() + h0;
                        double* changes = own_terms + h0;
                        switch (std::min<std::size_t>(4, (padded - h0) / 2)) {
                            case 1: add_own_terms<1>(columns, padded, dn, ds, row, r + 1, m, changes); break;
                            case 2: add_own_terms<2>(columns, padded, dn, ds, row, r + 1, m, changes); break;
                            case 3: add_own_terms<3>(columns, padded, dn, ds, row, r + 1, m, changes); break;
                            default: add_own_terms<4>(columns, padded, dn, ds, row, r + 1, m, changes); break;
                        }
                    }
                    for (std::size_t h = 0; h < clusters; ++h) {
                        sums[h * m + r] = own_terms[h];
                    }
                }
                // The range's candidates after r: t = r. Whether dh == dn
                // holds is the same for all of them.
                const CandidateRange later = later_part(r, range);
                const std::size_t count = later.end - later.begin;
                const double* later_row = row + later.begin;
                const double dn_r = dn[r];
                for (std::size_t h = 0; h < clusters; ++h) {
                    double* later_sum = sums.data() + h * m + r + 1 + later.begin;
                    if (medoid_rows[h * m + r] == dn_r) {
                        const double ds_r = ds[r];
                        for (std::size_t q = 0; q < count; ++q) {
                            later_sum[q] += std::min(later_row[q], ds_r) - dn_r;
                        }
                    } else {
                        add_moved_terms(later_sum, later_row, count, dn_r);
                    }
                }
            }
        });

        double best_change = DBL_MAX;
        std::size_t best_cluster = 0;
        std::size_t best_item = 0;
        for (std::size_t h = 0; h < clusters; ++h) {
            for (std::size_t i = 0; i < m; ++i) {
                if (!is_medoid(i) && sums[h * m + i] < best_change) {  // ties keep the first pair, cluster-major
                    best_change = sums[h * m + i];
                    best_cluster = h;
                    best_item = i;
                }
            }
        }
        if (best_change >= -tolerance) {
            break;  // no exchange gains more than the tolerance (or only NaN changes)
        }
        if (run.exchanges >= max_exchanges) {
            break;  // budget spent: stop without making this exchange
        }
        medoids[best_cluster] = static_cast<int>(best_item);
        set_medoid(best_cluster, best_item);
        ++run.exchanges;
        assign_all();
    }
    return run;
}

/// `kmedoids` on rows kept by the caller, with the exchange budget as a parameter.
inline KmedoidsRun run_kmedoids(const EqualRows& rows, int k, int max_exchanges,
                                const Interruption& interruption = {}) {
    const EuclideanTriangle dm(rows, interruption);
    return pam(dm, k, tolerance_of(rows), max_exchanges, interruption);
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

}  // namespace zelkor
