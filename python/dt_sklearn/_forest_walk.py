"""Walking records down every tree of a forest over blocks of distances:
natively wherever a block holds the distances a node needs, node by node
where it does not."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable, Sequence

import numpy as np

from dt_sklearn import _native
from dt_sklearn._distance_block import BlockSource, DistanceBlock
from dt_sklearn._distinct import distinct_values
from dt_sklearn._stopping import stop_flag
from dt_sklearn._tree import NodeArrays


@dataclass(frozen=True)
class PlantedTree:
    """A fitted tree with what maps it to the forest."""

    tree: NodeArrays
    sample: np.ndarray  #: the forest record of each of the tree's training records
    dimensions: np.ndarray  #: the forest dimension of each of the tree's dimensions


def forest_leaves(
    trees: Sequence[PlantedTree],
    count: int,
    blocks: BlockSource,
    walked: Sequence[np.ndarray] | None = None,
) -> np.ndarray:
    """The leaf each of ``count`` records reaches in each tree, (count,
    len(trees)); -1 where a tree does not walk a record (``walked[t]``: the
    positions tree t walks, ascending; all by default). Each record goes to
    the child of the nearest medoid, the first at a tie, as
    :meth:`MedoidTree.walk` sends it."""
    leaves = np.full((count, len(trees)), -1, dtype=np.intp)
    per_block = blocks.block_length(count)
    for start in range(0, count, per_block):
        stop = min(count, start + per_block)
        nodes = np.zeros((stop - start, len(trees)), dtype=np.int64)
        if walked is not None:
            nodes[:] = -1
            for t, positions in enumerate(walked):
                inside = positions[
                    np.searchsorted(positions, start) : np.searchsorted(positions, stop)
                ]
                nodes[inside - start, t] = 0
        walk_block(blocks.compute_block(start, stop), trees, np.arange(start, stop), nodes)
        leaves[start:stop] = nodes
    return leaves


def walk_block(
    block: DistanceBlock, trees: Sequence[PlantedTree], positions: np.ndarray, nodes: np.ndarray
) -> None:
    """Move the walked records ``positions`` from their ``nodes`` (int64,
    (len(positions), len(trees)); -1 where a tree does not walk a record)
    to the leaves they reach. The native walk goes as far as the block's
    tables allow; each node it stops at is asked its distances, by all
    records waiting there at once, and the walk goes on."""
    arrays = [_walked_arrays(block, planted) for planted in trees]
    rows = block.rows(positions).astype(np.int64)
    flag = stop_flag()
    while True:
        if block.tables:  # a block of no tables (trees of leaves only) has no rows either
            _native.walk(block.tables, rows, arrays, nodes, flag)
        waited = False
        for t, planted in enumerate(trees):
            tree = planted.tree
            at = nodes[:, t]
            waiting = np.flatnonzero((at >= 0) & (tree.n_children[np.maximum(at, 0)] > 0))
            if len(waiting) == 0:
                continue
            waited = True
            for node in distinct_values(at[waiting]).tolist():
                here = waiting[at[waiting] == node]
                first = int(tree.first_child[node])
                children = slice(first, first + int(tree.n_children[node]))
                distances = block.to_medoids(
                    int(planted.dimensions[tree.split_dimension[node]]),
                    positions[here],
                    planted.sample[tree.medoid[children]],
                )
                nodes[here, t] = first + np.argmin(distances, axis=1)
        if not waited:
            return


def _walked_arrays(
    block: DistanceBlock, planted: PlantedTree
) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """A tree's arrays as the native walk reads them over ``block``: its
    children, each node's table and each medoid's column there."""
    tree = planted.tree
    split_table = np.full(tree.node_count, -1, dtype=np.int32)
    internal = np.flatnonzero(tree.n_children)
    split_table[internal] = block.table_of(planted.dimensions[tree.split_dimension[internal]])
    medoid_column = np.full(tree.node_count, -1, dtype=np.int32)
    children = np.arange(1, tree.node_count)
    parent_table = split_table[tree.parents()[1:]]
    for table in distinct_values(parent_table[parent_table >= 0]).tolist():
        chosen = children[parent_table == table]
        medoid_column[chosen] = block.column_of(table, planted.sample[tree.medoid[chosen]])
    return (
        np.ascontiguousarray(tree.first_child, dtype=np.int32),
        np.ascontiguousarray(tree.n_children, dtype=np.int32),
        split_table,
        medoid_column,
    )


def summed_answers(
    trees: Sequence[PlantedTree], leaves: np.ndarray, answers: Callable[[Any], np.ndarray]
) -> tuple[np.ndarray, np.ndarray]:
    """The sum over the trees of their answers at the leaves reached, per
    record (``answers(tree)``: one per node of the tree, a number or a row
    of class shares), and how many trees reached a leaf for each record."""
    total: np.ndarray | None = None
    votes = np.zeros(leaves.shape[0], dtype=np.intp)
    for t, planted in enumerate(trees):
        per_node = answers(planted.tree)
        if total is None:
            total = np.zeros((leaves.shape[0],) + per_node.shape[1:])
        reached = leaves[:, t] >= 0
        total[reached] += per_node[leaves[reached, t]]
        votes += reached
    assert total is not None, "a forest has a tree or more"
    return total, votes
