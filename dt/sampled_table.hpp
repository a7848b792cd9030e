#pragma once
// A distance table over a sample of another table's records, read in place.

#include <cstddef>
#include <vector>

#include "dt/distance_table.hpp"

namespace zelkor {

/// The table over the records `rows` of `base` (drawn with or without
/// repeats, in any order): its entry (i, j) is `base`'s (rows[i], rows[j]).
/// Nothing is copied; `base`'s values and `rows` must outlive the view.
class SampledTableView {
public:
    /// One row of the table.
    class Row {
    public:
        Row(SquareTableView::Row row, const std::vector<int>& rows) : row_(row), rows_(&rows) {}
        double operator[](std::size_t column) const { return row_[static_cast<std::size_t>((*rows_)[column])]; }
        std::size_t size() const { return rows_->size(); }

    private:
        SquareTableView::Row row_;
        const std::vector<int>* rows_;
    };

    /// \pre every entry of `rows` is below `base.size()`.
    SampledTableView(SquareTableView base, const std::vector<int>& rows) : base_(base), rows_(&rows) {}

    std::size_t size() const { return rows_->size(); }
    Row operator[](std::size_t row) const { return Row(base_[static_cast<std::size_t>((*rows_)[row])], *rows_); }

private:
    SquareTableView base_;
    const std::vector<int>* rows_;
};

}  // namespace zelkor
