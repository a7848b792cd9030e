"""The checks of what an estimator learns besides the records: the shape
of ``y`` for both kinds, a regressor's targets."""

from __future__ import annotations

import math
from typing import Any, Sequence

import numpy as np
from sklearn.utils import column_or_1d

EPSILON = float(np.finfo(np.float64).eps)
LARGEST_FLOAT = float(np.finfo(np.float64).max)
# How far a target may lie from a node's mean, as the growth computes it:
# its square, and the rounding of the sums around it, stay within range.
LARGEST_SPREAD = 2.0**511
# The squared error that a tree's root may reach as it is; beyond, the
# targets are divided by a power of two (16 times below the largest float,
# for the rounding of the nodes' own sums).
LARGEST_SQUARED_ERROR_EXPONENT = 1020


def check_targets(y: Any, n_records: int) -> np.ndarray:
    """Return ``y`` as ``n_records`` finite float64 targets.

    Raises
    ------
    ValueError
        If ``y`` is None, not a sequence, not one target per record, or
        holds a target that is not a number, or is NaN or infinite (naming
        the first such target and its position).
    """
    values = y_column(y, n_records, "targets", "numbers")
    if values.dtype.kind in "biuf":
        targets = values.astype(np.float64)
    else:
        targets = np.empty(len(values))
        for position, value in enumerate(values.tolist()):
            targets[position] = _number(value, position)
    not_finite = ~np.isfinite(targets)
    if not_finite.any():
        position = int(np.flatnonzero(not_finite)[0])
        raise ValueError(
            f"y[{position}] is {float(targets[position])!r}: a regressor's targets must be "
            f"finite numbers, not NaN or infinite"
        )
    return targets


def target_exponent(
    targets: np.ndarray, trees: Sequence[tuple[np.ndarray, np.ndarray | None]]
) -> int:
    """The power of two that the regression trees of ``trees`` grow on
    ``targets`` divided by, each tree given as its training records
    (repeats included) and their weights (None: 1 each; their sums checked
    to be within float's range). 0, unless a root's squared error would
    leave float's range: dividing by a power of two is exact, and so are the
    means and squared errors multiplied back, so the trees are those of the
    targets themselves (unless a node's mean or squared error of the
    divided targets falls below the smallest normal float, which takes
    targets or weights that span most of float's range).

    Raises
    ------
    ValueError
        Naming the targets at fault, when the squared errors could not be
        held even so (targets too far apart, or too far from 0 for the
        rounding of their means), or a target that the division would
        round; naming ``sample_weight`` when the weights times the targets
        sum beyond float's range.
    """
    grown = np.zeros(len(targets), dtype=bool)  # the records of positive weight in some tree
    for tree, weights in trees:
        grown[tree if weights is None else tree[weights > 0]] = True
    records = np.flatnonzero(grown)
    values = targets[records]
    low, high = records[np.argmin(values)], records[np.argmax(values)]
    if targets[low] == targets[high]:
        return 0  # every node's mean is its target exactly
    largest = max(abs(targets[low]), abs(targets[high]))
    farthest = low if abs(targets[low]) >= abs(targets[high]) else high
    count = max(len(tree) for tree, _ in trees)
    # A node's mean, its sums rounded in record order, lies this close to
    # the exact one.
    rounding = 2.0 * count * EPSILON * largest
    with np.errstate(over="ignore"):
        spread = targets[high] - targets[low]
    if not spread <= LARGEST_SPREAD:
        raise ValueError(
            f"y[{low}] is {targets[low].item()!r} and y[{high}] is {targets[high].item()!r}: a "
            f"regressor's targets may differ by at most {LARGEST_SPREAD:.4g}, so that their "
            f"squared errors stay within float's range; divide y by a common factor"
        )
    if spread + rounding > LARGEST_SPREAD:
        raise ValueError(
            f"y[{farthest}] is {targets[farthest].item()!r}: over {count} records, the mean of "
            f"targets this far from 0 rounds by up to {rounding:.4g}, too far for the squared "
            f"errors around it to stay within float's range; subtract a common offset from y, "
            f"such as its mean"
        )
    # The sums are taken in units of 2**shift, where none can overflow.
    shift = max(0, math.frexp(largest)[1] - 500)
    exponent = max(
        _root_exponent(
            targets[tree],
            weights,
            shift,
            "the training records" if len(trees) == 1 else f"tree {number}'s sample",
        )
        for number, (tree, weights) in enumerate(trees)
    )
    if exponent:
        rounded = np.ldexp(np.ldexp(values, -exponent), exponent) != values
        if rounded.any():
            smallest = records[np.argmax(rounded)]
            raise ValueError(
                f"y[{smallest}] is {targets[smallest].item()!r}, beside y[{farthest}] = "
                f"{targets[farthest].item()!r}: the squared errors of targets this large stay "
                f"within float's range only with the targets divided by 2**{exponent}, which "
                f"would round y[{smallest}]; give it as 0, or narrow the targets' range"
            )
    return exponent


def _root_exponent(targets: np.ndarray, weights: np.ndarray | None, shift: int, named: str) -> int:
    """The power of two that a tree's root needs its ``targets`` divided by
    for its squared error to stay below 2**LARGEST_SQUARED_ERROR_EXPONENT,
    with their ``weights`` (None: 1 each); the sums are taken on the
    targets divided by 2**shift. ``named``: the records, as a message names
    them.

    Raises
    ------
    ValueError
        When the weights times the targets sum beyond float's range.
    """
    total = float(len(targets)) if weights is None else math.fsum(weights.tolist())
    if total == 0:
        return 0  # a sample of weightless records grows nothing
    shares = np.full(len(targets), 1.0 / len(targets)) if weights is None else weights / total
    scaled = np.ldexp(targets, -shift)
    # log2 of the sum of the weights times |targets|
    weighted = math.log2(total) + shift + math.log2(float(shares @ np.abs(scaled)) or 1.0)
    if weighted > math.log2(LARGEST_FLOAT / (1.0 + 4.0 * len(targets) * EPSILON)):
        raise ValueError(
            f"sample_weight times |y| sums to 2**{weighted:.1f} over {named}: a regressor's "
            f"weighted sums of targets must stay within float's range ({LARGEST_FLOAT:.4g}); "
            f"divide sample_weight by a common factor"
        )
    variance = float(shares @ (scaled - shares @ scaled) ** 2)
    if variance == 0:
        return 0
    squared_error = math.log2(variance) + math.log2(total) + 2 * shift
    return max(0, math.ceil((squared_error - LARGEST_SQUARED_ERROR_EXPONENT) / 2))


def y_column(y: Any, n_records: int, entries: str, kinds: str) -> np.ndarray:
    """``y`` as a 1-d array of one of its ``entries`` (labels, targets) per
    record; ``kinds`` names what a sequence of them holds.

    Raises
    ------
    ValueError
        If ``y`` is None, not a sequence, or not one entry per record.
    """
    if y is None:
        raise ValueError("requires y to be passed, but the target y is None")
    if isinstance(y, str) or not (hasattr(y, "__len__") or hasattr(y, "__array__")):
        raise ValueError(f"y must be a sequence of {kinds}, got {type(y).__name__}")
    values = column_or_1d(y, warn=True)
    if len(values) != n_records:
        raise ValueError(
            f"X and y have different lengths: X has {n_records} records, y has "
            f"{len(values)} {entries} (shape {np.shape(y)})"
        )
    return values


def _number(value: Any, position: int) -> float:
    """A target that is no array of numbers: a real number (a bool, a numpy
    scalar, a Decimal) as a float; strings and other objects refused."""
    if not isinstance(value, (str, bytes, complex)):
        try:
            return float(value)
        except (TypeError, ValueError, OverflowError):
            pass
    raise ValueError(
        f"y[{position}] is {value!r} ({type(value).__name__}), not a number: a regressor's "
        f"targets must be real numbers (use a classifier for labels)"
    )
