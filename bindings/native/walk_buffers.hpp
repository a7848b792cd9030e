#pragma once
// What a walk over a block of distances reads in place through the buffer
// protocol: the block's tables, the trees' arrays and the nodes it moves.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/native/table_buffers.hpp"
#include "dt/block_walk.hpp"

namespace native {

namespace walk_detail {

/// Whether `format` is a buffer format of signed integers of `size` bytes.
inline bool is_signed(const char* format, Py_ssize_t size) {
    if (format == nullptr) {
        return false;
    }
    const char* code = (format[0] == '<' || format[0] == '=' || format[0] == '@') ? format + 1 : format;
    if (std::strlen(code) != 1) {
        return false;
    }
    return (size == 4 && (*code == 'i' || (*code == 'l' && sizeof(long) == 4))) ||
           (size == 8 && (*code == 'q' || (*code == 'l' && sizeof(long) == 8)));
}

inline bool is_double(const char* format) {
    return format != nullptr &&
           (std::strcmp(format, "d") == 0 || std::strcmp(format, "<d") == 0 || std::strcmp(format, "=d") == 0);
}

}  // namespace walk_detail

/// The buffers of one walk, exported for as long as this lives.
class WalkBuffers {
public:
    /// \param tables  a sequence of C-contiguous float64 arrays (rows, columns),
    ///                the same rows for all.
    /// \param rows    a C-contiguous int64 array (W,).
    /// \param trees   a sequence of (first_child, n_children, split_table,
    ///                medoid_column) C-contiguous int32 arrays of one length each.
    /// \param nodes   a writable C-contiguous int64 array (W, len(trees)).
    /// \throws std::invalid_argument naming the argument that is not so.
    WalkBuffers(pybind11::handle tables, pybind11::handle rows, pybind11::handle trees, pybind11::handle nodes) {
        const auto table_list = pybind11::reinterpret_borrow<pybind11::sequence>(tables);
        for (std::size_t d = 0; d < table_list.size(); ++d) {
            const Py_buffer& view = exported(table_list[d], false, "tables[" + std::to_string(d) + "]");
            const auto table_rows = view.ndim == 2 ? static_cast<std::size_t>(view.shape[0]) : 0;
            if (view.ndim != 2 || view.itemsize != 8 || !walk_detail::is_double(view.format) ||
                (d > 0 && table_rows != table_rows_)) {
                throw std::invalid_argument("walk: tables[" + std::to_string(d) +
                                            "] must be a float64 array (rows, columns), the same rows for all");
            }
            table_rows_ = table_rows;
            tables_.push_back({static_cast<const double*>(view.buf), static_cast<std::size_t>(view.shape[1])});
        }
        const Py_buffer& row_view = exported(rows, false, "rows");
        if (row_view.ndim != 1 || !walk_detail::is_signed(row_view.format, 8) || row_view.itemsize != 8) {
            throw std::invalid_argument("walk: rows must be a 1-D int64 array");
        }
        const auto* row_values = static_cast<const std::int64_t*>(row_view.buf);
        rows_.assign(row_values, row_values + row_view.shape[0]);
        const auto tree_list = pybind11::reinterpret_borrow<pybind11::sequence>(trees);
        for (std::size_t t = 0; t < tree_list.size(); ++t) {
            trees_.push_back(walked_tree(tree_list[t], t));
        }
        const Py_buffer& node_view = exported(nodes, true, "nodes");
        if (node_view.ndim != 2 || !walk_detail::is_signed(node_view.format, 8) || node_view.itemsize != 8 ||
            static_cast<std::size_t>(node_view.shape[0]) != rows_.size() ||
            static_cast<std::size_t>(node_view.shape[1]) != trees_.size()) {
            throw std::invalid_argument("walk: nodes must be an int64 array (len(rows), len(trees))");
        }
        nodes_ = static_cast<std::int64_t*>(node_view.buf);
    }

    const std::vector<zelkor::RowTable>& tables() const { return tables_; }
    std::size_t table_rows() const { return table_rows_; }
    const std::vector<std::int64_t>& rows() const { return rows_; }
    const std::vector<zelkor::WalkedTree>& trees() const { return trees_; }
    std::int64_t* nodes() const { return nodes_; }

private:
    const Py_buffer& exported(pybind11::handle object, bool writable, const std::string& name) {
        try {
            buffers_.push_back(std::make_unique<ExportedBuffer>(object, writable));
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument("walk: " + name + " " + error.what());
        }
        return buffers_.back()->view();
    }

    zelkor::WalkedTree walked_tree(pybind11::handle arrays, std::size_t t) {
        static const char* const names[] = {"first_child", "n_children", "split_table", "medoid_column"};
        const auto sequence = pybind11::reinterpret_borrow<pybind11::sequence>(arrays);
        if (sequence.size() != 4) {
            throw std::invalid_argument("walk: trees[" + std::to_string(t) +
                                        "] must hold first_child, n_children, split_table and medoid_column");
        }
        const int* columns[4] = {};
        Py_ssize_t length = -1;
        for (std::size_t a = 0; a < 4; ++a) {
            const std::string name = "trees[" + std::to_string(t) + "]." + names[a];
            const Py_buffer& view = exported(sequence[a], false, name);
            if (view.ndim != 1 || view.itemsize != 4 || !walk_detail::is_signed(view.format, 4) ||
                (length >= 0 && view.shape[0] != length)) {
                throw std::invalid_argument("walk: " + name + " must be a 1-D int32 array of one entry per node");
            }
            length = view.shape[0];
            columns[a] = static_cast<const int*>(view.buf);
        }
        return {columns[0], columns[1], columns[2], columns[3], static_cast<std::size_t>(length)};
    }

    std::vector<std::unique_ptr<ExportedBuffer>> buffers_;
    std::vector<zelkor::RowTable> tables_;
    std::size_t table_rows_ = 0;
    std::vector<std::int64_t> rows_;
    std::vector<zelkor::WalkedTree> trees_;
    std::int64_t* nodes_ = nullptr;
};

}  // namespace native
