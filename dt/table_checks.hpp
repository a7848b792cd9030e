#pragma once
// What a distance table handed in by a caller must be: finite, non-negative
// and symmetric.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "clustering/interruption.hpp"
#include "dt/distance_table.hpp"

namespace zelkor {

/// The first pair of entries of a table, row after row over the pairs
/// (row, column) with column >= row, that is not a distance.
struct TableFault {
    enum Kind { not_finite, negative, not_symmetric };
    Kind kind;
    std::size_t row;     //!< of the entry at fault: [row][column], or [column][row] when only
    std::size_t column;  //!< that one is; for `not_symmetric`, the pair's upper entry
};

/// What a table is, read as distances.
struct TableCheck {
    std::optional<TableFault> fault;  //!< the first, if any
    bool exactly_symmetric = true;    //!< [row][column] == [column][row] everywhere
};

namespace table_detail {

/// Whether two entries of a pair differ by more than `tolerance` times the
/// larger one: rounding in a computation that is symmetric in exact
/// arithmetic (a product with a transpose) stays below.
inline bool differ(double upper, double lower, double tolerance) {
    return !(std::fabs(upper - lower) <= tolerance * std::max(std::fabs(upper), std::fabs(lower)));
}

/// The fault of the pair (row, column), column >= row, if any: the upper
/// entry's first, then the lower one's, then their difference.
inline std::optional<TableFault> fault_at(const SquareTableView& table, std::size_t row, std::size_t column,
                                          double tolerance) {
    for (const auto& [r, c] : {std::pair{row, column}, std::pair{column, row}}) {
        const double value = table[r][c];
        if (!std::isfinite(value)) {
            return TableFault{TableFault::not_finite, r, c};
        }
        if (value < 0) {
            return TableFault{TableFault::negative, r, c};
        }
    }
    if (differ(table[row][column], table[column][row], tolerance)) {
        return TableFault{TableFault::not_symmetric, row, column};
    }
    return std::nullopt;
}

/// Checks a tile of pairs, read so that the transposed half stays in cache:
/// whether it holds no fault, and clears `exact` at a pair whose entries
/// differ at all. `value - value == 0` fails for infinities and NaN.
inline bool tile_is_sound(const SquareTableView& table, std::size_t row_begin, std::size_t row_end,
                          std::size_t column_begin, std::size_t column_end, double tolerance, bool& exact) {
    bool sound = true;
    bool same = true;
    for (std::size_t row = row_begin; row < row_end; ++row) {
        const double* upper = table[row].data();
        for (std::size_t column = std::max(column_begin, row); column < column_end; ++column) {
            const double value = upper[column];
            const double mirror = table[column][row];
            same &= value == mirror;
            sound &= value >= 0 && mirror >= 0 && value - value == 0 && mirror - mirror == 0 &&
                     std::fabs(value - mirror) <= tolerance * std::max(value, mirror);
        }
    }
    exact = exact && same;
    return sound;
}

}  // namespace table_detail

/// Checks every pair of `table`, a tile at a time; only a tile that holds a
/// fault is searched pair by pair for the first one in row order.
///
/// \param tolerance     how far, relative to the larger entry, the entries of a
///                      pair may differ before the table is not symmetric.
/// \param interruption  checked between tiles.
/// \throws whatever `interruption` throws.
inline TableCheck check_table(const SquareTableView& table, double tolerance, const Interruption& interruption = {}) {
    constexpr std::size_t tile = 64;
    const std::size_t n = table.size();
    PacedCheck pace(interruption);
    TableCheck check;
    for (std::size_t row_begin = 0; row_begin < n; row_begin += tile) {
        const std::size_t row_end = std::min(n, row_begin + tile);
        for (std::size_t column_begin = row_begin; column_begin < n; column_begin += tile) {
            const std::size_t column_end = std::min(n, column_begin + tile);
            pace.done((row_end - row_begin) * (column_end - column_begin));
            if (table_detail::tile_is_sound(table, row_begin, row_end, column_begin, column_end, tolerance,
                                            check.exactly_symmetric)) {
                continue;
            }
            // The first fault in row order may lie in a later tile of the same
            // rows: search all of them pair by pair.
            for (std::size_t row = row_begin; row < row_end; ++row) {
                pace.done(n - row);
                for (std::size_t column = row; column < n; ++column) {
                    if ((check.fault = table_detail::fault_at(table, row, column, tolerance))) {
                        check.exactly_symmetric = false;
                        return check;
                    }
                }
            }
        }
    }
    return check;
}

}  // namespace zelkor
