"""The forests, DTForestClassifier and DTForestRegressor: trees grown on random
samples of the records and dimensions, and the answers averaged over them."""

from __future__ import annotations

import numbers
import os
import sys
import warnings
from dataclasses import dataclass, replace
from typing import TYPE_CHECKING, Any, ClassVar, Sequence

import numpy as np
from joblib import Parallel, delayed
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.metrics import r2_score
from sklearn.utils import check_random_state
from sklearn.utils._param_validation import InvalidParameterError, StrOptions

from dt_sklearn._asked import AskedTree, HostDistances, grow_in_groups
from dt_sklearn._distances import BlockSource, DistanceBlock, WholeTables, training_matrices
from dt_sklearn._memory import (
    EXEMPLARS,
    AskedSize,
    Layout,
    SharedSize,
    TreeSize,
    choose_layout,
    reserved_memory,
    step_distances,
    with_overhead,
)
from dt_sklearn._parallel import TaskGroup, distances_by_role, explain_unpicklable, reporting
from dt_sklearn._parameters import (
    BALANCED,
    BALANCED_SUBSAMPLE,
    CLASS_SPLIT_CONSTRAINTS,
    FOREST_CONSTRAINTS,
    GROWTH_CONSTRAINTS,
    REGRESSION_CONSTRAINTS,
    ForestSettings,
    Growth,
    check_dimension_weights,
    check_dimensions,
    check_forest_parameters,
    check_parameters,
    check_sample_weight,
    check_targets,
    check_weight_sum,
    encode_labels,
    record_weights,
    target_exponent,
    tree_class_weight,
    weight_source,
)
from dt_sklearn._records import PRECOMPUTED, DimensionPair, distinct_values
from dt_sklearn._single_tree import (
    FOREST_MEMORY,
    PROBA_RETURNS,
    ClassGrowth,
    DTClassifier,
    DTRegressor,
    MedoidClassifierMixin,
    MedoidEstimatorMixin,
    MedoidRegressorMixin,
    TargetGrowth,
    TrainingSet,
    _check_below,
    _check_dimensions,
    _check_medoids,
    _classes,
    _instance,
    _list,
    _positions,
    _positive_int,
    _require,
    answers,
    fits,
    read_only,
    training_set,
    tree_draws,
)
from dt_sklearn._tree_arrays import NodeArrays, normalised
from dt_sklearn._walk import (
    CallableDistances,
    MedoidBlocks,
    Medoids,
    MedoidUse,
    PlantedTree,
    PrecomputedDistances,
    leaves_of,
    summed_answers,
)


def check_forest(
    fitted: dict[str, Any], out_of_bag: tuple[str, str], answers_shape: tuple[int, ...]
) -> None:
    """That a loaded forest's trees, samples and dimensions agree with each
    other and with the forest, and its out-of-bag answers (``out_of_bag``,
    the score's and the answers' names) have ``answers_shape``."""
    n_dimensions, medoids = fitted["n_dimensions_"], fitted["_medoids"]
    _check_dimensions(fitted["_dimensions"], n_dimensions)
    _check_medoids(medoids, n_dimensions, fitted["_dimensions"] == PRECOMPUTED)
    n_training = medoids.n_training
    for t, (estimator, sample, dimensions) in enumerate(
        zip(fitted["estimators_"], fitted["estimators_samples_"], fitted["estimators_dimensions_"])
    ):
        if "classes_" in fitted and not np.array_equal(estimator.classes_, fitted["classes_"]):
            raise ValueError(f"estimators_[{t}].classes_ differ from the forest's classes_")
        _check_below(
            sample,
            n_training,
            f"estimators_samples_[{t}]",
            f"the forest was fitted on {n_training} records",
        )
        if len(sample) != estimator._medoids.n_training:
            raise ValueError(
                f"estimators_samples_[{t}] holds {len(sample)} records, but "
                f"estimators_[{t}] was fitted on {estimator._medoids.n_training}"
            )
        _check_below(
            dimensions,
            n_dimensions,
            f"estimators_dimensions_[{t}]",
            f"the forest has {n_dimensions} dimensions",
        )
        if len(dimensions) != estimator.n_dimensions_:
            raise ValueError(
                f"estimators_dimensions_[{t}] holds {len(dimensions)} dimensions, but "
                f"estimators_[{t}] has {estimator.n_dimensions_}"
            )
        tree_medoids = sample[estimator.tree_.medoid[1:]]
        unknown = ~np.isin(tree_medoids, medoids.indexes)
        if unknown.any():
            raise ValueError(
                f"estimators_[{t}].tree_.medoid[{1 + int(np.flatnonzero(unknown)[0])}] is "
                f"training record {tree_medoids[unknown][0]}, which the forest did not keep "
                f"(_medoids.indexes)"
            )
    score_name, answers_name = out_of_bag
    if score_name in fitted:
        if not isinstance(fitted[score_name], numbers.Real):
            raise ValueError(f"oob_score_ is {fitted[score_name]!r}, expected a number")
        answers = fitted[answers_name]
        if not isinstance(answers, np.ndarray) or answers.shape != answers_shape:
            got = answers.shape if isinstance(answers, np.ndarray) else answers
            raise ValueError(f"{answers_name} is {got!r}, expected shape {answers_shape}")
        read_only(answers)


def _shared_positions(arrays: list[Any], name: str) -> list[np.ndarray]:
    """The checked positions of each of ``arrays`` (``name``), an array that
    several entries share checked and copied once, and shared still."""
    checked: dict[int, np.ndarray] = {}
    for t, array in enumerate(arrays):
        if id(array) not in checked:
            checked[id(array)] = _positions(array, f"{name}[{t}]")
    return [checked[id(array)] for array in arrays]


def forest_attributes(
    n_dimensions: int,
    estimators: list[Any],
    samples: list[np.ndarray],
    tree_dimensions: list[np.ndarray],
    medoids: Medoids,
    dimensions: list[DimensionPair] | str,
    **own: Any,
) -> dict[str, Any]:
    """A forest's fitted attributes, and each tree planted on its sample and
    dimensions, as the walks read them."""
    read_only(*samples, *tree_dimensions)
    planted = tuple(
        PlantedTree(estimator.tree_, sample, along)
        for estimator, sample, along in zip(estimators, samples, tree_dimensions)
    )
    return {
        "n_dimensions_": n_dimensions,
        "estimators_": estimators,
        "estimators_samples_": samples,
        "estimators_dimensions_": tree_dimensions,
        "_medoids": medoids,
        "medoid_records_": medoids.records,
        "_dimensions": dimensions,
        "_planted": planted,
        **own,
    }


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
    # Trees on every record share one (read-only) sample: a forest of many
    # trees on many records would otherwise hold a copy of it per tree.
    every_record = np.arange(n_records, dtype=np.intp)
    every_record.flags.writeable = False
    for _ in range(settings.n_estimators):
        if settings.bootstrap:
            sample = np.sort(random_state.randint(0, n_records, settings.n_samples)).astype(np.intp)
        elif settings.n_samples == n_records:
            sample = every_record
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
            replace(plan, weights=_subsample_weights(sample_weight, labels, plan.sample))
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


def _subsample_weights(
    sample_weight: np.ndarray | None, labels: np.ndarray, sample: np.ndarray
) -> np.ndarray:
    """What each record of ``sample`` weighs, its class weighed "balanced"
    on the sample itself."""
    weights = record_weights(sample_weight, BALANCED_SUBSAMPLE, labels, sample)
    assert weights is not None  # a class weight always weighs
    return weights[sample]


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
    name: str = "",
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
    it. Trees split by exemplars may instead grow by asking only the
    distances their nodes need (``growth.distances``; by the distances each
    way asks, with "auto"). Precomputed distances are used in place. Fewer
    trees grow at once than ``n_jobs`` asks where that many would not fit
    (``choose_layout``). ``keep_all_records``: the shared distances cover
    every training record, not only those of the samples. ``verbose``:
    the layout chosen and why, and joblib reports the trees grown, also
    without ``n_jobs``; ``name``: the estimator's, that the lines start with.

    Raises
    ------
    MemoryError
        Before any distance is computed, when not even one tree at a time
        fits.
    """
    layout = forest_layout(training, plans, learning, growth, budget_bytes, keep_all_records)
    if verbose:
        print(f"[{name}] {layout.reason}", file=sys.stderr)
    # One thread per tree when trees grow side by side; all cores otherwise,
    # or as many as fit.
    threads = layout.tree_threads
    if layout.asked:
        return _grow_asked(training, plans, learning, growth, layout, verbose, name), None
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
    return _grow_trees(calls, n_jobs, verbose, prefer="threads")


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
    try:
        return _grow_trees(calls, n_jobs, verbose)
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
    learning: ClassGrowth | TargetGrowth,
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
    asked = None
    if training.precomputed is None and growth.split == EXEMPLARS and learning.asks:
        asked = AskedSize(
            records=tuple(len(plan.sample) for plan in plans),
            dimensions=max(len(plan.dimensions) for plan in plans),
            distances=sum(
                growth.asked_distances(
                    tree.distinct, tree.dimensions, plan.dimensions_per_node, learning.exemplars
                )
                for plan, tree in zip(plans, trees)
            ),
            step=step_distances(budget_bytes),
        )
    return choose_layout(trees, shared, n, growth.n_jobs, budget_bytes, asked, growth.distances)


def _grow_asked(
    training: TrainingSet,
    plans: Sequence[TreePlan],
    learning: ClassGrowth | TargetGrowth,
    growth: Growth,
    layout: Layout,
    verbose: int,
    name: str,
) -> list[dict[str, Any]]:
    """The trees grown by asking the distances their nodes need: here,
    ``layout.asked`` trees in each growth, a step's calls spread over the
    threads of ``n_jobs``; or, with ``layout.n_jobs``, one tree per task
    where ``joblib.parallel_config`` sends it, with the values of its
    sample's records."""
    assert training.values is not None and training.distances is not None
    step = layout.step
    if layout.n_jobs is None:
        used = distinct_values(np.concatenate([plan.dimensions for plan in plans])).tolist()
        host = HostDistances(
            {d: training.values[d] for d in used},
            {d: training.distances[d] for d in used},
            n_jobs=growth.n_jobs,
        )
        asked = [
            AskedTree(plan.sample, plan.weights, plan.dimensions, _asked_settings(plan, growth))
            for plan in plans
        ]
        return grow_in_groups(learning, host, asked, layout.asked, step, verbose, name)
    calls = (
        delayed(grow_asked_on_sample)(
            [_select(training.values[d], distinct_values(plan.sample)) for d in plan.dimensions],
            [training.distances[d] for d in plan.dimensions],
            plan,
            learning.of_records(distinct_values(plan.sample)),
            growth,
            step,
            os.getpid(),
        )
        for plan in plans
    )
    try:
        return _grow_trees(calls, layout.n_jobs, verbose)
    except Exception as error:
        explain_unpicklable(
            error,
            distances_by_role(training.distances),
            "n_jobs sends each tree's values and distances to where it grows",
        )
        raise


def _asked_settings(plan: TreePlan, growth: Growth) -> Any:
    return growth.settings(
        len(plan.sample),
        tables=plan.dimensions,
        threads=1,
        dimensions_per_node=plan.dimensions_per_node,
        seed=plan.seed,
    )


def grow_asked_on_sample(
    values: list[list[Any]],
    distances: list[Any],
    plan: TreePlan,
    learning: ClassGrowth | TargetGrowth,
    growth: Growth,
    step: int,
    planned_in: int,
) -> dict[str, Any]:
    """Grow a tree by asking, from the values of the distinct records of its
    sample along its dimensions (``values``, ascending by record; what
    ``learning`` holds of them), in its own growth; in another process than
    ``planned_in``, with its memory set aside first, as ``grow_on_sample``
    does."""
    distinct, local = np.unique(plan.sample, return_inverse=True)
    host = HostDistances(
        dict(zip(plan.dimensions.tolist(), values)),
        dict(zip(plan.dimensions.tolist(), distances)),
        numbers=distinct,
    )

    def grown() -> dict[str, Any]:
        tree = AskedTree(
            local.astype(np.intp), plan.weights, plan.dimensions, _asked_settings(plan, growth)
        )
        return grow_in_groups(learning, host, [tree], 1, step)[0]

    if os.getpid() == planned_in:
        return grown()
    asked = AskedSize((len(plan.sample),), len(values), 0.0, step)
    need = with_overhead(asked.trees_bytes(1) + asked.step_bytes(), len(plan.sample))
    with reserved_memory(need, len(plan.sample), len(values)):
        return grown()


def _grow_trees(
    calls: Any, n_jobs: int | None, verbose: int, prefer: str | None = None
) -> list[dict[str, Any]]:
    """The trees' calls run here (``n_jobs`` None), or ``n_jobs`` at once as
    tasks of one group, on workers of the kind ``prefer`` names unless the
    caller's ``joblib.parallel_config`` chose."""
    if n_jobs is None:
        return _in_this_process(calls, verbose)
    with TaskGroup() as group:
        trees: list[dict[str, Any]] = group.parallel(calls, n_jobs, prefer=prefer, verbose=verbose)
        return trees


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
    distinct = len(distinct_values(plan.sample))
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


class ForestMixin(MedoidEstimatorMixin):
    """A forest of fitted single-tree estimators, ``estimators_``;
    ``_node_answers(tree)`` gives a tree's answer at each node (class
    shares, or a mean target), which the forest averages."""

    random_state: Any
    n_jobs: Any
    verbose: int
    bootstrap: bool
    oob_score: bool
    n_dimensions_: int
    estimators_: list[Any]
    estimators_samples_: list[np.ndarray]
    estimators_dimensions_: list[np.ndarray]
    _saved_attributes: ClassVar[tuple[str, ...]] = (
        "n_dimensions_",
        "estimators_",
        "estimators_samples_",
        "estimators_dimensions_",
        "_medoids",
        "oob_score_",
    )
    _derived_attributes: ClassVar[tuple[str, ...]] = (
        *MedoidEstimatorMixin._derived_attributes,
        "_planted",
    )
    #: The names of the out-of-bag score and answers, set with oob_score=True only.
    _out_of_bag: ClassVar[tuple[str, str]]

    if not TYPE_CHECKING:

        def __getattr__(self, name: str) -> Any:
            if name in self._out_of_bag and "_medoids" in vars(self):
                raise AttributeError(
                    f"{type(self).__name__} was fitted without oob_score=True: it has no "
                    f"out-of-bag estimates"
                )
            return super().__getattr__(name)

    def _loaded(self, saved: dict[str, Any]) -> dict[str, Any]:
        """Raises ValueError naming the attribute that is missing or does not
        agree with the others: lists of trees, samples and dimensions of
        different lengths, a sample or a tree's dimension outside the
        forest's, a tree of other classes, or a medoid that is not among
        the kept training records (each tree checked itself when it was
        loaded)."""
        out_of_bag = self._out_of_bag
        _require(saved, [name for name in self._saved_attributes if name not in out_of_bag])
        if len([name for name in out_of_bag if name in saved]) == 1:
            _require(saved, out_of_bag)
        own = self._loaded_own(saved)
        lists = {
            name: _list(saved[name], name)
            for name in ("estimators_", "estimators_samples_", "estimators_dimensions_")
        }
        lengths = {name: len(entries) for name, entries in lists.items()}
        if not lengths["estimators_"]:
            raise ValueError("estimators_ is empty, but a fitted forest has a tree or more")
        if len(set(lengths.values())) > 1:
            raise ValueError(
                f"estimators_ holds {lengths['estimators_']} trees, but estimators_samples_ "
                f"holds {lengths['estimators_samples_']} and estimators_dimensions_ "
                f"{lengths['estimators_dimensions_']}: expected one of each per tree"
            )
        for t, estimator in enumerate(lists["estimators_"]):
            if not (isinstance(estimator, self._tree_type) and estimator.__sklearn_is_fitted__()):
                raise ValueError(f"estimators_[{t}] is not a fitted {self._tree_type.__name__}")
        fitted = forest_attributes(
            _positive_int(saved["n_dimensions_"], "n_dimensions_"),
            lists["estimators_"],
            _shared_positions(lists["estimators_samples_"], "estimators_samples_"),
            [
                _positions(d, f"estimators_dimensions_[{t}]")
                for t, d in enumerate(lists["estimators_dimensions_"])
            ],
            _instance(saved["_medoids"], Medoids, "_medoids"),
            check_dimensions(self.dimensions),
            **own,
        )
        fitted.update({name: saved[name] for name in out_of_bag if name in saved})
        check_forest(fitted, out_of_bag, self._out_of_bag_shape(fitted))
        return fitted

    def _loaded_own(self, saved: dict[str, Any]) -> dict[str, Any]:
        """The fitted attributes of the forest's kind, from the saved ones."""
        return {}

    def _out_of_bag_shape(self, fitted: dict[str, Any]) -> tuple[int, ...]:
        return (fitted["_medoids"].n_training,)

    def _validate_params(self) -> None:
        """Check every parameter against ``_parameter_constraints``, and the
        one rule among them that the table cannot say."""
        super()._validate_params()  # type: ignore[misc]
        if self.oob_score and not self.bootstrap:
            raise InvalidParameterError(
                "oob_score=True needs bootstrap=True: without it no record is left out of "
                "a tree's sample by chance, so there is no out-of-bag estimate"
            )

    def _node_answers(self, tree: Any) -> np.ndarray:
        raise NotImplementedError

    #: The estimator of one tree, and the forest's parameters that it takes
    #: (scikit-learn's ``estimator_params``).
    _tree_type: ClassVar[type[DTClassifier] | type[DTRegressor]]
    _tree_parameters: ClassVar[tuple[str, ...]]

    def _tree_estimator_of(
        self, dimensions: list[DimensionPair] | str, plan: TreePlan, fitted: dict[str, Any]
    ) -> Any:
        """An unfitted estimator of one tree, made as scikit-learn's forests
        make theirs: the forest's tree parameters (and the ``fitted`` ones
        that fit sets), then the tree's ``random_state``. Its ``dimensions``
        are the tree's: with ``dimension_sampling="tree"`` those it drew,
        all of which it grows along; its ``fit`` then grows the same tree on
        the same records."""
        parameters = {name: getattr(self, name) for name in self._tree_parameters}
        if parameters["dimension_sampling"] == "tree":
            parameters["max_dimensions"] = None
        estimator = self._tree_type(dimensions, **parameters, **fitted)
        return estimator.set_params(random_state=plan.random_state)

    def _drawn_plans(self, training: TrainingSet, settings: ForestSettings) -> list[TreePlan]:
        """Every tree's sample, dimensions and seed, from ``random_state``;
        see ``draw_plans``."""
        return draw_plans(
            settings,
            training.n_records,
            training.n_dimensions,
            check_random_state(self.random_state),
        )

    def _grown_forest(
        self,
        training: TrainingSet,
        dimensions: list[DimensionPair] | str,
        growth: Growth,
        settings: ForestSettings,
        plans: list[TreePlan],
        learning: ClassGrowth | TargetGrowth,
        verbose: int = 0,
        tree_parameters: dict[str, Any] | None = None,
        tree_own: dict[str, Any] | None = None,
        **own: Any,
    ) -> tuple[dict[str, Any], SharedMatrices | None]:
        """The fitted attributes of a forest of a tree per plan (with the
        weights of its records), without out-of-bag estimates, and the
        shared training distances when there were any; ``own``: those of
        the forest's kind; ``tree_parameters``: the parameters of the trees'
        estimators that fit sets (their class weights); ``tree_own``: the
        fitted attributes of their kind (their classes)."""
        growth = replace(
            growth, dimension_weights=check_dimension_weights(self, training.n_dimensions)
        )
        with reporting(verbose, type(self).__name__):
            grown, matrices = grow_forest(
                training,
                plans,
                learning,
                growth,
                settings.budget_bytes,
                keep_all_records=settings.oob_score,
                verbose=verbose,
                name=type(self).__name__,
            )
        trees = [self._tree_type._tree_arrays(arrays) for arrays in grown]
        medoids = training.keep_medoids(
            np.concatenate([plan.sample[tree.medoid[1:]] for plan, tree in zip(plans, trees)])
        )
        estimators = [
            self._tree_estimator(
                dimensions, plan, tree, medoids, tree_own or {}, tree_parameters or {}
            )
            for plan, tree in zip(plans, trees)
        ]
        fitted = forest_attributes(
            training.n_dimensions,
            estimators,
            [plan.sample for plan in plans],
            [plan.dimensions for plan in plans],
            medoids,
            dimensions,
            **own,
        )
        return fitted, matrices

    def _tree_estimator(
        self,
        dimensions: list[DimensionPair] | str,
        plan: TreePlan,
        tree: NodeArrays,
        forest_medoids: Medoids,
        tree_own: dict[str, Any],
        tree_parameters: dict[str, Any],
    ) -> Any:
        """The fitted estimator of one tree, on its sample and dimensions."""
        own: list[DimensionPair] | str = (
            PRECOMPUTED if isinstance(dimensions, str) else [dimensions[d] for d in plan.dimensions]
        )
        estimator = self._tree_estimator_of(own, plan, tree_parameters)
        positions = distinct_values(tree.medoid[tree.medoid >= 0])
        records = values = None
        if forest_medoids.records is not None and forest_medoids.values is not None:
            records = {int(p): forest_medoids.records[int(plan.sample[p])] for p in positions}
            values = [forest_medoids.values_of(d, plan.sample[positions]) for d in plan.dimensions]
        return estimator._fit_grown(
            tree,
            len(plan.dimensions),
            Medoids(positions, len(plan.sample), len(plan.dimensions), records, values),
            own,
            **tree_own,
        )

    def _out_of_bag_answers(
        self, fitted: dict[str, Any], training: TrainingSet, matrices: SharedMatrices | None
    ) -> np.ndarray:
        """Per training record, the mean answer of the trees whose samples
        left it out (0 for a record that every sample holds)."""
        n = training.n_records
        walked = []
        planted = fitted["_planted"]
        for sample in fitted["estimators_samples_"]:
            out_of_bag = np.ones(n, dtype=bool)
            out_of_bag[sample] = False
            walked.append(np.flatnonzero(out_of_bag))
        blocks: BlockSource
        if matrices is not None:
            blocks = WholeTables(matrices.as_block())
        else:
            assert training.values is not None and training.distances is not None
            blocks = MedoidBlocks(
                CallableDistances(training.values, training.distances, fitted["_medoids"]),
                MedoidUse.of(planted, n, walked),
                self.n_jobs,
            )
        with reporting(self.verbose, type(self).__name__):
            leaves = leaves_of(planted, n, blocks, walked)
        total, votes = summed_answers(planted, leaves, self._node_answers)
        if (votes == 0).any():
            name = self._out_of_bag[1]
            warnings.warn(
                f"{int((votes == 0).sum())} training records are in the sample of every tree, so "
                f"they have no out-of-bag prediction (their {name} entries are 0): use more trees "
                f"for a reliable oob_score_",
                UserWarning,
                stacklevel=3,
            )
        answers: np.ndarray = (total.T / np.maximum(votes, 1)).T
        read_only(answers)
        return answers

    @property
    def feature_importances_(self) -> np.ndarray:
        fitted = self._snapshot()
        importances = []
        for planted in fitted._planted:
            if planted.tree.node_count > 1:
                full = np.zeros(fitted.n_dimensions_)
                full[planted.dimensions] = planted.tree.feature_importances(len(planted.dimensions))
                importances.append(full)
        if not importances:
            return np.zeros(fitted.n_dimensions_)
        return normalised(np.mean(importances, axis=0))

    @answers(
        "Return the leaf each record reaches in each tree.",
        "leaves : ndarray of shape (m, n_estimators)\n"
        "    Entry [i, t] is the node number, in ``estimators_[t].tree_``, of\n"
        "    the leaf that record i reaches.",
    )
    def apply(self, X: Any) -> np.ndarray:
        return self._leaves(self._snapshot(), X)

    def _leaves(self, fitted: Any, X: Any) -> np.ndarray:
        distances = fitted._medoids.prediction_distances(X, fitted._dimensions)
        blocks: BlockSource
        if isinstance(distances, CallableDistances):
            blocks = MedoidBlocks(
                distances, MedoidUse.of(fitted._planted, distances.count, None), self.n_jobs
            )
        else:
            assert isinstance(distances, PrecomputedDistances)
            blocks = WholeTables(distances.as_block())
        with reporting(self.verbose, type(self).__name__):
            return leaves_of(fitted._planted, distances.count, blocks)

    def _mean_answers(self, fitted: Any, X: Any) -> np.ndarray:
        """Per record, the mean over the trees of their answers at the leaves
        it reaches."""
        total, _ = summed_answers(fitted._planted, self._leaves(fitted, X), self._node_answers)
        mean: np.ndarray = total / len(fitted._planted)
        return mean


class DTForestClassifier(ForestMixin, MedoidClassifierMixin, ClassifierMixin, BaseEstimator):
    """A forest of medoid trees over arbitrary records.

    Each tree is a :class:`DTClassifier` tree grown on a sample of the
    training records (a bootstrap sample, or ``max_samples`` records drawn
    without replacement) along a random subset of ``max_dimensions`` of the
    dimensions. A record's class shares are the mean of the shares of the
    leaves it reaches in the trees. With ``split="class_medoids"`` the
    nodes split by their classes' medoids instead of by k-medoids clustering.

    The trees only need the distances among their own samples. When those
    among the records of all samples along the dimensions of all trees fit
    ``memory_budget``, they are computed once (through ``joblib.Parallel(n_jobs)``, as
    :class:`DTClassifier` computes them) and every tree grows from its slice
    of them, the trees on threads. Otherwise each tree's task computes the
    distances of its own sample and grows the tree, where joblib sends it
    (on a Dask cluster under ``joblib.parallel_config(backend="dask")``):
    nothing of the size of all records squared is held then. Where the
    trees that ``n_jobs`` would grow at once do not fit in the memory at
    hand, fewer grow at once, or each from its own distances; ``fit``
    refuses only when one tree at a time cannot fit.

    Parameters
    ----------
    dimensions : list of (accessor, distance) pairs, or "precomputed"
        As for :class:`DTClassifier`: ``(accessor, distance)`` pairs, a
        distance marked by :func:`pairwise` measuring two lists of values at
        once, or ``"precomputed"``, X then being a stack (D, n, n) of
        training distances at fit (or one (n, n) matrix) and (D, m, n) (or
        (m, n)) from the records to predict to the training records at
        predict.
    n_estimators : int, default=100
        The number of trees.
    max_samples : int or float, default=None
        Records per tree: None for as many as there are training records,
        an int, or a fraction of the training records (rounded up).
    max_dimensions : int, float, "sqrt" or None, default=None
        Dimensions per node (or per tree), drawn without replacement: None
        for all, "sqrt" for the square root of their number (rounded down,
        at least 1), an int, or a fraction of them (rounded down, at least
        1).
    dimension_sampling : {"node", "tree", "candidate"}, default="node"
        "node": every tree holds all dimensions, and each node that is split
        draws ``max_dimensions`` of them anew to choose its split among
        (from a seed that the forest draws per tree). "tree": each tree draws
        ``max_dimensions`` dimensions and grows along those only; it needs
        the distances along them alone. "candidate" (with
        ``split="exemplars"``): as "node", and each of the node's
        ``n_candidates`` candidate splits draws one of the node's dimensions
        (weighed by ``dimension_weights``), then its exemplars along it.
    dimension_weights : array-like of shape (n_dimensions,), default=None
        With ``dimension_sampling="candidate"``: what each dimension weighs
        in a candidate's draw (finite, non-negative, some positive); None
        draws them alike.
    split : {"exemplars", "class_medoids", "kmedoids"}, default="exemplars"
        How a node splits along a dimension. "exemplars": it draws one record
        of each of its classes at random, ``n_candidates`` times, and sends
        every record to the nearest of a draw's exemplars (at a tie, that of
        the class of most weight in the node). "class_medoids":
        it takes the medoid of each class's records there (the record whose
        distances to the others of its class sum least; with
        ``medoid_sample``, estimated on a sample of them) and sends every
        record to the nearest. "kmedoids": it clusters its records by
        k-medoids into as many groups as there are classes, as
        :class:`DTClassifier` does, at a cost of the node's records cubed
        along each dimension. Every way a node keeps the split whose groups
        have the purest labels (the lowest size-weighted entropy), and a
        record to predict goes to the child of the nearest medoid or
        exemplar. The trees are reproducible: their draws come from a seed
        that the forest draws per tree.
    n_candidates : int, default=1
        With ``split="exemplars"``: the draws of exemplars a node tries
        along each of its dimensions (in all, with
        ``dimension_sampling="candidate"``).
    medoid_sample : int or None, default=None
        With ``split="class_medoids"``: None for exact medoids, or the
        records of a class that its medoid is taken among, drawn at random
        in a node where the class has more; that bounds a node's cost to its
        records times the sample instead of its records squared.
    bootstrap : bool, default=False
        Whether a tree's records are drawn with replacement (a record drawn
        twice is two training records of the tree, at distance 0). Without
        replacement, ``max_samples=None`` gives every tree all records, and
        the trees differ by their draws of dimensions and exemplars.
    oob_score : bool, default=False
        Whether to score the forest on each training record with the trees
        whose samples left it out (needs ``bootstrap``): ``oob_score_``,
        ``oob_decision_function_``. With shared distances it costs no
        distance call.
    entropy_threshold : float, default=0.0
        As for :class:`DTClassifier`, in every tree.
    gain_threshold : float, default=0.0
        As for :class:`DTClassifier`, in every tree.
    max_depth : int, default=None
        As for :class:`DTClassifier`, in every tree.
    min_samples_split : int or float, default=2
        As for :class:`DTClassifier`, in every tree (a fraction is of the
        tree's sample).
    min_samples_leaf : int or float, default=1
        As for :class:`DTClassifier`, in every tree (a fraction is of the
        tree's sample).
    class_weight : dict, "balanced", "balanced_subsample" or None, default=None
        As for :class:`DTClassifier`, the classes' weights multiplying
        ``sample_weight``: "balanced" computed on all training records,
        "balanced_subsample" on each tree's sample (its repeats included),
        as scikit-learn's forests do.
    memory_budget : float or int, default=0.5
        What the shared training distances may take: a fraction in (0, 1]
        of the memory available at fit (under the tightest of the process's
        limits; 4 GiB where the system does not tell) or a number of bytes. They
        take 8 * D * u**2 bytes for u records (all training records with
        ``oob_score``, else those of any tree's sample) along the D
        dimensions of any tree. Above it, or where they and one tree
        growing from them do not fit in the memory at hand, each tree
        computes its own. Precomputed distances are always sliced. Trees
        grown by asking (``distances``) take a step's distances of it, at
        most 128 bytes each, and some 100 bytes per record of each tree.
    distances : {"auto", "shared", "asked"}, default="auto"
        Where the trees take their training distances from. "shared": from
        matrices of the distances among their records, computed once for
        all trees (or per tree, ``memory_budget``). "asked" (with
        ``split="exemplars"``): no matrix; the trees grow level by level,
        several at once, and each node asks only the distances from its
        records to the exemplars it drew, some records times classes times
        ``n_candidates`` times depth distances per tree instead of records
        squared for the forest; a pairwise distance gets blocks of them,
        small ones packed into one call, a per-pair distance each pair
        once. Both grow the same trees. "auto": the one expected to ask
        fewer distances (an asked one counting as 2.4 of the matrices'),
        or the one that fits in memory: asked for many records (about 17000
        and more for 100 trees, two classes and two dimensions), shared for
        few; with ``verbose``, the choice is shown with its counts.
    n_jobs : int, default=None
        None: everything runs in this process, one tree after another, each
        grown on all cores (``DT_NUM_THREADS`` caps them). Otherwise the
        shared distances are computed in blocks by
        ``joblib.Parallel(n_jobs)`` and the trees grow on ``n_jobs``
        threads (unless ``joblib.parallel_config`` names a backend of
        processes), or, without shared distances, each tree is one task of
        ``joblib.Parallel(n_jobs)``; the callables must then pickle. Trees
        growing side by side use one thread each; Ctrl-C, or an error in
        one of them, stops them all. Trees grown by asking grow here, a
        step's calls of pairwise distances spread over ``n_jobs`` threads,
        unless ``joblib.parallel_config`` names a backend of processes:
        then each tree is a task, sent with its records' values. In prediction, the
        distances to the medoids that many trees share are computed in
        blocks by ``joblib.Parallel(n_jobs)``; the walks run in this
        process.
    random_state : int, RandomState instance or None, default=None
        Draws every tree's records and its own ``random_state`` (from which
        the tree draws as :class:`DTClassifier` does: the seed of its
        exemplars, sampled medoids and nodes' dimensions, then, per tree,
        its dimensions) before any tree grows: the same seed gives the same
        forest whatever ``n_jobs`` and the joblib backend. A forest of one
        tree on all records (``bootstrap=False``, ``max_samples=None``) is
        the :class:`DTClassifier` of the same parameters and
        ``random_state=estimators_[0].random_state``.
    verbose : int, default=0
        Above 0, the layout of the distances chosen and why (the distances
        each would ask), the progress of trees grown by asking (steps,
        nodes, distances), and joblib's report of the trees grown, with the
        time elapsed and left, on stderr (also without ``n_jobs``).
        The training distances, the distances to the medoids and the walks
        of prediction (``predict``, ``apply``, out-of-bag) report how many
        of their blocks or walks are done likewise, at most every half
        second and once at the end.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The labels seen in ``fit``, sorted.
    n_classes_ : int
        Their number.
    n_dimensions_ : int
        The number of dimensions of the forest.
    estimators_ : list of DTClassifier
        The fitted trees, made as scikit-learn's forests make theirs: a
        :class:`DTClassifier` with the forest's tree parameters (``split``,
        ``n_candidates``, ``medoid_sample``, ``max_dimensions``,
        ``dimension_sampling``, the thresholds and limits), then
        ``set_params(random_state=...)`` with the tree's own, from which it
        draws its seed and, per tree, its dimensions. Tree ``t`` was fitted
        on the records ``s = estimators_samples_[t]`` of ``fit``'s X, in that
        order, along the dimensions ``estimators_dimensions_[t]`` of the
        forest, which are its ``dimensions`` (those pairs, or
        ``"precomputed"``; with ``dimension_sampling="tree"`` it grows along
        all of them, ``max_dimensions=None``); its ``class_weight`` weighs
        its sample as the forest's did ("balanced" becomes the dict of the
        forest's weights, "balanced_subsample" is "balanced" on the sample).
        So ``clone(estimators_[t]).fit(X[s], y[s], sample_weight=w[s])``
        (``w`` the forest's ``sample_weight``, if any) grows the same tree,
        array for array, when its sample holds every class: a record drawn
        twice is two records of it, not one of weight 2. Its classes are
        the forest's, also those missing from its sample (their counts are
        0); its ``tree_.split_dimension`` numbers its dimensions, and its
        ``tree_.medoid`` gives positions in its sample, so that
        ``estimators_samples_[t][tree_.medoid[node]]`` is the forest's
        training record. It predicts on its own the records of a new X
        (precomputed: their distances to its sample's records along its
        dimensions), and ``export_text`` and ``plot_tree`` show it.
    estimators_samples_ : list of ndarray
        Per tree, the positions in ``fit``'s X of its training records,
        ascending (a position repeats when the sample is drawn with
        replacement).
    estimators_dimensions_ : list of ndarray
        Per tree, the positions in ``dimensions`` of its dimensions,
        ascending.
    medoid_records_ : dict
        The training records that are medoids of any tree, by their position
        in ``fit``'s X (None with ``"precomputed"``). Nothing else of the
        training set is kept.
    feature_importances_ : ndarray of shape (n_dimensions,)
        The mean over the trees that split of their importances (a tree's
        dimension that it did not draw counts 0), normalised to sum to 1.
    oob_score_ : float
        With ``oob_score``: the accuracy of the out-of-bag predictions.
    oob_decision_function_ : ndarray of shape (n, n_classes)
        With ``oob_score``: per training record, the mean class shares of the
        trees whose samples left it out (0 for a record that every sample
        holds).

    Notes
    -----
    Prediction walks every tree, asking only the distances from each record
    to the medoids on its paths. A medoid that is expected to meet every
    record about once or more over all trees (the roots' medoids, and, on
    small training sets, records that are medoids in many trees) is
    measured against all records in one call per dimension (with a
    pairwise distance, on blocks), and every tree reads from there; other
    distances are asked node by node, in blocks for a pairwise distance.

    Examples
    --------
    >>> from dt_sklearn import DTForestClassifier
    >>> words = ["cat", "cart", "card", "cap", "dog", "dot", "door", "dove"]
    >>> animals = ["feline"] * 4 + ["canine"] * 4
    >>> first_letter = (lambda w: w[0], lambda a, b: float(a != b))
    >>> length = (len, lambda a, b: float(abs(a - b)))
    >>> forest = DTForestClassifier([first_letter, length], n_estimators=10,
    ...                             random_state=0).fit(words, animals)
    >>> forest.predict(["cab", "do"]).tolist()
    ['feline', 'canine']
    """

    _parameter_constraints: dict[str, Any] = {
        **GROWTH_CONSTRAINTS,
        **FOREST_CONSTRAINTS,
        **CLASS_SPLIT_CONSTRAINTS,
        "class_weight": [dict, StrOptions({BALANCED, BALANCED_SUBSAMPLE}), None],
        "verbose": ["verbose"],
    }
    _saved_attributes: ClassVar[tuple[str, ...]] = (
        *ForestMixin._saved_attributes,
        "classes_",
        "n_classes_",
        "oob_decision_function_",
    )
    _out_of_bag = ("oob_score_", "oob_decision_function_")
    _tree_type = DTClassifier
    _tree_parameters = (
        "split",
        "n_candidates",
        "medoid_sample",
        "max_dimensions",
        "dimension_sampling",
        "dimension_weights",
        "distances",
        "entropy_threshold",
        "gain_threshold",
        "max_depth",
        "min_samples_split",
        "min_samples_leaf",
    )

    def __init__(
        self,
        dimensions: Any,
        *,
        n_estimators: int = 100,
        max_samples: float | None = None,
        max_dimensions: float | str | None = None,
        dimension_sampling: str = "node",
        dimension_weights: Any = None,
        split: str = "exemplars",
        n_candidates: int = 1,
        medoid_sample: int | None = None,
        bootstrap: bool = False,
        oob_score: bool = False,
        entropy_threshold: float = 0.0,
        gain_threshold: float = 0.0,
        max_depth: int | None = None,
        min_samples_split: float = 2,
        min_samples_leaf: float = 1,
        class_weight: Any = None,
        memory_budget: float = 0.5,
        distances: str = "auto",
        n_jobs: int | None = None,
        random_state: Any = None,
        verbose: int = 0,
    ) -> None:
        self.dimensions = dimensions
        self.n_estimators = n_estimators
        self.max_samples = max_samples
        self.max_dimensions = max_dimensions
        self.dimension_sampling = dimension_sampling
        self.dimension_weights = dimension_weights
        self.split = split
        self.n_candidates = n_candidates
        self.medoid_sample = medoid_sample
        self.bootstrap = bootstrap
        self.oob_score = oob_score
        self.entropy_threshold = entropy_threshold
        self.gain_threshold = gain_threshold
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.min_samples_leaf = min_samples_leaf
        self.class_weight = class_weight
        self.memory_budget = memory_budget
        self.distances = distances
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.verbose = verbose

    @fits(
        "Grow the trees on samples of the records ``X`` and their labels ``y``.",
        y="One label per record.",
        sample_weight="""
            As for :meth:`DTClassifier.fit`. Bootstrap samples stay samples
            of records: a record drawn twice is two records of its tree, each
            of its weight.""",
        invalid="""
            For a parameter out of its range (a ValueError, as
            scikit-learn's own), before X is read; for an int
            ``max_samples`` or ``max_dimensions`` above the number of
            records or dimensions, once X is.""",
        value="""
            For a DT_NUM_THREADS that is not a positive whole number, before
            X is read; no records, X and y of different lengths,
            continuous labels, a ``sample_weight`` of another length,
            negative, not finite or all zero, a tree's record weights that
            sum beyond float's range (naming ``sample_weight`` or
            ``class_weight``, before any distance), or a distance that is
            negative or not finite (naming the dimension and the training
            records).""",
        memory=FOREST_MEMORY,
        fitted="forest",
    )
    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> DTForestClassifier:
        dimensions, growth = check_parameters(self)
        training = training_set(X, dimensions, grows_on_all=False)
        settings = check_forest_parameters(self, training.n_records, training.n_dimensions)
        classes, code_list = encode_labels(y, training.n_records)
        codes = np.asarray(code_list, dtype=np.intp)
        plans = weigh_plans(
            self._drawn_plans(training, settings),
            check_sample_weight(sample_weight, training.n_records),
            self.class_weight,
            classes[codes],
        )
        fitted, matrices = self._grown_forest(
            training,
            dimensions,
            growth,
            settings,
            plans,
            ClassGrowth(codes, len(classes)),
            verbose=self.verbose,
            tree_parameters={"class_weight": tree_class_weight(self.class_weight, classes[codes])},
            tree_own={"classes_": classes},
            classes_=classes,
            n_classes_=len(classes),
        )
        if settings.oob_score:
            decision = self._out_of_bag_answers(fitted, training, matrices)
            fitted["oob_score_"] = float(np.mean(np.argmax(decision, axis=1) == codes))
            fitted["oob_decision_function_"] = decision
        self._publish(fitted)
        return self

    def _loaded_own(self, saved: dict[str, Any]) -> dict[str, Any]:
        _require(saved, ["classes_", "n_classes_"])
        classes = _classes(saved["classes_"])
        if saved["n_classes_"] != len(classes):
            raise ValueError(
                f"n_classes_ is {saved['n_classes_']!r}, but classes_ holds {len(classes)} classes"
            )
        read_only(classes)
        return {"classes_": classes, "n_classes_": len(classes)}

    def _out_of_bag_shape(self, fitted: dict[str, Any]) -> tuple[int, ...]:
        return (fitted["_medoids"].n_training, len(fitted["classes_"]))

    def _node_answers(self, tree: Any) -> np.ndarray:
        shares: np.ndarray = tree.class_shares()
        return shares

    @answers(
        "Return, per record, the mean over the trees of the class shares\nof the leaf it reaches.",
        PROBA_RETURNS,
    )
    def predict_proba(self, X: Any) -> np.ndarray:
        return self._proba(self._snapshot(), X)

    def _proba(self, fitted: Any, X: Any) -> np.ndarray:
        return self._mean_answers(fitted, X)


class DTForestRegressor(
    ForestMixin,
    MedoidRegressorMixin,
    RegressorMixin,
    BaseEstimator,
):
    """A forest of medoid regression trees over arbitrary records.

    Each tree is a :class:`DTRegressor` tree grown on a sample of the
    training records (a bootstrap sample, or ``max_samples`` records drawn
    without replacement) along ``max_dimensions`` of the dimensions (per
    tree, or drawn anew at each node). A record's prediction is the mean of
    the trees' predictions. By default the nodes split by exemplars drawn
    from the low and high halves of their targets, a rule that costs each
    node its records times the exemplars: the forest grows in a fraction of
    the time its distances take.

    The training distances are computed once, or per tree, as for
    :class:`DTForestClassifier` (``memory_budget``), and the trees grow in
    this process or where joblib sends them (``n_jobs``, Dask).

    Parameters
    ----------
    dimensions : list of (accessor, distance) pairs, or "precomputed"
        As for :class:`DTForestClassifier`.
    n_estimators : int, default=100
        The number of trees.
    max_samples : int or float, default=None
        Records per tree: None for as many as there are training records,
        an int, or a fraction of the training records (rounded up).
    max_dimensions : int, float, "sqrt" or None, default=None
        Dimensions per tree (or per node), drawn without replacement: None
        for all, an int, a fraction of them (rounded down, at least 1), or
        "sqrt" for the square root of their number (rounded down).
    dimension_sampling : {"tree", "node"}, default="tree"
        As for :class:`DTForestClassifier`.
    split : {"exemplars", "kmedoids"}, default="exemplars"
        How a node chooses its medoids along a dimension; see
        :class:`DTRegressor`.
    n_clusters : int, default=2
        As for :class:`DTRegressor`, in every tree.
    n_candidates : int, default=1
        As for :class:`DTRegressor`, in every tree.
    bootstrap : bool, default=True
        Whether a tree's records are drawn with replacement (a record drawn
        twice is two training records of the tree, at distance 0).
    oob_score : bool, default=False
        Whether to predict each training record with the trees whose samples
        left it out (needs ``bootstrap``): ``oob_prediction_`` and its R²,
        ``oob_score_``. With shared distances it costs no distance call.
    max_depth : int, default=None
        As for :class:`DTRegressor`, in every tree.
    min_samples_split : int or float, default=2
        As for :class:`DTRegressor`, in every tree (a fraction is of the
        tree's sample).
    min_samples_leaf : int or float, default=1
        As for :class:`DTRegressor`, in every tree (a fraction is of the
        tree's sample). Five records a leaf gave a lower error on every
        data set of ``benchmarks/bench_regression.py``, where the targets
        are noisy; one, as in scikit-learn, lets the trees learn their
        samples exactly.
    memory_budget : float or int, default=0.5
        As for :class:`DTForestClassifier`.
    distances : {"auto", "shared", "asked"}, default="auto"
        As for :class:`DTForestClassifier`, but regression trees grow from
        matrices only: "auto" is "shared", and "asked" is refused (their
        exemplar split draws again where a draw does not split the node, a
        draw that depends on the distances).
    n_jobs : int, default=None
        As for :class:`DTForestClassifier`.
    random_state : int, RandomState instance or None, default=None
        Draws every tree's records and own ``random_state`` (which seeds
        its exemplars and its nodes' dimensions, and draws, per tree, its
        dimensions, as :class:`DTRegressor` draws them) before any tree
        grows: the same seed gives the same forest whatever ``n_jobs`` and
        the joblib backend.
    verbose : int, default=0
        As for :class:`DTForestClassifier`.

    Attributes
    ----------
    n_dimensions_ : int
        The number of dimensions of the forest.
    estimators_ : list of DTRegressor
        The fitted trees, made as :class:`DTForestClassifier`'s are: the
        forest's tree parameters, then the tree's own ``random_state``. Tree
        ``t`` was fitted on the records ``s = estimators_samples_[t]`` of
        ``fit``'s X, in that order, along the dimensions
        ``estimators_dimensions_[t]``, which are its ``dimensions`` (with
        ``dimension_sampling="tree"`` it grows along all of them):
        ``clone(estimators_[t]).fit(X[s], y[s], sample_weight=w[s])`` grows
        the same tree. Its ``tree_.medoid`` gives positions in its sample.
    estimators_samples_ : list of ndarray
        Per tree, the positions in ``fit``'s X of its training records,
        ascending (repeated when drawn more than once).
    estimators_dimensions_ : list of ndarray
        Per tree, the positions in ``dimensions`` of its dimensions,
        ascending.
    medoid_records_ : dict
        The training records that are medoids of any tree, by their position
        in ``fit``'s X (None with ``"precomputed"``).
    feature_importances_ : ndarray of shape (n_dimensions,)
        The mean over the trees that split of their importances, normalised
        to sum to 1.
    oob_score_ : float
        With ``oob_score``: the R² of the out-of-bag predictions.
    oob_prediction_ : ndarray of shape (n,)
        With ``oob_score``: per training record, the mean prediction of the
        trees whose samples left it out (0 for a record that every sample
        holds).

    Examples
    --------
    >>> from dt_sklearn import DTForestRegressor
    >>> words = ["cat", "cart", "card", "cap", "dog", "dot", "door", "dove"]
    >>> prices = [3.0, 4.0, 4.0, 3.0, 10.0, 9.0, 11.0, 10.0]
    >>> first_letter = (lambda w: w[0], lambda a, b: float(a != b))
    >>> forest = DTForestRegressor([first_letter], n_estimators=20,
    ...                            random_state=0).fit(words, prices)
    >>> [round(price) for price in forest.predict(["cab", "do"])]
    [3, 10]
    """

    _saved_attributes: ClassVar[tuple[str, ...]] = (
        *ForestMixin._saved_attributes,
        "oob_prediction_",
    )
    _out_of_bag = ("oob_score_", "oob_prediction_")
    _tree_type = DTRegressor
    _tree_parameters = (
        "split",
        "n_clusters",
        "n_candidates",
        "max_dimensions",
        "dimension_sampling",
        "distances",
        "max_depth",
        "min_samples_split",
        "min_samples_leaf",
    )
    _parameter_constraints: dict[str, Any] = {**REGRESSION_CONSTRAINTS, **FOREST_CONSTRAINTS}

    def __init__(
        self,
        dimensions: Any,
        *,
        n_estimators: int = 100,
        max_samples: float | None = None,
        max_dimensions: float | str | None = None,
        dimension_sampling: str = "tree",
        split: str = EXEMPLARS,
        n_clusters: int = 2,
        n_candidates: int = 1,
        bootstrap: bool = True,
        oob_score: bool = False,
        max_depth: int | None = None,
        min_samples_split: float = 2,
        min_samples_leaf: float = 1,
        memory_budget: float = 0.5,
        distances: str = "auto",
        n_jobs: int | None = None,
        random_state: Any = None,
        verbose: int = 0,
    ) -> None:
        self.dimensions = dimensions
        self.n_estimators = n_estimators
        self.max_samples = max_samples
        self.max_dimensions = max_dimensions
        self.dimension_sampling = dimension_sampling
        self.split = split
        self.n_clusters = n_clusters
        self.n_candidates = n_candidates
        self.bootstrap = bootstrap
        self.oob_score = oob_score
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.min_samples_leaf = min_samples_leaf
        self.memory_budget = memory_budget
        self.distances = distances
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.verbose = verbose

    @fits(
        "Grow the trees on samples of the records ``X`` and their targets ``y``.",
        y="One real number per record.",
        sample_weight="What each record weighs in its trees; see :meth:`DTRegressor.fit`.",
        invalid="""
            For a parameter out of its range, before X is read, or one whose
            range depends on the records (``max_samples``,
            ``max_dimensions``), once X is read.""",
        value="""
            For no records, X and y of different lengths, a target that is
            not a finite number (naming it), bad weights, targets or weights
            whose sums leave float's range (naming them, before any
            distance), or a distance that is negative or not finite (naming
            the dimension and the training records).""",
        memory=FOREST_MEMORY,
        fitted="forest",
    )
    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> DTForestRegressor:
        dimensions, growth = check_parameters(self)
        training = training_set(X, dimensions, grows_on_all=False)
        settings = check_forest_parameters(self, training.n_records, training.n_dimensions)
        targets = check_targets(y, training.n_records)
        plans = weigh_plans(
            self._drawn_plans(training, settings),
            check_sample_weight(sample_weight, training.n_records),
            None,
            None,
        )
        exponent = target_exponent(targets, [(plan.sample, plan.weights) for plan in plans])
        fitted, matrices = self._grown_forest(
            training,
            dimensions,
            growth,
            settings,
            plans,
            TargetGrowth(targets, exponent),
            verbose=self.verbose,
        )
        if settings.oob_score:
            prediction = self._out_of_bag_answers(fitted, training, matrices)
            # R² is the same on the targets as the trees grew on them, whose
            # squared errors stay within float's range.
            fitted["oob_score_"] = float(
                r2_score(np.ldexp(targets, -exponent), np.ldexp(prediction, -exponent))
            )
            fitted["oob_prediction_"] = prediction
        self._publish(fitted)
        return self

    def _node_answers(self, tree: Any) -> np.ndarray:
        means: np.ndarray = tree.value
        return means

    def _predict(self, fitted: Any, X: Any) -> np.ndarray:
        return self._mean_answers(fitted, X)
