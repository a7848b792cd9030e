"""Turning what fit and predict receive into a list of records."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

import numpy as np


def as_records(X: Any) -> list[Any]:
    """Return the records of ``X``, in order, as a list.

    A pandas DataFrame gives its rows (as Series, so accessors may index them
    by column name), a pandas Series or a 1-D array its values by position, an
    array of two or more dimensions its rows, and any other sequence its items.

    Raises
    ------
    TypeError
        If ``X`` is sparse, a string, a mapping or not a sized sequence.
    ValueError
        If ``X`` holds no records, or is a 0-d array.
    """
    if hasattr(X, "iloc") and getattr(X, "ndim", None) == 2:
        records = [X.iloc[position] for position in range(len(X))]
    elif hasattr(X, "iloc"):
        records = X.tolist()
    elif hasattr(X, "tocsr") or hasattr(X, "todense"):
        raise TypeError(
            f"X is a sparse {type(X).__name__}: sparse input is not supported; "
            "pass a sequence of records or a dense array"
        )
    elif isinstance(X, (str, bytes, Mapping)) or not _is_sequence(X):
        raise TypeError(
            f"X must be a sequence of records (list, tuple, array, pandas Series "
            f"or DataFrame), got {type(X).__name__}"
        )
    else:
        records = _array_or_sequence_records(X)
    if not records:
        raise ValueError(f"X holds no records (shape {_shape(X)}): at least 1 is required")
    return records


def _is_sequence(X: Any) -> bool:
    sized = hasattr(X, "__len__") and hasattr(X, "__getitem__")
    return sized or hasattr(X, "__array__")


def _array_or_sequence_records(X: Any) -> list[Any]:
    if not isinstance(X, np.ndarray) and hasattr(X, "__array__") and not hasattr(X, "__len__"):
        X = np.asarray(X)
    if isinstance(X, np.ndarray):
        if X.ndim == 0:
            raise ValueError(f"X is a 0-d array ({X!r}): pass a sequence of records")
        # A 1-D array's items become Python scalars; rows stay arrays.
        return X.tolist() if X.ndim == 1 else list(X)
    return list(X)


def _shape(X: Any) -> tuple[int, ...]:
    shape = getattr(X, "shape", None)
    return tuple(shape) if shape is not None else (len(X),)
