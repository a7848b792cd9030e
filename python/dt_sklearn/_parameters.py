"""The estimators' parameters and their constraints, with the checks on
weights, labels and targets."""

from __future__ import annotations

import math
from dataclasses import dataclass
from decimal import Decimal
from numbers import Integral, Real
from typing import Any, Sequence

import numpy as np
from sklearn.base import is_regressor
from sklearn.utils import assert_all_finite, column_or_1d
from sklearn.utils._param_validation import Interval, InvalidParameterError, RealNotInt, StrOptions
from sklearn.utils.class_weight import compute_class_weight, compute_sample_weight
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import _check_sample_weight

from dt_sklearn import _native
from dt_sklearn._memory import (
    ASKED,
    AUTO,
    CLASS_MEDOIDS,
    DISTANCE_LAYOUTS,
    EXEMPLARS,
    KMEDOIDS,
    available_bytes,
)
from dt_sklearn._native import GrowthSettings
from dt_sklearn._records import (
    PRECOMPUTED,
    DimensionPair,
    Pairwise,
    distinct_values,
    pair_fault,
    with_distinct,
)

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


# The largest count that the native growth reads. A max_depth,
# min_samples_split or min_samples_leaf beyond it acts as it does: no tree
# gets that deep or that large.
LARGEST_NATIVE_COUNT = 2**63 - 1


SQRT = "sqrt"


NODE, TREE, CANDIDATE = "node", "tree", "candidate"
SAMPLINGS = (TREE, NODE, CANDIDATE)


# The parameters that every estimator takes, as scikit-learn's parameter
# validation reads them (``_parameter_constraints``).
TREE_CONSTRAINTS: dict[str, Any] = {
    # Checked by check_dimensions, whose messages say what is wrong with a pair.
    "dimensions": "no_validation",
    "max_depth": [Interval(Integral, 1, None, closed="left"), None],
    "min_samples_split": [
        Interval(Integral, 2, None, closed="left"),
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
    ],
    "min_samples_leaf": [
        Interval(Integral, 1, None, closed="left"),
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
    ],
    # As joblib takes it: any int but 0.
    "n_jobs": [
        Interval(Integral, None, -1, closed="right"),
        Interval(Integral, 1, None, closed="left"),
        None,
    ],
    # A regression tree's exemplar split draws its candidates alike.
    "dimension_sampling": [StrOptions({TREE, NODE})],
    "distances": [StrOptions(set(DISTANCE_LAYOUTS))],
}


# Those that both classifiers take; class_weight's options differ.
GROWTH_CONSTRAINTS: dict[str, Any] = {
    **TREE_CONSTRAINTS,
    "entropy_threshold": [Interval(Real, None, None, closed="both")],
    "gain_threshold": [Interval(Real, None, None, closed="both")],
}


# How the classifiers' trees split: DTClassifier's, and every tree's of
# DTForestClassifier.
CLASS_SPLIT_CONSTRAINTS: dict[str, Any] = {
    "dimension_sampling": [StrOptions(set(SAMPLINGS))],
    # Its length and values are checked once the dimensions are known.
    "dimension_weights": ["array-like", None],
    "split": [StrOptions({KMEDOIDS, CLASS_MEDOIDS, EXEMPLARS})],
    "n_candidates": [Interval(Integral, 1, None, closed="left")],
    "medoid_sample": [None, Interval(Integral, 1, None, closed="left")],
}


# Those that both regressors take.
REGRESSION_CONSTRAINTS: dict[str, Any] = {
    **TREE_CONSTRAINTS,
    "split": [StrOptions({KMEDOIDS, EXEMPLARS})],
    "n_clusters": [Interval(Integral, 1, None, closed="left")],
    "n_candidates": [Interval(Integral, 1, None, closed="left")],
    "random_state": ["random_state"],
    "verbose": ["verbose"],
}


def check_dimensions(dimensions: Any) -> list[DimensionPair] | str:
    """Return ``dimensions`` as a list of ``(accessor, distance)`` pairs, or
    ``"precomputed"``.

    Raises
    ------
    InvalidParameterError
        If ``dimensions`` is another string, not a list or tuple, empty, or an
        entry is not a pair of an accessor (callable or None) and a callable
        distance, or looks like one given the other way round.
    """
    if isinstance(dimensions, str):
        if dimensions == PRECOMPUTED:
            return PRECOMPUTED
        raise InvalidParameterError(
            f"dimensions must be a list of (accessor, distance) pairs or "
            f"'precomputed', got the string {dimensions!r}"
        )
    if not isinstance(dimensions, (list, tuple)):
        raise InvalidParameterError(
            f"dimensions must be a list of (accessor, distance) pairs or "
            f"'precomputed', got {type(dimensions).__name__}"
        )
    if not dimensions:
        raise InvalidParameterError(
            "dimensions is empty: give at least one (accessor, distance) pair, or 'precomputed'"
        )
    pairs = []
    for position, entry in enumerate(dimensions):
        if not isinstance(entry, (list, tuple)) or len(entry) != 2:
            raise InvalidParameterError(
                f"dimensions[{position}] must be an (accessor, distance) pair, got {entry!r}"
            )
        accessor, distance = entry
        fault = pair_fault(accessor, distance)
        if fault is not None:
            raise InvalidParameterError(f"dimensions[{position}]: {fault}")
        if accessor is not None and not callable(accessor):
            raise InvalidParameterError(
                f"dimensions[{position}]: the accessor must be callable or None "
                f"(the record itself), got {accessor!r}"
            )
        if not callable(distance) and not isinstance(distance, Pairwise):
            raise InvalidParameterError(
                f"dimensions[{position}]: the distance must be callable, or a pairwise "
                f"function marked by dt_sklearn.pairwise, got {distance!r}"
            )
        pairs.append((accessor, distance))
    return pairs


# How deep, in units of log2 of its records, a record of a tree split by
# exemplars goes on average, its leaves pure (1.25 measured on names with
# typos, 4000 and 16000 records, benchmarks/bench_asked.py).
ASKED_DEPTH = 1.25


@dataclass(frozen=True)
class Growth:
    """The growth parameters of an estimator, checked."""

    entropy_threshold: float
    gain_threshold: float
    max_depth: int  #: -1 for no limit
    min_samples_split: int | float
    min_samples_leaf: int | float
    n_jobs: int | None
    split: str = KMEDOIDS
    n_clusters: int = 2  #: regression: the groups a node splits into
    exemplar_draws: int = 1  #: with exemplars: draws per dimension (per node, by candidate)
    medoid_sample: int = 0  #: with class medoids: 0, or the records a medoid is estimated on
    dimension_draw: str = NODE  #: NODE: a node draws its dimensions; CANDIDATE: each candidate one
    #: with CANDIDATE: None, or per dimension what its draw weighs (checked)
    dimension_weights: np.ndarray | None = None
    distances: str = AUTO  #: the layout asked for: AUTO, SHARED or ASKED

    def asked_distances(
        self, distinct: int, tables: int, dimensions_per_node: int, exemplars: int
    ) -> float:
        """The distances that a tree over ``distinct`` records along
        ``tables`` dimensions (``dimensions_per_node`` of them a node, 0:
        all) is expected to ask as it grows by exemplars, asking: per level,
        each record against ``exemplars`` exemplars (a node's classes) for
        each candidate, along each dimension a candidate tries."""
        per_candidate = 1 if self.dimension_draw == CANDIDATE else (dimensions_per_node or tables)
        depth = ASKED_DEPTH * math.log2(max(2, distinct))
        if self.max_depth >= 0:
            depth = min(depth, self.max_depth)
        return float(distinct * exemplars * self.exemplar_draws * per_candidate * depth)

    def min_split_records(self, n_records: int) -> int:
        """``min_samples_split`` as a number of records (a fraction of them
        is rounded up)."""
        if isinstance(self.min_samples_split, float):
            return max(2, math.ceil(self.min_samples_split * n_records))
        return self.min_samples_split

    def min_leaf_records(self, n_records: int) -> int:
        """``min_samples_leaf`` as a number of records (a fraction of them
        is rounded up)."""
        if isinstance(self.min_samples_leaf, float):
            return max(1, math.ceil(self.min_samples_leaf * n_records))
        return self.min_samples_leaf

    def settings(
        self, n_records: int, tables: np.ndarray | None = None, **forest: Any
    ) -> GrowthSettings:
        """The native settings of a tree over ``n_records`` records (each
        field checked as it is set) along the dimensions ``tables`` (None:
        all); ``forest`` sets the others (threads, dimensions per node,
        seed)."""
        weights = self.dimension_weights
        if weights is not None:
            forest["dimension_weights"] = (weights if tables is None else weights[tables]).tolist()
        own = {
            "entropy_threshold": self.entropy_threshold,
            "gain_threshold": self.gain_threshold,
            "max_depth": min(self.max_depth, LARGEST_NATIVE_COUNT),
            "min_samples_split": min(self.min_split_records(n_records), LARGEST_NATIVE_COUNT),
            "min_samples_leaf": min(self.min_leaf_records(n_records), LARGEST_NATIVE_COUNT),
            "split": self.split,
            "n_clusters": self.n_clusters,
            "exemplar_draws": self.exemplar_draws,
            "medoid_sample": self.medoid_sample,
            "dimension_draw": self.dimension_draw,
        }
        return GrowthSettings(**{**own, **forest})


def check_parameters(estimator: Any) -> tuple[list[DimensionPair] | str, Growth]:
    """Check ``estimator``'s parameters before X is read: each against its
    ``_parameter_constraints``, then its ``dimensions``, then the
    environment's DT_NUM_THREADS. Return the dimensions and the growth
    parameters.

    Raises
    ------
    InvalidParameterError
        Naming the first parameter out of its constraints, and what they
        allow; for ``distances="asked"`` where the trees cannot grow so, or
        ``dimension_sampling="candidate"`` without splits by exemplars.
    ValueError
        For a DT_NUM_THREADS that is set but is not a positive whole number.
    """
    estimator._validate_params()
    dimensions = check_dimensions(estimator.dimensions)
    _native.numeric_threads()
    # The classifiers' thresholds, the split rules and their settings.
    own = estimator.get_params(deep=False)
    if own.get("dimension_sampling") == CANDIDATE and own.get("split") != EXEMPLARS:
        raise InvalidParameterError(
            f"dimension_sampling='candidate' has each candidate split by exemplars draw its "
            f"dimension, which needs split='exemplars', got split={own.get('split')!r}"
        )
    if own.get("distances") == ASKED:
        unmet = [
            need
            for need, met in (
                ("split='exemplars'", own.get("split") == EXEMPLARS),
                ("dimensions other than 'precomputed'", dimensions != PRECOMPUTED),
                ("a classifier (regression trees grow from matrices)", not is_regressor(estimator)),
            )
            if not met
        ]
        if unmet:
            raise InvalidParameterError(
                f"distances='asked' grows the trees by asking the distances from their nodes' "
                f"records to the exemplars they drew, which needs {' and '.join(unmet)}"
            )
    return dimensions, Growth(
        entropy_threshold=float(own.get("entropy_threshold", 0.0)),
        gain_threshold=float(own.get("gain_threshold", 0.0)),
        max_depth=-1 if estimator.max_depth is None else int(estimator.max_depth),
        min_samples_split=_count_or_fraction(estimator.min_samples_split),
        min_samples_leaf=_count_or_fraction(estimator.min_samples_leaf),
        n_jobs=None if estimator.n_jobs is None else int(estimator.n_jobs),
        split=own.get("split", KMEDOIDS),
        n_clusters=int(own.get("n_clusters", 2)),
        exemplar_draws=int(own.get("n_candidates", 1)),
        medoid_sample=int(own.get("medoid_sample") or 0),
        dimension_draw=CANDIDATE if own.get("dimension_sampling") == CANDIDATE else NODE,
        distances=own.get("distances", AUTO),
    )


def _count_or_fraction(value: Any) -> int | float:
    """A count or fraction parameter, checked against its constraints, as an
    int or a float."""
    return float(value) if isinstance(value, RealNotInt) else int(value)


def _is_int(value: Any) -> bool:
    return isinstance(value, Integral) and not isinstance(value, bool)


def encode_labels(y: Any, n_records: int) -> tuple[np.ndarray, list[int]]:
    """Return the sorted classes of ``y`` and each record's class code.

    Raises
    ------
    ValueError
        If ``y`` is not one label per record, or holds continuous or unknown
        label types (as scikit-learn's classifiers refuse them).
    """
    labels = y_column(y, n_records, "labels", "labels")
    assert_all_finite(labels, input_name="y")
    if labels.dtype == object:
        # Found by sorting, which objects of mixed types fail: the check,
        # which refuses objects other than strings, comes first.
        check_classification_targets(labels)
        classes, codes = np.unique(labels, return_inverse=True)
    else:
        # The check finds the classes anew unless they come with the labels.
        classes, codes = np.unique(labels, return_inverse=True)
        check_classification_targets(with_distinct(labels, classes))
    return classes, codes.tolist()


# The parameters that both forests take besides their trees', as
# scikit-learn's parameter validation reads them.
FOREST_CONSTRAINTS: dict[str, Any] = {
    "n_estimators": [Interval(Integral, 1, None, closed="left")],
    # An int above the number of records (dimensions) is refused at fit.
    "max_samples": [
        None,
        Interval(Integral, 1, None, closed="left"),
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
    ],
    "max_dimensions": [
        None,
        Interval(Integral, 1, None, closed="left"),
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
        StrOptions({SQRT}),
    ],
    "bootstrap": ["boolean"],
    "oob_score": ["boolean"],
    "memory_budget": [
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
        Interval(Integral, 1, None, closed="left"),
    ],
    "random_state": ["random_state"],
}


def counted_parameter(name: str, value: Any, total: int, things: str, rounding: Any) -> int:
    """``value`` (None for all, an int, or a fraction of ``total``) as a count."""
    if value is None:
        return total
    if isinstance(value, Integral):
        if int(value) > total:
            raise InvalidParameterError(
                f"{name} must be between 1 and the number of {things} ({total}), got {value!r}"
            )
        return int(value)
    return max(1, int(rounding(float(value) * total)))


def check_dimension_weights(estimator: Any, n_dimensions: int) -> np.ndarray | None:
    """``dimension_weights`` (None, or one weight per dimension) as float64,
    once the ``n_dimensions`` dimensions are known.

    Raises
    ------
    InvalidParameterError
        For weights given without ``dimension_sampling="candidate"``, not one
        per dimension, or negative, not finite or all zero (naming the first
        such weight).
    """
    given = getattr(estimator, "dimension_weights", None)  # a regressor's candidates draw alike
    if given is None:
        return None
    if estimator.dimension_sampling != CANDIDATE:
        raise InvalidParameterError(
            f"dimension_weights weighs the draw of each candidate's dimension, which needs "
            f"dimension_sampling='candidate', got dimension_sampling="
            f"{estimator.dimension_sampling!r}"
        )
    try:
        weights = np.asarray(given, dtype=np.float64)
    except (TypeError, ValueError) as error:
        raise InvalidParameterError(
            f"dimension_weights must be one number per dimension, got {given!r}"
        ) from error
    if weights.shape != (n_dimensions,):
        raise InvalidParameterError(
            f"dimension_weights must hold one weight per dimension ({n_dimensions}), got shape "
            f"{weights.shape}"
        )
    bad = ~(np.isfinite(weights) & (weights >= 0))
    if bad.any():
        position = int(np.flatnonzero(bad)[0])
        raise InvalidParameterError(
            f"dimension_weights[{position}] is {float(weights[position])!r}; expected a finite, "
            f"non-negative weight"
        )
    if not (weights > 0).any():
        raise InvalidParameterError(
            "dimension_weights are all 0: at least one dimension must have a positive weight"
        )
    return weights


def dimension_count(value: Any, n_dimensions: int) -> int:
    """``max_dimensions`` (None, an int, a fraction or "sqrt"), checked
    against its constraints, as a count of the ``n_dimensions`` dimensions."""
    if isinstance(value, str):  # SQRT
        return max(1, math.isqrt(n_dimensions))
    return counted_parameter("max_dimensions", value, n_dimensions, "dimensions", math.floor)


# What a share of the memory budget is taken of where the system does not
# tell how much memory is available.
ASSUMED_AVAILABLE_BYTES = 4 << 30


@dataclass(frozen=True)
class ForestSettings:
    """The forest's own parameters, checked against the training set."""

    n_estimators: int
    n_samples: int  #: records per tree
    n_tree_dimensions: int  #: dimensions per tree, or per node
    per_node: bool  #: whether each node (or each of its candidates) draws its dimensions
    bootstrap: bool
    oob_score: bool
    budget_bytes: int  #: what the shared training distances may take


def check_forest_parameters(estimator: Any, n_records: int, n_dimensions: int) -> ForestSettings:
    """Return the forest's parameters, already checked against its
    constraints, as numbers for ``n_records`` records along
    ``n_dimensions`` dimensions.

    Raises
    ------
    InvalidParameterError
        For an int ``max_samples`` above the number of records, or an int
        ``max_dimensions`` above the number of dimensions.
    """
    return ForestSettings(
        n_estimators=int(estimator.n_estimators),
        n_samples=counted_parameter(
            "max_samples", estimator.max_samples, n_records, "records", math.ceil
        ),
        n_tree_dimensions=dimension_count(estimator.max_dimensions, n_dimensions),
        per_node=estimator.dimension_sampling != TREE,
        bootstrap=bool(estimator.bootstrap),
        oob_score=bool(estimator.oob_score),
        budget_bytes=budget_bytes(estimator.memory_budget),
    )


def budget_bytes(value: Any) -> int:
    """A ``memory_budget`` (a fraction of the memory available, or bytes)
    as bytes."""
    if isinstance(value, Integral):
        return int(value)
    available = available_bytes()
    return int(float(value) * (ASSUMED_AVAILABLE_BYTES if available is None else available))
