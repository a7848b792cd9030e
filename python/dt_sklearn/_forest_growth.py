"""How a forest grows its trees: each tree's records and dimensions, drawn up
front, and the distances each one grows from."""

from __future__ import annotations

import math
import os
from dataclasses import dataclass, replace
from numbers import Integral
from typing import Any, Sequence

import numpy as np
from joblib import Parallel, delayed
from sklearn.utils._param_validation import Interval, RealNotInt, StrOptions

from dt_sklearn._distance_block import DistanceBlock
from dt_sklearn._distances import training_matrices
from dt_sklearn._distinct import distinct_values
from dt_sklearn._fitting import ClassGrowth, TargetGrowth, TrainingSet, tree_draws
from dt_sklearn._forest_memory import Layout, SharedSize, TreeSize, choose_layout
from dt_sklearn._memory import available_bytes, reserved_memory, with_overhead
from dt_sklearn._pickling import distances_by_role, explain_unpicklable
from dt_sklearn._stopping import TaskGroup
from dt_sklearn._validation import Growth, InvalidParameterError
from dt_sklearn._weights import (
    BALANCED_SUBSAMPLE,
    check_weight_sum,
    record_weights,
    weight_source,
)

SQRT = "sqrt"
SAMPLINGS = ("tree", "node")
# The parameters that both forests take besides their trees', as
# scikit-learn's parameter validation reads them.
FOREST_CONSTRAINTS: dict[str, Any] = {
    "n_estimators": [Interval(Integral, 1, None, closed="left")],
    # An int above the number of records (dimensions) is refused at fit.
    "max_samples": [
        None,
        Interval(Integral, 1, None, closed="left"),
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
    ],
    "max_dimensions": [
        None,
        Interval(Integral, 1, None, closed="left"),
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
        StrOptions({SQRT}),
    ],
    "dimension_sampling": [StrOptions(set(SAMPLINGS))],
    "bootstrap": ["boolean"],
    "oob_score": ["boolean"],
    "memory_budget": [
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
        Interval(Integral, 1, None, closed="left"),
    ],
    "random_state": ["random_state"],
}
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
    weights: np.ndarray | None = None  #: what each record of ``sample`` weighs; None: 1 each
    #: the random_state of the tree's estimator, that ``seed`` and, per
    #: tree, ``dimensions`` are drawn from
    random_state: int = 0


def check_forest_parameters(estimator: Any, n_records: int, n_dimensions: int) -> ForestSettings:
    """Return the forest's parameters, already checked against its
    constraints, as numbers for ``n_records`` records along
    ``n_dimensions`` dimensions.

    Raises
    ------
    InvalidParameterError
        For an int ``max_samples`` above the number of records, or an int
        ``max_dimensions`` above the number of dimensions.
    """
    return ForestSettings(
        n_estimators=int(estimator.n_estimators),
        n_samples=_count("max_samples", estimator.max_samples, n_records, "records", math.ceil),
        n_tree_dimensions=dimension_count(estimator.max_dimensions, n_dimensions),
        per_node=estimator.dimension_sampling == "node",
        bootstrap=bool(estimator.bootstrap),
        oob_score=bool(estimator.oob_score),
        budget_bytes=_budget_bytes(estimator.memory_budget),
    )


def _count(name: str, value: Any, total: int, things: str, rounding: Any) -> int:
    """``value`` (None for all, an int, or a fraction of ``total``) as a count."""
    if value is None:
        return total
    if isinstance(value, Integral):
        if value > total:
            raise InvalidParameterError(
                f"{name} must be between 1 and the number of {things} ({total}), got {value!r}"
            )
        return int(value)
    return max(1, int(rounding(float(value) * total)))


def dimension_count(value: Any, n_dimensions: int) -> int:
    """``max_dimensions`` (None, an int, a fraction or "sqrt"), checked
    against its constraints, as a count of the ``n_dimensions`` dimensions."""
    if isinstance(value, str):  # SQRT
        return max(1, math.isqrt(n_dimensions))
    return _count("max_dimensions", value, n_dimensions, "dimensions", math.floor)


def _budget_bytes(value: Any) -> int:
    if isinstance(value, Integral):
        return int(value)
    available = available_bytes()
    return int(float(value) * (ASSUMED_AVAILABLE_BYTES if available is None else available))


def draw_plans(
    settings: ForestSettings,
    n_records: int,
    n_dimensions: int,
    random_state: np.random.RandomState,
) -> list[TreePlan]:
    """Every tree's sample and ``random_state``, drawn in tree order, so
    that the forest does not depend on where or in which order its trees
    grow; then what the tree draws from its ``random_state`` as its
    estimator would (``tree_draws``): its seed and, per tree, its
    dimensions."""
    plans = []
    per_tree = not settings.per_node
    for _ in range(settings.n_estimators):
        if settings.bootstrap:
            sample = random_state.randint(0, n_records, settings.n_samples)
        elif settings.n_samples == n_records:
            sample = np.arange(n_records)
        else:
            sample = random_state.choice(n_records, settings.n_samples, replace=False)
        sample = np.sort(sample).astype(np.intp)
        tree_state = int(random_state.randint(0, np.iinfo(np.int32).max))
        count = settings.n_tree_dimensions
        draws = tree_draws(tree_state, n_dimensions, count if per_tree else 0)
        plans.append(
            TreePlan(
                sample,
                np.arange(n_dimensions) if draws.dimensions is None else draws.dimensions,
                dimensions_per_node=0 if per_tree or count >= n_dimensions else count,
                seed=draws.seed,
                random_state=tree_state,
            )
        )
    return plans


def weigh_plans(
    plans: Sequence[TreePlan],
    sample_weight: np.ndarray | None,
    class_weight: Any,
    labels: np.ndarray | None,
) -> list[TreePlan]:
    """The plans with the weights of their samples' records: ``sample_weight``
    times the class weights of the records' ``labels`` (None for a
    regressor's), "balanced_subsample" computed on each sample (with its
    repeats), as scikit-learn's forests compute it.

    Raises
    ------
    ValueError
        As ``record_weights`` and ``check_weight_sum`` do, for a tree's
        sample.
    """
    if class_weight == BALANCED_SUBSAMPLE:
        assert labels is not None
        weighed = [
            replace(
                plan,
                weights=record_weights(sample_weight, class_weight, labels, plan.sample)[
                    plan.sample
                ],
            )
            for plan in plans
        ]
    else:
        weights = record_weights(sample_weight, class_weight, labels)
        if weights is None:
            return list(plans)
        weighed = [replace(plan, weights=weights[plan.sample]) for plan in plans]
    source = weight_source(sample_weight, class_weight)
    for tree, plan in enumerate(weighed):
        tree_labels = None if labels is None else labels[plan.sample]
        check_weight_sum(plan.weights, source, tree_labels, tree)
    return weighed


def _shared_sets(
    plans: Sequence[TreePlan], n_records: int, keep_all_records: bool
) -> tuple[np.ndarray, np.ndarray]:
    """The records (all of them with ``keep_all_records``, else those of any
    sample) and the dimensions (those of any tree) that the shared training
    distances cover, ascending."""
    records = (
        np.arange(n_records)
        if keep_all_records
        else distinct_values(np.concatenate([p.sample for p in plans]))
    )
    return records, distinct_values(np.concatenate([p.dimensions for p in plans]))


def grow_forest(
    training: TrainingSet,
    plans: Sequence[TreePlan],
    learning: ClassGrowth | TargetGrowth,
    growth: Growth,
    budget_bytes: int,
    keep_all_records: bool,
    verbose: int = 0,
) -> tuple[list[dict[str, Any]], SharedMatrices | None]:
    """Grow a tree per plan from what ``learning`` holds of the training
    records (their classes, or their targets), each record weighing as its
    plan says; return the trees' arrays (as the native growth gives them),
    with the shared training distances when there were any.

    When the distances among the records of all samples along the
    dimensions of all trees fit ``budget_bytes``, and they and the trees
    growing from them fit in memory, they are computed once (through
    ``joblib.Parallel(n_jobs)``) and each tree grows from its slice of
    them, the trees on threads (unless ``joblib.parallel_config`` names a
    backend of processes). Otherwise each tree's task computes its own
    sample's distances and grows it, where ``joblib.parallel_config`` sends
    it. Precomputed distances are used in place. Fewer trees grow at once
    than ``n_jobs`` asks where that many would not fit (``choose_layout``).
    ``keep_all_records``: the shared distances cover every training record,
    not only those of the samples. ``verbose``: joblib reports the trees
    grown, also without ``n_jobs``.

    Raises
    ------
    MemoryError
        Before any distance is computed, when not even one tree at a time
        fits.
    """
    layout = forest_layout(training, plans, growth, budget_bytes, keep_all_records)
    # One thread per tree when trees grow side by side; all cores otherwise,
    # or as many as fit.
    threads = layout.tree_threads
    if layout.shared:
        matrices = SharedMatrices.compute(training, plans, growth.n_jobs, keep_all_records)
        trees = _grow_from_shared(
            matrices, plans, learning, growth, layout.n_jobs, threads, verbose
        )
        return trees, matrices
    return _grow_apart(training, plans, learning, growth, layout.n_jobs, threads, verbose), None


def _grow_from_shared(
    matrices: SharedMatrices,
    plans: Sequence[TreePlan],
    learning: ClassGrowth | TargetGrowth,
    growth: Growth,
    n_jobs: int | None,
    threads: int,
    verbose: int,
) -> list[dict[str, Any]]:
    """Each tree grown from its rows of the shared ``matrices``: here, or
    ``n_jobs`` at once on threads, which share the matrices (a backend the
    caller chose still decides)."""
    calls = (delayed(_grow_sliced)(matrices, plan, learning, growth, threads) for plan in plans)
    if n_jobs is None:
        return _in_this_process(calls, verbose)
    with TaskGroup() as group:
        return group.parallel(calls, n_jobs, prefer="threads", verbose=verbose)


def _grow_apart(
    training: TrainingSet,
    plans: Sequence[TreePlan],
    learning: ClassGrowth | TargetGrowth,
    growth: Growth,
    n_jobs: int | None,
    threads: int,
    verbose: int,
) -> list[dict[str, Any]]:
    """Each tree's task computes its own sample's distances and grows it:
    here, or ``n_jobs`` at once where ``joblib.parallel_config`` sends them."""
    assert training.values is not None and training.distances is not None
    calls = (
        delayed(grow_on_sample)(
            [_select(training.values[d], distinct_values(plan.sample)) for d in plan.dimensions],
            [training.distances[d] for d in plan.dimensions],
            plan,
            learning,
            growth,
            threads,
            os.getpid(),
        )
        for plan in plans
    )
    if n_jobs is None:
        return _in_this_process(calls, verbose)
    try:
        with TaskGroup() as group:
            return group.parallel(calls, n_jobs, verbose=verbose)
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
        records = np.arange(n)
        shared = SharedSize(n, training.n_dimensions, computed=False)
    else:
        records, dimensions = _shared_sets(plans, n, keep_all_records)
        shared = SharedSize(len(records), len(dimensions), computed=True)
    trees = [
        TreeSize(
            records=len(plan.sample),
            distinct=len(distinct_values(plan.sample)),
            dimensions=len(plan.dimensions),
            split=growth.split,
            whole=np.array_equal(plan.sample, records),
        )
        for plan in plans
    ]
    return choose_layout(trees, shared, n, growth.n_jobs, budget_bytes)


def _in_this_process(calls: Any, verbose: int) -> list[Any]:
    """The calls run one after another here, joblib reporting them when
    ``verbose``."""
    if verbose:
        return list(Parallel(n_jobs=1, verbose=verbose)(calls))
    return [function(*args) for function, args, _ in calls]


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

    def slice(self, plan: TreePlan) -> tuple[list[np.ndarray], np.ndarray | None]:
        """The matrices of a tree's dimensions, and the row of each record of
        its sample in them (None when the sample is every record, in order):
        the tree reads them in place."""
        positions = np.searchsorted(self.records, plan.sample)
        whole = len(positions) == len(self.records) and bool(
            (positions == np.arange(len(positions))).all()
        )
        chosen = [self.matrices[int(np.searchsorted(self.dimensions, d))] for d in plan.dimensions]
        return chosen, None if whole else positions

    def as_block(self) -> DistanceBlock:
        """The matrices as one block of the distances from the training
        records to any of them, for walks out of bag."""
        return DistanceBlock(
            self.records, self.dimensions, [self.records] * len(self.dimensions), self.matrices
        )


def _grow_sliced(
    matrices: SharedMatrices,
    plan: TreePlan,
    learning: ClassGrowth | TargetGrowth,
    growth: Growth,
    threads: int,
) -> dict[str, Any]:
    return _grow(*matrices.slice(plan), plan, learning, growth, threads)


def _grow(
    matrices: list[np.ndarray],
    rows: np.ndarray | None,
    plan: TreePlan,
    learning: ClassGrowth | TargetGrowth,
    growth: Growth,
    threads: int,
) -> dict[str, Any]:
    """Grow a tree from the distances among its sample, the matrices' rows
    ``rows`` (all, in order, for None)."""
    settings = growth.settings(
        len(plan.sample),
        threads=threads,
        dimensions_per_node=plan.dimensions_per_node,
        seed=plan.seed,
    )
    return learning.grow(matrices, plan.sample, plan.weights, settings, rows)


def grow_on_sample(
    values: list[list[Any]],
    distances: list[Any],
    plan: TreePlan,
    learning: ClassGrowth | TargetGrowth,
    growth: Growth,
    threads: int,
    planned_in: int,
) -> dict[str, Any]:
    """Compute the distances among the distinct records of a tree's sample
    (``values``: theirs along the tree's dimensions, ascending by record),
    and grow the tree on them, a record drawn more than once read from its
    one row each time; nothing else of the training set is needed here.

    In another process than ``planned_in`` (the one that chose how the
    trees grow, and weighed their memory there), the task sets its memory
    aside on its machine first (``reserved_memory``): it waits while tasks
    beside it leave too little, and a sample whose matrices cannot fit
    where it runs even alone is refused with a MemoryError."""
    if os.getpid() == planned_in:
        return _compute_and_grow(values, distances, plan, learning, growth, threads)
    distinct = len(np.unique(plan.sample))
    tree = TreeSize(len(plan.sample), distinct, len(values), growth.split)
    need = with_overhead(tree.on_its_own(), len(plan.sample))
    with reserved_memory(need, len(plan.sample), len(values)):
        return _compute_and_grow(values, distances, plan, learning, growth, threads)


def _compute_and_grow(
    values: list[list[Any]],
    distances: list[Any],
    plan: TreePlan,
    learning: ClassGrowth | TargetGrowth,
    growth: Growth,
    threads: int,
) -> dict[str, Any]:
    """``grow_on_sample``'s work, whose matrices are freed when it returns."""
    distinct, repeat = np.unique(plan.sample, return_inverse=True)
    matrices = training_matrices(
        values, distances, None, dimension_numbers=plan.dimensions.tolist(), record_numbers=distinct
    )
    rows = repeat if len(distinct) < len(plan.sample) else None
    return _grow(matrices, rows, plan, learning, growth, threads)
