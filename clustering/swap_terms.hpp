#pragma once
// SWAP's terms and the loops that add them to the changes T. Independent sums
// (different candidates, or one candidate's changes for two clusters) share
// the lanes of two-double vectors; each sum still receives its terms one by
// one in the order of the loop, and every choice between term values is a
// select, never a branch.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "clustering/item_weights.hpp"
#include "clustering/lanes.hpp"

namespace zelkor {
namespace detail {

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

/// Adds SWAP's terms for t = first .. m - 1, each as item t's share
/// (`weights`), to the changes of candidate `row`'s owner for 2 * Vectors
/// clusters, whose distances to t sit at columns[t * stride + lane] (lane
/// 0 .. 2 * Vectors - 1).
/// \param row  the candidate's distances to t = first .. m - 1.
template <std::size_t Vectors, class Weights>
void add_own_terms(const double* columns, std::size_t stride, const double* dn, const double* ds, const double* row,
                   std::size_t first, std::size_t m, double* changes, const Weights& weights) {
    Lanes2 sums[Vectors];
    for (std::size_t v = 0; v < Vectors; ++v) {
        sums[v] = load2(changes + 2 * v);
    }
    for (std::size_t t = first; t < m; ++t) {
        const double* dh = columns + t * stride;
        const double di = row[t - first];
        for (std::size_t v = 0; v < Vectors; ++v) {
            sums[v] = sums[v] + weights.times(swap_terms(load2(dh + 2 * v), dn[t], ds[t], di), t);
        }
    }
    for (std::size_t v = 0; v < Vectors; ++v) {
        store2(changes + 2 * v, sums[v]);
    }
}

/// `add_own_terms` for all `padded` clusters (an even number; `padded` is
/// also the stride of `columns`), up to eight clusters at a time.
template <class Weights>
void add_own_terms_of_all_clusters(const double* columns, std::size_t padded, const double* dn, const double* ds,
                                   const double* row, std::size_t first, std::size_t m, double* changes,
                                   const Weights& weights) {
    for (std::size_t h0 = 0; h0 < padded; h0 += 8) {
        const double* columns_h0 = columns + h0;
        double* changes_h0 = changes + h0;
        switch (std::min<std::size_t>(4, (padded - h0) / 2)) {
            case 1:
                add_own_terms<1>(columns_h0, padded, dn, ds, row, first, m, changes_h0, weights);
                break;
            case 2:
                add_own_terms<2>(columns_h0, padded, dn, ds, row, first, m, changes_h0, weights);
                break;
            case 3:
                add_own_terms<3>(columns_h0, padded, dn, ds, row, first, m, changes_h0, weights);
                break;
            default:
                add_own_terms<4>(columns_h0, padded, dn, ds, row, first, m, changes_h0, weights);
                break;
        }
    }
}

/// later[q] += swap_term(dh, dn, ds, row[q]) for q = 0 .. count - 1, with
/// dh == dn, each as item t's share (`weights`).
template <class Weights>
void add_replaced_terms(double* later, const double* row, std::size_t count, double dn, double ds,
                        const Weights& weights, std::size_t t) {
    for (std::size_t q = 0; q < count; ++q) {
        later[q] += weights.times(std::min(row[q], ds) - dn, t);
    }
}

/// later[q] += swap_term(dh, dn, ds, row[q]) for q = 0 .. count - 1, with
/// dh != dn, each as item t's share (`weights`).
template <class Weights>
void add_moved_terms(double* later, const double* row, std::size_t count, double dn, const Weights& weights,
                     std::size_t t) {
    std::size_t q = 0;
    const Lanes2 dn2 = {dn, dn};
    const Lanes2 zero = {0.0, 0.0};
    for (; q + 2 <= count; q += 2) {
        const Lanes2 di = load2(row + q);
        const Lanes2 difference = di - dn2;
        store2(later + q, load2(later + q) + weights.times(dn2 > di ? difference : zero, t));
    }
    for (; q < count; ++q) {
        const double difference = row[q] - dn;
        later[q] += weights.times(std::isgreater(dn, row[q]) ? difference : 0.0, t);
    }
}

}  // namespace detail
}  // namespace zelkor
