#pragma once
// A symmetric table read through its columns: a lookup of (record, medoid)
// reads the medoid's row, so that sending a node's records, ascending, to a
// few medoids scans a few rows forward instead of jumping between the rows
// of every record.

#include <cstddef>
#include <vector>

namespace zelkor {

/// `table` with its entry (i, j) read at (j, i): the same table when it is
/// symmetric. Reads `table` in place; it must outlive this.
template <class Table>
class ColumnReads {
public:
    /// Row i of the table, read down column i.
    class Row {
    public:
        Row(const Table& table, std::size_t row) : table_(&table), row_(row) {}
        double operator[](std::size_t column) const { return (*table_)[column][row_]; }
        std::size_t size() const { return table_->size(); }

    private:
        const Table* table_;
        std::size_t row_;
    };

    explicit ColumnReads(const Table& table) : table_(&table) {}

    std::size_t size() const { return table_->size(); }
    Row operator[](std::size_t row) const { return Row(*table_, row); }

private:
    const Table* table_;
};

/// Each of `tables` read through its columns.
template <class Table>
std::vector<ColumnReads<Table>> column_reads(const std::vector<Table>& tables) {
    std::vector<ColumnReads<Table>> reads;
    reads.reserve(tables.size());
    for (const Table& table : tables) {
        reads.emplace_back(table);
    }
    return reads;
}

}  // namespace zelkor
