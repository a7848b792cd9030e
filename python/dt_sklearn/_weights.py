"""What each training record weighs: its sample weight times its class's weight."""

from __future__ import annotations

from typing import Any

import numpy as np
from sklearn.utils.class_weight import compute_class_weight, compute_sample_weight
from sklearn.utils.validation import _check_sample_weight

from dt_sklearn._distinct import distinct_values

BALANCED = "balanced"
BALANCED_SUBSAMPLE = "balanced_subsample"


def check_sample_weight(sample_weight: Any, n_records: int) -> np.ndarray | None:
    """Return None for None, else ``n_records`` float64 weights: finite,
    non-negative, some positive, as scikit-learn checks them.

    Raises
    ------
    ValueError
        Naming ``sample_weight``, for a weight that is negative or not finite,
        a shape other than (n_records,), or weights that are all zero.
    """
    if sample_weight is None:
        return None
    weights = _check_sample_weight(
        sample_weight, np.empty(n_records), dtype=np.float64, ensure_non_negative=True
    )
    if not weights.any():
        raise ValueError(
            "sample_weight is zero for every record: at least one weight must be positive"
        )
    return weights


def record_weights(
    sample_weight: np.ndarray | None,
    class_weight: Any,
    labels: np.ndarray,
    indices: np.ndarray | None = None,
) -> np.ndarray | None:
    """Each record's weight: ``sample_weight`` (None: 1) times its class's
    weight under ``class_weight`` for the records ``labels`` ("balanced" and
    "balanced_subsample" counting, with repeats, the records ``indices``
    only, when given). None when neither weighs anything.

    Raises
    ------
    ValueError
        When ``class_weight`` gives a class a negative weight, or the records
        all weigh zero together.
    """
    if class_weight is None:
        return sample_weight
    by_class = compute_sample_weight(
        BALANCED if class_weight == BALANCED_SUBSAMPLE else class_weight, labels, indices=indices
    )
    negative = by_class < 0
    if negative.any():
        raise ValueError(
            f"class_weight gives class {labels[np.argmax(negative)].item()!r} the negative "
            f"weight {by_class[np.argmax(negative)].item()!r}: weights must be >= 0"
        )
    weights = by_class if sample_weight is None else sample_weight * by_class
    if not weights.any():
        raise ValueError(
            "every record weighs zero under sample_weight times class_weight: at least one "
            "weight must be positive"
        )
    return weights


def tree_class_weight(class_weight: Any, labels: np.ndarray) -> Any:
    """The ``class_weight`` of a forest tree's estimator, under which it
    weighs the records of its sample as the forest of ``class_weight``
    weighed them, all training records being ``labels``: "balanced"
    becomes the dict of the weights computed on all of them, and
    "balanced_subsample", computed on the tree's sample, "balanced"."""
    if class_weight == BALANCED_SUBSAMPLE:
        return BALANCED
    if class_weight == BALANCED:
        classes = distinct_values(labels)
        weights = compute_class_weight(BALANCED, classes=classes, y=labels)
        return dict(zip(classes.tolist(), weights.tolist()))
    return class_weight
