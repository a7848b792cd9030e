"""Checks of the estimators' parameters, before X is read, and of the
labels given to fit."""

from __future__ import annotations

import math
from dataclasses import dataclass
from numbers import Integral, Real
from typing import Any, Callable, Optional, Tuple, Union

import numpy as np
from sklearn.utils import assert_all_finite
from sklearn.utils._param_validation import Interval, InvalidParameterError, RealNotInt, StrOptions
from sklearn.utils.multiclass import check_classification_targets

from dt_sklearn import _native
from dt_sklearn._dimensions import Pairwise, pair_fault
from dt_sklearn._distinct import with_distinct
from dt_sklearn._growth_settings import CLASS_MEDOIDS, EXEMPLARS, KMEDOIDS, GrowthSettings
from dt_sklearn._targets import y_column

PRECOMPUTED = "precomputed"
# The largest count that the native growth reads. A max_depth,
# min_samples_split or min_samples_leaf beyond it acts as it does: no tree
# gets that deep or that large.
LARGEST_NATIVE_COUNT = 2**63 - 1

# The parameters that every estimator takes, as scikit-learn's parameter
# validation reads them (``_parameter_constraints``).
TREE_CONSTRAINTS: dict[str, Any] = {
    # Checked by check_dimensions, whose messages say what is wrong with a pair.
    "dimensions": "no_validation",
    "max_depth": [Interval(Integral, 1, None, closed="left"), None],
    "min_samples_split": [
        Interval(Integral, 2, None, closed="left"),
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
    ],
    "min_samples_leaf": [
        Interval(Integral, 1, None, closed="left"),
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
    ],
    # As joblib takes it: any int but 0.
    "n_jobs": [
        Interval(Integral, None, -1, closed="right"),
        Interval(Integral, 1, None, closed="left"),
        None,
    ],
}
# Those that both classifiers take; class_weight's options differ.
GROWTH_CONSTRAINTS: dict[str, Any] = {
    **TREE_CONSTRAINTS,
    "entropy_threshold": [Interval(Real, None, None, closed="both")],
    "gain_threshold": [Interval(Real, None, None, closed="both")],
}
# How the classifiers' trees split: DTClassifier's, and every tree's of
# DTForestClassifier.
CLASS_SPLIT_CONSTRAINTS: dict[str, Any] = {
    "split": [StrOptions({KMEDOIDS, CLASS_MEDOIDS, EXEMPLARS})],
    "n_candidates": [Interval(Integral, 1, None, closed="left")],
    "medoid_sample": [None, Interval(Integral, 1, None, closed="left")],
}
# Those that both regressors take.
REGRESSION_CONSTRAINTS: dict[str, Any] = {
    **TREE_CONSTRAINTS,
    "split": [StrOptions({KMEDOIDS, EXEMPLARS})],
    "n_clusters": [Interval(Integral, 1, None, closed="left")],
    "n_candidates": [Interval(Integral, 1, None, closed="left")],
    "random_state": ["random_state"],
    "verbose": ["verbose"],
}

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
    exemplar_draws: int = 1  #: with exemplars: draws per dimension
    medoid_sample: int = 0  #: with class medoids: 0, or the records a medoid is estimated on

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
        sets the others (threads, dimensions per node, seed)."""
        own = {
            "entropy_threshold": self.entropy_threshold,
            "gain_threshold": self.gain_threshold,
            "max_depth": min(self.max_depth, LARGEST_NATIVE_COUNT),
            "min_samples_split": min(self.min_split_records(n_records), LARGEST_NATIVE_COUNT),
            "min_samples_leaf": min(self.min_leaf_records(n_records), LARGEST_NATIVE_COUNT),
            "split": self.split,
            "n_clusters": self.n_clusters,
            "exemplar_draws": self.exemplar_draws,
            "medoid_sample": self.medoid_sample,
        }
        return GrowthSettings(**{**own, **forest})


def check_parameters(estimator: Any) -> tuple[list[DimensionPair] | str, Growth]:
    """Check ``estimator``'s parameters before X is read: each against its
    ``_parameter_constraints``, then its ``dimensions``, then the
    environment's DT_NUM_THREADS. Return the dimensions and the growth
    parameters.

    Raises
    ------
    InvalidParameterError
        Naming the first parameter out of its constraints, and what they
        allow.
    ValueError
        For a DT_NUM_THREADS that is set but is not a positive whole number.
    """
    estimator._validate_params()
    dimensions = check_dimensions(estimator.dimensions)
    _native.numeric_threads()
    # The classifiers' thresholds, the split rules and their settings.
    own = estimator.get_params(deep=False)
    return dimensions, Growth(
        entropy_threshold=float(own.get("entropy_threshold", 0.0)),
        gain_threshold=float(own.get("gain_threshold", 0.0)),
        max_depth=-1 if estimator.max_depth is None else int(estimator.max_depth),
        min_samples_split=_count_or_fraction(estimator.min_samples_split),
        min_samples_leaf=_count_or_fraction(estimator.min_samples_leaf),
        n_jobs=None if estimator.n_jobs is None else int(estimator.n_jobs),
        split=own.get("split", KMEDOIDS),
        n_clusters=int(own.get("n_clusters", 2)),
        exemplar_draws=int(own.get("n_candidates", 1)),
        medoid_sample=int(own.get("medoid_sample") or 0),
    )


def _count_or_fraction(value: Any) -> int | float:
    """A count or fraction parameter, checked against its constraints, as an
    int or a float."""
    return float(value) if isinstance(value, RealNotInt) else int(value)


def _is_int(value: Any) -> bool:
    return isinstance(value, Integral) and not isinstance(value, bool)


def encode_labels(y: Any, n_records: int) -> tuple[np.ndarray, list[int]]:
    """Return the sorted classes of ``y`` and each record's class code.

    Raises
    ------
    ValueError
        If ``y`` is not one label per record, or holds continuous or unknown
        label types (as scikit-learn's classifiers refuse them).
    """
    labels = y_column(y, n_records, "labels", "labels")
    assert_all_finite(labels, input_name="y")
    if labels.dtype == object:
        # Found by sorting, which objects of mixed types fail: the check,
        # which refuses objects other than strings, comes first.
        check_classification_targets(labels)
        classes, codes = np.unique(labels, return_inverse=True)
    else:
        # The check finds the classes anew unless they come with the labels.
        classes, codes = np.unique(labels, return_inverse=True)
        check_classification_targets(with_distinct(labels, classes))
    return classes, codes.tolist()
