"""Checks of the estimator's parameters and of the labels given to fit."""

from __future__ import annotations

import numbers
from typing import Any, Callable, Optional, Tuple

import numpy as np
from sklearn.utils import assert_all_finite, column_or_1d
from sklearn.utils.multiclass import check_classification_targets

PRECOMPUTED = "precomputed"


class InvalidParameterError(ValueError, TypeError):
    """A parameter of the estimator that fit cannot use; a ValueError, as
    scikit-learn's own parameter errors are, and a TypeError too."""


Accessor = Optional[Callable[[Any], Any]]
Distance = Callable[[Any, Any], float]
DimensionPair = Tuple[Accessor, Distance]


def check_dimensions(dimensions: Any) -> list[DimensionPair] | str:
    """Return ``dimensions`` as a list of ``(accessor, distance)`` pairs, or
    ``"precomputed"``.

    Raises
    ------
    InvalidParameterError
        If ``dimensions`` is another string, not a list or tuple, empty, or an
        entry is not a pair of an accessor (callable or None) and a callable
        distance.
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
            "dimensions is empty: give at least one (accessor, distance) pair, "
            "or 'precomputed'"
        )
    pairs = []
    for position, entry in enumerate(dimensions):
        if not isinstance(entry, (list, tuple)) or len(entry) != 2:
            raise InvalidParameterError(
                f"dimensions[{position}] must be an (accessor, distance) pair, got {entry!r}"
            )
        accessor, distance = entry
        if accessor is not None and not callable(accessor):
            raise InvalidParameterError(
                f"dimensions[{position}]: the accessor must be callable or None "
                f"(the record itself), got {accessor!r}"
            )
        if not callable(distance):
            raise InvalidParameterError(f"dimensions[{position}]: the distance must be callable, "
                             f"got {distance!r}")
        pairs.append((accessor, distance))
    return pairs


def check_threshold(name: str, value: Any) -> float:
    """Return ``value`` as a float for ``dt.DT``, refusing what is not a real number."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise InvalidParameterError(f"{name} must be a real number, got {value!r}")
    return float(value)


def check_n_jobs(n_jobs: Any) -> int | None:
    """Return ``n_jobs`` if it is None or an int other than 0, as joblib takes it."""
    if n_jobs is None:
        return None
    if isinstance(n_jobs, bool) or not isinstance(n_jobs, numbers.Integral) or n_jobs == 0:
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
