#pragma once
// The distances along one dimension between all training records, asked for
// once per training, or handed in whole by the caller.

#include <cstddef>
#include <vector>

#include "clustering/interruption.hpp"

namespace zelkor {

/// A full square table over all training records: entry [a][b] is the host
/// distance between records a and b along one dimension, equal to [b][a].
/// The diagonal holds what the host said for a record with itself; it is not
/// forced to 0.
using DistanceTable = std::vector<std::vector<double>>;

/// A table of n rows of n zeros, made row after row: a large one takes long
/// to set up, so `interruption` is checked on the way.
inline DistanceTable zero_table(std::size_t n, const Interruption& interruption) {
    PacedCheck pace(interruption);
    DistanceTable table;
    table.reserve(n);
    for (std::size_t row = 0; row < n; ++row) {
        table.emplace_back(n, 0.0);
        pace.done(n);
    }
    return table;
}

/// A square table that its owner keeps as one block of n * n doubles, row
/// after row, read in place. It offers what split selection reads of a
/// `DistanceTable`: `size()`, and rows with `operator[]`, `data()` and `size()`.
class SquareTableView {
public:
    /// One row of the table.
    class Row {
    public:
        Row(const double* values, std::size_t length) : values_(values), length_(length) {}
        double operator[](std::size_t column) const { return values_[column]; }
        const double* data() const { return values_; }
        std::size_t size() const { return length_; }

    private:
        const double* values_;
        std::size_t length_;
    };

    SquareTableView(const double* values, std::size_t size) : values_(values), size_(size) {}

    std::size_t size() const { return size_; }
    Row operator[](std::size_t row) const { return Row(values_ + row * size_, size_); }

private:
    const double* values_;
    std::size_t size_;
};

}  // namespace zelkor
