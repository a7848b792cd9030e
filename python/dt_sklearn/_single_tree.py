"""The single trees, DTClassifier and DTRegressor: their growth from the
training distances, their fitted state, and their answers."""

from __future__ import annotations

import inspect
import math
import numbers
import sys
import time
from dataclasses import dataclass, replace
from types import SimpleNamespace
from typing import TYPE_CHECKING, Any, Callable, ClassVar, Sequence, TypeVar

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.utils import check_random_state
from sklearn.utils._param_validation import StrOptions
from sklearn.utils.validation import check_is_fitted

from dt_sklearn import __version__, _native
from dt_sklearn._asked import AskedTree, HostDistances, grow_in_groups
from dt_sklearn._distances import (
    WholeTables,
    training_matrices,
    training_matrices_of,
)
from dt_sklearn._memory import (
    EXEMPLARS,
    KMEDOIDS,
    SHARED,
    AskedSize,
    Layout,
    SharedSize,
    TreeSize,
    choose_layout,
    computing_bytes,
    growth_bytes,
    matrix_bytes,
    refuse_unless_fits,
    step_distances,
    with_overhead,
    workers_bytes,
)
from dt_sklearn._parallel import kept_by_value, named_callables, refuse_unpicklable, stop_flag
from dt_sklearn._parameters import (
    BALANCED,
    CLASS_SPLIT_CONSTRAINTS,
    FOREST_CONSTRAINTS,
    GROWTH_CONSTRAINTS,
    REGRESSION_CONSTRAINTS,
    Growth,
    GrowthSettings,
    budget_bytes,
    check_dimension_weights,
    check_dimensions,
    check_parameters,
    check_sample_weight,
    check_targets,
    check_weight_sum,
    dimension_count,
    encode_labels,
    record_weights,
    target_exponent,
    weight_source,
)
from dt_sklearn._records import (
    PRECOMPUTED,
    DimensionPair,
    as_records,
    dimension_values,
    distinct_values,
)
from dt_sklearn._tree_arrays import MedoidRegressionTree, MedoidTree, NodeArrays
from dt_sklearn._walk import (
    Medoids,
    PlantedTree,
    PrecomputedDistances,
    leaves_of,
)

# What predict_proba returns, a single tree's or a forest's.
PROBA_RETURNS = (
    "proba : ndarray of shape (m, n_classes)\n"
    "    Columns in the order of ``classes_``; each row sums to 1."
)

Method = TypeVar("Method", bound=Callable[..., Any])


# What predict says of its records X, and of the errors it raises.
PREDICT_X = (
    'Records as in ``fit``; with ``dimensions="precomputed"``, their\n'
    "    distances to the n training records along each dimension."
)
PREDICT_RAISES = (
    "\nRaises\n------\n"
    "NotFittedError\n"
    "    If the estimator is not fitted.\n"
    "ValueError\n"
    "    If X holds no records, a precomputed X has the wrong shape, or a\n"
    "    distance is negative or not finite.\n"
)


def answers(
    summary: str, returns: str, X: str = "As for :meth:`predict`.", raises: str = ""
) -> Callable[[Method], Method]:
    """Give a method that answers for the records ``X``, as :meth:`predict`
    takes them, its docstring: ``summary``, that ``X`` (or the description
    ``X``), ``returns``, the entry of its Returns section, its description
    indented by four spaces, then ``raises``, its Raises section if any."""

    def documented(method: Method) -> Method:
        method.__doc__ = (
            f"{summary}\n\n"
            "Parameters\n----------\n"
            "X : sequence of records, or array of shape (m, n) or (D, m, n)\n"
            f"    {X}\n\n"
            f"Returns\n-------\n{returns}\n{raises}"
        )
        return method

    return documented


#: What ``fit`` raises when the distances and the growth of one tree, or of
#: a forest's trees, cannot fit in memory.
TREE_MEMORY = "When the distances and the growth cannot fit in memory; nothing\nis computed then."
FOREST_MEMORY = (
    "Before any distance is computed, when not even one tree at a time\n"
    "fits in the memory at hand (with the shared distances, or with its\n"
    "own), or a tree's task cannot fit where it runs elsewhere."
)


def fits(
    summary: str,
    *,
    y: str,
    sample_weight: str,
    invalid: str,
    value: str,
    memory: str,
    X: str = "As for :meth:`DTClassifier.fit`.",
    fitted: str = "estimator",
) -> Callable[[Method], Method]:
    """Give a ``fit(X, y, sample_weight=None)`` method its docstring:
    ``summary``, the descriptions of its parameters, what it returns (the
    ``fitted`` estimator itself), and of the errors it raises the
    InvalidParameterError's (``invalid``), the ValueError's (``value``) and
    the MemoryError's (``memory``). Each description is cleaned as a
    docstring is, then indented under its entry."""

    def entry(name: str, description: str) -> str:
        lines = inspect.cleandoc(description).splitlines()
        return name + "\n" + "".join(f"    {line}\n" for line in lines)

    def documented(method: Method) -> Method:
        owner = method.__qualname__.partition(".")[0]
        method.__doc__ = (
            f"{summary}\n\n"
            "Parameters\n----------\n"
            + entry("X : sequence of records, or array of shape (n, n) or (D, n, n)", X)
            + entry("y : array-like of shape (n,)", y)
            + entry("sample_weight : array-like of shape (n,), default=None", sample_weight)
            + "\nReturns\n-------\n"
            + entry(f"self : {owner}", f"The fitted {fitted}.")
            + "\nRaises\n------\n"
            + entry("InvalidParameterError", invalid)
            + entry("ValueError", value)
            + entry(
                "TypeError",
                "For a distance result of a type that is no number (None, a\n"
                "str); an int beyond float's range is a ValueError.",
            )
            + entry("MemoryError", memory)
        )
        return method

    return documented


class MedoidEstimatorMixin:
    """An estimator whose fitted attributes are published together: fit
    builds them all, then ``_publish`` puts them in place of the old ones
    in one step, and every answer reads them once (``_snapshot``), so that
    a reader during a refit, or after one that failed, sees one whole
    model. Saving names a callable which cannot be pickled and keeps the
    fitted attributes but those that follow from the others; loading
    checks them and derives the rest (``_loaded``). Tags say when X holds
    distances."""

    dimensions: Any
    #: The fitted attributes a saved model holds, in the order loading
    #: checks them; and those that follow from them.
    _saved_attributes: ClassVar[tuple[str, ...]] = ()
    _derived_attributes: ClassVar[tuple[str, ...]] = ("medoid_records_", "_dimensions")

    def __sklearn_is_fitted__(self) -> bool:
        return "_medoids" in vars(self)

    if not TYPE_CHECKING:  # mypy would take every attribute for a fitted one

        def __getattr__(self, name: str) -> Any:
            # Only reached for an attribute not set: a fitted one before fit.
            if name in self._saved_attributes or name in self._derived_attributes:
                check_is_fitted(self)
            raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")

    def _snapshot(self) -> Any:
        """The fitted attributes, read at once; NotFittedError before fit."""
        # A refit replaces the whole dict, never changes the one read here.
        fitted = SimpleNamespace(**vars(self))
        if not hasattr(fitted, "_medoids"):
            check_is_fitted(self)  # raises NotFittedError
        return fitted

    def _publish(self, fitted: dict[str, Any]) -> None:
        """Make ``fitted`` the fitted attributes, in place of any before, in
        one step."""
        old = {*self._saved_attributes, *self._derived_attributes}
        kept = {name: value for name, value in vars(self).items() if name not in old}
        self.__dict__ = {**kept, **fitted}

    def __sklearn_tags__(self) -> Any:
        tags = super().__sklearn_tags__()  # type: ignore[misc]
        precomputed = isinstance(self.dimensions, str) and self.dimensions == PRECOMPUTED
        tags.input_tags.pairwise = precomputed
        tags.input_tags.positive_only = precomputed
        return tags

    def __getstate__(self) -> dict[str, Any]:
        # Saving keeps the callables: say which one cannot be pickled, and
        # why, before pickle's own error, which names no dimension. A lambda
        # or a local function fails pickle, not cloudpickle or a copy.
        if isinstance(self.dimensions, (list, tuple)):
            refuse_unpicklable(
                named_callables(self.dimensions),
                "saving keeps it with the model",
                by_value=kept_by_value(),
            )
        saved: Any = super().__getstate__()  # type: ignore[misc]
        state = {
            name: value for name, value in saved.items() if name not in self._derived_attributes
        }
        # Which release wrote the model; models of 0.1.0 load without it.
        state["_dt_sklearn_version"] = __version__
        return state

    def __setstate__(self, state: dict[str, Any]) -> None:
        # The fitted attributes, as models have always been saved with them,
        # are checked, and what follows from them derived, here alone.
        fitted = {*self._saved_attributes, *self._derived_attributes}
        saved = {name: value for name, value in state.items() if name in fitted}
        super().__setstate__(  # type: ignore[misc]
            {name: value for name, value in state.items() if name not in fitted}
        )
        self._default_missing_parameters()
        if saved:
            self._publish(self._loaded(saved))

    def _loaded(self, saved: dict[str, Any]) -> dict[str, Any]:
        """The fitted attributes of a loaded model, from its saved ones and
        its ``dimensions`` parameter, once checked."""
        raise NotImplementedError

    def _default_missing_parameters(self) -> None:
        """Give a model saved before a parameter existed that parameter's
        default, which grows as those releases did: ``get_params`` and
        ``clone`` then work on it."""
        defaults = inspect.signature(type(self).__init__).parameters
        for name in self._get_param_names():  # type: ignore[attr-defined]
            if name not in self.__dict__:
                setattr(self, name, defaults[name].default)


class MedoidClassifierMixin(MedoidEstimatorMixin):
    """A medoid estimator whose ``_proba`` gives class shares in the order
    of its classes, and whose other answers follow from them."""

    def _proba(self, fitted: Any, X: Any) -> np.ndarray:
        raise NotImplementedError

    @answers(
        "Return the logarithm of :meth:`predict_proba`.",
        "log_proba : ndarray of shape (m, n_classes)\n    -inf for a class of share 0.",
    )
    def predict_log_proba(self, X: Any) -> np.ndarray:
        proba = self._proba(self._snapshot(), X)
        with np.errstate(divide="ignore"):
            return np.log(proba)

    @answers(
        "Predict the label of each record: the class of largest share in\n"
        ":meth:`predict_proba`, the first of ``classes_`` at a tie.",
        "labels : ndarray of shape (m,)\n    One label from ``classes_`` per record, in order.",
        PREDICT_X,
        PREDICT_RAISES,
    )
    def predict(self, X: Any) -> np.ndarray:
        fitted = self._snapshot()
        classes: np.ndarray = fitted.classes_
        return classes.take(np.argmax(self._proba(fitted, X), axis=1))


class MedoidRegressorMixin(MedoidEstimatorMixin):
    """A medoid estimator whose ``_predict`` gives a number per record."""

    def _predict(self, fitted: Any, X: Any) -> np.ndarray:
        raise NotImplementedError

    @answers(
        "Predict the target of each record.",
        "y : ndarray of shape (m,)\n    One number per record, in order.",
        PREDICT_X,
        PREDICT_RAISES,
    )
    def predict(self, X: Any) -> np.ndarray:
        return self._predict(self._snapshot(), X)


def check_single_tree(fitted: dict[str, Any]) -> None:
    """That a loaded tree's splits are along the model's dimensions and its
    medoids among the kept training records, and the kept medoids whole."""
    tree, n_dimensions, medoids = fitted["tree_"], fitted["n_dimensions_"], fitted["_medoids"]
    dimensions = fitted["_dimensions"]
    _check_dimensions(dimensions, n_dimensions)
    _check_medoids(medoids, n_dimensions, dimensions == PRECOMPUTED)
    beyond = tree.split_dimension >= n_dimensions
    if beyond.any():
        node = int(np.flatnonzero(beyond)[0])
        raise ValueError(
            f"tree_.split_dimension[{node}] is {tree.split_dimension[node]}, but the "
            f"model has {n_dimensions} dimensions (n_dimensions_)"
        )
    unknown = ~np.isin(tree.medoid[1:], medoids.indexes)
    if unknown.any():
        node = 1 + int(np.flatnonzero(unknown)[0])
        raise ValueError(
            f"tree_.medoid[{node}] is {tree.medoid[node]}, a training record the model "
            f"did not keep (_medoids.indexes)"
        )


def read_only(*arrays: np.ndarray) -> None:
    """Keep the arrays handed out as fitted attributes from being changed in
    place under the answers."""
    for array in arrays:
        array.flags.writeable = False


def _require(saved: dict[str, Any], names: Sequence[str]) -> None:
    missing = [name for name in names if name not in saved]
    if missing:
        raise ValueError(
            f"the saved model has no {missing[0]}, though it has other fitted attributes"
        )


def _instance(value: Any, kind: type, name: str) -> Any:
    if not isinstance(value, kind):
        raise ValueError(f"{name} is a {type(value).__name__}, expected a {kind.__name__}")
    return value


def _classes(value: Any) -> np.ndarray:
    if not isinstance(value, np.ndarray) or value.ndim != 1 or len(value) == 0:
        raise ValueError(f"classes_ is {value!r}, expected a 1-D array of at least one label")
    return value


def _positive_int(value: Any, name: str) -> int:
    if not isinstance(value, numbers.Integral) or isinstance(value, bool) or value < 1:
        raise ValueError(f"{name} is {value!r}, expected an int >= 1")
    return int(value)


def _list(value: Any, name: str) -> list[Any]:
    if not isinstance(value, (list, tuple)):
        raise ValueError(f"{name} is a {type(value).__name__}, expected a list")
    return list(value)


def _positions(value: Any, name: str) -> np.ndarray:
    """A 1-D array of positions (>= 0), as an intp array."""
    if (
        not isinstance(value, np.ndarray)
        or value.ndim != 1
        or value.dtype.kind not in "iu"
        or not np.can_cast(value.dtype, np.intp)
    ):
        raise ValueError(f"{name} is {value!r}, expected a 1-D array of integers")
    positions = value.astype(np.intp)
    if (positions < 0).any():
        raise ValueError(f"{name} holds {positions[positions < 0][0]}, expected positions >= 0")
    return positions


def _check_below(positions: np.ndarray, count: int, name: str, what: str) -> None:
    beyond = positions >= count
    if beyond.any():
        raise ValueError(f"{name} holds {positions[beyond][0]}, but {what}")


def _check_dimensions(dimensions: list[DimensionPair] | str, n_dimensions: int) -> None:
    if dimensions != PRECOMPUTED and len(dimensions) != n_dimensions:
        raise ValueError(
            f"dimensions holds {len(dimensions)} pairs, but the model has {n_dimensions} "
            f"dimensions (n_dimensions_)"
        )


def _check_medoids(medoids: Medoids, n_dimensions: int, precomputed: bool) -> None:
    """That the kept medoid records are by ascending positions among the
    training records, with their records and values along every dimension
    unless the distances are precomputed."""
    n_training = _positive_int(medoids.n_training, "_medoids.n_training")
    if medoids.n_dimensions != n_dimensions:
        raise ValueError(
            f"_medoids.n_dimensions is {medoids.n_dimensions!r}, but the model has "
            f"{n_dimensions} dimensions (n_dimensions_)"
        )
    indexes = _positions(medoids.indexes, "_medoids.indexes")
    if (np.diff(indexes) <= 0).any() or (indexes >= n_training).any():
        raise ValueError(
            f"_medoids.indexes must ascend, each below _medoids.n_training ({n_training}), "
            f"got {indexes.tolist()}"
        )
    if precomputed:
        if medoids.records is not None or medoids.values is not None:
            raise ValueError("_medoids keeps records, but the model's distances are precomputed")
        return
    if not isinstance(medoids.records, dict) or set(medoids.records) != set(indexes.tolist()):
        raise ValueError("_medoids.records must hold the record of each of _medoids.indexes")
    values = medoids.values
    if (
        not isinstance(values, list)
        or len(values) != n_dimensions
        or any(not isinstance(v, list) or len(v) != len(indexes) for v in values)
    ):
        raise ValueError(
            f"_medoids.values must hold, per dimension ({n_dimensions}), the value of each "
            f"of _medoids.indexes ({len(indexes)})"
        )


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
    if isinstance(dimensions, str):  # PRECOMPUTED
        matrices = training_matrices_of(X, grows_on_all)
        return TrainingSet(matrices[0].shape[0], len(matrices), precomputed=matrices)
    records = as_records(X)
    distances = [distance for _, distance in dimensions]
    return TrainingSet(
        len(records), len(dimensions), records, dimension_values(records, dimensions), distances
    )


class TreeGrowth:
    """What the trees of an estimator grow from, besides their distances;
    see the subclasses."""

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
        in order). Within a task (``TaskGroup``), the growth stops with the
        task's group."""
        return self._native_growth(
            list(matrices), records, _listed(weights), settings, _listed(rows)
        )

    def _native_growth(
        self,
        matrices: list[np.ndarray],
        records: np.ndarray,
        weights: list[float] | None,
        settings: GrowthSettings,
        rows: list[int] | None,
    ) -> dict[str, Any]:
        raise NotImplementedError

    #: Whether trees of this kind split by exemplars may grow by asking the
    #: distances their nodes need (the subclass's ``asked``).
    asks: ClassVar[bool] = False

    @property
    def exemplars(self) -> int:
        """The exemplars a node draws per candidate split, at most: the low
        and high halves of its targets."""
        return 2

    def finished(self, tree: dict[str, Any]) -> dict[str, Any]:
        """A tree of the native growth as the estimator keeps it."""
        return tree

    def of_records(self, records: np.ndarray) -> TreeGrowth:
        """The same of the training records ``records`` alone, numbered
        by their positions there."""
        raise NotImplementedError


def _listed(array: np.ndarray | None) -> list[Any] | None:
    return None if array is None else array.tolist()


@dataclass(frozen=True)
class ClassGrowth(TreeGrowth):
    """How the trees of a classifier grow: from each training record's class
    (``_native.grow``)."""

    codes: np.ndarray  #: each training record's class code
    n_classes: int

    def _native_growth(
        self,
        matrices: list[np.ndarray],
        records: np.ndarray,
        weights: list[float] | None,
        settings: GrowthSettings,
        rows: list[int] | None,
    ) -> dict[str, Any]:
        codes = self.codes[records].tolist()
        return _native.grow(matrices, codes, weights, self.n_classes, settings, rows, stop_flag())

    asks: ClassVar[bool] = True

    @property
    def exemplars(self) -> int:
        """One per class."""
        return self.n_classes

    def asked(
        self,
        samples: Sequence[np.ndarray],
        weights: Sequence[np.ndarray | None],
        dimensions: Sequence[np.ndarray],
        settings: Sequence[GrowthSettings],
        max_distances: int,
    ) -> _native.AskedGrowth:
        """The native growth of a tree per sample (training records, sorted,
        repeats included), each record weighing its entry of ``weights``
        (None: 1 each), along the forest dimensions ``dimensions``, that
        asks the distances its nodes need, about ``max_distances`` a step."""
        return _native.AskedGrowth(
            self.codes.astype(np.int32),
            self.n_classes,
            [np.ascontiguousarray(sample, dtype=np.intp) for sample in samples],
            list(weights),
            [np.ascontiguousarray(along, dtype=np.intp) for along in dimensions],
            list(settings),
            max_distances,
            stop_flag(),
        )

    def of_records(self, records: np.ndarray) -> ClassGrowth:
        return ClassGrowth(self.codes[records], self.n_classes)


@dataclass(frozen=True)
class TargetGrowth(TreeGrowth):
    """How the trees of a regressor grow: from each training record's target
    (``_native.grow_regression``)."""

    targets: np.ndarray
    #: the trees grow on the targets divided by 2**exponent (``target_exponent``)
    exponent: int = 0

    def _native_growth(
        self,
        matrices: list[np.ndarray],
        records: np.ndarray,
        weights: list[float] | None,
        settings: GrowthSettings,
        rows: list[int] | None,
    ) -> dict[str, Any]:
        targets = np.ldexp(self.targets[records], -self.exponent).tolist()
        tree: dict[str, Any] = _native.grow_regression(
            matrices, targets, weights, settings, rows, stop_flag()
        )
        return self.finished(tree)

    def finished(self, tree: dict[str, Any]) -> dict[str, Any]:
        if self.exponent:
            # Exact: the means and squared errors of the targets themselves.
            for name, power in (("value", self.exponent), ("impurity", 2 * self.exponent)):
                tree[name] = np.ldexp(np.asarray(tree[name]), power)
        return tree

    def of_records(self, records: np.ndarray) -> TargetGrowth:
        return TargetGrowth(self.targets[records], self.exponent)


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


class SingleTreeMixin(MedoidEstimatorMixin):
    """An estimator of one tree, ``tree_``, whose nodes hold arrays of
    ``_tree_arrays``; ``fit`` ends in ``_fit_grown``, as a forest fits each
    of its trees."""

    max_dimensions: Any
    dimension_sampling: str
    random_state: Any
    verbose: int
    tree_: Any
    n_dimensions_: int
    _tree_arrays: ClassVar[type[NodeArrays]]
    _saved_attributes: ClassVar[tuple[str, ...]] = ("tree_", "n_dimensions_", "_medoids")

    def _fit_grown(
        self,
        tree: NodeArrays,
        n_dimensions: int,
        medoids: Medoids,
        dimensions: list[DimensionPair] | str,
        **own: Any,
    ) -> Any:
        """Fit the estimator to the grown ``tree``, along ``n_dimensions``,
        its medoids ``medoids`` and the checked ``dimensions``, with the
        fitted attributes of its kind ``own`` (read-only)."""
        self._publish(self._fitted_tree(tree, n_dimensions, medoids, dimensions, **own))
        return self

    @staticmethod
    def _fitted_tree(
        tree: NodeArrays,
        n_dimensions: int,
        medoids: Medoids,
        dimensions: list[DimensionPair] | str,
        **own: Any,
    ) -> dict[str, Any]:
        read_only(*(value for value in own.values() if isinstance(value, np.ndarray)))
        return {
            "tree_": tree,
            "n_dimensions_": n_dimensions,
            "_medoids": medoids,
            "medoid_records_": medoids.records,
            "_dimensions": dimensions,
            **own,
        }

    def _loaded(self, saved: dict[str, Any]) -> dict[str, Any]:
        """Raises ValueError naming the attribute that is missing or does not
        agree with the others: classes that the tree does not count, a split
        along a dimension the model lacks, a medoid that is not among the
        kept training records."""
        _require(saved, self._saved_attributes)
        fitted = self._fitted_tree(
            _instance(saved["tree_"], self._tree_arrays, "tree_"),
            _positive_int(saved["n_dimensions_"], "n_dimensions_"),
            _instance(saved["_medoids"], Medoids, "_medoids"),
            check_dimensions(self.dimensions),
            **self._loaded_own(saved),
        )
        self._check_own(fitted)
        check_single_tree(fitted)
        return fitted

    def _loaded_own(self, saved: dict[str, Any]) -> dict[str, Any]:
        """The fitted attributes of the estimator's kind, from the saved ones."""
        return {}

    def _check_own(self, fitted: dict[str, Any]) -> None:
        """What the estimator's kind checks of its loaded attributes."""

    def _grown(
        self,
        training: TrainingSet,
        dimensions: list[DimensionPair] | str,
        learning: ClassGrowth | TargetGrowth,
        weights: np.ndarray | None,
        growth: Growth,
        **own: Any,
    ) -> Any:
        """Fit the estimator to a tree grown over every training record from
        what ``learning`` holds of them and their ``weights`` (None: 1
        each), with the fitted attributes of its kind ``own``. It draws from
        ``random_state`` as a forest's tree does (``tree_draws``): with
        ``dimension_sampling="tree"``, the dimensions it grows along, whose
        distances alone are computed. ``verbose``: how long the distances
        and the growth took, on stderr."""
        per_tree = self.dimension_sampling == "tree"
        count = dimension_count(self.max_dimensions, training.n_dimensions)
        draws = tree_draws(self.random_state, training.n_dimensions, count if per_tree else 0)
        growth = replace(
            growth, dimension_weights=check_dimension_weights(self, training.n_dimensions)
        )
        along = np.arange(training.n_dimensions) if draws.dimensions is None else draws.dimensions
        per_node = 0 if per_tree or count >= training.n_dimensions else count
        settings = growth.settings(
            training.n_records, tables=along, dimensions_per_node=per_node, seed=draws.seed
        )
        name = type(self).__name__
        started = time.perf_counter()
        layout = _asked_layout(training, learning, growth, along, per_node)
        if self.verbose and layout is not None:
            print(f"[{name}] {layout.reason}", file=sys.stderr)
        if layout is not None and layout.asked:
            assert training.values is not None and training.distances is not None
            host = HostDistances(
                {d: training.values[d] for d in along.tolist()},
                {d: training.distances[d] for d in along.tolist()},
                n_jobs=growth.n_jobs,
            )
            asked = AskedTree(np.arange(training.n_records), weights, along, settings)
            grown = grow_in_groups(learning, host, [asked], 1, layout.step, self.verbose, name)[0]
            done = "the distances asked as its nodes needed them"
        else:
            matrices = training.matrices(growth.n_jobs, draws.dimensions, settings.split)
            done = (
                f"distances among {training.n_records} records along {len(matrices)} "
                f"dimensions in {time.perf_counter() - started:.2f} s"
            )
            grown = learning.grow(matrices, np.arange(training.n_records), weights, settings)
        if draws.dimensions is not None:
            grown = _along(grown, draws.dimensions)
        tree = self._tree_arrays(grown)
        if self.verbose:
            print(
                f"[{name}] {done}; a tree of {tree.node_count} nodes, depth {tree.max_depth}, "
                f"grown in {time.perf_counter() - started:.2f} s",
                file=sys.stderr,
            )
        return self._fit_grown(
            tree, training.n_dimensions, training.keep_medoids(tree.medoid), dimensions, **own
        )

    @property
    def feature_importances_(self) -> np.ndarray:
        fitted = self._snapshot()
        importances: np.ndarray = fitted.tree_.feature_importances(fitted.n_dimensions_)
        return importances

    @answers(
        "Return the leaf (node number in ``tree_``) each record reaches.",
        "leaves : ndarray of shape (m,)\n    One node number per record.",
    )
    def apply(self, X: Any) -> np.ndarray:
        return self._leaves(self._snapshot(), X)

    @answers(
        "Return the nodes each record passes, from the root to its leaf.",
        (
            "indicator : sparse matrix of shape (m, node_count)\n"
            "    Entry [i, j] is 1 when record i passes node j."
        ),
    )
    def decision_path(self, X: Any) -> Any:
        fitted = self._snapshot()
        return fitted.tree_.decision_path(self._leaves(fitted, X))

    def get_depth(self) -> int:
        """Return the depth of the tree: that of its deepest leaf."""
        return int(self.tree_.max_depth)

    def get_n_leaves(self) -> int:
        """Return the number of leaves of the tree."""
        return int(self.tree_.n_leaves)

    def _leaves(self, fitted: Any, X: Any) -> np.ndarray:
        medoids: Medoids = fitted._medoids
        distances = medoids.prediction_distances(X, fitted._dimensions)
        if isinstance(distances, PrecomputedDistances):
            # Every distance is at hand: the walk runs natively.
            tree = PlantedTree(
                fitted.tree_, np.arange(medoids.n_training), np.arange(fitted.n_dimensions_)
            )
            return leaves_of([tree], distances.count, WholeTables(distances.as_block()))[:, 0]
        leaves: np.ndarray = fitted.tree_.walk(distances.count, distances.to_medoids)
        return leaves


def _asked_layout(
    training: TrainingSet,
    learning: ClassGrowth | TargetGrowth,
    growth: Growth,
    along: np.ndarray,
    per_node: int,
) -> Layout | None:
    """How a single tree along the dimensions ``along`` (``per_node`` of
    them a node) grows, as a forest of one tree on all records would:
    None where it grows from matrices without a choice."""
    if (
        training.values is None
        or growth.split != EXEMPLARS
        or not learning.asks
        or growth.distances == SHARED
    ):
        return None
    n = training.n_records
    asked = AskedSize(
        (n,),
        len(along),
        growth.asked_distances(n, len(along), per_node, learning.exemplars),
        step_distances(budget_bytes(0.5)),
    )
    tree = TreeSize(n, n, len(along), growth.split)
    shared = SharedSize(n, len(along), computed=True)
    return choose_layout([tree], shared, n, None, math.inf, asked, growth.distances)


def _along(grown: dict[str, Any], dimensions: np.ndarray) -> dict[str, Any]:
    """The grown arrays with their split dimensions, numbered among
    ``dimensions``, numbered as the estimator's dimensions."""
    split = np.asarray(grown["split_dimension"])
    renumbered = np.where(split >= 0, dimensions[np.maximum(split, 0)], split)
    return {**grown, "split_dimension": renumbered.astype(np.int32)}


class DTClassifier(SingleTreeMixin, MedoidClassifierMixin, ClassifierMixin, BaseEstimator):
    """Decision tree over arbitrary records, split by k-medoids clustering.

    Records of any kind are compared only through dimensions: pairs of an
    accessor (record to value) and a distance (two values to a number).
    Fitting asks every pairwise distance once, then grows the tree breadth
    first: each node clusters its records along every dimension into k
    groups around medoids (k the number of classes) and keeps the dimension
    whose groups have the purest labels. A record to predict goes, node by
    node, to the child whose medoid is nearest. With the default split rule
    and every dimension, the tree is the one ``dt.DT`` grows on the same
    distances and labels; the other parameters grow the trees of
    :class:`DTForestClassifier`.

    Parameters
    ----------
    dimensions : list of (accessor, distance) pairs, or "precomputed"
        Each pair describes one dimension: ``accessor(record)`` gives the
        value compared along it (None means the record itself) and
        ``distance(value_a, value_b)`` a finite, non-negative number, or,
        marked by :func:`pairwise`, the (len_a, len_b) matrix of distances
        between two lists of values. Each accessor is called once per record
        in ``fit`` and in ``predict``. With ``"precomputed"``, X is a
        symmetric distance matrix (n, n) or a stack of them (D, n, n) at
        fit, and (m, n) or (D, m, n) from the records to predict to the
        training records at predict.
    split : {"kmedoids", "class_medoids", "exemplars"}, default="kmedoids"
        How a node splits along a dimension. "kmedoids": it clusters its
        records by k-medoids into as many groups as there are classes, at a
        cost of its records cubed. "class_medoids": it takes the medoid of
        each class's records there and sends every record to the nearest.
        "exemplars": it draws one record of each of its classes at random,
        ``n_candidates`` times, and sends every record to the nearest of a
        draw's exemplars (at a tie, that of the class of most weight in the
        node). Each keeps the split whose groups have the purest
        labels; see :class:`DTForestClassifier`.
    n_candidates : int, default=1
        The draws of exemplars (``split="exemplars"``) that a node tries per
        dimension.
    medoid_sample : int or None, default=None
        The records of a class that its medoid (``split="class_medoids"``)
        is estimated on in a node where it has more; None: exact medoids.
    max_dimensions : int, float, "sqrt" or None, default=None
        The dimensions drawn (without replacement) per node or per tree, as
        ``dimension_sampling`` says: None for all, "sqrt" for the square
        root of their number (rounded down, at least 1), an int, or a
        fraction of them (rounded down, at least 1).
    dimension_sampling : {"node", "tree", "candidate"}, default="node"
        "node": each node that is split draws ``max_dimensions`` of the
        dimensions anew to choose its split among. "tree": the tree draws
        them once and grows along those only; only their distances are
        computed. "candidate" (with ``split="exemplars"``): as "node", and
        each of the node's ``n_candidates`` candidate splits draws one of
        its dimensions (weighed by ``dimension_weights``), then its
        exemplars along it.
    dimension_weights : array-like of shape (n_dimensions,), default=None
        With ``dimension_sampling="candidate"``: what each dimension weighs
        in a candidate's draw (finite, non-negative, some positive); None
        draws them alike.
    random_state : int, RandomState instance or None, default=None
        Seeds every draw of the tree (exemplars, sampled medoids,
        dimensions): the same int gives the same tree. A forest's tree ``t``
        is the tree of ``random_state=forest.estimators_[t].random_state``.
        The tree of the default split rule on every dimension does not
        depend on it.
    entropy_threshold : float, default=0.0
        A child whose label entropy (in bits) is at most this becomes a leaf.
    gain_threshold : float, default=0.0
        A node whose best split gains at most this many bits stays a leaf.
    max_depth : int, default=None
        A node at this depth (the root's is 0) is not split; None for no
        limit.
    min_samples_split : int or float, default=2
        A node of fewer training records is not split (a fraction is of
        the training records, rounded up). Records of weight 0 do not count.
    min_samples_leaf : int or float, default=1
        A node's clustering along a dimension is only a candidate split when
        each child that receives training records keeps at least this many
        (a fraction is of the training records, rounded up; records of weight
        0 do not count). The node keeps the best candidate that passes, or
        becomes a leaf when none does. A child that receives no record
        (its medoid tied with another's) answers with its parent's shares
        and does not block a split. The leaf rules of the tree still apply.
    class_weight : dict, "balanced" or None, default=None
        Weights of the classes, multiplying ``sample_weight``: a dict from
        label to weight (labels left out weigh 1), "balanced" for
        ``n_records / (n_classes * count of the class)``, as scikit-learn
        computes them, or None for 1 each.
    n_jobs : int, default=None
        None: the training distances are computed in this process.
        Otherwise their blocks are spread by ``joblib.Parallel(n_jobs)``
        (so ``joblib.parallel_config(backend="dask")`` runs them on a Dask
        cluster); the callables must then pickle. Either way the same tree,
        grown on all cores (``DT_NUM_THREADS`` caps them); prediction runs in
        this process. A tree grown by asking (``distances``) spreads a
        step's calls of pairwise distances over ``n_jobs`` threads.
    distances : {"auto", "shared", "asked"}, default="auto"
        As for :class:`DTForestClassifier`, for a tree of one sample, all
        records: "shared" computes the matrices of the distances among the
        records; "asked" (with ``split="exemplars"``) grows the same tree
        asking only the distances from its nodes' records to their
        exemplars; "auto", the one expected to ask fewer.
    verbose : int, default=0
        Above 0, fit says on stderr how long the distances and the growth
        took, or, growing by asking, why and how far it has come.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The labels seen in ``fit``, sorted.
    tree_ : MedoidTree
        The tree as flat arrays, numbered breadth first.
    medoid_records_ : dict
        The training records that are medoids of the tree, by their position
        in ``fit``'s X (None with ``"precomputed"``). Nothing else of the
        training set is kept.
    feature_importances_ : ndarray of shape (n_dimensions,)
        Per dimension, the entropy its splits remove, weighted by the share
        of the records' weight they split, normalised to sum to 1.

    Notes
    -----
    Record weights (``sample_weight`` times the weight of the record's
    class) make a record of weight w count as w copies of it would: in the
    class counts (``tree_.value``), entropies and gains, in the rule that a
    child weighing less than the number of classes is a leaf, in the
    k-medoids clustering (two records are compared by the Euclidean distance
    between their rows of the node's distances with each column weighted by
    its record's weight, and the medoids minimise the weighted sum of
    distances) and in ``predict_proba``'s shares. Whole weights grow the
    tree of repeated records, up to the rounding of sums in near-ties. A
    record of weight 0 is left out of the growth, as if absent. With no
    weights, or all 1, the tree is the unweighted one, bit for bit.

    Fitting n records along D dimensions asks D * n * (n + 1) / 2 distances
    and holds D matrices of 8 * n**2 bytes while the tree grows (D: the
    dimensions drawn, with ``dimension_sampling="tree"``); the root's
    k-medoids clustering costs on the order of n**3 operations. Prediction
    asks only the distances to the medoids on each record's path. With the
    default parameters the tree is ``dt.DT``'s tree on the same distances,
    node for node; unlike ``dt.DT``, the estimator answers deterministically (the
    most frequent class at a leaf, ties to the first class).

    Examples
    --------
    >>> from dt_sklearn import DTClassifier
    >>> words = ["cat", "cart", "card", "dog", "dot", "door"]
    >>> animals = ["feline", "feline", "feline", "canine", "canine", "canine"]
    >>> first_letter = (lambda w: w[0], lambda a, b: float(a != b))
    >>> model = DTClassifier([first_letter]).fit(words, animals)
    >>> model.predict(["cab", "do"]).tolist()
    ['feline', 'canine']
    >>> model.predict_proba(["cab"]).tolist()
    [[0.0, 1.0]]
    """

    _parameter_constraints: dict[str, Any] = {
        **GROWTH_CONSTRAINTS,
        **CLASS_SPLIT_CONSTRAINTS,
        "max_dimensions": FOREST_CONSTRAINTS["max_dimensions"],
        "random_state": ["random_state"],
        "verbose": ["verbose"],
        "class_weight": [dict, StrOptions({BALANCED}), None],
    }
    _tree_arrays = MedoidTree
    _saved_attributes: ClassVar[tuple[str, ...]] = (*SingleTreeMixin._saved_attributes, "classes_")

    def __init__(
        self,
        dimensions: Any,
        *,
        split: str = "kmedoids",
        n_candidates: int = 1,
        medoid_sample: int | None = None,
        max_dimensions: float | str | None = None,
        dimension_sampling: str = "node",
        dimension_weights: Any = None,
        entropy_threshold: float = 0.0,
        gain_threshold: float = 0.0,
        max_depth: int | None = None,
        min_samples_split: float = 2,
        min_samples_leaf: float = 1,
        class_weight: Any = None,
        distances: str = "auto",
        n_jobs: int | None = None,
        random_state: Any = None,
        verbose: int = 0,
    ) -> None:
        self.dimensions = dimensions
        self.split = split
        self.n_candidates = n_candidates
        self.medoid_sample = medoid_sample
        self.max_dimensions = max_dimensions
        self.dimension_sampling = dimension_sampling
        self.dimension_weights = dimension_weights
        self.entropy_threshold = entropy_threshold
        self.gain_threshold = gain_threshold
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.min_samples_leaf = min_samples_leaf
        self.class_weight = class_weight
        self.distances = distances
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.verbose = verbose

    @fits(
        "Grow the tree on the records ``X`` and their labels ``y``.",
        X="""
            A list, tuple, 1-D array, 2-D array (its rows), pandas Series (by
            position) or DataFrame (its rows, as Series); the distance
            matrices with ``dimensions="precomputed"``.""",
        y="One label per record, of any type scikit-learn classifiers take.",
        sample_weight="""
            The weight of each record, finite and non-negative, some
            positive: a record of whole weight w counts as w copies of it, one
            of weight 0 as none (see Notes). None weighs every record 1.""",
        invalid="""
            For a parameter out of its range, before X is read (a ValueError,
            as scikit-learn's own).""",
        value="""
            For a DT_NUM_THREADS that is not a positive whole number, also
            before X is read; no records, X and y of different lengths,
            continuous labels, a ``sample_weight`` of another length, negative,
            not finite or all zero, record weights that sum beyond float's
            range (naming ``sample_weight`` or ``class_weight``, before any
            distance), or a distance that is negative or not finite
            (precomputed: or not symmetric), naming the first.""",
        memory=TREE_MEMORY,
    )
    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> DTClassifier:
        dimensions, growth = check_parameters(self)
        training = training_set(X, dimensions)
        classes, labels = encode_labels(y, training.n_records)
        codes = np.asarray(labels, dtype=np.intp)
        weights = record_weights(
            check_sample_weight(sample_weight, training.n_records),
            self.class_weight,
            classes[codes],
        )
        check_weight_sum(weights, weight_source(sample_weight, self.class_weight), codes)
        return self._grown(
            training,
            dimensions,
            ClassGrowth(codes, len(classes)),
            weights,
            growth,
            classes_=classes,
        )

    def _loaded_own(self, saved: dict[str, Any]) -> dict[str, Any]:
        return {"classes_": _classes(saved["classes_"])}

    def _check_own(self, fitted: dict[str, Any]) -> None:
        if fitted["tree_"].n_classes != len(fitted["classes_"]):
            raise ValueError(
                f"classes_ holds {len(fitted['classes_'])} classes, but the tree counts "
                f"{fitted['tree_'].n_classes} (tree_.n_classes)"
            )

    @answers(
        "Return, per record, the class shares of the leaf it reaches.\n\n"
        "The shares are by weight (see Notes). A leaf that no training\n"
        "record reached answers with its parent's shares.",
        PROBA_RETURNS,
    )
    def predict_proba(self, X: Any) -> np.ndarray:
        return self._proba(self._snapshot(), X)

    def _proba(self, fitted: Any, X: Any) -> np.ndarray:
        shares: np.ndarray = fitted.tree_.class_shares()
        return shares[self._leaves(fitted, X)]


class DTRegressor(SingleTreeMixin, MedoidRegressorMixin, RegressorMixin, BaseEstimator):
    """Regression tree over arbitrary records, split around medoids.

    Records are compared only through dimensions, as by
    :class:`DTClassifier`. Fitting asks every pairwise distance once, then
    grows the tree breadth first: each node holds the mean target of its
    records and, along every dimension, sends them to the nearest of a few
    medoids; the dimension whose groups leave the least squared error
    around their means (the largest decrease of squared error) splits it.
    A node whose targets are all alike, or that a limit stops, is a leaf. A
    record to predict goes, node by node, to the child whose medoid is
    nearest, and gets the mean of the leaf it reaches.

    Parameters
    ----------
    dimensions : list of (accessor, distance) pairs, or "precomputed"
        As for :class:`DTClassifier`.
    split : {"kmedoids", "exemplars"}, default="kmedoids"
        How a node chooses its medoids along a dimension. "kmedoids": it
        clusters its records by k-medoids into ``n_clusters`` groups,
        without looking at their targets (deterministic). "exemplars": its
        records are sorted by target and cut into ``n_clusters`` bands of
        equal weight (with 2: the low half and the high half), and one
        exemplar is drawn from each band, ``n_candidates`` times, the draw
        that leaves the least squared error kept; it costs the node's records
        times the exemplars, against their cube for k-medoids.
    n_clusters : int, default=2
        The medoids, and so the children, of a split (fewer when some would
        receive no record). 1 splits no node: the tree is its root alone,
        which predicts the mean target.
    n_candidates : int, default=1
        With ``split="exemplars"``: the draws each node tries along each
        dimension.
    max_dimensions : int, float, "sqrt" or None, default=None
        The dimensions drawn (from ``random_state``) per node or per tree,
        as ``dimension_sampling`` says: None for all, an int, a fraction of
        them (rounded down, at least 1), or "sqrt" for the square root of
        their number (rounded down).
    dimension_sampling : {"node", "tree"}, default="node"
        As for :class:`DTClassifier`: each node draws ``max_dimensions`` to
        choose its split among, or the tree draws them once and grows along
        those only.
    max_depth : int, default=None
        A node at this depth (the root's is 0) is not split; None for no
        limit.
    min_samples_split : int or float, default=2
        A node of fewer training records (or of a smaller fraction of them,
        rounded up) is not split.
    min_samples_leaf : int or float, default=1
        A split that leaves a child fewer training records (or a smaller
        fraction of them, rounded up) is not taken.
    n_jobs : int, default=None
        As for :class:`DTClassifier`: how the training distances are
        computed.
    distances : {"auto", "shared", "asked"}, default="auto"
        As for :class:`DTForestRegressor`.
    random_state : int, RandomState instance or None, default=None
        Seeds the exemplars' and the dimensions' draws: the same int gives
        the same tree. A forest's tree ``t`` is the tree of
        ``random_state=forest.estimators_[t].random_state``.
    verbose : int, default=0
        As for :class:`DTClassifier`.

    Attributes
    ----------
    tree_ : MedoidRegressionTree
        The tree as flat arrays, numbered breadth first; ``tree_.value``
        holds each node's mean target.
    medoid_records_ : dict
        The training records that are medoids of the tree, by their position
        in ``fit``'s X (None with ``"precomputed"``).
    n_dimensions_ : int
        The number of dimensions.
    feature_importances_ : ndarray of shape (n_dimensions,)
        Per dimension, the squared error its splits remove, weighted by the
        share of the records' weight they split, normalised to sum to 1.

    Notes
    -----
    Fitting n records along D dimensions asks D * n * (n + 1) / 2 distances
    and holds D matrices of 8 * n**2 bytes while the tree grows.
    Prediction asks only the distances to the medoids on each record's path.

    Examples
    --------
    >>> from dt_sklearn import DTRegressor
    >>> words = ["cat", "cart", "card", "dog", "dot", "door"]
    >>> prices = [3.0, 4.0, 4.0, 10.0, 9.0, 11.0]
    >>> first_letter = (lambda w: w[0], lambda a, b: float(a != b))
    >>> model = DTRegressor([first_letter], max_depth=1).fit(words, prices)
    >>> model.predict(["cab", "do"]).tolist()
    [3.6666666666666665, 10.0]
    """

    _tree_arrays = MedoidRegressionTree
    _parameter_constraints: dict[str, Any] = {
        **REGRESSION_CONSTRAINTS,
        "max_dimensions": FOREST_CONSTRAINTS["max_dimensions"],
    }

    def __init__(
        self,
        dimensions: Any,
        *,
        split: str = "kmedoids",
        n_clusters: int = 2,
        n_candidates: int = 1,
        max_dimensions: float | str | None = None,
        dimension_sampling: str = "node",
        max_depth: int | None = None,
        min_samples_split: float = 2,
        min_samples_leaf: float = 1,
        distances: str = "auto",
        n_jobs: int | None = None,
        random_state: Any = None,
        verbose: int = 0,
    ) -> None:
        self.dimensions = dimensions
        self.split = split
        self.n_clusters = n_clusters
        self.n_candidates = n_candidates
        self.max_dimensions = max_dimensions
        self.dimension_sampling = dimension_sampling
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.min_samples_leaf = min_samples_leaf
        self.distances = distances
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.verbose = verbose

    @fits(
        "Grow the tree on the records ``X`` and their targets ``y``.",
        y="One real number per record.",
        sample_weight="""
            What each record weighs in the means, squared errors, k-medoids
            clusterings and exemplar draws (a whole weight w as w copies of
            the record would; 0 leaves it out); None: each record weighs 1.""",
        invalid="""
            For a parameter out of its range, before X is read (an int
            ``max_dimensions`` above the number of dimensions, once X is
            read).""",
        value="""
            For no records, X and y of different lengths, a target that is
            not a finite number (naming it), bad weights, targets or weights
            whose sums leave float's range (naming them, before any
            distance), or a distance that is negative or not finite
            (precomputed: or not symmetric).""",
        memory=TREE_MEMORY,
    )
    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> DTRegressor:
        dimensions, growth = check_parameters(self)
        training = training_set(X, dimensions)
        targets = check_targets(y, training.n_records)
        weights = check_sample_weight(sample_weight, training.n_records)
        check_weight_sum(weights, "sample_weight")
        exponent = target_exponent(targets, [(np.arange(training.n_records), weights)])
        return self._grown(training, dimensions, TargetGrowth(targets, exponent), weights, growth)

    def _predict(self, fitted: Any, X: Any) -> np.ndarray:
        means: np.ndarray = fitted.tree_.value
        return means[self._leaves(fitted, X)]
