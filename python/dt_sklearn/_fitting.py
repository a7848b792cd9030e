"""What fit computes before the tree grows, and what prediction keeps of it."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Sequence

import numpy as np
from sklearn.utils import check_random_state

from dt_sklearn import _native
from dt_sklearn._dimensions import describe
from dt_sklearn._distance_block import DistanceBlock
from dt_sklearn._distances import medoid_distances, training_matrices
from dt_sklearn._distinct import distinct_values
from dt_sklearn._growth_settings import KMEDOIDS, GrowthSettings
from dt_sklearn._memory import (
    computing_bytes,
    growth_bytes,
    matrix_bytes,
    refuse_unless_fits,
    with_overhead,
    workers_bytes,
)
from dt_sklearn._precomputed import prediction_matrices, training_matrices_of
from dt_sklearn._records import as_records
from dt_sklearn._stopping import stop_flag
from dt_sklearn._validation import PRECOMPUTED, DimensionPair


@dataclass
class TrainingSet:
    """What fit takes from X before any distance is computed."""

    n_records: int
    n_dimensions: int
    records: list[Any] | None = None  #: the training records; None when precomputed
    values: list[list[Any]] | None = None  #: per dimension, each record's value
    distances: list[Any] | None = None  #: per dimension, the user's distance
    precomputed: list[np.ndarray] | None = None  #: X's own matrices, checked

    def matrices(
        self, n_jobs: int | None, dimensions: np.ndarray | None = None, split: str = KMEDOIDS
    ) -> list[np.ndarray]:
        """Per dimension (of ``dimensions``, ascending; None: all), the
        (n, n) C-contiguous float64 matrix of distances, for a tree that
        grows on all of them, its nodes split by ``split``.

        Raises
        ------
        MemoryError
            Before any distance is computed, when the matrices, the workers
            that compute them and the tree's growth cannot fit.
        """
        if self.precomputed is not None:
            if dimensions is None:
                return self.precomputed
            return [self.precomputed[d] for d in dimensions]
        assert self.values is not None and self.distances is not None
        n = self.n_records
        count = self.n_dimensions if dimensions is None else len(dimensions)
        held = matrix_bytes(n, count) + workers_bytes(n, n_jobs)
        working = max(computing_bytes(n, n_jobs), growth_bytes(n, split))
        refuse_unless_fits(with_overhead(held + working, n), n, count)
        if dimensions is None:
            return training_matrices(self.values, self.distances, n_jobs)
        return training_matrices(
            [self.values[d] for d in dimensions],
            [self.distances[d] for d in dimensions],
            n_jobs,
            dimension_numbers=dimensions.tolist(),
        )

    def keep_medoids(self, medoid: np.ndarray) -> Medoids:
        """What prediction needs of the training records that are medoids."""
        indexes = distinct_values(medoid[medoid >= 0])
        if self.records is None or self.values is None:
            return Medoids(indexes, self.n_records, self.n_dimensions, None, None)
        records = {int(i): self.records[i] for i in indexes}
        values = [[column[i] for i in indexes] for column in self.values]
        return Medoids(indexes, self.n_records, self.n_dimensions, records, values)


def training_set(
    X: Any, dimensions: list[DimensionPair] | str, grows_on_all: bool = True
) -> TrainingSet:
    """The records of ``X`` and each one's value along each dimension (each
    accessor runs once per record), or, precomputed, X's checked matrices
    (copied only to make them C-contiguous float64 and symmetric; see
    ``training_matrices_of`` for ``grows_on_all``)."""
    if dimensions == PRECOMPUTED:
        matrices = training_matrices_of(X, grows_on_all)
        return TrainingSet(matrices[0].shape[0], len(matrices), precomputed=matrices)
    records = as_records(X)
    distances = [distance for _, distance in dimensions]
    return TrainingSet(
        len(records), len(dimensions), records, _values(records, dimensions), distances
    )


def _values(records: list[Any], dimensions: list[DimensionPair]) -> list[list[Any]]:
    """Per dimension, each record's value; each accessor runs once per record.

    An exception from an accessor goes on as it is (the caller's ``except``
    clauses still match it), with a note naming the dimension, the accessor
    and the record's position in X.
    """
    return [
        records if accessor is None else _accessed(accessor, records, dimension)
        for dimension, (accessor, _) in enumerate(dimensions)
    ]


def _accessed(accessor: Any, records: list[Any], dimension: int) -> list[Any]:
    values: list[Any] = []
    try:
        for record in records:
            values.append(accessor(record))
    except Exception as error:
        _add_note(
            error,
            f"raised by the accessor of dimension {dimension}, {describe(accessor)}, "
            f"on record {len(values)} of X",
        )
        raise
    return values


def _add_note(error: BaseException, note: str) -> None:
    if hasattr(error, "add_note"):
        error.add_note(note)
    else:  # Python before 3.11: where tracebacks show notes, they show this one too
        error.__notes__ = [*getattr(error, "__notes__", []), note]  # type: ignore[attr-defined]


def grow_tree(
    matrices: Sequence[np.ndarray],
    codes: list[int],
    weights: np.ndarray | None,
    n_classes: int,
    settings: GrowthSettings,
    rows: np.ndarray | None = None,
) -> dict[str, Any]:
    """Grow the tree from the matrices (over the records ``rows`` of them,
    or all), each record weighing its entry of ``weights`` (None: 1 each);
    see ``_native.grow``. Within a task (``_stopping``), the growth stops
    with the task's group."""
    listed = None if weights is None else weights.tolist()
    listed_rows = None if rows is None else rows.tolist()
    return _native.grow(
        list(matrices), codes, listed, n_classes, settings, listed_rows, stop_flag()
    )


@dataclass(frozen=True)
class ClassGrowth:
    """How the trees of a classifier grow: from each training record's class."""

    codes: np.ndarray  #: each training record's class code
    n_classes: int

    def grow(
        self,
        matrices: Sequence[np.ndarray],
        records: np.ndarray,
        weights: np.ndarray | None,
        settings: GrowthSettings,
        rows: np.ndarray | None = None,
    ) -> dict[str, Any]:
        """Grow a tree over the training records ``records`` (in that order,
        repeats included), each weighing its entry of ``weights`` (None: 1
        each), from their distances: the matrices' rows ``rows`` (None: all,
        in order)."""
        codes = self.codes[records].tolist()
        return grow_tree(matrices, codes, weights, self.n_classes, settings, rows)


@dataclass(frozen=True)
class TargetGrowth:
    """How the trees of a regressor grow: from each training record's target."""

    targets: np.ndarray
    #: the trees grow on the targets divided by 2**exponent (``target_exponent``)
    exponent: int = 0

    def grow(
        self,
        matrices: Sequence[np.ndarray],
        records: np.ndarray,
        weights: np.ndarray | None,
        settings: GrowthSettings,
        rows: np.ndarray | None = None,
    ) -> dict[str, Any]:
        """As ``ClassGrowth.grow``; see ``_native.grow_regression``."""
        listed = None if weights is None else weights.tolist()
        listed_rows = None if rows is None else rows.tolist()
        targets = np.ldexp(self.targets[records], -self.exponent).tolist()
        tree: dict[str, Any] = _native.grow_regression(
            list(matrices), targets, listed, settings, listed_rows, stop_flag()
        )
        if self.exponent:
            # Exact: the means and squared errors of the targets themselves.
            for name, power in (("value", self.exponent), ("impurity", 2 * self.exponent)):
                tree[name] = np.ldexp(np.frombuffer(tree[name]), power).tobytes()
        return tree


@dataclass(frozen=True)
class TreeDraws:
    """What a tree draws from its ``random_state`` before it grows."""

    seed: int  #: seeds every draw of the growth (exemplars, dimensions per node)
    dimensions: np.ndarray | None  #: the dimensions it grows along, ascending; None: all


def tree_draws(random_state: Any, n_dimensions: int, n_tree_dimensions: int = 0) -> TreeDraws:
    """A tree's draws from its ``random_state``: the seed of its growth,
    then, when ``n_tree_dimensions`` is between 1 and ``n_dimensions - 1``,
    that many of the dimensions, without replacement. DTClassifier,
    DTRegressor and every tree of a forest draw here, so that an estimator
    given a forest tree's ``random_state`` draws what the tree drew."""
    generator = check_random_state(random_state)
    seed = int(generator.randint(0, np.iinfo(np.int32).max))
    if not 0 < n_tree_dimensions < n_dimensions:
        return TreeDraws(seed, None)
    chosen = generator.choice(n_dimensions, n_tree_dimensions, replace=False)
    return TreeDraws(seed, np.sort(chosen).astype(np.intp))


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
        if dimensions == PRECOMPUTED:
            matrices = prediction_matrices(X, self.n_dimensions, self.n_training)
            return PrecomputedDistances(matrices)
        values = _values(as_records(X), dimensions)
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
        self, dimension: int, records: np.ndarray, medoids: np.ndarray
    ) -> tuple[Any, list[Any], list[Any], int, np.ndarray, np.ndarray]:
        """The arguments of ``medoid_distances`` for these records and
        medoids only, so that a task sent elsewhere carries no more."""
        return (
            self.distances[dimension],
            [self.values[dimension][r] for r in records],
            self.medoids.values_of(dimension, medoids),
            dimension,
            records,
            medoids,
        )
