"""What a fitted estimator answers from: built whole by fit, published in one
assignment, and read once per call, so that a call answers from one model
even while another thread fits the estimator again. Saved, it keeps the
attributes that models have always been saved with; loaded, it is checked
before any answer."""

from __future__ import annotations

import numbers
from dataclasses import dataclass, field
from typing import Any, ClassVar, Sequence

import numpy as np

from dt_sklearn._fitting import Medoids
from dt_sklearn._forest_walk import PlantedTree
from dt_sklearn._tree import MedoidTree
from dt_sklearn._validation import PRECOMPUTED, DimensionPair, check_dimensions


@dataclass(frozen=True)
class FittedTree:
    """A fitted DTClassifier."""

    tree: MedoidTree
    classes: np.ndarray
    n_dimensions: int
    medoids: Medoids  #: positions in fit's X
    dimensions: list[DimensionPair] | str  #: as fit checked them

    # The attributes a saved model holds, by field.
    SAVED: ClassVar[dict[str, str]] = {
        "tree": "tree_",
        "classes": "classes_",
        "n_dimensions": "n_dimensions_",
        "medoids": "_medoids",
    }
    ATTRIBUTES: ClassVar[frozenset[str]] = frozenset(SAVED.values())

    def __post_init__(self) -> None:
        read_only(self.classes)

    def saved(self) -> dict[str, Any]:
        return {name: getattr(self, field) for field, name in self.SAVED.items()}

    @classmethod
    def loaded(cls, saved: dict[str, Any], dimensions: Any) -> FittedTree:
        """The state of a loaded DTClassifier, from its saved attributes and
        its ``dimensions`` parameter.

        Raises
        ------
        ValueError
            Naming the attribute that is missing or does not agree with the
            others: classes that the tree does not count, a split along a
            dimension the model lacks, a medoid that is not among the kept
            training records.
        """
        _require(saved, list(cls.SAVED.values()))
        fitted = cls(
            tree=_instance(saved["tree_"], MedoidTree, "tree_"),
            classes=_classes(saved["classes_"]),
            n_dimensions=_positive_int(saved["n_dimensions_"], "n_dimensions_"),
            medoids=_instance(saved["_medoids"], Medoids, "_medoids"),
            dimensions=check_dimensions(dimensions),
        )
        fitted._check()
        return fitted

    def _check(self) -> None:
        tree = self.tree
        if tree.n_classes != len(self.classes):
            raise ValueError(
                f"classes_ holds {len(self.classes)} classes, but the tree counts "
                f"{tree.n_classes} (tree_.n_classes)"
            )
        _check_dimensions(self.dimensions, self.n_dimensions)
        _check_medoids(self.medoids, self.n_dimensions, self.dimensions == PRECOMPUTED)
        beyond = tree.split_dimension >= self.n_dimensions
        if beyond.any():
            node = int(np.flatnonzero(beyond)[0])
            raise ValueError(
                f"tree_.split_dimension[{node}] is {tree.split_dimension[node]}, but the "
                f"model has {self.n_dimensions} dimensions (n_dimensions_)"
            )
        unknown = ~np.isin(tree.medoid[1:], self.medoids.indexes)
        if unknown.any():
            node = 1 + int(np.flatnonzero(unknown)[0])
            raise ValueError(
                f"tree_.medoid[{node}] is {tree.medoid[node]}, a training record the model "
                f"did not keep (_medoids.indexes)"
            )


@dataclass(frozen=True)
class FittedForest:
    """A fitted DTForestClassifier."""

    classes: np.ndarray
    n_dimensions: int
    estimators: tuple[Any, ...]  #: fitted DTClassifiers
    samples: tuple[np.ndarray, ...]
    tree_dimensions: tuple[np.ndarray, ...]
    medoids: Medoids  #: positions in fit's X
    dimensions: list[DimensionPair] | str  #: as fit checked them
    oob_score: float | None = None
    oob_decision_function: np.ndarray | None = None
    #: each tree with its sample and dimensions, as the walks read them
    planted: tuple[PlantedTree, ...] = field(init=False, repr=False)

    SAVED: ClassVar[dict[str, str]] = {
        "classes": "classes_",
        "n_dimensions": "n_dimensions_",
        "estimators": "estimators_",
        "samples": "estimators_samples_",
        "tree_dimensions": "estimators_dimensions_",
        "medoids": "_medoids",
        "oob_score": "oob_score_",
        "oob_decision_function": "oob_decision_function_",
    }
    OUT_OF_BAG: ClassVar[tuple[str, ...]] = ("oob_score_", "oob_decision_function_")
    ATTRIBUTES: ClassVar[frozenset[str]] = frozenset(SAVED.values()) | {"n_classes_"}

    def __post_init__(self) -> None:
        read_only(self.classes, *self.samples, *self.tree_dimensions)
        if self.oob_decision_function is not None:
            read_only(self.oob_decision_function)
        planted = tuple(
            PlantedTree(estimator._fitted.tree, sample, dimensions)
            for estimator, sample, dimensions in zip(
                self.estimators, self.samples, self.tree_dimensions
            )
        )
        object.__setattr__(self, "planted", planted)

    def saved(self) -> dict[str, Any]:
        saved = {name: getattr(self, field) for field, name in self.SAVED.items()}
        saved["n_classes_"] = len(self.classes)
        for name in ("estimators_", "estimators_samples_", "estimators_dimensions_"):
            saved[name] = list(saved[name])
        if self.oob_score is None:
            for name in self.OUT_OF_BAG:
                del saved[name]
        return saved

    @classmethod
    def loaded(cls, saved: dict[str, Any], dimensions: Any) -> FittedForest:
        """The state of a loaded DTForestClassifier, from its saved
        attributes and its ``dimensions`` parameter (each tree checked
        itself when it was loaded).

        Raises
        ------
        ValueError
            Naming the attribute that is missing or does not agree with the
            others: lists of trees, samples and dimensions of different
            lengths, a sample or a tree's dimension outside the forest's, a
            tree of other classes, or a medoid that is not among the kept
            training records.
        """
        names = [name for name in cls.SAVED.values() if name not in cls.OUT_OF_BAG]
        _require(saved, names + ["n_classes_"])
        out_of_bag = [name for name in cls.OUT_OF_BAG if name in saved]
        if len(out_of_bag) == 1:
            _require(saved, cls.OUT_OF_BAG)
        classes = _classes(saved["classes_"])
        if saved["n_classes_"] != len(classes):
            raise ValueError(
                f"n_classes_ is {saved['n_classes_']!r}, but classes_ holds {len(classes)} classes"
            )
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
            if not isinstance(vars(estimator).get("_fitted"), FittedTree):
                raise ValueError(f"estimators_[{t}] is not a fitted DTClassifier")
        fitted = cls(
            classes=classes,
            n_dimensions=_positive_int(saved["n_dimensions_"], "n_dimensions_"),
            estimators=tuple(lists["estimators_"]),
            samples=tuple(
                _positions(s, f"estimators_samples_[{t}]")
                for t, s in enumerate(lists["estimators_samples_"])
            ),
            tree_dimensions=tuple(
                _positions(d, f"estimators_dimensions_[{t}]")
                for t, d in enumerate(lists["estimators_dimensions_"])
            ),
            medoids=_instance(saved["_medoids"], Medoids, "_medoids"),
            dimensions=check_dimensions(dimensions),
            oob_score=saved.get("oob_score_"),
            oob_decision_function=saved.get("oob_decision_function_"),
        )
        fitted._check()
        return fitted

    def _check(self) -> None:
        _check_dimensions(self.dimensions, self.n_dimensions)
        _check_medoids(self.medoids, self.n_dimensions, self.dimensions == PRECOMPUTED)
        n_training = self.medoids.n_training
        for t, (estimator, sample, dimensions) in enumerate(
            zip(self.estimators, self.samples, self.tree_dimensions)
        ):
            own: FittedTree = estimator._fitted
            if not np.array_equal(own.classes, self.classes):
                raise ValueError(f"estimators_[{t}].classes_ differ from the forest's classes_")
            _check_below(
                sample,
                n_training,
                f"estimators_samples_[{t}]",
                f"the forest was fitted on {n_training} records",
            )
            if len(sample) != own.medoids.n_training:
                raise ValueError(
                    f"estimators_samples_[{t}] holds {len(sample)} records, but "
                    f"estimators_[{t}] was fitted on {own.medoids.n_training}"
                )
            _check_below(
                dimensions,
                self.n_dimensions,
                f"estimators_dimensions_[{t}]",
                f"the forest has {self.n_dimensions} dimensions",
            )
            if len(dimensions) != own.n_dimensions:
                raise ValueError(
                    f"estimators_dimensions_[{t}] holds {len(dimensions)} dimensions, but "
                    f"estimators_[{t}] has {own.n_dimensions}"
                )
            medoids = sample[own.tree.medoid[1:]]
            unknown = ~np.isin(medoids, self.medoids.indexes)
            if unknown.any():
                raise ValueError(
                    f"estimators_[{t}].tree_.medoid[{1 + int(np.flatnonzero(unknown)[0])}] is "
                    f"training record {medoids[unknown][0]}, which the forest did not keep "
                    f"(_medoids.indexes)"
                )
        if self.oob_score is not None:
            if not isinstance(self.oob_score, numbers.Real):
                raise ValueError(f"oob_score_ is {self.oob_score!r}, expected a number")
            shape = (n_training, len(self.classes))
            decision = self.oob_decision_function
            if not isinstance(decision, np.ndarray) or decision.shape != shape:
                got = decision.shape if isinstance(decision, np.ndarray) else decision
                raise ValueError(f"oob_decision_function_ is {got!r}, expected shape {shape}")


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
