"""Ready dimensions for common records: the columns of a table, strings,
embedding vectors.

Each distance works on blocks of values (see :func:`~dt_sklearn.pairwise`)
and is defined at the top level of this module, so that a model holding it
pickles and ``n_jobs`` can send it to other processes.
"""

from __future__ import annotations

import inspect
import operator
from dataclasses import dataclass
from typing import Any, Callable, Sequence, TypeVar

import numpy as np

from dt_sklearn._records import Pairwise, pairwise


@dataclass(frozen=True)
class NumericGap:
    """Absolute difference of two numbers over the column's spread, 1 from
    a missing value to a present one and 0 between two missing ones."""

    spread: float

    def __call__(self, values_a: Sequence[Any], values_b: Sequence[Any]) -> np.ndarray:
        a = _as_floats(values_a)[:, np.newaxis]
        b = _as_floats(values_b)[np.newaxis, :]
        with np.errstate(invalid="ignore"):
            gaps = np.abs(a - b) / self.spread
        missing_a, missing_b = np.isnan(a), np.isnan(b)
        gaps[missing_a ^ missing_b] = 1.0
        gaps[missing_a & missing_b] = 0.0
        return gaps


def _as_floats(values: Sequence[Any]) -> np.ndarray:
    # pandas' missing markers (None, pd.NA, NaT) become NaN here.
    return np.array([np.nan if _missing(v) else v for v in values], dtype=np.float64)


def _missing(value: Any) -> bool:
    if value is None:
        return True
    try:
        return bool(value != value)  # NaN, pd.NA and NaT are unequal to themselves
    except TypeError:  # pd.NA refuses to be a truth value
        return True


def _unequal(values_a: Sequence[Any], values_b: Sequence[Any]) -> np.ndarray:
    """0 between equal values (two missing ones included), 1 otherwise."""
    codes: dict[Any, int] = {}

    def code(value: Any) -> int:
        key = None if _missing(value) else value
        return codes.setdefault(key, len(codes))

    a = np.fromiter((code(v) for v in values_a), dtype=np.intp, count=len(values_a))
    b = np.fromiter((code(v) for v in values_b), dtype=np.intp, count=len(values_b))
    return (a[:, np.newaxis] != b[np.newaxis, :]).astype(np.float64)


unequal = Pairwise(_unequal)


def tabular_dimensions(X: Any) -> list[tuple[Any, Any]]:
    """One dimension per column of a table, chosen from the column's dtype.

    A numeric column is compared by the absolute difference of its values
    over the column's range in `X` (its largest value less its smallest);
    a boolean, categorical, string or object column by whether two values
    are equal. Missing values (NaN, None, ``pd.NA``, ``NaT``) are handled
    rather than refused: a missing value is at distance 1 from any present
    one and 0 from another missing one.

    Parameters
    ----------
    X : pandas DataFrame or array-like of shape (n_samples, n_columns)
        The training table. A DataFrame's rows are taken as Series, and the
        accessors read them by column name; any other table's rows as
        sequences, read by position. A 2-D array of a numeric dtype has
        numeric columns; of object dtype, each column is numeric when all
        its present values are real numbers (bool excepted).

    Returns
    -------
    dimensions : list of (accessor, distance) pairs
        For the ``dimensions`` parameter of the estimators, in the order of
        the columns. Fit the estimator on the same kind of table.

    Examples
    --------
    >>> import pandas as pd
    >>> from dt_sklearn import DTClassifier, tabular_dimensions
    >>> table = pd.DataFrame({"age": [22.0, None, 58.0, 35.0], "port": ["S", "C", "S", None]})
    >>> model = DTClassifier(tabular_dimensions(table)).fit(table, [0, 1, 0, 1])
    >>> model.predict(table).tolist()
    [0, 1, 0, 1]
    """
    columns = _columns(X)
    if not columns:
        raise ValueError("tabular_dimensions: the table has no column; expected at least one")
    dimensions: list[tuple[Any, Any]] = []
    for key, values, numeric in columns:
        distance: Any = unequal
        if numeric:
            present = _as_floats(values)
            present = present[~np.isnan(present)]
            spread = float(present.max() - present.min()) if present.size else 0.0
            if not np.isfinite(spread):
                raise ValueError(
                    f"tabular_dimensions: column {key!r} holds an infinite value; "
                    "expected finite numbers or missing values"
                )
            distance = Pairwise(NumericGap(spread if spread > 0 else 1.0))
        dimensions.append((operator.itemgetter(key), distance))
    return dimensions


def _columns(X: Any) -> list[tuple[Any, Sequence[Any], bool]]:
    """(key, values, numeric) of each column of X."""
    if hasattr(X, "dtypes") and hasattr(X, "columns"):
        from pandas.api import types

        return [
            (
                name,
                list(X[name]),
                bool(types.is_numeric_dtype(dtype) and not types.is_bool_dtype(dtype)),
            )
            for name, dtype in X.dtypes.items()
        ]
    # Rows of mixed types stay objects rather than becoming strings.
    table = X if isinstance(X, np.ndarray) else np.asarray(X, dtype=object)
    if table.ndim != 2:
        raise ValueError(
            f"tabular_dimensions: expected a DataFrame or a 2-D table, got {table.ndim} "
            f"dimension(s) of shape {table.shape}"
        )
    if table.dtype.kind in "iuf":
        return [(j, list(table[:, j]), True) for j in range(table.shape[1])]
    return [
        (j, list(table[:, j]), all(_real(v) for v in table[:, j] if not _missing(v)))
        for j in range(table.shape[1])
    ]


def _real(value: Any) -> bool:
    return isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(
        value, (bool, np.bool_)
    )


_StringDistance = TypeVar("_StringDistance", bound=Callable[..., np.ndarray])


def _between_strings(examples: str = "") -> Callable[[_StringDistance], _StringDistance]:
    """Give a distance between two lists of strings the Parameters and
    Returns sections such distances share, after its own text and before
    ``examples``, its Examples section if any."""

    def documented(function: _StringDistance) -> _StringDistance:
        function.__doc__ = (
            f"{inspect.cleandoc(function.__doc__ or '')}\n\n"
            "Parameters\n----------\n"
            "strings_a, strings_b : sequence of str\n\n"
            "Returns\n-------\n"
            "distances : ndarray of shape (len(strings_a), len(strings_b))\n"
            f"{examples}"
        )
        return function

    return documented


@pairwise
@_between_strings(
    "\nExamples\n--------\n"
    ">>> from dt_sklearn import DTClassifier, levenshtein\n"
    ">>> model = DTClassifier([(None, levenshtein)])\n"
)
def levenshtein(strings_a: Sequence[str], strings_b: Sequence[str]) -> np.ndarray:
    """Levenshtein distances between two lists of strings, by rapidfuzz.

    The number of insertions, deletions and substitutions that turn one
    string into the other; rapidfuzz's ``cdist`` computes the block on the
    calling thread (the blocks of prediction are small).
    """
    from rapidfuzz import process
    from rapidfuzz.distance import Levenshtein

    return process.cdist(strings_a, strings_b, scorer=Levenshtein.distance, dtype=np.int32)


@pairwise
@_between_strings()
def jaro_winkler(strings_a: Sequence[str], strings_b: Sequence[str]) -> np.ndarray:
    """Jaro-Winkler distances between two lists of strings, by rapidfuzz.

    One less the Jaro-Winkler similarity: 0 for equal strings, 1 for
    strings with no character in common, and less for strings that share
    their first letters.
    """
    from rapidfuzz import process
    from rapidfuzz.distance import JaroWinkler

    return process.cdist(strings_a, strings_b, scorer=JaroWinkler.distance, dtype=np.float64)


@pairwise
def cosine(vectors_a: Sequence[Any], vectors_b: Sequence[Any]) -> np.ndarray:
    """Cosine distances between two lists of vectors, such as embeddings.

    One less the cosine of the angle between two vectors, in [0, 2]; a zero
    vector is at distance 1 from every vector but another zero vector.

    Parameters
    ----------
    vectors_a, vectors_b : sequence of 1-D arrays of one length

    Returns
    -------
    distances : ndarray of shape (len(vectors_a), len(vectors_b))

    Examples
    --------
    >>> import numpy as np
    >>> from dt_sklearn import cosine
    >>> cosine([np.array([1.0, 0.0])], [np.array([0.0, 2.0]), np.array([3.0, 0.0])])
    array([[1., 0.]])
    """
    a, b = (_unit_rows(vectors, role) for vectors, role in ((vectors_a, "a"), (vectors_b, "b")))
    if a.shape[1] != b.shape[1]:
        raise ValueError(
            f"cosine: vectors of lengths {a.shape[1]} and {b.shape[1]}; expected one length"
        )
    distances = 1.0 - a @ b.T
    zero_a = ~a.any(axis=1)
    zero_b = ~b.any(axis=1)
    distances[np.ix_(zero_a, zero_b)] = 0.0
    return np.clip(distances, 0.0, 2.0)


def _unit_rows(vectors: Sequence[Any], role: str) -> np.ndarray:
    try:
        rows = np.asarray([np.asarray(v, dtype=np.float64).ravel() for v in vectors])
    except ValueError as error:
        raise ValueError(f"cosine: the vectors of vectors_{role} differ in length") from error
    if rows.ndim != 2:
        raise ValueError(f"cosine: vectors_{role} holds no vector")
    norms = np.linalg.norm(rows, axis=1, keepdims=True)
    return np.divide(rows, norms, out=np.zeros_like(rows), where=norms > 0)
