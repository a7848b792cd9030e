"""How a forest grows its trees: each tree's records and dimensions, drawn up
front, and the distances each one grows from."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Sequence

import numpy as np
from joblib import Parallel, delayed

from dt_sklearn._distances import training_matrices
from dt_sklearn._fitting import TrainingSet, grow_tree
from dt_sklearn._forest_memory import Layout, SharedSize, TreeSize, choose_layout
from dt_sklearn._growth_settings import CLASS_MEDOIDS, KMEDOIDS
from dt_sklearn._memory import available_bytes, refuse_unless_fits, with_overhead
from dt_sklearn._pickling import distances_by_role, explain_unpicklable
from dt_sklearn._validation import Growth, InvalidParameterError, _is_int, as_fraction

SQRT = "sqrt"
SAMPLINGS = ("tree", "node")
SPLITS = (KMEDOIDS, CLASS_MEDOIDS)
# What a share of the memory budget is taken of where the system does not
# tell how much memory is available.
ASSUMED_AVAILABLE_BYTES = 4 << 30


@dataclass(frozen=True)
class ForestSettings:
    """The forest's own parameters, checked against the training set."""

    n_estimators: int
    n_samples: int  #: records per tree
    n_tree_dimensions: int  #: dimensions per tree, or per node
    per_node: bool  #: whether each node draws its dimensions
    split: str  #: how the trees' nodes split
    bootstrap: bool
    oob_score: bool
    budget_bytes: int  #: what the shared training distances may take


@dataclass(frozen=True)
class TreePlan:
    """What one tree grows on, drawn from the forest's generator."""

    sample: np.ndarray  #: forest training records, sorted (repeated when bootstrapped)
    dimensions: np.ndarray  #: forest dimensions, ascending
    dimensions_per_node: int = 0  #: 0, or how many of them each node draws
    seed: int = 0  #: seeds the nodes' draws
    split: str = KMEDOIDS  #: how its nodes split


def check_forest_parameters(estimator: Any, n_records: int, n_dimensions: int) -> ForestSettings:
    """Return the forest's parameters as numbers for ``n_records`` records
    along ``n_dimensions`` dimensions.

    Raises
    ------
    InvalidParameterError
        For an ``n_estimators`` that is not an int >= 1, a ``max_samples``
        or ``max_dimensions`` that is neither None, an int in range nor a
        fraction in (0, 1] (``max_dimensions`` may also be "sqrt"), a
        ``bootstrap`` or ``oob_score`` that is not a bool, ``oob_score``
        without ``bootstrap``, a ``memory_budget`` that is neither a
        fraction in (0, 1] nor a positive int of bytes, a
        ``dimension_sampling`` other than "tree" and "node", or a ``split``
        other than "kmedoids" and "class_medoids".
    """
    n_estimators = estimator.n_estimators
    if not _is_int(n_estimators) or n_estimators < 1:
        raise InvalidParameterError(f"n_estimators must be an int >= 1, got {n_estimators!r}")
    for name in ("bootstrap", "oob_score"):
        if not isinstance(getattr(estimator, name), (bool, np.bool_)):
            raise InvalidParameterError(
                f"{name} must be True or False, got {getattr(estimator, name)!r}"
            )
    if estimator.oob_score and not estimator.bootstrap:
        raise InvalidParameterError(
            "oob_score=True needs bootstrap=True: without it no record is left out of "
            "a tree's sample by chance, so there is no out-of-bag estimate"
        )
    if (
        not isinstance(estimator.dimension_sampling, str)
        or estimator.dimension_sampling not in SAMPLINGS
    ):
        raise InvalidParameterError(
            f"dimension_sampling must be 'tree' (each tree draws max_dimensions dimensions) or "
            f"'node' (each node does), got {estimator.dimension_sampling!r}"
        )
    if not isinstance(estimator.split, str) or estimator.split not in SPLITS:
        raise InvalidParameterError(
            f"split must be 'kmedoids' (nodes clustered as DTClassifier does) or 'class_medoids' "
            f"(records sent to the nearest of the classes' medoids), got {estimator.split!r}"
        )
    return ForestSettings(
        n_estimators=int(n_estimators),
        n_samples=_count("max_samples", estimator.max_samples, n_records, "records", math.ceil),
        n_tree_dimensions=_dimension_count(estimator.max_dimensions, n_dimensions),
        per_node=estimator.dimension_sampling == "node",
        split=estimator.split,
        bootstrap=bool(estimator.bootstrap),
        oob_score=bool(estimator.oob_score),
        budget_bytes=_budget_bytes(estimator.memory_budget),
    )


def _count(name: str, value: Any, total: int, things: str, rounding: Any) -> int:
    """``value`` (None for all, an int, or a fraction of ``total``) as a count."""
    if value is None:
        return total
    if _is_int(value):
        if not 1 <= value <= total:
            raise InvalidParameterError(
                f"{name} must be between 1 and the number of {things} ({total}), got {value!r}"
            )
        return int(value)
    fraction = as_fraction(value)
    if fraction is not None:
        return max(1, int(rounding(fraction * total)))
    raise InvalidParameterError(
        f"{name} must be None, an int between 1 and the number of {things} ({total}), "
        f"or a fraction in (0.0, 1.0], got {value!r}"
    )


def _dimension_count(value: Any, n_dimensions: int) -> int:
    if isinstance(value, str):
        if value == SQRT:
            return max(1, math.isqrt(n_dimensions))
        raise InvalidParameterError(
            f"max_dimensions must be None, an int, a fraction or 'sqrt', got the string {value!r}"
        )
    return _count("max_dimensions", value, n_dimensions, "dimensions", math.floor)


def _budget_bytes(value: Any) -> int:
    if _is_int(value) and value >= 1:
        return int(value)
    fraction = as_fraction(value)
    if fraction is not None:
        available = available_bytes()
        return int(fraction * (ASSUMED_AVAILABLE_BYTES if available is None else available))
    raise InvalidParameterError(
        f"memory_budget must be a fraction in (0.0, 1.0] of the available memory or a "
        f"number of bytes >= 1, got {value!r}"
    )


def draw_plans(
    settings: ForestSettings, n_records: int, n_dimensions: int, random_state: np.random.RandomState
) -> list[TreePlan]:
    """Every tree's sample and dimensions, drawn in tree order, so that the
    forest does not depend on where or in which order its trees grow."""
    plans = []
    for _ in range(settings.n_estimators):
        if settings.bootstrap:
            sample = random_state.randint(0, n_records, settings.n_samples)
        elif settings.n_samples == n_records:
            sample = np.arange(n_records)
        else:
            sample = random_state.choice(n_records, settings.n_samples, replace=False)
        sample = np.sort(sample).astype(np.intp)
        split = settings.split
        if settings.n_tree_dimensions == n_dimensions:
            plans.append(TreePlan(sample, np.arange(n_dimensions), split=split))
        elif settings.per_node:
            seed = int(random_state.randint(0, np.iinfo(np.int64).max, dtype=np.int64))
            plans.append(
                TreePlan(sample, np.arange(n_dimensions), settings.n_tree_dimensions, seed, split)
            )
        else:
            dimensions = random_state.choice(
                n_dimensions, settings.n_tree_dimensions, replace=False
            )
            plans.append(TreePlan(sample, np.sort(dimensions).astype(np.intp), split=split))
    return plans


def _shared_sets(
    plans: Sequence[TreePlan], n_records: int, keep_all_records: bool
) -> tuple[np.ndarray, np.ndarray]:
    """The records (all of them with ``keep_all_records``, else those of any
    sample) and the dimensions (those of any tree) that the shared training
    distances cover, ascending."""
    records = (
        np.arange(n_records)
        if keep_all_records
        else np.unique(np.concatenate([p.sample for p in plans]))
    )
    return records, np.unique(np.concatenate([p.dimensions for p in plans]))


def grow_forest(
    training: TrainingSet,
    plans: Sequence[TreePlan],
    codes: np.ndarray,
    n_classes: int,
    growth: Growth,
    budget_bytes: int,
    keep_all_records: bool,
) -> tuple[list[dict[str, Any]], SharedMatrices | None]:
    """Grow a tree per plan; return their arrays (as ``_native.grow`` gives
    them), with the shared training distances when there were any.

    When the distances among the records of all samples along the
    dimensions of all trees fit ``budget_bytes``, and they and the trees
    growing from them fit in memory, they are computed once (through
    ``joblib.Parallel(n_jobs)``) and each tree grows from its slice of
    them, the trees on threads. Otherwise each tree's task computes its own
    sample's distances and grows it, where ``joblib.parallel_config`` sends
    it. Precomputed distances are sliced. Fewer trees grow at once than
    ``n_jobs`` asks where that many would not fit (``choose_layout``).
    ``keep_all_records``: the shared distances cover every training record,
    not only those of the samples.

    Raises
    ------
    MemoryError
        Before any distance is computed, when not even one tree at a time
        fits.
    """
    layout = forest_layout(training, plans, growth, budget_bytes, keep_all_records)
    # One thread per tree when trees grow side by side; all cores otherwise.
    threads = 0 if layout.n_jobs is None else 1
    if layout.shared:
        matrices = SharedMatrices.compute(training, plans, growth.n_jobs, keep_all_records)
        calls = (
            delayed(_grow_sliced)(matrices, plan, codes, n_classes, growth, threads)
            for plan in plans
        )
        if layout.n_jobs is None:
            return [function(*args) for function, args, _ in calls], matrices
        return Parallel(n_jobs=layout.n_jobs, backend="threading")(calls), matrices
    assert training.values is not None and training.distances is not None
    calls = (
        delayed(grow_on_sample)(
            [_select(training.values[d], np.unique(plan.sample)) for d in plan.dimensions],
            [training.distances[d] for d in plan.dimensions],
            plan,
            codes,
            n_classes,
            growth,
            threads,
        )
        for plan in plans
    )
    if layout.n_jobs is None:
        return [function(*args) for function, args, _ in calls], None
    try:
        return Parallel(n_jobs=layout.n_jobs)(calls), None
    except Exception as error:
        explain_unpicklable(
            error,
            distances_by_role(training.distances),
            "n_jobs sends each tree's distances to where it grows",
        )
        raise


def forest_layout(
    training: TrainingSet,
    plans: Sequence[TreePlan],
    growth: Growth,
    budget_bytes: int,
    keep_all_records: bool,
) -> Layout:
    """How the trees grow (see ``grow_forest``), and what that takes at its peak."""
    n = training.n_records
    if training.precomputed is not None:
        records, shared = np.arange(n), None
    else:
        records, dimensions = _shared_sets(plans, n, keep_all_records)
        shared = SharedSize(len(records), len(dimensions))
    trees = [_tree_size(plan, records) for plan in plans]
    return choose_layout(trees, shared, n, growth.n_jobs, budget_bytes)


def _tree_size(plan: TreePlan, shared_records: np.ndarray) -> TreeSize:
    return TreeSize(
        records=len(plan.sample),
        distinct=len(np.unique(plan.sample)),
        dimensions=len(plan.dimensions),
        sliced=not np.array_equal(plan.sample, shared_records),
        split=plan.split,
    )


def _select(values: Sequence[Any], positions: np.ndarray) -> list[Any]:
    return [values[i] for i in positions]


@dataclass
class SharedMatrices:
    """The training distances computed once for all trees: among
    ``records`` (forest training records, ascending) along ``dimensions``."""

    records: np.ndarray
    dimensions: np.ndarray
    matrices: list[np.ndarray]  #: per entry of ``dimensions``, (len(records), len(records))

    @classmethod
    def compute(
        cls,
        training: TrainingSet,
        plans: Sequence[TreePlan],
        n_jobs: int | None,
        keep_all_records: bool,
    ) -> SharedMatrices:
        n = training.n_records
        if training.precomputed is not None:
            return cls(np.arange(n), np.arange(training.n_dimensions), training.precomputed)
        assert training.values is not None and training.distances is not None
        records, dimensions = _shared_sets(plans, n, keep_all_records)
        matrices = training_matrices(
            [_select(training.values[d], records) for d in dimensions],
            [training.distances[d] for d in dimensions],
            n_jobs,
            dimension_numbers=dimensions.tolist(),
            record_numbers=records,
        )
        return cls(records, dimensions, matrices)

    def slice(self, plan: TreePlan) -> list[np.ndarray]:
        """The distances among a tree's sample along its dimensions: the
        shared matrices themselves when the sample is all their records."""
        chosen = [self.matrices[int(np.searchsorted(self.dimensions, d))] for d in plan.dimensions]
        if np.array_equal(plan.sample, self.records):
            return chosen
        positions = np.searchsorted(self.records, plan.sample)
        rows = np.ix_(positions, positions)
        return [matrix[rows] for matrix in chosen]

    def to_medoids(self, dimension: int, records: np.ndarray, medoids: np.ndarray) -> np.ndarray:
        """Distances from training records to medoids, both forest records
        (each among ``records``) along a forest dimension."""
        matrix = self.matrices[int(np.searchsorted(self.dimensions, dimension))]
        return matrix[
            np.ix_(np.searchsorted(self.records, records), np.searchsorted(self.records, medoids))
        ]


def _grow_sliced(
    matrices: SharedMatrices,
    plan: TreePlan,
    codes: np.ndarray,
    n_classes: int,
    growth: Growth,
    threads: int,
) -> dict[str, Any]:
    return _grow(matrices.slice(plan), plan, codes, n_classes, growth, threads)


def _grow(
    matrices: list[np.ndarray],
    plan: TreePlan,
    codes: np.ndarray,
    n_classes: int,
    growth: Growth,
    threads: int,
) -> dict[str, Any]:
    """Grow a tree from the distances among its sample (``codes``: the
    forest's class code of each training record)."""
    settings = growth.settings(
        len(plan.sample),
        threads=threads,
        dimensions_per_node=plan.dimensions_per_node,
        seed=plan.seed,
        split=plan.split,
    )
    return grow_tree(matrices, codes[plan.sample].tolist(), n_classes, settings)


def grow_on_sample(
    values: list[list[Any]],
    distances: list[Any],
    plan: TreePlan,
    codes: np.ndarray,
    n_classes: int,
    growth: Growth,
    threads: int,
) -> dict[str, Any]:
    """Compute the distances among the distinct records of a tree's sample
    (``values``: theirs along the tree's dimensions, ascending by record),
    repeat the rows and columns of records drawn more than once, and grow
    the tree. Refuses, with a MemoryError, a sample whose matrices cannot
    fit where it runs; nothing else of the training set is needed here."""
    distinct, repeat = np.unique(plan.sample, return_inverse=True)
    repeated = len(distinct) < len(plan.sample)
    need = TreeSize(len(plan.sample), len(distinct), len(values), False, plan.split).on_its_own()
    refuse_unless_fits(with_overhead(need, len(plan.sample)), len(plan.sample), len(values))
    matrices = training_matrices(
        values, distances, None, dimension_numbers=plan.dimensions.tolist(), record_numbers=distinct
    )
    if repeated:
        rows = np.ix_(repeat, repeat)
        matrices = [matrix[rows] for matrix in matrices]
    return _grow(matrices, plan, codes, n_classes, growth, threads)
