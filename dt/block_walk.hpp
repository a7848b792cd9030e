#pragma once
// Walking records down flat trees over blocks of known distances: each
// record goes to the child whose medoid is nearest (the first at a tie, as
// numpy's argmin chooses), for as long as the block holds the distances a
// node needs.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "clustering/interruption.hpp"

namespace zelkor {

/// Distances from a block's records (rows) to some medoids (columns), row
/// major: entry (row, column) is `values[row * columns + column]`.
struct RowTable {
    const double* values = nullptr;
    std::size_t columns = 0;
};

/// A flat tree as the walk reads it, numbered breadth first: a node's
/// children are consecutive and come after it. Every array holds
/// `node_count` entries.
struct WalkedTree {
    const int* first_child = nullptr;    //!< -1 at a leaf
    const int* n_children = nullptr;     //!< 0 at a leaf
    const int* split_table = nullptr;    //!< the table of a node's split; -1 where the block lacks it
    const int* medoid_column = nullptr;  //!< the column of a node's medoid in its parent's table; -1 where absent
    std::size_t node_count = 0;
};

/// Checks what the walk relies on at `node` to stay inside the arrays and
/// to end.
/// \throws std::invalid_argument naming the tree, the node and the fault:
///         children outside the tree or not after their parent, a table or
///         column outside the block.
inline void check_walked_node(const WalkedTree& tree, std::size_t position, std::size_t node,
                              const std::vector<RowTable>& tables) {
    const auto fault = [position, node](const std::string& what) {
        return std::invalid_argument("walk: tree " + std::to_string(position) + ", node " + std::to_string(node) +
                                     ": " + what);
    };
    const long long children = tree.n_children[node];
    if (children == 0) {
        return;
    }
    const long long first = tree.first_child[node];
    if (children < 0 || first <= static_cast<long long>(node) ||
        first + children > static_cast<long long>(tree.node_count)) {
        throw fault("its children " + std::to_string(first) + " .. " + std::to_string(first + children - 1) +
                    " are not nodes after it");
    }
    const int table = tree.split_table[node];
    if (table < -1 || table >= static_cast<long long>(tables.size())) {
        throw fault("split table " + std::to_string(table) + " outside the " + std::to_string(tables.size()) +
                    " tables");
    }
    for (long long child = first; table >= 0 && child < first + children; ++child) {
        const int column = tree.medoid_column[child];
        if (column < -1 || column >= static_cast<long long>(tables[static_cast<std::size_t>(table)].columns)) {
            throw fault("child " + std::to_string(child) + "'s medoid column " + std::to_string(column) +
                        " is outside table " + std::to_string(table));
        }
    }
}

/// The child of `node` nearest to `row`'s record, or -1 when the block lacks
/// a distance the node needs. Ties go to the first child; a NaN wins, as
/// in numpy's argmin.
inline long long nearest_child(const WalkedTree& tree, const std::vector<RowTable>& tables, std::size_t row,
                               std::size_t node) {
    const int table_index = tree.split_table[node];
    if (table_index < 0) {
        return -1;
    }
    const RowTable& table = tables[static_cast<std::size_t>(table_index)];
    const double* distances = table.values + row * table.columns;
    const auto first = static_cast<std::size_t>(tree.first_child[node]);
    const auto last = first + static_cast<std::size_t>(tree.n_children[node]);
    for (std::size_t child = first; child < last; ++child) {
        if (tree.medoid_column[child] < 0) {
            return -1;
        }
    }
    std::size_t nearest = first;
    double nearest_distance = distances[tree.medoid_column[first]];
    for (std::size_t child = first + 1; child < last && !std::isnan(nearest_distance); ++child) {
        const double distance = distances[tree.medoid_column[child]];
        if (distance < nearest_distance || std::isnan(distance)) {
            nearest = child;
            nearest_distance = distance;
        }
    }
    return static_cast<long long>(nearest);
}

/// Moves every walked record of every tree from its node down while the
/// block holds the distances that the nodes on its way need.
///
/// \param tables  the block's tables, each with at least `table_rows` rows.
/// \param rows    per walked record, its row in the tables.
/// \param nodes   (rows.size(), trees.size()), row major: each walked
///                record's node in each tree, -1 where the tree does not walk
///                it. On return, a leaf or a node whose distances the block
///                lacks.
/// \throws std::invalid_argument for a row outside the tables, a node
///         outside its tree, or a node on a record's way that
///         `check_walked_node` refuses (the records before it moved);
///         whatever `interruption.check()` throws, between records.
inline void walk_block(const std::vector<RowTable>& tables, std::size_t table_rows,
                       const std::vector<std::int64_t>& rows, const std::vector<WalkedTree>& trees, std::int64_t* nodes,
                       const Interruption& interruption) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] < 0 || static_cast<std::size_t>(rows[i]) >= table_rows) {
            throw std::invalid_argument("walk: rows[" + std::to_string(i) + "] is " + std::to_string(rows[i]) +
                                        ", outside the tables' " + std::to_string(table_rows) + " rows");
        }
        for (std::size_t t = 0; t < trees.size(); ++t) {
            const std::int64_t node = nodes[i * trees.size() + t];
            if (node < -1 || node >= static_cast<std::int64_t>(trees[t].node_count)) {
                throw std::invalid_argument("walk: record " + std::to_string(i) + " is at node " +
                                            std::to_string(node) + " of tree " + std::to_string(t) + ", which has " +
                                            std::to_string(trees[t].node_count) + " nodes");
            }
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        interruption.check();
        const auto row = static_cast<std::size_t>(rows[i]);
        for (std::size_t t = 0; t < trees.size(); ++t) {
            std::int64_t& node = nodes[i * trees.size() + t];
            if (node < 0) {
                continue;
            }
            const WalkedTree& tree = trees[t];
            // Only the nodes on the way are checked: a block walks a few
            // records down trees of many nodes.
            for (;;) {
                check_walked_node(tree, t, static_cast<std::size_t>(node), tables);
                if (tree.n_children[node] == 0) {
                    break;
                }
                const long long child = nearest_child(tree, tables, row, static_cast<std::size_t>(node));
                if (child < 0) {
                    break;
                }
                node = child;
            }
        }
    }
}

}  // namespace zelkor
