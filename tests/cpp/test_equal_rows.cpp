#include "clustering/equal_rows.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

using Rows = std::vector<std::vector<double>>;

// The distance fill and the clustering read `length` doubles of every row
// once a table passes as equal-length, so one short or long row anywhere
// must send them down the path for rows of any length.
TEST(RowPointers, EqualLengthsOnlyWhenEveryRowHasTheFirstRowsLength) {
    struct Case {
        const char* name;
        Rows table;
        bool equal_lengths;
        std::size_t length;
    };
    const Case cases[] = {
        {"no rows", Rows{}, true, 0},
        {"one row", Rows{{1.0, 2.0, 3.0}}, true, 3},
        {"square", Rows{{0.0, 1.0}, {1.0, 0.0}}, true, 2},
        {"empty rows", Rows{{}, {}}, true, 0},
        {"rows longer than their count", Rows{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}}, true, 3},
        {"the last row shorter", Rows{{1.0, 2.0}, {3.0, 4.0}, {5.0}}, false, 2},
        {"a middle row longer", Rows{{1.0}, {2.0, 3.0}, {4.0}}, false, 1},
        {"the first row empty", Rows{{}, {1.0}}, false, 0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const zelkor::RowPointers rows = zelkor::row_pointers(each.table);
        EXPECT_EQ(rows.equal_lengths, each.equal_lengths);
        EXPECT_EQ(rows.length, each.length);
        ASSERT_EQ(rows.pointers.size(), each.table.size());
        for (std::size_t i = 0; i < each.table.size(); ++i) {
            EXPECT_EQ(rows.pointers[i], each.table[i].data()) << "row " << i;  // read in place, never copied
        }
        if (rows.equal_lengths) {
            const zelkor::EqualRows view = rows.equal_rows();
            EXPECT_EQ(view.rows, rows.pointers.data());
            EXPECT_EQ(view.count, each.table.size());
            EXPECT_EQ(view.length, each.length);
        }
    }
}

}  // namespace
