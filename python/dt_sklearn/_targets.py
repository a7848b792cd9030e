"""The check of what a regressor learns besides the records: its targets."""

from __future__ import annotations

from typing import Any

import numpy as np
from sklearn.utils import column_or_1d


def check_targets(y: Any, n_records: int) -> np.ndarray:
    """Return ``y`` as ``n_records`` finite float64 targets.

    Raises
    ------
    ValueError
        If ``y`` is None, not a sequence, not one target per record, or
        holds a target that is not a number, or is NaN or infinite (naming
        the first such target and its position).
    """
    if y is None:
        raise ValueError("requires y to be passed, but the target y is None")
    if isinstance(y, str) or not (hasattr(y, "__len__") or hasattr(y, "__array__")):
        raise ValueError(f"y must be a sequence of numbers, got {type(y).__name__}")
    values = column_or_1d(y, warn=True)
    if len(values) != n_records:
        raise ValueError(
            f"X and y have different lengths: X has {n_records} records, y has "
            f"{len(values)} targets (shape {np.shape(y)})"
        )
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
