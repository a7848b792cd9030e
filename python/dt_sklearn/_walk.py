"""The walk of records down trees over blocks of distances to their medoids,
and what prediction keeps of the training records."""

from __future__ import annotations

import itertools
import math
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Sequence, Tuple

import numpy as np
from joblib import delayed, effective_n_jobs

from dt_sklearn import _native
from dt_sklearn._distances import (
    Ask,
    BlockSource,
    DistanceBlock,
    medoid_distances,
    prediction_matrices,
)
from dt_sklearn._parallel import (
    BLOCKS_PER_WORKER,
    Progress,
    TaskGroup,
    distances_by_role,
    preferred_workers,
    spread_in_order,
    stop_flag,
)
from dt_sklearn._records import (
    DimensionPair,
    as_records,
    dimension_values,
    distinct_values,
)
from dt_sklearn._tree_arrays import NodeArrays


@dataclass(frozen=True)
class PlantedTree:
    """A fitted tree with what maps it to the forest."""

    tree: NodeArrays
    sample: np.ndarray  #: the forest record of each of the tree's training records
    dimensions: np.ndarray  #: the forest dimension of each of the tree's dimensions


def leaves_of(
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
    walks = count * len(trees) if walked is None else sum(len(p) for p in walked)
    progress = Progress(f"walks of the records down {len(trees)} trees", walks, "ended")
    per_block = blocks.block_length(count)
    layout: tuple[DistanceBlock, list[Walked]] | None = None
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
        block = blocks.compute_block(start, stop)
        # Blocks of one layout share the trees' arrays over it, which cost
        # as much as the trees' nodes.
        if layout is None or not _same_layout(layout[0], block):
            layout = (block, [_walked_arrays(block, planted) for planted in trees])
        walk_block(block, trees, np.arange(start, stop), nodes, progress, layout[1])
        leaves[start:stop] = nodes
    return leaves


def walk_block(
    block: DistanceBlock,
    trees: Sequence[PlantedTree],
    positions: np.ndarray,
    nodes: np.ndarray,
    progress: Progress | None = None,
    arrays: Sequence[Walked] | None = None,
) -> None:
    """Move the walked records ``positions`` from their ``nodes`` (int64,
    (len(positions), len(trees)); -1 where a tree does not walk a record)
    to the leaves they reach. The native walk goes as far as the block's
    tables allow; each node it stops at is asked its distances, by all
    records waiting there at once, and the walk goes on. ``progress``
    counts the walks that end; ``arrays``: the trees' :func:`_walked_arrays`
    over the block, when known."""
    if arrays is None:
        arrays = [_walked_arrays(block, planted) for planted in trees]
    rows = block.rows(positions).astype(np.int64)
    flag = stop_flag()
    ended = 0
    for step in itertools.count(1):
        if block.tables:  # a block of no tables (trees of leaves only) has no rows either
            _native.walk(block.tables, rows, arrays, nodes, flag)
        # The nodes of every tree that the walk stopped at ask together.
        moves, asks = [], []
        waits = 0
        for t, planted in enumerate(trees):
            tree = planted.tree
            at = nodes[:, t]
            waiting = np.flatnonzero((at >= 0) & (tree.n_children[np.maximum(at, 0)] > 0))
            waits += len(waiting)
            for node in distinct_values(at[waiting]).tolist():
                here = waiting[at[waiting] == node]
                first = int(tree.first_child[node])
                children = slice(first, first + int(tree.n_children[node]))
                moves.append((t, here, first))
                asks.append(
                    (
                        int(planted.dimensions[tree.split_dimension[node]]),
                        positions[here],
                        planted.sample[tree.medoid[children]],
                    )
                )
        if progress is not None:
            walking = int((nodes >= 0).sum())
            progress.advance(walking - waits - ended, f" (step {step} of the walk)")
            ended = walking - waits
        if not asks:
            return
        for (t, here, first), distances in zip(moves, block.to_medoids(asks)):
            nodes[here, t] = first + np.argmin(distances, axis=1)


Walked = Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]
Wanted = Tuple[int, np.ndarray, list[Any]]  #: (forest dimension, medoids, their values)


def _same_layout(block: DistanceBlock, other: DistanceBlock) -> bool:
    """Whether two blocks hold the same tables, column for column."""
    return np.array_equal(block.dimensions, other.dimensions) and all(
        np.array_equal(a, b) for a, b in zip(block.columns, other.columns)
    )


def _walked_arrays(block: DistanceBlock, planted: PlantedTree) -> Walked:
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


# What asking one node's distances costs beside the distances themselves: a
# call of the distance, its checks and the walk's own steps in Python for
# that node (measured at 150-250 microseconds with a cheap pairwise distance
# on a loaded machine).
NODE_SECONDS = 200e-6


@dataclass(frozen=True)
class MedoidUse:
    """Every pair (forest dimension, forest record) that some node compares
    records with, over all trees, and how the walk is expected to meet it."""

    dimension: np.ndarray  #: per pair, ascending with ``medoid``
    medoid: np.ndarray
    expected: (
        np.ndarray
    )  #: per pair: the share of the records expected to meet it, summed over its nodes
    uses: np.ndarray  #: per pair: how many nodes compare with it
    # Per node that compares with a pair: the pair, the share of the records
    # expected at the node, and the share of the node's call that falls to
    # the pair (1 / the node's children).
    use_pair: np.ndarray
    use_reach: np.ndarray
    use_share: np.ndarray

    @classmethod
    def of(
        cls, trees: Sequence[PlantedTree], count: int, walked: Sequence[np.ndarray] | None
    ) -> MedoidUse:
        """The pairs of ``trees`` when each walks ``walked[t]`` of ``count``
        records (all by default). A node is expected to see the share of its
        tree's walked records that its training sample had there."""
        dimensions, medoids, reaches, shares = [], [], [], []
        for t, planted in enumerate(trees):
            tree = planted.tree
            if tree.node_count < 2:
                continue
            walked_share = 1.0 if walked is None else len(walked[t]) / max(1, count)
            parent = tree.parents()[1:]
            dimensions.append(planted.dimensions[tree.split_dimension[parent]])
            medoids.append(planted.sample[tree.medoid[1:]])
            root = max(1, int(tree.n_node_samples[0]))
            reaches.append(walked_share * tree.n_node_samples[parent] / root)
            shares.append(1.0 / tree.n_children[parent])
        if not dimensions:
            empty = np.zeros(0, dtype=np.intp)
            return cls(empty, empty, np.zeros(0), empty, empty, np.zeros(0), np.zeros(0))
        dimension = np.concatenate(dimensions).astype(np.intp)
        medoid = np.concatenate(medoids).astype(np.intp)
        span = int(medoid.max()) + 1
        keys, use_pair = np.unique(dimension * span + medoid, return_inverse=True)
        use_reach = np.concatenate(reaches)
        return cls(
            dimension=keys // span,
            medoid=keys % span,
            expected=np.bincount(use_pair, weights=use_reach, minlength=len(keys)),
            uses=np.bincount(use_pair, minlength=len(keys)),
            use_pair=use_pair,
            use_reach=use_reach,
            use_share=np.concatenate(shares),
        )

    @property
    def dimensions(self) -> np.ndarray:
        """The forest dimensions that some node compares along, ascending."""
        return distinct_values(self.dimension)

    def of_dimension(self, dimension: int, chosen: np.ndarray) -> np.ndarray:
        """The medoids of the pairs ``chosen`` (a mask over the pairs) along
        ``dimension``, ascending."""
        return self.medoid[chosen & (self.dimension == dimension)]

    def certain(self) -> np.ndarray:
        """The pairs that asking node by node would ask of every record, in
        expectation, or more: they cost no more for a whole block."""
        return self.expected >= 1.0

    def worth_a_block(self, records: int, seconds_per_distance: dict[int, float]) -> np.ndarray:
        """The pairs to compute for a whole block of ``records`` records:
        those for which asking node by node is expected to cost as much, its
        distances plus its share of the nodes' calls (``NODE_SECONDS`` each,
        one per node reached by any record of the block), given what a
        distance costs along each dimension. Pairs along a dimension whose
        cost is not known yet are left out."""
        with np.errstate(divide="ignore", invalid="ignore"):
            # The chance that some record of the block reaches the node.
            reached = -np.expm1(records * np.log1p(-np.minimum(self.use_reach, 1.0)))
            calls = np.bincount(
                self.use_pair, weights=reached * self.use_share, minlength=len(self.expected)
            )
            known = self.dimensions
            cost = np.array([seconds_per_distance.get(int(d), np.nan) for d in known])
            per_pair = cost[np.searchsorted(known, self.dimension)]
            # A record meets a pair once at most: later meetings read it again.
            saved = records * (1.0 - np.minimum(self.expected, 1.0)) * per_pair
            return self.certain() | (saved <= NODE_SECONDS * calls)


@dataclass
class Medoids:
    """The training records that are medoids of a tree (positions in fit's X)."""

    indexes: np.ndarray  #: sorted
    n_training: int
    n_dimensions: int
    records: dict[int, Any] | None  #: None when precomputed
    values: list[list[Any]] | None  #: per dimension, the value of each of `indexes`

    def prediction_distances(
        self, X: Any, dimensions: list[DimensionPair] | str
    ) -> PredictionDistances:
        """What a walk down the tree asks of the records of ``X``."""
        if isinstance(dimensions, str):  # PRECOMPUTED
            matrices = prediction_matrices(X, self.n_dimensions, self.n_training)
            return PrecomputedDistances(matrices)
        values = dimension_values(as_records(X), dimensions)
        return CallableDistances(values, [distance for _, distance in dimensions], self)

    def values_of(self, dimension: int, training_records: np.ndarray) -> list[Any]:
        """The values along ``dimension`` of ``training_records`` (positions
        in fit's X, each one of ``indexes``)."""
        assert self.values is not None
        positions = np.searchsorted(self.indexes, training_records)
        return [self.values[dimension][p] for p in positions]


class PredictionDistances:
    """The distances from the records to predict to a node's medoids."""

    count: int

    def to_medoids(self, dimension: int, records: np.ndarray, medoids: np.ndarray) -> np.ndarray:
        raise NotImplementedError


class PrecomputedDistances(PredictionDistances):
    def __init__(self, matrices: np.ndarray) -> None:
        self.matrices = matrices
        self.count = matrices.shape[1]

    def to_medoids(self, dimension: int, records: np.ndarray, medoids: np.ndarray) -> np.ndarray:
        return self.matrices[dimension][np.ix_(records, medoids)]

    def as_block(self) -> DistanceBlock:
        """All the distances as one block: from every record to every
        training record along every dimension."""
        dimensions, count, n_training = self.matrices.shape
        return DistanceBlock(
            np.arange(count),
            np.arange(dimensions),
            [np.arange(n_training)] * dimensions,
            [np.ascontiguousarray(matrix) for matrix in self.matrices],
        )


class CallableDistances(PredictionDistances):
    def __init__(self, values: list[list[Any]], distances: list[Any], medoids: Medoids) -> None:
        self.values = values
        self.distances = distances
        self.medoids = medoids
        self.count = len(values[0])

    def to_medoids(self, dimension: int, records: np.ndarray, medoids: np.ndarray) -> np.ndarray:
        return medoid_distances(*self.arguments(dimension, records, medoids))

    def arguments(
        self,
        dimension: int,
        records: np.ndarray,
        medoids: np.ndarray,
        medoid_values: list[Any] | None = None,
    ) -> tuple[Any, list[Any], list[Any], int, np.ndarray, np.ndarray]:
        """The arguments of ``medoid_distances`` for these records and
        medoids only, so that a task sent elsewhere carries no more
        (``medoid_values``: those of ``medoids``, when known)."""
        if medoid_values is None:
            medoid_values = self.medoids.values_of(dimension, medoids)
        return (
            self.distances[dimension],
            [self.values[dimension][r] for r in records],
            medoid_values,
            dimension,
            records,
            medoids,
        )


# A block of records holds at most this many distances to medoids.
BLOCK_ENTRIES = 1 << 23


@dataclass
class AskedDistances:
    """Distances asked node by node. Those of a medoid that several nodes
    compare with along a dimension (``kept``) are kept with a mark of which
    records were asked, so that none is asked twice."""

    per_node: CallableDistances
    start: int  #: the first walked record of the block
    kept: set[tuple[int, int]]  #: (forest dimension, forest record)
    length: int  #: the records of the block
    n_jobs: int | None = None
    values: dict[tuple[int, int], np.ndarray] = field(default_factory=dict)
    known: dict[tuple[int, int], np.ndarray] = field(default_factory=dict)

    def ask(self, asks: Sequence[Ask]) -> list[np.ndarray]:
        """The distances of ``asks``, as one after another would ask them:
        each asks what the ones before it left unknown. Their calls then
        run together (over ``n_jobs`` workers with it)."""
        plans = [self._plan(*each) for each in asks]
        calls = [
            self.per_node.arguments(dimension, positions[absent], medoids[group])
            for (dimension, positions, medoids), (_, groups) in zip(asks, plans)
            for absent, group in groups
        ]
        answers = iter(distance_blocks(self.per_node, calls, self.n_jobs))
        outs = []
        for (dimension, positions, medoids), (reads, groups) in zip(asks, plans):
            out = np.empty((len(positions), len(medoids)))
            rows = positions - self.start
            for j, key in reads:
                out[:, j] = self.values[key][rows]
            for absent, group in groups:
                asked = next(answers)
                out[np.ix_(absent, group)] = asked
                for column, j in enumerate(group.tolist()):
                    key = (dimension, int(medoids[j]))
                    if key in self.kept:
                        values = self.values.setdefault(key, np.zeros(self.length))
                        values[rows[absent]] = asked[:, column]
            outs.append(out)
        return outs

    def _plan(
        self, dimension: int, positions: np.ndarray, medoids: np.ndarray
    ) -> tuple[list[tuple[int, tuple[int, int]]], list[tuple[np.ndarray, np.ndarray]]]:
        """What an ask reads of the kept distances (column, key) and the
        calls it makes (records, columns): per medoid the records still to
        ask, medoids missing the same records asked together. The records
        are marked known as if asked."""
        rows = positions - self.start
        reads = []
        groups: dict[bytes, list[int]] = {}
        missing: list[np.ndarray] = []
        for j, medoid in enumerate(medoids.tolist()):
            key = (dimension, medoid)
            if key in self.kept and key in self.known:
                reads.append((j, key))
                absent = ~self.known[key][rows]
            else:
                absent = np.ones(len(positions), dtype=bool)
            missing.append(absent)
            if absent.any():
                groups.setdefault(absent.tobytes(), []).append(j)
        calls = []
        for group in groups.values():
            absent = missing[group[0]]
            calls.append((absent, np.asarray(group)))
            for j in group:
                key = (dimension, int(medoids[j]))
                if key in self.kept:
                    known = self.known.setdefault(key, np.zeros(self.length, dtype=bool))
                    known[rows[absent]] = True
        return reads, calls


def distance_blocks(
    per_node: CallableDistances, arguments: Sequence[tuple[Any, ...]], n_jobs: int | None
) -> list[np.ndarray]:
    """The blocks of ``medoid_distances`` over each of ``arguments``, in
    order: here, or spread over ``n_jobs`` workers."""
    return [block for _, block in _timed_blocks(per_node, arguments, n_jobs)]


class MedoidBlocks:
    """Blocks of the distances from the records to predict (or the training
    records walked out of bag) to the forest's medoids, asked of the user's
    callables.

    Each block holds, along each dimension, the medoids that
    :meth:`MedoidUse.worth_a_block` chooses, measured against all its records
    in one call per dimension (in blocks of records by
    ``joblib.Parallel(n_jobs)`` with ``n_jobs``). What a distance costs
    along a dimension is learnt from these calls: the medoids that every
    record is expected to meet come first (or, along a dimension without
    such, its most met one), the others as their cost tells. Once every
    dimension's cost is known the choice is made once: the later blocks
    hold the same medoids, so that the walk reads them through the same
    arrays.
    """

    def __init__(self, per_node: CallableDistances, use: MedoidUse, n_jobs: int | None) -> None:
        self.per_node = per_node
        self.use = use
        self.n_jobs = n_jobs
        self.seconds: dict[int, float] = {}  #: per dimension, the seconds measured
        self.measured: dict[int, int] = {}  #: per dimension, the distances they took
        # Once every dimension is measured, the pairs every later block
        # holds and those it keeps when asked: one layout, whose walk
        # arrays and choice are made once rather than per block.
        self._chosen: list[Wanted] | None = None
        self._kept: set[tuple[int, int]] = set()

    def block_length(self, count: int) -> int:
        """The records of a block, so that it holds at most ``BLOCK_ENTRIES``
        distances however many medoids it holds."""
        return max(1, min(count, BLOCK_ENTRIES // max(1, len(self.use.medoid))))

    def compute_block(self, start: int, stop: int) -> DistanceBlock:
        """The block of the walked records ``start`` .. ``stop`` - 1."""
        records = np.arange(start, stop)
        use = self.use
        if self._chosen is None and all(d in self.measured for d in use.dimensions.tolist()):
            chosen = use.worth_a_block(len(records), self.cost())
            self._chosen = self._wanted(chosen)
            self._kept = self._kept_of(chosen)
        if self._chosen is not None:
            parts = self._measure(records, self._chosen)
            kept = self._kept
        else:
            parts, kept = self._first_block(records)
        dimensions = sorted(parts)
        asked = AskedDistances(self.per_node, start, kept, len(records), self.n_jobs)
        return DistanceBlock(
            records,
            np.array(dimensions, dtype=np.intp),
            [parts[d][0] for d in dimensions],
            [np.ascontiguousarray(parts[d][1]) for d in dimensions],
            asked,
        )

    def _first_block(
        self, records: np.ndarray
    ) -> tuple[dict[int, tuple[np.ndarray, np.ndarray]], set[tuple[int, int]]]:
        """The tables of a block measured before every dimension's cost is
        known, and the pairs it keeps."""
        use = self.use
        first = use.certain()
        for d in use.dimensions.tolist():
            along = use.dimension == d
            if d not in self.measured and not (first & along).any():
                first[np.flatnonzero(along)[np.argmax(use.expected[along])]] = True
        parts = self._measure(records, self._wanted(first))
        more = use.worth_a_block(len(records), self.cost()) & ~first
        for d, (medoids, values) in self._measure(records, self._wanted(more)).items():
            if d in parts:
                medoids = np.concatenate([parts[d][0], medoids])
                values = np.hstack([parts[d][1], values])
            parts[d] = (medoids, values)
        return parts, self._kept_of(first | more)

    def _kept_of(self, chosen: np.ndarray) -> set[tuple[int, int]]:
        """The pairs that several nodes compare with and no table holds."""
        kept = (self.use.uses > 1) & ~chosen
        return set(zip(self.use.dimension[kept].tolist(), self.use.medoid[kept].tolist()))

    def cost(self) -> dict[int, float]:
        """Per dimension measured, the seconds a distance took."""
        return {d: self.seconds[d] / max(1, self.measured[d]) for d in self.measured}

    def _wanted(self, chosen: np.ndarray) -> list[Wanted]:
        """Per dimension of the ``chosen`` pairs, their medoids and the
        medoids' values."""
        return [
            (d, medoids, self.per_node.medoids.values_of(d, medoids))
            for d in distinct_values(self.use.dimension[chosen]).tolist()
            for medoids in [self.use.of_dimension(d, chosen)]
        ]

    def _measure(
        self, records: np.ndarray, wanted: list[Wanted]
    ) -> dict[int, tuple[np.ndarray, np.ndarray]]:
        """Per dimension of ``wanted``, its medoids and the distances from
        ``records`` to them, each call timed.

        Without ``n_jobs`` each dimension is one call. With it, the calls of
        all dimensions are spread together (``spread_in_order``), each
        dimension's records cut into chunks by its share of the distances:
        about ``BLOCKS_PER_WORKER`` calls per worker in all."""
        if self.n_jobs is None:
            pieces = [[records] for _ in wanted]
        else:
            total = sum(len(medoids) for _, medoids, _ in wanted)
            calls = BLOCKS_PER_WORKER * effective_n_jobs(self.n_jobs)
            pieces = [
                _chunks(records, math.ceil(calls * len(medoids) / total))
                for _, medoids, _ in wanted
            ]
        arguments = [
            self.per_node.arguments(d, chunk, medoids, values)
            for (d, medoids, values), chunks in zip(wanted, pieces)
            for chunk in chunks
        ]
        progress = Progress("distances to medoids", len(arguments), "blocks")
        started = time.perf_counter()
        blocks = _timed_blocks(self.per_node, arguments, self.n_jobs, progress)
        # A dimension's share of the time the blocks took, by its calls' own
        # times: what a block costs where the calls run side by side.
        elapsed = time.perf_counter() - started
        busy = sum(seconds for seconds, _ in blocks)
        parts = {}
        for (d, medoids, _), chunks in zip(wanted, pieces):
            timed, blocks = blocks[: len(chunks)], blocks[len(chunks) :]
            share = sum(seconds for seconds, _ in timed) / busy if busy > 0 else 1 / len(wanted)
            self.seconds[d] = self.seconds.get(d, 0.0) + elapsed * share
            self.measured[d] = self.measured.get(d, 0) + len(records) * len(medoids)
            parts[d] = (medoids, np.concatenate([block for _, block in timed]))
        return parts


def _timed_blocks(
    per_node: CallableDistances,
    arguments: Sequence[tuple[Any, ...]],
    n_jobs: int | None,
    progress: Progress | None = None,
) -> list[tuple[float, np.ndarray]]:
    """:func:`distance_blocks`, with the seconds each call took, counted
    done by ``progress`` as they come."""
    if progress is None:
        progress = Progress("", 0, "")  # silent
    if n_jobs is None or len(arguments) < 2:
        return list(progress.items(_timed_distances(*each) for each in arguments))
    calls = [delayed(_timed_distances)(*each) for each in arguments]
    sizes = [len(each[1]) * len(each[2]) for each in arguments]
    dimensions = {each[3] for each in arguments}
    prefer = preferred_workers([per_node.distances[d] for d in dimensions])
    with TaskGroup() as group:
        return list(
            progress.items(
                spread_in_order(
                    group, calls, sizes, n_jobs, distances_by_role(per_node.distances), prefer
                )
            )
        )


def _timed_distances(*arguments: Any) -> tuple[float, np.ndarray]:
    """``medoid_distances(*arguments)``, and the seconds it took."""
    started = time.perf_counter()
    block = medoid_distances(*arguments)
    return time.perf_counter() - started, block


def _chunks(records: np.ndarray, count: int) -> list[np.ndarray]:
    return [chunk for chunk in np.array_split(records, count) if len(chunk)]
