"""The records of X and each one's value along each dimension, and the
``(accessor, distance)`` pairs that describe the dimensions."""

from __future__ import annotations

import functools
import importlib
import inspect
import pickle
import sys
from collections.abc import Mapping
from typing import Any, Callable, Optional, Sequence, Tuple, Union

import numpy as np

try:
    import cloudpickle
except ImportError:  # older joblib carries its own copy instead of requiring it
    from joblib.externals import cloudpickle  # type: ignore[no-redef]


PairDistance = Callable[[Any, Any], float]


BlockDistance = Callable[[Sequence[Any], Sequence[Any]], Any]


class Pairwise:
    """A distance that measures two lists of values at once; see :func:`pairwise`."""

    def __init__(self, function: BlockDistance) -> None:
        if not callable(function):
            raise TypeError(f"pairwise() takes a callable, got {function!r}")
        self.function = function
        # help() and the API pages of a marked function show its own text.
        self.__doc__ = getattr(function, "__doc__", None) or type(self).__doc__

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
        self.__doc__ = getattr(function, "__doc__", None) or type(self).__doc__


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


PRECOMPUTED = "precomputed"


Accessor = Optional[Callable[[Any], Any]]


Distance = Union[Callable[[Any, Any], float], Pairwise]


DimensionPair = Tuple[Accessor, Distance]


def dimension_values(records: list[Any], dimensions: list[DimensionPair]) -> list[list[Any]]:
    """Per dimension, each record's value; each accessor runs once per record.

    An exception from an accessor goes on as it is (the caller's ``except``
    clauses still match it), with a note naming the dimension, the accessor
    and the record's position in X.
    """
    return [
        records if accessor is None else _accessed(accessor, records, dimension)
        for dimension, (accessor, _) in enumerate(dimensions)
    ]


def _accessed(accessor: Any, records: list[Any], dimension: int) -> list[Any]:
    values: list[Any] = []
    try:
        for record in records:
            values.append(accessor(record))
    except Exception as error:
        _add_note(
            error,
            f"raised by the accessor of dimension {dimension}, {describe(accessor)}, "
            f"on record {len(values)} of X",
        )
        raise
    return values


def _add_note(error: BaseException, note: str) -> None:
    if hasattr(error, "add_note"):
        error.add_note(note)
    else:  # Python before 3.11: where tracebacks show notes, they show this one too
        error.__notes__ = [*getattr(error, "__notes__", []), note]  # type: ignore[attr-defined]


# ``np.unique`` without an index, inverse or count to return finds the distinct
# values of integers and strings in a hash table, filled with the interpreter
# lock given up, and takes the lock back in a C++ destructor. An exiting
# interpreter ends a daemon thread that asks for its lock by unwinding the
# thread's stack, and an unwinding that reaches a destructor ends the process
# ("terminate called without an active exception"). The fitting and prediction
# that a daemon thread may run thus find distinct values with these instead;
# sorting takes the lock back in C, which the unwinding passes.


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
