#pragma once
// Rows of doubles that the caller keeps, seen through pointers to where each
// row begins (no copy).

#include <cstddef>
#include <vector>

namespace zelkor {

/// `count` rows of `length` doubles each, kept by the caller.
struct EqualRows {
    const double* const* rows = nullptr;  //!< rows[i] points at row i
    std::size_t count = 0;
    std::size_t length = 0;
};

/// Where each row of a table begins, and whether the rows have one length.
struct RowPointers {
    std::vector<const double*> pointers;  //!< pointers[i] = table[i].data()
    std::size_t length = 0;               //!< the first row's length; 0 without rows
    bool equal_lengths = true;            //!< whether every row has `length` doubles

    /// The rows as `EqualRows`, valid while `pointers` lives and is not changed.
    /// \pre equal_lengths.
    EqualRows equal_rows() const { return EqualRows{pointers.data(), pointers.size(), length}; }
};

/// The rows of `table`, read in place.
///
/// \tparam Table  provides `size()` and `operator[]` giving rows with `data()`
///                (pointing at doubles) and `size()`: a vector of vectors of
///                doubles, or a view of a table kept elsewhere.
template <class Table>
RowPointers row_pointers(const Table& table) {
    RowPointers rows;
    rows.pointers.resize(table.size());
    rows.length = table.size() == 0 ? 0 : table[0].size();
    for (std::size_t i = 0; i < table.size(); ++i) {
        rows.pointers[i] = table[i].data();
        rows.equal_lengths = rows.equal_lengths && table[i].size() == rows.length;
    }
    return rows;
}

}  // namespace zelkor
