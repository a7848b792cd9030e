"""Ready dimensions for common records: the columns of a table, strings,
embedding vectors, time series.

Each distance works on blocks of values (see :func:`~dt_sklearn.pairwise`)
and is defined at the top level of this module, so that a model holding it
pickles and ``n_jobs`` can send it to other processes.
"""

from __future__ import annotations

import contextlib
import functools
import inspect
import operator
import threading
from dataclasses import dataclass
from typing import Any, Callable, Iterator, NamedTuple, Sequence, TypeVar

import numpy as np

from dt_sklearn._parallel import thread_share, usable_cpus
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


# Each measure's parameters, in the order a dimension's repr names them.
_ELASTIC_MEASURES = {"dtw": ("window",), "adtw": ("warp_penalty",), "lcss": ("window", "epsilon")}


@dataclass(frozen=True, repr=False)
class ElasticDistance:
    """One of aeon's elastic distances, with fixed parameters, between two
    lists of time series, on the series or on their derivatives.

    The block goes to aeon's ``*_pairwise_distance`` function in one call,
    which computes it in compiled code on ``n_jobs`` threads with the
    interpreter lock released. Each series is a 1-D array (univariate) or
    a 2-D array of shape (n_channels, n_timepoints); the series of a block
    may differ in length.

    Parameters
    ----------
    measure : {"dtw", "adtw", "lcss"}
        aeon's ``dtw``, ``adtw`` or ``lcss`` distance.
    derivative : bool, default=False
        Measure the series' derivatives rather than the series: per channel,
        ``(x[t] - x[t-1] + (x[t+1] - x[t-1]) / 2) / 2`` for the inner points,
        as aeon's ``ddtw`` takes them (two points shorter than the series).
    window : float or None, default=None
        The warping window as a fraction of the series' length (0 aligns
        point to point); None for none.
    epsilon : float or None, default=None
        LCSS's matching threshold, in the units of the series.
    warp_penalty : float or None, default=None
        ADTW's penalty for each warping step.
    n_jobs : int, default=-1
        aeon's threads for one block, at most: -1 for every CPU this process
        may use (-2 for all but one). A small block runs on fewer, about
        one per 20 million cells of its alignment matrices, since waking
        and waiting for threads costs more there than they save. The
        estimators' ``n_jobs`` computes blocks side by side on threads.
    """

    measure: str
    derivative: bool = False
    window: float | None = None
    epsilon: float | None = None
    warp_penalty: float | None = None
    n_jobs: int = -1

    def __post_init__(self) -> None:
        if self.measure not in _ELASTIC_MEASURES:
            raise ValueError(
                f"ElasticDistance: unknown measure {self.measure!r}; expected one of "
                f"{sorted(_ELASTIC_MEASURES)}"
            )
        parameters = ("window", "epsilon", "warp_penalty")
        given = {name for name in parameters if getattr(self, name) is not None}
        foreign = given - set(_ELASTIC_MEASURES[self.measure])
        if foreign:
            raise ValueError(
                f"ElasticDistance: {self.measure} takes no {', '.join(sorted(foreign))}; "
                f"its parameters are {', '.join(_ELASTIC_MEASURES[self.measure])}"
            )
        if isinstance(self.n_jobs, bool) or not isinstance(self.n_jobs, int) or self.n_jobs == 0:
            raise ValueError(
                f"ElasticDistance: n_jobs={self.n_jobs!r}; expected a positive count of "
                "threads, or -1 for all the CPUs this process may use (-2 for all but one)"
            )

    def __repr__(self) -> str:
        given = [f"{self.measure!r}"]
        if self.derivative:
            given.append("derivative=True")
        given += [
            f"{name}={getattr(self, name):.4g}"
            for name in _ELASTIC_MEASURES[self.measure]
            if getattr(self, name) is not None
        ]
        if self.n_jobs != -1:
            given.append(f"n_jobs={self.n_jobs}")
        return f"ElasticDistance({', '.join(given)})"

    def __call__(self, series_a: Sequence[Any], series_b: Sequence[Any]) -> np.ndarray:
        from aeon import distances

        function = getattr(distances, f"{self.measure}_pairwise_distance")
        parameters = {
            name: getattr(self, name)
            for name in _ELASTIC_MEASURES[self.measure]
            if getattr(self, name) is not None
        }
        a = self._collection(series_a, "series_a")
        b = self._collection(series_b, "series_b")
        threads = _threads(self.n_jobs, sum(s.shape[-1] for s in a) * sum(s.shape[-1] for s in b))
        if self.measure == "dtw":
            with _numba_launch():
                return np.asarray(function(a, b, n_jobs=threads, **parameters))
        # aeon's ADTW and LCSS (1.6) bound every pair's alignment as the
        # first pair's when the second collection's series share a length,
        # whatever the first's, and then keep that bound's memory
        # (n_timepoints squared bytes) after each call. A last column of
        # one point, dropped after, sends them down their path of unequal
        # lengths, which bounds each pair as its own and keeps nothing.
        columns = [*b, np.ascontiguousarray(b[0][:, :1])]
        with _numba_launch():
            block = np.asarray(function(a, columns, n_jobs=threads, **parameters))
        return block[:, :-1]

    def _collection(self, series: Sequence[Any], role: str) -> Any:
        """The series as aeon takes a collection: one 3-D array where they
        share a length, else a list of 2-D arrays."""
        channels = [_channels(s, f"{self.measure}: {role}[{i}]") for i, s in enumerate(series)]
        if self.derivative:
            channels = [
                _derivative(c, f"{self.measure}: {role}[{i}]") for i, c in enumerate(channels)
            ]
        if len({c.shape for c in channels}) == 1:
            return np.stack(channels)
        return channels


def _channels(series: Any, where: str) -> np.ndarray:
    """A series as a float (n_channels, n_timepoints) array."""
    # aeon's compiled code takes contiguous arrays only.
    values = np.ascontiguousarray(series, dtype=np.float64)
    if values.ndim == 1:
        return values[np.newaxis, :]
    if values.ndim != 2:
        raise ValueError(
            f"{where} has shape {values.shape}; expected a series of shape (n_timepoints,) "
            "or (n_channels, n_timepoints)"
        )
    return values


def _derivative(channels: np.ndarray, where: str) -> np.ndarray:
    if channels.shape[1] < 3:
        raise ValueError(
            f"{where} has {channels.shape[1]} point(s); its derivative needs at least 3"
        )
    before, middle, after = channels[:, :-2], channels[:, 1:-1], channels[:, 2:]
    return ((middle - before) + (after - before) / 2) / 2


# Cells of the alignment matrices per thread of a block: below some tens of
# milliseconds of work a thread costs more to wake and wait for (a busy
# core stalls the whole block) than it saves.
CELLS_PER_THREAD = 20_000_000


def _threads(n_jobs: int, cells: int) -> int:
    """Threads for a block of ``cells``: at most ``n_jobs`` (-1 for the CPUs
    this process may use, which numba accepts where aeon's -1, the
    machine's count, is refused), one per ``CELLS_PER_THREAD``."""
    from numba import config

    if n_jobs < 0:
        n_jobs = max(1, usable_cpus() + 1 + n_jobs)
    # Beside the estimators' own workers, a block takes only its share.
    share = thread_share() or n_jobs
    return max(1, min(n_jobs, share, config.NUMBA_NUM_THREADS, cells // CELLS_PER_THREAD))


_LAUNCH = threading.Lock()


@contextlib.contextmanager
def _numba_launch() -> Iterator[None]:
    """Hold a lock around aeon's call unless numba's threading layer takes
    calls from several threads at once: its "workqueue" layer aborts the
    process at a second call from another thread (as from the estimators'
    threads), "omp" and "tbb" take them. The layer is known once a first
    call has started it."""
    from numba import threading_layer

    try:
        concurrent = threading_layer() != "workqueue"
    except ValueError:  # no parallel code has run yet
        concurrent = False
    if concurrent:
        yield
        return
    with _LAUNCH:
        yield


class ElasticDimensions(NamedTuple):
    """The dimensions of :func:`elastic_dimensions` and their weights."""

    dimensions: list[tuple[None, Pairwise]]
    """(None, distance) pairs, each distance a :class:`ElasticDistance`."""
    weights: np.ndarray
    """Per dimension, a share summing to 1: drawing a dimension by them draws
    a measure uniformly, then one of its parameters uniformly."""


def elastic_dimensions(
    X: Any,
    *,
    measures: Sequence[str] = ("dtw", "adtw", "lcss"),
    derivatives: bool = True,
    n_values: int = 5,
    n_jobs: int = -1,
) -> ElasticDimensions:
    """Dimensions that compare time series by aeon's elastic distances, over
    ranges of their parameters scaled to the training series.

    Each measure (DTW, ADTW, LCSS), on the series and on their derivatives,
    is a family of dimensions, one per point of a grid over its parameters'
    ranges; a tree chooses the best of them as it chooses among any
    dimensions. The ranges are those that similarity forests draw their
    parameters from:

    - DTW: the warping window, ``n_values`` fractions of the series' length
      evenly from 0 (point to point) to 1/4;
    - ADTW: no window, and a penalty per warping step of ``(i / (n_values -
      1)) ** 5`` times the mean squared Euclidean distance between two
      training series, ``i = 0, ..., n_values - 1``: from none (DTW) to
      one warping step costing as much as a whole point-to-point alignment;
    - LCSS: every pair of ``n_values`` windows (as DTW's) and ``n_values``
      matching thresholds evenly from σ/5 to σ, σ the standard deviation of
      the training series' values (times the square root of the number of
      channels: LCSS matches points by their Euclidean distance over the
      channels).

    The scales (σ, the mean squared distance) are taken on the series the
    family measures: the derivatives' for a family on derivatives.

    A forest tries all 70 dimensions at every node by default. To draw one
    per candidate split instead, by the weights, as similarity forests do,
    pass them with ``dimension_sampling="candidate"``::

        dimensions, weights = elastic_dimensions(X)
        forest = DTForestClassifier(dimensions, dimension_sampling="candidate",
                                    dimension_weights=weights, n_candidates=5)

    Each node then splits along five dimensions, not 70. On the UCR sets
    measured (36 to 200 training series) the defaults score as well or
    better on most and cost less on one core: the matrices among so few
    series are small, and the forest computes them whole (the layout
    ``distances="auto"`` picks), so drawing saves no distance. It can save
    work only where those matrices are large and the nodes ask the pairs
    they use (``distances="asked"``). The guide's time-series recipe has
    the figures.

    Parameters
    ----------
    X : array-like of shape (n_series, n_timepoints) or (n_series, n_channels, n_timepoints), \
or sequence of arrays
        The training series: a 2-D array of univariate series, a 3-D array
        of multivariate ones (aeon's layout), or a sequence of 1-D or 2-D
        (n_channels, n_timepoints) arrays of one number of channels, which
        may differ in length. Fit the estimator on the same records.
    measures : sequence of {"dtw", "adtw", "lcss"}, default=("dtw", "adtw", "lcss")
        The measures to include.
    derivatives : bool, default=True
        Whether each measure also has a family on the series' derivatives
        (as aeon's ``ddtw`` takes them); series then need 3 points or more.
    n_values : int, default=5
        Points of each parameter's grid (at least 2).
    n_jobs : int, default=-1
        Threads of each distance's blocks (see :class:`ElasticDistance`).

    Returns
    -------
    dimensions : list of (None, distance) pairs
        For the estimators' ``dimensions`` parameter, family after family,
        each distance an :class:`ElasticDistance` marked by
        :func:`pairwise`; the records are the series themselves.
    weights : ndarray of shape (len(dimensions),)
        Per dimension, a share (summing to 1) such that drawing dimensions
        by them draws a family uniformly, then a point of its grid
        uniformly.

        Both come as one named pair, ``ElasticDimensions(dimensions,
        weights)``, that unpacks as two.

    Notes
    -----
    aeon's DTW and ADTW sum squared differences of points; they take no
    other cost exponent. Its distances compute every pair in full: they take
    no bound to abandon a pair early by.

    Examples
    --------
    >>> import numpy as np
    >>> from dt_sklearn import DTForestClassifier, elastic_dimensions
    >>> rng = np.random.default_rng(0)
    >>> t = np.linspace(0, 2 * np.pi, 30)
    >>> X = np.concatenate([np.sin(t + rng.uniform(0, 1, (10, 1))),
    ...                     np.cos(t + rng.uniform(0, 1, (10, 1)))])
    >>> y = [0] * 10 + [1] * 10
    >>> dimensions, weights = elastic_dimensions(X)
    >>> len(dimensions), float(weights.sum())
    (70, 1.0)
    >>> forest = DTForestClassifier(dimensions, n_estimators=10, random_state=0).fit(X, y)
    >>> forest.score(X, y)
    1.0
    """
    unknown = [m for m in measures if m not in _ELASTIC_MEASURES]
    if unknown or not measures:
        raise ValueError(
            f"elastic_dimensions: measures {list(measures)!r}; expected one or more of "
            f"{sorted(_ELASTIC_MEASURES)}"
        )
    if isinstance(n_values, bool) or not isinstance(n_values, (int, np.integer)) or n_values < 2:
        raise ValueError(f"elastic_dimensions: n_values={n_values!r}; expected an int of 2 or more")
    raw = _training_series(X)
    steps = np.linspace(0.0, 1.0, n_values)
    windows = 0.25 * steps
    families: list[list[ElasticDistance]] = []
    for derivative in (False, True) if derivatives else (False,):
        series = (
            [_derivative(s, f"elastic_dimensions: X[{i}]") for i, s in enumerate(raw)]
            if derivative
            else raw
        )
        for measure in dict.fromkeys(measures):
            kind = functools.partial(ElasticDistance, measure, derivative, n_jobs=n_jobs)
            if measure == "dtw":
                family = [kind(window=float(w)) for w in windows]
            elif measure == "adtw":
                scale = _mean_squared_distance(series)
                family = [kind(warp_penalty=float(scale * s**5)) for s in steps]
            else:
                sigma = _spread(series)
                epsilons = sigma * (0.2 + 0.8 * steps)
                family = [
                    kind(window=float(w), epsilon=float(e)) for w in windows for e in epsilons
                ]
            families.append(family)
    weights = np.concatenate([np.full(len(f), 1.0 / (len(f) * len(families))) for f in families])
    dimensions = [(None, Pairwise(distance)) for family in families for distance in family]
    return ElasticDimensions(dimensions, weights / weights.sum())


def _training_series(X: Any) -> list[np.ndarray]:
    if isinstance(X, np.ndarray) and X.ndim not in (2, 3):
        raise ValueError(
            f"elastic_dimensions: X has shape {X.shape}; expected (n_series, n_timepoints), "
            "(n_series, n_channels, n_timepoints) or a sequence of series"
        )
    series = [_channels(s, f"elastic_dimensions: X[{i}]") for i, s in enumerate(X)]
    if not series:
        raise ValueError("elastic_dimensions: X holds no series; expected one or more")
    channels = {s.shape[0] for s in series}
    if len(channels) > 1:
        raise ValueError(
            f"elastic_dimensions: the series have {sorted(channels)} channels; "
            "expected one number of channels"
        )
    return series


def _spread(series: list[np.ndarray]) -> float:
    """The values' standard deviation, times the root of the channels."""
    values = np.concatenate([s.ravel() for s in series])
    sigma = float(values.std()) * np.sqrt(series[0].shape[0])
    return sigma if sigma > 0 else 1.0


def _mean_squared_distance(series: list[np.ndarray]) -> float:
    """The mean squared Euclidean distance between two distinct series, on
    their common first points, scaled to the series' mean length; over all
    pairs at once, as twice the squared deviations from the mean series
    over n - 1."""
    n = len(series)
    if n < 2:
        return 1.0
    shortest = min(s.shape[1] for s in series)
    head = np.stack([s[:, :shortest] for s in series])
    deviations = float(np.square(head - head.mean(axis=0)).sum())
    mean = 2.0 * deviations / (n - 1) * float(np.mean([s.shape[1] for s in series])) / shortest
    return mean if mean > 0 else 1.0
