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
from dt_sklearn._tree import MedoidRegressionTree, MedoidTree, NodeArrays
from dt_sklearn._validation import PRECOMPUTED, DimensionPair, check_dimensions


@dataclass(frozen=True)
class FittedSingleTree:
    """What a fitted single-tree estimator answers from; see the subclasses."""

    tree: NodeArrays
    n_dimensions: int
    medoids: Medoids  #: positions in fit's X
    dimensions: list[DimensionPair] | str  #: as fit checked them

    # The tree's type, and the attributes a saved model holds, by field.
    TREE_TYPE: ClassVar[type] = NodeArrays
    SAVED: ClassVar[dict[str, str]] = {
        "tree": "tree_",
        "n_dimensions": "n_dimensions_",
        "medoids": "_medoids",
    }
    ATTRIBUTES: ClassVar[frozenset[str]] = frozenset(SAVED.values())

    def saved(self) -> dict[str, Any]:
        return {name: getattr(self, field) for field, name in self.SAVED.items()}

    @classmethod
    def loaded(cls, saved: dict[str, Any], dimensions: Any) -> Any:
        """The state of a loaded estimator, from its saved attributes and its
        ``dimensions`` parameter.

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
            tree=_instance(saved["tree_"], cls.TREE_TYPE, "tree_"),
            n_dimensions=_positive_int(saved["n_dimensions_"], "n_dimensions_"),
            medoids=_instance(saved["_medoids"], Medoids, "_medoids"),
            dimensions=check_dimensions(dimensions),
            **cls._own_fields(saved),
        )
        fitted._check()
        return fitted

    @classmethod
    def _own_fields(cls, saved: dict[str, Any]) -> dict[str, Any]:
        """The fields of a subclass, from the saved attributes."""
        return {}

    def _check(self) -> None:
        tree = self.tree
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
class FittedTree(FittedSingleTree):
    """A fitted DTClassifier."""

    tree: MedoidTree
    classes: np.ndarray

    TREE_TYPE = MedoidTree
    SAVED = {**FittedSingleTree.SAVED, "classes": "classes_"}
    ATTRIBUTES = frozenset(SAVED.values())

    def __post_init__(self) -> None:
        read_only(self.classes)

    @classmethod
    def _own_fields(cls, saved: dict[str, Any]) -> dict[str, Any]:
        return {"classes": _classes(saved["classes_"])}

    def _check(self) -> None:
        if self.tree.n_classes != len(self.classes):
            raise ValueError(
                f"classes_ holds {len(self.classes)} classes, but the tree counts "
                f"{self.tree.n_classes} (tree_.n_classes)"
            )
        super()._check()


@dataclass(frozen=True)
class FittedRegressionTree(FittedSingleTree):
    """A fitted DTRegressor."""

    tree: MedoidRegressionTree

    TREE_TYPE = MedoidRegressionTree


@dataclass(frozen=True)
class FittedEnsemble:
    """What a fitted forest answers from; see the subclasses."""

    n_dimensions: int
    estimators: tuple[Any, ...]  #: fitted single-tree estimators
    samples: tuple[np.ndarray, ...]
    tree_dimensions: tuple[np.ndarray, ...]
    medoids: Medoids  #: positions in fit's X
    dimensions: list[DimensionPair] | str  #: as fit checked them
    oob_score: float | None  #: None without out-of-bag estimates
    #: each tree with its sample and dimensions, as the walks read them
    planted: tuple[PlantedTree, ...] = field(init=False, repr=False)

    # The trees' estimators and their fitted state; the field of the
    # out-of-bag answers besides the score.
    TREE_STATE: ClassVar[type] = FittedSingleTree
    TREE_ESTIMATOR: ClassVar[str] = ""
    OUT_OF_BAG_FIELD: ClassVar[str] = ""
    SAVED: ClassVar[dict[str, str]] = {
        "n_dimensions": "n_dimensions_",
        "estimators": "estimators_",
        "samples": "estimators_samples_",
        "tree_dimensions": "estimators_dimensions_",
        "medoids": "_medoids",
        "oob_score": "oob_score_",
    }

    def __post_init__(self) -> None:
        read_only(*self.samples, *self.tree_dimensions)
        answers = self.out_of_bag_answers()
        if answers is not None:
            read_only(answers)
        planted = tuple(
            PlantedTree(estimator._fitted.tree, sample, dimensions)
            for estimator, sample, dimensions in zip(
                self.estimators, self.samples, self.tree_dimensions
            )
        )
        object.__setattr__(self, "planted", planted)

    @classmethod
    def out_of_bag_names(cls) -> tuple[str, str]:
        return ("oob_score_", cls.SAVED[cls.OUT_OF_BAG_FIELD])

    def out_of_bag_answers(self) -> np.ndarray | None:
        answers: np.ndarray | None = getattr(self, self.OUT_OF_BAG_FIELD)
        return answers

    def saved(self) -> dict[str, Any]:
        saved = {name: getattr(self, field) for field, name in self.SAVED.items()}
        for name in ("estimators_", "estimators_samples_", "estimators_dimensions_"):
            saved[name] = list(saved[name])
        if self.oob_score is None:
            for name in self.out_of_bag_names():
                del saved[name]
        return saved

    @classmethod
    def loaded(cls, saved: dict[str, Any], dimensions: Any) -> Any:
        """The state of a loaded forest, from its saved attributes and its
        ``dimensions`` parameter (each tree checked itself when it was
        loaded).

        Raises
        ------
        ValueError
            Naming the attribute that is missing or does not agree with the
            others: lists of trees, samples and dimensions of different
            lengths, a sample or a tree's dimension outside the forest's, a
            tree of other classes, or a medoid that is not among the kept
            training records.
        """
        out_of_bag = cls.out_of_bag_names()
        _require(saved, [name for name in cls.SAVED.values() if name not in out_of_bag])
        if len([name for name in out_of_bag if name in saved]) == 1:
            _require(saved, out_of_bag)
        own_fields = cls._own_fields(saved)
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
            if not isinstance(vars(estimator).get("_fitted"), cls.TREE_STATE):
                raise ValueError(f"estimators_[{t}] is not a fitted {cls.TREE_ESTIMATOR}")
        fitted = cls(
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
            **{cls.OUT_OF_BAG_FIELD: saved.get(out_of_bag[1])},
            **own_fields,
        )
        fitted._check()
        return fitted

    @classmethod
    def _own_fields(cls, saved: dict[str, Any]) -> dict[str, Any]:
        """The fields of a subclass, from the saved attributes."""
        return {}

    def _check_tree(self, t: int, own: Any) -> None:
        """What a subclass checks of tree ``t``'s own state."""

    def _out_of_bag_shape(self) -> tuple[int, ...]:
        return (self.medoids.n_training,)

    def _check(self) -> None:
        _check_dimensions(self.dimensions, self.n_dimensions)
        _check_medoids(self.medoids, self.n_dimensions, self.dimensions == PRECOMPUTED)
        n_training = self.medoids.n_training
        for t, (estimator, sample, dimensions) in enumerate(
            zip(self.estimators, self.samples, self.tree_dimensions)
        ):
            own = estimator._fitted
            self._check_tree(t, own)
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
            shape = self._out_of_bag_shape()
            answers = self.out_of_bag_answers()
            if not isinstance(answers, np.ndarray) or answers.shape != shape:
                got = answers.shape if isinstance(answers, np.ndarray) else answers
                name = self.out_of_bag_names()[1]
                raise ValueError(f"{name} is {got!r}, expected shape {shape}")


@dataclass(frozen=True)
class FittedForest(FittedEnsemble):
    """A fitted DTForestClassifier."""

    classes: np.ndarray
    oob_decision_function: np.ndarray | None = None

    TREE_STATE = FittedTree
    TREE_ESTIMATOR = "DTClassifier"
    OUT_OF_BAG_FIELD = "oob_decision_function"
    SAVED = {
        **FittedEnsemble.SAVED,
        "classes": "classes_",
        "oob_decision_function": "oob_decision_function_",
    }
    ATTRIBUTES = frozenset(SAVED.values()) | {"n_classes_"}

    def __post_init__(self) -> None:
        super().__post_init__()
        read_only(self.classes)

    def saved(self) -> dict[str, Any]:
        saved = super().saved()
        saved["n_classes_"] = len(self.classes)
        return saved

    @classmethod
    def _own_fields(cls, saved: dict[str, Any]) -> dict[str, Any]:
        _require(saved, ["classes_", "n_classes_"])
        classes = _classes(saved["classes_"])
        if saved["n_classes_"] != len(classes):
            raise ValueError(
                f"n_classes_ is {saved['n_classes_']!r}, but classes_ holds {len(classes)} classes"
            )
        return {"classes": classes}

    def _check_tree(self, t: int, own: Any) -> None:
        if not np.array_equal(own.classes, self.classes):
            raise ValueError(f"estimators_[{t}].classes_ differ from the forest's classes_")

    def _out_of_bag_shape(self) -> tuple[int, ...]:
        return (self.medoids.n_training, len(self.classes))


@dataclass(frozen=True)
class FittedRegressionForest(FittedEnsemble):
    """A fitted DTForestRegressor."""

    oob_prediction: np.ndarray | None = None

    TREE_STATE = FittedRegressionTree
    TREE_ESTIMATOR = "DTRegressor"
    OUT_OF_BAG_FIELD = "oob_prediction"
    SAVED = {**FittedEnsemble.SAVED, "oob_prediction": "oob_prediction_"}
    ATTRIBUTES = frozenset(SAVED.values())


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
