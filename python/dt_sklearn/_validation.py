"""Checks of the estimator's parameters and of the labels given to fit."""

from __future__ import annotations

import math
import numbers
from dataclasses import dataclass
from numbers import Integral
from typing import Any, Callable, Optional, Tuple, Union

import numpy as np
from sklearn.utils import assert_all_finite, column_or_1d
from sklearn.utils._param_validation import Interval, RealNotInt, StrOptions
from sklearn.utils.multiclass import check_classification_targets

from dt_sklearn._dimensions import Pairwise, pair_fault
from dt_sklearn._growth_settings import EXEMPLARS, KMEDOIDS, GrowthSettings

PRECOMPUTED = "precomputed"


class InvalidParameterError(ValueError, TypeError):
    """A parameter of the estimator that fit cannot use; a ValueError, as
    scikit-learn's own parameter errors are, and a TypeError too."""


Accessor = Optional[Callable[[Any], Any]]
Distance = Union[Callable[[Any, Any], float], Pairwise]
DimensionPair = Tuple[Accessor, Distance]


def check_dimensions(dimensions: Any) -> list[DimensionPair] | str:
    """Return ``dimensions`` as a list of ``(accessor, distance)`` pairs, or
    ``"precomputed"``.

    Raises
    ------
    InvalidParameterError
        If ``dimensions`` is another string, not a list or tuple, empty, or an
        entry is not a pair of an accessor (callable or None) and a callable
        distance, or looks like one given the other way round.
    """
    if isinstance(dimensions, str):
        if dimensions == PRECOMPUTED:
            return PRECOMPUTED
        raise InvalidParameterError(
            f"dimensions must be a list of (accessor, distance) pairs or "
            f"'precomputed', got the string {dimensions!r}"
        )
    if not isinstance(dimensions, (list, tuple)):
        raise InvalidParameterError(
            f"dimensions must be a list of (accessor, distance) pairs or "
            f"'precomputed', got {type(dimensions).__name__}"
        )
    if not dimensions:
        raise InvalidParameterError(
            "dimensions is empty: give at least one (accessor, distance) pair, or 'precomputed'"
        )
    pairs = []
    for position, entry in enumerate(dimensions):
        if not isinstance(entry, (list, tuple)) or len(entry) != 2:
            raise InvalidParameterError(
                f"dimensions[{position}] must be an (accessor, distance) pair, got {entry!r}"
            )
        accessor, distance = entry
        fault = pair_fault(accessor, distance)
        if fault is not None:
            raise InvalidParameterError(f"dimensions[{position}]: {fault}")
        if accessor is not None and not callable(accessor):
            raise InvalidParameterError(
                f"dimensions[{position}]: the accessor must be callable or None "
                f"(the record itself), got {accessor!r}"
            )
        if not callable(distance) and not isinstance(distance, Pairwise):
            raise InvalidParameterError(
                f"dimensions[{position}]: the distance must be callable, or a pairwise "
                f"function marked by dt_sklearn.pairwise, got {distance!r}"
            )
        pairs.append((accessor, distance))
    return pairs


@dataclass(frozen=True)
class Growth:
    """The growth parameters of an estimator, checked."""

    entropy_threshold: float
    gain_threshold: float
    max_depth: int  #: -1 for no limit
    min_samples_split: int | float
    min_samples_leaf: int | float
    n_jobs: int | None
    split: str = KMEDOIDS
    n_clusters: int = 2  #: regression: the groups a node splits into
    exemplar_draws: int = 1  #: regression with exemplars: draws per dimension

    def min_split_records(self, n_records: int) -> int:
        """``min_samples_split`` as a number of records (a fraction of them
        is rounded up)."""
        if isinstance(self.min_samples_split, float):
            return max(2, math.ceil(self.min_samples_split * n_records))
        return self.min_samples_split

    def min_leaf_records(self, n_records: int) -> int:
        """``min_samples_leaf`` as a number of records (a fraction of them
        is rounded up)."""
        if isinstance(self.min_samples_leaf, float):
            return max(1, math.ceil(self.min_samples_leaf * n_records))
        return self.min_samples_leaf

    def settings(self, n_records: int, **forest: Any) -> GrowthSettings:
        """The settings of a tree over ``n_records`` records; ``forest``
        sets the others (threads, dimensions per node, seed, split)."""
        own = {
            "entropy_threshold": self.entropy_threshold,
            "gain_threshold": self.gain_threshold,
            "max_depth": self.max_depth,
            "min_samples_split": self.min_split_records(n_records),
            "min_samples_leaf": self.min_leaf_records(n_records),
            "split": self.split,
            "n_clusters": self.n_clusters,
            "exemplar_draws": self.exemplar_draws,
        }
        return GrowthSettings(**{**own, **forest})


def check_growth_parameters(estimator: Any) -> Growth:
    """Return the checked growth parameters of ``estimator``.

    Raises
    ------
    InvalidParameterError
        For a threshold that is not a real number or is NaN, a ``max_depth``
        that is not None or an int of at least 1, a ``min_samples_split``
        that is not an int of at least 2 or a fraction in (0, 1], a
        ``min_samples_leaf`` that is not an int of at least 1 or a fraction
        in (0, 1], or an ``n_jobs`` that is not None or a non-zero int.
    """
    max_depth = estimator.max_depth
    if max_depth is not None and (not _is_int(max_depth) or max_depth < 1):
        raise InvalidParameterError(f"max_depth must be None or an int >= 1, got {max_depth!r}")
    return Growth(
        entropy_threshold=check_threshold("entropy_threshold", estimator.entropy_threshold),
        gain_threshold=check_threshold("gain_threshold", estimator.gain_threshold),
        max_depth=-1 if max_depth is None else int(max_depth),
        min_samples_split=_count_or_fraction("min_samples_split", estimator.min_samples_split, 2),
        min_samples_leaf=_count_or_fraction("min_samples_leaf", estimator.min_samples_leaf, 1),
        n_jobs=check_n_jobs(estimator.n_jobs),
    )


def _count_or_fraction(name: str, value: Any, least: int) -> int | float:
    """``value`` as an int of at least ``least``, or as a fraction in (0, 1]."""
    if _is_int(value) and value >= least:
        return int(value)
    fraction = as_fraction(value)
    if fraction is None:
        raise InvalidParameterError(
            f"{name} must be an int >= {least} or a fraction in (0.0, 1.0], got {value!r}"
        )
    return fraction


def _is_int(value: Any) -> bool:
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def as_fraction(value: Any) -> float | None:
    """``value`` as a float if it is a real number in (0, 1] and not an
    integer (nor a bool); None otherwise."""
    if (
        isinstance(value, numbers.Real)
        and not isinstance(value, numbers.Integral)
        and 0.0 < float(value) <= 1.0
    ):
        return float(value)
    return None


def check_threshold(name: str, value: Any) -> float:
    """Return ``value`` as a float, refusing what is not a real number, and NaN."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise InvalidParameterError(f"{name} must be a real number, got {value!r}")
    if math.isnan(value):
        raise InvalidParameterError(f"{name} must be a real number, got NaN")
    return float(value)


def check_n_jobs(n_jobs: Any) -> int | None:
    """Return ``n_jobs`` if it is None or an int other than 0, as joblib takes it."""
    if n_jobs is None:
        return None
    if not _is_int(n_jobs) or n_jobs == 0:
        raise InvalidParameterError(f"n_jobs must be None or a non-zero int, got {n_jobs!r}")
    return int(n_jobs)


def encode_labels(y: Any, n_records: int) -> tuple[np.ndarray, list[int]]:
    """Return the sorted classes of ``y`` and each record's class code.

    Raises
    ------
    ValueError
        If ``y`` is not one label per record, or holds continuous or unknown
        label types (as scikit-learn's classifiers refuse them).
    """
    if y is None:
        raise ValueError("requires y to be passed, but the target y is None")
    if isinstance(y, str) or not (hasattr(y, "__len__") or hasattr(y, "__array__")):
        raise ValueError(f"y must be a sequence of labels, got {type(y).__name__}")
    labels = column_or_1d(y, warn=True)
    assert_all_finite(labels, input_name="y")
    if len(labels) != n_records:
        raise ValueError(
            f"X and y have different lengths: X has {n_records} records, y has "
            f"{len(labels)} labels (shape {np.shape(y)})"
        )
    check_classification_targets(labels)
    classes, codes = np.unique(labels, return_inverse=True)
    return classes, codes.tolist()


def _count_or_fraction_constraints(least: int) -> list[Any]:
    """The constraints of a count of at least ``least``, or a fraction in (0, 1]."""
    return [
        Interval(Integral, least, None, closed="left"),
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
    ]


def _count_or_fraction_value(value: Any) -> int | float:
    return float(value) if isinstance(value, RealNotInt) else int(value)


# The parameters of the regressors, as scikit-learn's parameter validation
# reads them (``_parameter_constraints``), checked before X is read.
REGRESSION_CONSTRAINTS: dict[str, Any] = {
    # Checked by check_dimensions, whose messages say what is wrong with a pair.
    "dimensions": "no_validation",
    "split": [StrOptions({KMEDOIDS, EXEMPLARS})],
    "n_clusters": [Interval(Integral, 1, None, closed="left")],
    "exemplar_draws": [Interval(Integral, 1, None, closed="left")],
    "max_depth": [Interval(Integral, 1, None, closed="left"), None],
    "min_samples_split": _count_or_fraction_constraints(2),
    "min_samples_leaf": _count_or_fraction_constraints(1),
    # As joblib takes it: any int but 0.
    "n_jobs": [
        Interval(Integral, None, -1, closed="right"),
        Interval(Integral, 1, None, closed="left"),
        None,
    ],
    "random_state": ["random_state"],
    "verbose": ["verbose"],
}
# The forest's own, besides those of its trees; the ranges that depend on the
# number of records or dimensions are checked once X is read.
FOREST_CONSTRAINTS: dict[str, Any] = {
    "n_estimators": [Interval(Integral, 1, None, closed="left")],
    "max_samples": [None, *_count_or_fraction_constraints(1)],
    "max_dimensions": [None, *_count_or_fraction_constraints(1), StrOptions({"sqrt"})],
    "dimension_sampling": [StrOptions({"tree", "node"})],
    "bootstrap": ["boolean"],
    "oob_score": ["boolean"],
    "memory_budget": [
        Interval(Integral, 1, None, closed="left"),
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
    ],
}


def check_regression_parameters(estimator: Any) -> tuple[list[DimensionPair] | str, Growth]:
    """Check a regressor's parameters before X is read, each against its
    ``_parameter_constraints``, then its ``dimensions``; return the
    dimensions and the growth parameters.

    Raises
    ------
    InvalidParameterError
        scikit-learn's, naming the first parameter out of its constraints and
        what they allow; ours for ``dimensions``.
    """
    estimator._validate_params()
    dimensions = check_dimensions(estimator.dimensions)
    return dimensions, Growth(
        entropy_threshold=0.0,
        gain_threshold=0.0,
        max_depth=-1 if estimator.max_depth is None else int(estimator.max_depth),
        min_samples_split=_count_or_fraction_value(estimator.min_samples_split),
        min_samples_leaf=_count_or_fraction_value(estimator.min_samples_leaf),
        n_jobs=None if estimator.n_jobs is None else int(estimator.n_jobs),
        split=estimator.split,
        n_clusters=int(estimator.n_clusters),
        exemplar_draws=int(estimator.exemplar_draws),
    )
