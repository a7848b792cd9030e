"""DTClassifier: a medoid tree as a scikit-learn classifier."""

from __future__ import annotations

from typing import Any

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils._param_validation import StrOptions

from dt_sklearn._answers import MedoidClassifierMixin
from dt_sklearn._fitted import FittedTree
from dt_sklearn._fitting import ClassGrowth, training_set
from dt_sklearn._forest_growth import FOREST_CONSTRAINTS
from dt_sklearn._single_tree import SingleTreeMixin
from dt_sklearn._validation import (
    CLASS_SPLIT_CONSTRAINTS,
    GROWTH_CONSTRAINTS,
    check_parameters,
    encode_labels,
)
from dt_sklearn._weights import (
    BALANCED,
    check_sample_weight,
    check_weight_sum,
    record_weights,
    weight_source,
)


class DTClassifier(
    SingleTreeMixin[FittedTree], MedoidClassifierMixin[FittedTree], ClassifierMixin, BaseEstimator
):
    """Decision tree over arbitrary records, split by k-medoids clustering.

    Records of any kind are compared only through dimensions: pairs of an
    accessor (record to value) and a distance (two values to a number).
    Fitting asks every pairwise distance once, then grows the tree breadth
    first: each node clusters its records along every dimension into k
    groups around medoids (k the number of classes) and keeps the dimension
    whose groups have the purest labels. A record to predict goes, node by
    node, to the child whose medoid is nearest. With the default split rule
    and every dimension, the tree is the one ``dt.DT`` grows on the same
    distances and labels; the other parameters grow the trees of
    :class:`DTForestClassifier`.

    Parameters
    ----------
    dimensions : list of (accessor, distance) pairs, or "precomputed"
        Each pair describes one dimension: ``accessor(record)`` gives the
        value compared along it (None means the record itself) and
        ``distance(value_a, value_b)`` a finite, non-negative number, or,
        marked by :func:`pairwise`, the (len_a, len_b) matrix of distances
        between two lists of values. Each accessor is called once per record
        in ``fit`` and in ``predict``. With ``"precomputed"``, X is a
        symmetric distance matrix (n, n) or a stack of them (D, n, n) at
        fit, and (m, n) or (D, m, n) from the records to predict to the
        training records at predict.
    split : {"kmedoids", "class_medoids", "exemplars"}, default="kmedoids"
        How a node splits along a dimension. "kmedoids": it clusters its
        records by k-medoids into as many groups as there are classes, at a
        cost of its records cubed. "class_medoids": it takes the medoid of
        each class's records there and sends every record to the nearest.
        "exemplars": it draws one record of each of its classes at random,
        ``n_candidates`` times, and sends every record to the nearest of a
        draw's exemplars (at a tie, that of the class of most weight in the
        node). Each keeps the split whose groups have the purest
        labels; see :class:`DTForestClassifier`.
    n_candidates : int, default=1
        The draws of exemplars (``split="exemplars"``) that a node tries per
        dimension.
    medoid_sample : int or None, default=None
        The records of a class that its medoid (``split="class_medoids"``)
        is estimated on in a node where it has more; None: exact medoids.
    max_dimensions : int, float, "sqrt" or None, default=None
        The dimensions drawn (without replacement) per node or per tree, as
        ``dimension_sampling`` says: None for all, "sqrt" for the square
        root of their number (rounded down, at least 1), an int, or a
        fraction of them (rounded down, at least 1).
    dimension_sampling : {"node", "tree"}, default="node"
        "node": each node that is split draws ``max_dimensions`` of the
        dimensions anew to choose its split among. "tree": the tree draws
        them once and grows along those only; only their distances are
        computed.
    random_state : int, RandomState instance or None, default=None
        Seeds every draw of the tree (exemplars, sampled medoids,
        dimensions): the same int gives the same tree. A forest's tree ``t``
        is the tree of ``random_state=forest.estimators_[t].random_state``.
        The tree of the default split rule on every dimension does not
        depend on it.
    entropy_threshold : float, default=0.0
        A child whose label entropy (in bits) is at most this becomes a leaf.
    gain_threshold : float, default=0.0
        A node whose best split gains at most this many bits stays a leaf.
    max_depth : int, default=None
        A node at this depth (the root's is 0) is not split; None for no
        limit.
    min_samples_split : int or float, default=2
        A node of fewer training records is not split (a fraction is of
        the training records, rounded up). Records of weight 0 do not count.
    min_samples_leaf : int or float, default=1
        A node's clustering along a dimension is only a candidate split when
        each child that receives training records keeps at least this many
        (a fraction is of the training records, rounded up; records of weight
        0 do not count). The node keeps the best candidate that passes, or
        becomes a leaf when none does. A child that receives no record
        (its medoid tied with another's) answers with its parent's shares
        and does not block a split. The leaf rules of the tree still apply.
    class_weight : dict, "balanced" or None, default=None
        Weights of the classes, multiplying ``sample_weight``: a dict from
        label to weight (labels left out weigh 1), "balanced" for
        ``n_records / (n_classes * count of the class)``, as scikit-learn
        computes them, or None for 1 each.
    n_jobs : int, default=None
        None: the training distances are computed in this process.
        Otherwise their blocks are spread by ``joblib.Parallel(n_jobs)``
        (so ``joblib.parallel_config(backend="dask")`` runs them on a Dask
        cluster); the callables must then pickle. Either way the same tree,
        grown on all cores (``DT_NUM_THREADS`` caps them); prediction runs in
        this process.
    verbose : int, default=0
        Above 0, fit says on stderr how long the distances and the growth
        took.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The labels seen in ``fit``, sorted.
    tree_ : MedoidTree
        The tree as flat arrays, numbered breadth first.
    medoid_records_ : dict
        The training records that are medoids of the tree, by their position
        in ``fit``'s X (None with ``"precomputed"``). Nothing else of the
        training set is kept.
    feature_importances_ : ndarray of shape (n_dimensions,)
        Per dimension, the entropy its splits remove, weighted by the share
        of the records' weight they split, normalised to sum to 1.

    Notes
    -----
    Record weights (``sample_weight`` times the weight of the record's
    class) make a record of weight w count as w copies of it would: in the
    class counts (``tree_.value``), entropies and gains, in the rule that a
    child weighing less than the number of classes is a leaf, in the
    k-medoids clustering (two records are compared by the Euclidean distance
    between their rows of the node's distances with each column weighted by
    its record's weight, and the medoids minimise the weighted sum of
    distances) and in ``predict_proba``'s shares. Whole weights grow the
    tree of repeated records, up to the rounding of sums in near-ties. A
    record of weight 0 is left out of the growth, as if absent. With no
    weights, or all 1, the tree is the unweighted one, bit for bit.

    Fitting n records along D dimensions asks D * n * (n + 1) / 2 distances
    and holds D matrices of 8 * n**2 bytes while the tree grows (D: the
    dimensions drawn, with ``dimension_sampling="tree"``); the root's
    k-medoids clustering costs on the order of n**3 operations. Prediction
    asks only the distances to the medoids on each record's path. With the
    default parameters the tree is ``dt.DT``'s tree on the same distances,
    node for node; unlike ``dt.DT``, the estimator answers deterministically (the
    most frequent class at a leaf, ties to the first class).

    Examples
    --------
    >>> from dt_sklearn import DTClassifier
    >>> words = ["cat", "cart", "card", "dog", "dot", "door"]
    >>> animals = ["feline", "feline", "feline", "canine", "canine", "canine"]
    >>> first_letter = (lambda w: w[0], lambda a, b: float(a != b))
    >>> model = DTClassifier([first_letter]).fit(words, animals)
    >>> model.predict(["cab", "do"]).tolist()
    ['feline', 'canine']
    >>> model.predict_proba(["cab"]).tolist()
    [[0.0, 1.0]]
    """

    _parameter_constraints: dict[str, Any] = {
        **GROWTH_CONSTRAINTS,
        **CLASS_SPLIT_CONSTRAINTS,
        "max_dimensions": FOREST_CONSTRAINTS["max_dimensions"],
        "dimension_sampling": FOREST_CONSTRAINTS["dimension_sampling"],
        "random_state": ["random_state"],
        "verbose": ["verbose"],
        "class_weight": [dict, StrOptions({BALANCED}), None],
    }
    _fitted_type = FittedTree

    def __init__(
        self,
        dimensions: Any,
        *,
        split: str = "kmedoids",
        n_candidates: int = 1,
        medoid_sample: int | None = None,
        max_dimensions: float | str | None = None,
        dimension_sampling: str = "node",
        entropy_threshold: float = 0.0,
        gain_threshold: float = 0.0,
        max_depth: int | None = None,
        min_samples_split: float = 2,
        min_samples_leaf: float = 1,
        class_weight: Any = None,
        n_jobs: int | None = None,
        random_state: Any = None,
        verbose: int = 0,
    ) -> None:
        self.dimensions = dimensions
        self.split = split
        self.n_candidates = n_candidates
        self.medoid_sample = medoid_sample
        self.max_dimensions = max_dimensions
        self.dimension_sampling = dimension_sampling
        self.entropy_threshold = entropy_threshold
        self.gain_threshold = gain_threshold
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.min_samples_leaf = min_samples_leaf
        self.class_weight = class_weight
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.verbose = verbose

    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> DTClassifier:
        """Grow the tree on the records ``X`` and their labels ``y``.

        Parameters
        ----------
        X : sequence of records, or array of shape (n, n) or (D, n, n)
            A list, tuple, 1-D array, 2-D array (its rows), pandas Series (by
            position) or DataFrame (its rows, as Series); the distance
            matrices with ``dimensions="precomputed"``.
        y : array-like of shape (n,)
            One label per record, of any type scikit-learn classifiers take.
        sample_weight : array-like of shape (n,), default=None
            The weight of each record, finite and non-negative, some
            positive: a record of whole weight w counts as w copies of it, one
            of weight 0 as none (see Notes). None weighs every record 1.

        Returns
        -------
        self : DTClassifier
            The fitted estimator.

        Raises
        ------
        InvalidParameterError
            For a parameter out of its range, before X is read (a ValueError,
            as scikit-learn's own).
        ValueError
            For a DT_NUM_THREADS that is not a positive whole number, also
            before X is read; no records, X and y of different lengths,
            continuous labels, a ``sample_weight`` of another length, negative,
            not finite or all zero, record weights that sum beyond float's
            range (naming ``sample_weight`` or ``class_weight``, before any
            distance), or a distance that is negative or not finite
            (precomputed: or not symmetric), naming the first.
        TypeError
            For a distance result of a type that is no number (None, a
            str); an int beyond float's range is a ValueError.
        MemoryError
            When the distances and the growth cannot fit in memory; nothing
            is computed then.
        """
        dimensions, growth = check_parameters(self)
        training = training_set(X, dimensions)
        classes, code_list = encode_labels(y, training.n_records)
        codes = np.asarray(code_list, dtype=np.intp)
        weights = record_weights(
            check_sample_weight(sample_weight, training.n_records),
            self.class_weight,
            classes[codes],
        )
        check_weight_sum(weights, weight_source(sample_weight, self.class_weight), codes)
        self._fitted = self._grown(
            training,
            dimensions,
            ClassGrowth(codes, len(classes)),
            weights,
            growth,
            classes=classes,
        )
        return self

    def predict_proba(self, X: Any) -> np.ndarray:
        """Return, per record, the class shares of the leaf it reaches.

        The shares are by weight (see Notes). A leaf that no training
        record reached answers with its parent's shares.

        Parameters
        ----------
        X : sequence of records, or array of shape (m, n) or (D, m, n)
            As for :meth:`predict`.

        Returns
        -------
        proba : ndarray of shape (m, n_classes)
            Columns in the order of ``classes_``; each row sums to 1.
        """
        return self._proba(self._snapshot(), X)

    def _proba(self, fitted: FittedTree, X: Any) -> np.ndarray:
        shares: np.ndarray = fitted.tree.class_shares()
        return shares[self._leaves(fitted, X)]
