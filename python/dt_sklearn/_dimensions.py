"""How a dimension measures records: per pair, or on blocks of values."""

from __future__ import annotations

from typing import Any, Callable, Sequence

PairDistance = Callable[[Any, Any], float]
BlockDistance = Callable[[Sequence[Any], Sequence[Any]], Any]


class Pairwise:
    """A distance that measures two lists of values at once; see :func:`pairwise`."""

    __slots__ = ("function",)

    def __init__(self, function: BlockDistance) -> None:
        if not callable(function):
            raise TypeError(f"pairwise() takes a callable, got {function!r}")
        self.function = function

    def __repr__(self) -> str:
        return f"pairwise({self.function!r})"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Pairwise) and other.function == self.function

    def __hash__(self) -> int:
        return hash((Pairwise, self.function))

    def __getstate__(self) -> BlockDistance:
        return self.function

    def __setstate__(self, function: BlockDistance) -> None:
        self.function = function


def pairwise(function: BlockDistance) -> Pairwise:
    """Mark ``function`` as a distance between two lists of values.

    ``function(values_a, values_b)`` returns the (len(values_a),
    len(values_b)) matrix of their distances, as the pairwise functions of
    array and string libraries do (``scipy.spatial.distance.cdist``,
    ``sklearn.metrics.pairwise_distances``, a string library's ``cdist``, an
    elastic time-series distance's ``pairwise_distance``). The estimators
    call it on blocks of values instead of once per pair: in ``fit`` on
    blocks of training values against the training values after them, in
    ``predict`` on the records that reach a node against its medoids. Entry
    [i, j] must equal the distance between ``values_a[i]`` and
    ``values_b[j]`` that a per-pair function would return: the tree is then
    the same.

    Parameters
    ----------
    function : callable
        Takes two lists of values (what the dimension's accessor returns) and
        returns an array-like of shape (len(values_a), len(values_b)) of
        finite, non-negative numbers.

    Returns
    -------
    Pairwise
        The marked function, to pass as a dimension's distance.

    Examples
    --------
    >>> import numpy as np
    >>> from scipy.spatial.distance import cdist
    >>> from dt_sklearn import DTClassifier, pairwise
    >>> euclidean = pairwise(lambda a, b: cdist(np.asarray(a), np.asarray(b)))
    >>> model = DTClassifier([(None, euclidean)])
    """
    return Pairwise(function)


def describe(function: Any) -> str:
    """A short name for a callable in messages: its qualified name, or its repr."""
    if isinstance(function, Pairwise):
        return f"pairwise({describe(function.function)})"
    name = getattr(function, "__qualname__", None) or getattr(function, "__name__", None)
    module = getattr(function, "__module__", None)
    if name is None:
        return repr(function)[:80]
    return f"{module}.{name}" if module else name
