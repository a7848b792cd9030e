"""How a dimension measures records: per pair, or on blocks of values."""

from __future__ import annotations

import functools
import importlib
import inspect
import pickle
import sys
from typing import Any, Callable, Sequence

try:
    import cloudpickle
except ImportError:  # older joblib carries its own copy instead of requiring it
    from joblib.externals import cloudpickle  # type: ignore[no-redef]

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

    def __reduce__(self) -> tuple[Any, ...]:
        name = _decorated_name(self)
        if name is None:
            return (Pairwise, (self.function,))
        # Used as a decorator: the function's own name now leads here, so
        # pickle cannot find the function by it. A module's is found again
        # by that name; the main script's is kept by value, since a worker
        # process or another script has no such name.
        module, qualname = name
        if module != "__main__":
            return (_named, (module, qualname))
        return (_from_code, (cloudpickle.dumps(self.function),))

    def __setstate__(self, function: BlockDistance) -> None:
        # Models saved before __reduce__ existed keep the function as state.
        self.function = function


def _decorated_name(marked: Pairwise) -> tuple[str, str] | None:
    """The module and qualified name of ``marked``'s function when that name
    leads to ``marked`` itself, as it does after ``@pairwise``; else None."""
    module = getattr(marked.function, "__module__", None)
    qualname = getattr(marked.function, "__qualname__", None)
    if not isinstance(module, str) or not isinstance(qualname, str) or module not in sys.modules:
        return None
    found: Any = sys.modules[module]
    for part in qualname.split("."):
        found = getattr(found, part, None)
    return (module, qualname) if found is marked else None


def _named(module: str, qualname: str) -> Pairwise:
    found: Any = importlib.import_module(module)
    for part in qualname.split("."):
        found = getattr(found, part)
    return found  # type: ignore[no-any-return]


def _from_code(saved: bytes) -> Pairwise:
    return Pairwise(pickle.loads(saved))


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

    As a decorator, on a function defined at the top level of a module (a
    model that holds it pickles, and ``n_jobs`` can send it to workers):

    >>> @pairwise
    ... def gaps(values_a, values_b):
    ...     return np.abs(np.subtract.outer(values_a, values_b))
    """
    return Pairwise(function)


def describe(function: Any) -> str:
    """A name for a callable in messages: its qualified name, what a
    ``functools.partial`` binds, or its repr (shortened, visibly, beyond 200
    characters)."""
    if isinstance(function, Pairwise):
        return f"pairwise({describe(function.function)})"
    if isinstance(function, functools.partial):
        bound = [_argument(value) for value in function.args]
        bound += [f"{key}={_argument(value)}" for key, value in function.keywords.items()]
        return f"functools.partial({', '.join([describe(function.func), *bound])})"
    name = getattr(function, "__qualname__", None) or getattr(function, "__name__", None)
    module = getattr(function, "__module__", None)
    if not isinstance(name, str):
        return _shortened(repr(function))
    return f"{module}.{name}" if isinstance(module, str) else name


def _argument(value: Any) -> str:
    return describe(value) if callable(value) else _shortened(repr(value))


def _shortened(text: str) -> str:
    return text if len(text) <= 200 else text[:200] + "..."


def pair_fault(accessor: Any, distance: Any) -> str | None:
    """What is wrong with ``(accessor, distance)`` when it looks like a pair
    given in the other order, or holds a callable that cannot be called
    with its arguments (one record; two values, or two lists of them);
    None when nothing shows, or a signature cannot be read."""
    flipped = (
        f"a pair is (accessor, distance): did you mean ({_shown(distance)}, {_shown(accessor)})?"
    )
    if isinstance(accessor, Pairwise) or (distance is None and _takes(accessor, 2)):
        return f"({_shown(accessor)}, {_shown(distance)}) is no dimension: {flipped}"
    if not callable(accessor) or not (callable(distance) or isinstance(distance, Pairwise)):
        return None
    if _takes(accessor, 1) is False:
        if _takes(accessor, 2) and not isinstance(distance, Pairwise) and _takes(distance, 1):
            return (
                f"the accessor {describe(accessor)} takes two arguments and the distance "
                f"{describe(distance)} one, the other way round: {flipped}"
            )
        return f"the accessor {describe(accessor)} cannot be called with one argument, the record"
    block = distance.function if isinstance(distance, Pairwise) else distance
    if _takes(block, 2) is False:
        return f"the distance {describe(distance)} cannot be called with two arguments"
    return None


def _shown(function: Any) -> str:
    return "None" if function is None else describe(function)


def _takes(function: Any, count: int) -> bool | None:
    """Whether ``function`` can be called with ``count`` positional
    arguments; None when its signature cannot be read."""
    try:
        signature = inspect.signature(function)
    except (TypeError, ValueError):
        return None
    try:
        signature.bind(*range(count))
    except TypeError:
        return False
    return True
