"""What each training record weighs: its sample weight times its class's weight."""

from __future__ import annotations

import math
from decimal import Decimal
from typing import Any

import numpy as np
from sklearn.utils.class_weight import compute_class_weight, compute_sample_weight
from sklearn.utils.validation import _check_sample_weight

from dt_sklearn._distinct import distinct_values
from dt_sklearn._targets import EPSILON, LARGEST_FLOAT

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
    labels: np.ndarray | None,
    indices: np.ndarray | None = None,
) -> np.ndarray | None:
    """Each record's weight: ``sample_weight`` (None: 1) times its class's
    weight under ``class_weight`` for the records ``labels`` ("balanced" and
    "balanced_subsample" counting, with repeats, the records ``indices``
    only, when given). None when neither weighs anything.

    Raises
    ------
    ValueError
        When ``class_weight`` gives a class a negative weight, or one that
        is not finite, a record's weight is beyond float's range, or the
        records all weigh zero together.
    """
    if class_weight is None:
        return sample_weight
    assert labels is not None
    by_class = compute_sample_weight(
        BALANCED if class_weight == BALANCED_SUBSAMPLE else class_weight, labels, indices=indices
    )
    negative = by_class < 0
    if negative.any():
        raise ValueError(
            f"class_weight gives class {labels[np.argmax(negative)].item()!r} the negative "
            f"weight {by_class[np.argmax(negative)].item()!r}: weights must be >= 0"
        )
    not_finite = ~np.isfinite(by_class)
    if not_finite.any():
        raise ValueError(
            f"class_weight gives class {labels[np.argmax(not_finite)].item()!r} the weight "
            f"{by_class[np.argmax(not_finite)].item()!r}: weights must be finite numbers >= 0"
        )
    if sample_weight is None:
        weights = by_class
    else:
        with np.errstate(over="ignore"):
            weights = sample_weight * by_class
        beyond = ~np.isfinite(weights)
        if beyond.any():
            record = int(np.argmax(beyond))
            raise ValueError(
                f"sample_weight[{record}] is {sample_weight[record].item()!r} and class_weight "
                f"gives its class {labels[record].item()!r} the weight "
                f"{by_class[record].item()!r}: the record's weight, their product, must be "
                f"at most {LARGEST_FLOAT:.4g}, the largest float; divide sample_weight by a "
                f"common factor"
            )
    if not weights.any():
        raise ValueError(
            "every record weighs zero under sample_weight times class_weight: at least one "
            "weight must be positive"
        )
    return weights


def weight_source(sample_weight: Any, class_weight: Any) -> str:
    """What the records' weights come from, as messages name it."""
    if class_weight is None:
        return "sample_weight"
    return "class_weight" if sample_weight is None else "sample_weight times class_weight"


def check_weight_sum(
    weights: np.ndarray | None,
    source: str,
    labels: np.ndarray | None = None,
    tree: int | None = None,
) -> None:
    """Check that the growth can sum ``weights``, a tree's record weights
    (repeats included) that come from ``source``, in float64: the root's
    ``weighted_n_node_samples`` is their sum, and, the records' classes
    being ``labels``, a node's weight times its entropy (up to log2 of the
    classes met, in bits) scores its split. ``tree``: the forest tree whose
    sample they weigh.

    Raises
    ------
    ValueError
        Naming ``source``, when the sum could leave float's range.
    """
    if weights is None:
        return
    with np.errstate(over="ignore"):
        total = float(np.sum(weights))
    # Below this no class count can make the sum leave float's range.
    if total <= 2.0**1000:
        return
    n_classes = 1 if labels is None else len(distinct_values(labels[weights > 0]))
    # The growth sums in record order, this in pairs: each may round up by
    # about one part in 2**52 per term.
    rounding = 1.0 + 2.0 * (len(weights) + n_classes) * EPSILON
    bits = max(1.0, math.log2(n_classes))
    bound = LARGEST_FLOAT / (bits * rounding)
    if total <= bound:
        return
    records = "the training records" if tree is None else f"the sample of tree {tree}"
    entropy = (
        f" (with {n_classes} classes, so that a node's weight times its entropy, up to "
        f"{bits:.3g} bits, stays within float's range)"
        if n_classes > 2
        else ", the largest float"
    )
    raise ValueError(
        f"{source} weighs {records} {_sum_shown(weights)} together; a tree's records may "
        f"weigh at most {bound:.4g}{entropy}: divide {source.replace(' times ', ' or ')} by a "
        f"common factor"
    )


def _sum_shown(weights: np.ndarray) -> str:
    """The sum of ``weights``, shown also where it is beyond float's range."""
    return f"{Decimal(math.fsum(np.ldexp(weights, -64).tolist())) * 2**64:.4g}"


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
