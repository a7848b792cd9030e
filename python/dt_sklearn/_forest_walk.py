"""Walking records down every tree of a forest, asking each distance from a
record to a medoid once where several trees would ask it."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable, Protocol, Sequence

import numpy as np
from joblib import delayed, effective_n_jobs

from dt_sklearn._distances import BLOCKS_PER_WORKER, medoid_distances
from dt_sklearn._fitting import CallableDistances
from dt_sklearn._stopping import TaskGroup
from dt_sklearn._tree import NodeArrays

# The distances to the medoids that many trees share are computed for a
# block of records at once; a block holds at most this many of them.
SHARED_BLOCK_ENTRIES = 1 << 23


class ForestDistances(Protocol):
    """Distances from the records walked (by position) to medoids (forest
    training records) along a forest dimension."""

    def to_medoids(
        self, dimension: int, records: np.ndarray, medoids: np.ndarray
    ) -> np.ndarray: ...


@dataclass(frozen=True)
class PlantedTree:
    """A fitted tree with what maps it to the forest."""

    tree: NodeArrays
    sample: np.ndarray  #: the forest record of each of the tree's training records
    dimensions: np.ndarray  #: the forest dimension of each of the tree's dimensions


def forest_leaves(
    trees: Sequence[PlantedTree],
    count: int,
    distances: ForestDistances,
    walked: Sequence[np.ndarray] | None = None,
) -> np.ndarray:
    """The leaf each of ``count`` records reaches in each tree, (count,
    len(trees)); -1 where a tree does not walk a record (``walked[t]``: the
    positions tree t walks, ascending; all by default)."""
    leaves = np.full((count, len(trees)), -1, dtype=np.intp)
    shared = distances if isinstance(distances, SharedMedoidDistances) else None
    per_block = count
    if shared is not None:
        shared.plan(trees, count, walked)
        per_block = max(1, min(count, SHARED_BLOCK_ENTRIES // max(1, shared.shared_columns)))
    for start in range(0, count, per_block):
        stop = min(count, start + per_block)
        if shared is not None:
            shared.compute_block(start, stop)
        for t, planted in enumerate(trees):
            rows = np.arange(start, stop) if walked is None else _between(walked[t], start, stop)
            if len(rows):
                leaves[rows, t] = planted.tree.walk(
                    len(rows), _tree_distances(planted, rows, distances)
                )
    return leaves


def _between(positions: np.ndarray, start: int, stop: int) -> np.ndarray:
    return positions[np.searchsorted(positions, start) : np.searchsorted(positions, stop)]


def _tree_distances(planted: PlantedTree, rows: np.ndarray, distances: ForestDistances) -> Any:
    def to_medoids(dimension: int, records: np.ndarray, medoids: np.ndarray) -> np.ndarray:
        return distances.to_medoids(
            int(planted.dimensions[dimension]), rows[records], planted.sample[medoids]
        )

    return to_medoids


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


class SharedMedoidDistances:
    """Distances asked of the user's callables, each distance from a record
    to a medoid that several trees use asked once.

    The distances to a medoid that more than one tree uses are kept for a
    block of records at a time. Those whose expected count of distances
    asked node by node, summed over the nodes that use it, reaches the
    number of records (each node is expected to see the share of records
    its tree's training sample had there: the roots' medoids, and medoids
    of many trees, as on small training sets) are measured against the whole
    block at once, in one call per dimension (by ``joblib.Parallel(n_jobs)``
    in blocks of records with ``n_jobs``), which costs no more than asking
    node by node. The others are asked when a tree first needs them, and
    kept for the next. Medoids of one tree only are asked node by node.
    """

    def __init__(self, per_node: CallableDistances, n_jobs: int | None) -> None:
        self.per_node = per_node
        self.n_jobs = n_jobs
        self.kept: dict[int, np.ndarray] = {}  #: per dimension, the medoids kept, ascending
        self.eager: dict[
            int, np.ndarray
        ] = {}  #: per dimension, those measured against whole blocks
        self.blocks: dict[
            int, np.ndarray
        ] = {}  #: per dimension, (block rows, kept medoids); NaN unknown
        self.start = 0

    @property
    def shared_columns(self) -> int:
        return sum(len(medoids) for medoids in self.kept.values())

    def plan(
        self, trees: Sequence[PlantedTree], count: int, walked: Sequence[np.ndarray] | None
    ) -> None:
        expected: dict[tuple[int, int], float] = {}
        users: dict[tuple[int, int], set[int]] = {}
        for t, planted in enumerate(trees):
            tree = planted.tree
            share = 1.0 if walked is None else len(walked[t]) / max(1, count)
            for node in np.flatnonzero(tree.n_children):
                reach = share * tree.n_node_samples[node] / tree.n_node_samples[0]
                dimension = int(planted.dimensions[tree.split_dimension[node]])
                first = tree.first_child[node]
                for medoid in planted.sample[tree.medoid[first : first + tree.n_children[node]]]:
                    key = (dimension, int(medoid))
                    expected[key] = expected.get(key, 0.0) + reach
                    users.setdefault(key, set()).add(t)
        kept: dict[int, list[int]] = {}
        eager: dict[int, list[int]] = {}
        for key, reach in expected.items():
            if reach >= 1.0:
                eager.setdefault(key[0], []).append(key[1])
            if reach >= 1.0 or len(users[key]) > 1:
                kept.setdefault(key[0], []).append(key[1])
        self.kept = {d: np.array(sorted(medoids), dtype=np.intp) for d, medoids in kept.items()}
        self.eager = {d: np.array(sorted(medoids), dtype=np.intp) for d, medoids in eager.items()}

    def compute_block(self, start: int, stop: int) -> None:
        """Start a block of records: measure them against the eager medoids."""
        self.start = start
        self.blocks = {
            d: np.full((stop - start, len(medoids)), np.nan) for d, medoids in self.kept.items()
        }
        records = np.arange(start, stop)
        if self.n_jobs is None:
            measured = {
                d: self.per_node.to_medoids(d, records, medoids)
                for d, medoids in self.eager.items()
            }
        else:
            measured = self._in_parallel(records)
        for d, block in measured.items():
            self.blocks[d][:, np.searchsorted(self.kept[d], self.eager[d])] = block

    def _in_parallel(self, records: np.ndarray) -> dict[int, np.ndarray]:
        chunks = [
            c
            for c in np.array_split(records, BLOCKS_PER_WORKER * effective_n_jobs(self.n_jobs))
            if len(c)
        ]
        tasks = [(d, chunk) for d in self.eager for chunk in chunks]
        with TaskGroup() as group:
            results = group.parallel(
                (
                    delayed(medoid_distances)(*self.per_node.arguments(d, chunk, self.eager[d]))
                    for d, chunk in tasks
                ),
                self.n_jobs,
            )
        parts: dict[int, list[np.ndarray]] = {}
        for (d, _), block in zip(tasks, results):
            parts.setdefault(d, []).append(block)
        return {d: np.concatenate(blocks) for d, blocks in parts.items()}

    def to_medoids(self, dimension: int, records: np.ndarray, medoids: np.ndarray) -> np.ndarray:
        kept = self.kept.get(dimension)
        if kept is None:
            return self.per_node.to_medoids(dimension, records, medoids)
        columns = np.minimum(np.searchsorted(kept, medoids), len(kept) - 1)
        found = kept[columns] == medoids
        out = np.empty((len(records), len(medoids)))
        if not found.all():
            out[:, ~found] = self.per_node.to_medoids(dimension, records, medoids[~found])
        block = self.blocks[dimension]
        rows = records - self.start
        known = block[np.ix_(rows, columns[found])]
        unknown = np.isnan(known)
        if unknown.any():
            # Medoids missing the same records are asked together.
            groups: dict[bytes, list[int]] = {}
            for j in np.flatnonzero(unknown.any(axis=0)):
                groups.setdefault(unknown[:, j].tobytes(), []).append(int(j))
            for group in groups.values():
                missing = unknown[:, group[0]]
                asked = self.per_node.to_medoids(dimension, records[missing], medoids[found][group])
                known[np.ix_(missing, group)] = asked
                block[np.ix_(rows[missing], columns[found][group])] = asked
        out[:, found] = known
        return out
