"""Distances from blocks of records to the forest's medoids, asked of the
user's callables: known before a walk, or asked as it goes, each once."""

from __future__ import annotations

import time
from dataclasses import dataclass, field
from typing import Any, Sequence

import numpy as np
from joblib import delayed, effective_n_jobs

from dt_sklearn._distance_block import DistanceBlock
from dt_sklearn._distances import BLOCKS_PER_WORKER, medoid_distances
from dt_sklearn._distinct import distinct_values
from dt_sklearn._fitting import CallableDistances
from dt_sklearn._pickling import distances_by_role
from dt_sklearn._spreading import preferred_workers, spread_in_order
from dt_sklearn._stopping import TaskGroup
from dt_sklearn._walk_plan import MedoidUse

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
    values: dict[tuple[int, int], np.ndarray] = field(default_factory=dict)
    known: dict[tuple[int, int], np.ndarray] = field(default_factory=dict)

    def ask(self, dimension: int, positions: np.ndarray, medoids: np.ndarray) -> np.ndarray:
        out = np.empty((len(positions), len(medoids)))
        rows = positions - self.start
        # Per medoid, the records still to ask; medoids missing the same
        # records are asked together.
        groups: dict[bytes, list[int]] = {}
        missing: list[np.ndarray] = []
        for j, medoid in enumerate(medoids.tolist()):
            key = (dimension, medoid)
            if key in self.kept and key in self.known:
                out[:, j] = self.values[key][rows]
                absent = ~self.known[key][rows]
            else:
                absent = np.ones(len(positions), dtype=bool)
            missing.append(absent)
            if absent.any():
                groups.setdefault(absent.tobytes(), []).append(j)
        for group in groups.values():
            absent = missing[group[0]]
            asked = self.per_node.to_medoids(dimension, positions[absent], medoids[group])
            out[np.ix_(absent, group)] = asked
            for column, j in enumerate(group):
                key = (dimension, int(medoids[j]))
                if key in self.kept:
                    values = self.values.setdefault(key, np.zeros(self.length))
                    known = self.known.setdefault(key, np.zeros(self.length, dtype=bool))
                    values[rows[absent]] = asked[:, column]
                    known[rows[absent]] = True
        return out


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
    such, its most met one), the others as their cost tells.
    """

    def __init__(self, per_node: CallableDistances, use: MedoidUse, n_jobs: int | None) -> None:
        self.per_node = per_node
        self.use = use
        self.n_jobs = n_jobs
        self.seconds: dict[int, float] = {}  #: per dimension, the seconds measured
        self.measured: dict[int, int] = {}  #: per dimension, the distances they took

    def block_length(self, count: int) -> int:
        """The records of a block, so that it holds at most ``BLOCK_ENTRIES``
        distances however many medoids it holds."""
        return max(1, min(count, BLOCK_ENTRIES // max(1, len(self.use.medoid))))

    def compute_block(self, start: int, stop: int) -> DistanceBlock:
        """The block of the walked records ``start`` .. ``stop`` - 1."""
        records = np.arange(start, stop)
        use = self.use
        first = use.certain()
        unmeasured = [d for d in use.dimensions.tolist() if d not in self.measured]
        if not unmeasured:
            first = use.worth_a_block(len(records), self.cost())
        for d in unmeasured:
            along = use.dimension == d
            if not (first & along).any():
                first[np.flatnonzero(along)[np.argmax(use.expected[along])]] = True
        parts = self._measure(records, first)
        more = use.worth_a_block(len(records), self.cost()) & ~first
        for d, (medoids, values) in self._measure(records, more).items():
            if d in parts:
                medoids = np.concatenate([parts[d][0], medoids])
                values = np.hstack([parts[d][1], values])
            parts[d] = (medoids, values)
        dimensions = sorted(parts)
        kept = (use.uses > 1) & ~(first | more)
        asked = AskedDistances(
            self.per_node,
            start,
            set(zip(use.dimension[kept].tolist(), use.medoid[kept].tolist())),
            len(records),
        )
        return DistanceBlock(
            records,
            np.array(dimensions, dtype=np.intp),
            [parts[d][0] for d in dimensions],
            [np.ascontiguousarray(parts[d][1]) for d in dimensions],
            asked,
        )

    def cost(self) -> dict[int, float]:
        """Per dimension measured, the seconds a distance took."""
        return {d: self.seconds[d] / max(1, self.measured[d]) for d in self.measured}

    def _measure(
        self, records: np.ndarray, chosen: np.ndarray
    ) -> dict[int, tuple[np.ndarray, np.ndarray]]:
        """Per dimension, the medoids of the ``chosen`` pairs and the
        distances from ``records`` to them, timed."""
        parts = {}
        for d in distinct_values(self.use.dimension[chosen]).tolist():
            medoids = self.use.of_dimension(d, chosen)
            started = time.perf_counter()
            parts[d] = (medoids, self._distances(d, records, medoids))
            self.seconds[d] = self.seconds.get(d, 0.0) + time.perf_counter() - started
            self.measured[d] = self.measured.get(d, 0) + len(records) * len(medoids)
        return parts

    def _distances(self, dimension: int, records: np.ndarray, medoids: np.ndarray) -> np.ndarray:
        if self.n_jobs is None:
            return self.per_node.to_medoids(dimension, records, medoids)
        chunks = _chunks(records, BLOCKS_PER_WORKER * effective_n_jobs(self.n_jobs))
        calls = [
            delayed(medoid_distances)(*self.per_node.arguments(dimension, chunk, medoids))
            for chunk in chunks
        ]
        callables = distances_by_role(self.per_node.distances)
        with TaskGroup() as group:
            results = spread_in_order(
                group,
                calls,
                [len(chunk) * len(medoids) for chunk in chunks],
                self.n_jobs,
                callables,
                prefer=preferred_workers([self.per_node.distances[dimension]]),
            )
            return np.concatenate(list(results))


def _chunks(records: np.ndarray, count: int) -> Sequence[Any]:
    return [chunk for chunk in np.array_split(records, count) if len(chunk)]
