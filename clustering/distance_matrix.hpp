#pragma once
// The distances between every pair of a list of items, computed once and kept
// as a condensed upper triangle.

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "clustering/condensed_index.hpp"
#include "clustering/equal_rows.hpp"
#include "clustering/euclidean_kernel.hpp"
#include "clustering/interruption.hpp"
#include "clustering/mapped_allocator.hpp"

namespace zelkor {

/// Euclidean distance between two vectors of doubles: the square root of the
/// sum of (a[t] - b[t])^2, accumulated in double in ascending t over the
/// positions both vectors have (the shorter one bounds the sum; an empty
/// vector gives 0). Stateless.
struct EuclideanDistance {
    double operator()(const std::vector<double>& a, const std::vector<double>& b) const {
        const std::size_t length = a.size() < b.size() ? a.size() : b.size();
        double sum = 0.0;
        for (std::size_t t = 0; t < length; ++t) {
            const double difference = a[t] - b[t];
            sum += difference * difference;
        }
        return std::sqrt(sum);
    }

    /// Stores the distance of every pair i < j of `items` with j >= first_new
    /// at `pairs[condensed_pair_index(i, j, items.size())]`: the values
    /// of operator()(items[i], items[j]), bit for bit, computed many pairs at a
    /// time (shared among threads as `interruption` allows), checking
    /// `interruption` between slices of the work.
    void fill_pairs(const std::vector<std::vector<double>>& items, std::size_t first_new, double* pairs,
                    const Interruption& interruption) const {
        const std::size_t n = items.size();
        const RowPointers rows = row_pointers(items);
        if (rows.equal_lengths) {
            detail::fill_equal_length_euclidean(rows.equal_rows(), first_new, pairs, interruption);
            return;
        }
        for (std::size_t j = first_new; j < n; ++j) {
            interruption.check();
            for (std::size_t i = 0; i < j; ++i) {
                pairs[condensed_pair_index(i, j, n)] = (*this)(items[i], items[j]);
            }
        }
    }
};

/// The Euclidean distances between every pair of equal-length rows that the
/// caller keeps, as a condensed upper triangle; the rows are not copied. The
/// fill writes every pair, so the triangle is not zeroed first.
class EuclideanTriangle {
public:
    /// \param interruption  checked between slices of the fill, which it may
    ///                      share among threads.
    /// \throws std::bad_alloc; whatever `interruption` throws.
    EuclideanTriangle(const EqualRows& rows, const Interruption& interruption)
        : size_(rows.count), pairs_(rows.count < 2 ? 0 : rows.count * (rows.count - 1) / 2) {
        detail::fill_equal_length_euclidean(rows, 0, pairs_.data(), interruption);
    }

    /// The distances with position t of every row weighted by `weights[t]`
    /// (rows.length positive weights; see `fill_weighted_euclidean`).
    EuclideanTriangle(const EqualRows& rows, const double* weights, const Interruption& interruption)
        : size_(rows.count), pairs_(rows.count < 2 ? 0 : rows.count * (rows.count - 1) / 2) {
        detail::fill_weighted_euclidean(rows, weights, 0, pairs_.data(), interruption);
    }

    /// The distance between rows i and j (0.0 when i == j); i, j < size().
    double operator()(std::size_t i, std::size_t j) const {
        if (i == j) {
            return 0.0;
        }
        return i < j ? pairs_[condensed_pair_index(i, j, size_)] : pairs_[condensed_pair_index(j, i, size_)];
    }

    std::size_t size() const { return size_; }

    /// n(n-1)/2 values, row i holding columns i+1 to n-1.
    const UnsetVector<double>& condensed() const { return pairs_; }

private:
    std::size_t size_;
    UnsetVector<double> pairs_;
};

namespace detail {

/// Whether `Distance` offers the batch fill `fill_pairs(items, first_new, pairs, interruption)`.
template <class Distance, class Item, class = void>
struct has_fill_pairs : std::false_type {};

template <class Distance, class Item>
struct has_fill_pairs<Distance, Item,
                      std::void_t<decltype(std::declval<const Distance&>().fill_pairs(
                          std::declval<const std::vector<Item>&>(), std::size_t{}, std::declval<double*>(),
                          std::declval<const Interruption&>()))>> : std::true_type {};

}  // namespace detail

/// A growing list of items with the distance between every pair of them.
///
/// \tparam Item      a copyable item type.
/// \tparam Distance  a default-constructible function object providing
///                   `double operator()(const Item& a, const Item& b) const`,
///                   called with the item of the lower ID first. It may also
///                   provide `void fill_pairs(const std::vector<Item>& items,
///                   std::size_t first_new, double* pairs, const Interruption&)
///                   const`, storing the
///                   same values for all pairs i < j, j >= first_new, at
///                   `pairs[condensed_pair_index(i, j, items.size())]` (faster batch fill).
///
/// The pairs live in one contiguous array of n(n-1)/2 doubles in row order,
/// the layout of scipy's condensed distance matrices: row i holds the columns
/// i+1 to n-1. Lookups are O(1); the diagonal is not stored and reads 0.0, and
/// (i, j) and (j, i) read the very same stored value.
template <class Item, class Distance>
class DistanceMatrix {
public:
    DistanceMatrix() = default;

    /// Appends `new_items` in their order and computes their distances to
    /// every item before them (and among themselves).
    /// \return the IDs given to the new items: consecutive, starting at the
    ///         size before the call.
    /// \param interruption  checked between slices of the work.
    /// \throws std::bad_alloc when memory runs out; whatever `interruption`
    ///         throws, leaving the matrix as it was.
    std::vector<std::size_t> insert(const std::vector<Item>& new_items, const Interruption& interruption = {}) {
        std::vector<std::size_t> ids;
        ids.reserve(new_items.size());
        if (new_items.empty()) {
            return ids;
        }
        const std::size_t old_size = items_.size();
        const std::size_t new_size = old_size + new_items.size();

        // Re-lay the old rows for the new row length; every old pair keeps its value.
        std::vector<double> pairs(pair_count(new_size));
        for (std::size_t i = 0; i + 1 < old_size; ++i) {
            const std::size_t old_start = condensed_row_start(i, old_size);
            const std::size_t new_start = condensed_row_start(i, new_size);
            for (std::size_t j = i + 1; j < old_size; ++j) {
                pairs[new_start + (j - i - 1)] = pairs_[old_start + (j - i - 1)];
            }
        }
        // The new items are appended in place and taken off again on failure.
        items_.reserve(new_size);
        try {
            items_.insert(items_.end(), new_items.begin(), new_items.end());
            if constexpr (detail::has_fill_pairs<Distance, Item>::value) {
                distance_.fill_pairs(items_, old_size, pairs.data(), interruption);
            } else {
                for (std::size_t j = old_size; j < new_size; ++j) {
                    interruption.check();
                    for (std::size_t i = 0; i < j; ++i) {
                        pairs[condensed_pair_index(i, j, new_size)] = distance_(items_[i], items_[j]);
                    }
                }
            }
        } catch (...) {
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(old_size), items_.end());
            throw;
        }

        pairs_.swap(pairs);
        for (std::size_t id = old_size; id < new_size; ++id) {
            ids.push_back(id);
        }
        return ids;
    }

    /// The distance between items i and j (0.0 when i == j).
    /// \throws std::invalid_argument "no element with such ID:<id> >= <size>"
    ///         naming i when i is out of range, otherwise j when j is.
    double operator()(std::size_t i, std::size_t j) const {
        check_id(i);
        check_id(j);
        if (i == j) {
            return 0.0;
        }
        return i < j ? pairs_[index(i, j)] : pairs_[index(j, i)];
    }

    /// The number of items.
    std::size_t size() const { return items_.size(); }

    /// The condensed upper triangle: n(n-1)/2 values, row i holding columns
    /// i+1 to n-1.
    const std::vector<double>& condensed() const { return pairs_; }

private:
    static std::size_t pair_count(std::size_t n) { return n < 2 ? 0 : n * (n - 1) / 2; }

    std::size_t index(std::size_t i, std::size_t j) const { return condensed_pair_index(i, j, items_.size()); }

    void check_id(std::size_t id) const {
        if (id >= items_.size()) {
            throw std::invalid_argument("no element with such ID:" + std::to_string(id) +
                                        " >= " + std::to_string(items_.size()));
        }
    }

    Distance distance_{};        //!< stateless distance function
    std::vector<double> pairs_;  //!< condensed upper triangle, n(n-1)/2 values
    std::vector<Item> items_;    //!< owned copies, in insertion order; ID = position
};

}  // namespace zelkor
