"""Distinct values found by sorting, never by numpy's hash table.

``np.unique`` without an index, inverse or count to return finds the distinct
values of integers and strings in a hash table, filled with the interpreter
lock given up, and takes the lock back in a C++ destructor. An exiting
interpreter ends a daemon thread that asks for its lock by unwinding the
thread's stack, and an unwinding that reaches a destructor ends the process
("terminate called without an active exception"). The fitting and prediction
that a daemon thread may run thus find distinct values with these instead;
sorting takes the lock back in C, which the unwinding passes.
"""

from __future__ import annotations

from typing import Any

import numpy as np


def distinct_values(values: Any) -> np.ndarray:
    """The distinct values of ``values`` (flattened, without NaN), ascending:
    what ``np.unique(values)`` returns."""
    ordered = np.sort(values, axis=None)
    first = np.ones(ordered.shape, dtype=bool)
    first[1:] = ordered[1:] != ordered[:-1]
    return ordered[first]


def with_distinct(values: np.ndarray, found: np.ndarray) -> np.ndarray:
    """A view of ``values`` that carries ``found``, their distinct values,
    where scikit-learn's checks of targets read them rather than find them
    anew; ``values`` itself when its dtype can carry nothing (numpy's
    variable-width strings)."""
    try:
        return values.view(np.dtype(values.dtype, metadata={"unique": found}))
    except TypeError:
        return values
