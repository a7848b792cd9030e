"""DTRegressor: a medoid tree as a scikit-learn regressor."""

from __future__ import annotations

from typing import Any

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin

from dt_sklearn._answers import MedoidRegressorMixin
from dt_sklearn._fitted import FittedRegressionTree
from dt_sklearn._fitting import TargetGrowth, training_set
from dt_sklearn._forest_growth import FOREST_CONSTRAINTS
from dt_sklearn._single_tree import SingleTreeMixin
from dt_sklearn._targets import check_targets, target_exponent
from dt_sklearn._validation import REGRESSION_CONSTRAINTS, check_parameters
from dt_sklearn._weights import check_sample_weight, check_weight_sum


class DTRegressor(
    SingleTreeMixin[FittedRegressionTree],
    MedoidRegressorMixin[FittedRegressionTree],
    RegressorMixin,
    BaseEstimator,
):
    """Regression tree over arbitrary records, split around medoids.

    Records are compared only through dimensions, as by
    :class:`DTClassifier`. Fitting asks every pairwise distance once, then
    grows the tree breadth first: each node holds the mean target of its
    records and, along every dimension, sends them to the nearest of a few
    medoids; the dimension whose groups leave the least squared error
    around their means (the largest decrease of squared error) splits it.
    A node whose targets are all alike, or that a limit stops, is a leaf. A
    record to predict goes, node by node, to the child whose medoid is
    nearest, and gets the mean of the leaf it reaches.

    Parameters
    ----------
    dimensions : list of (accessor, distance) pairs, or "precomputed"
        As for :class:`DTClassifier`.
    split : {"kmedoids", "exemplars"}, default="kmedoids"
        How a node chooses its medoids along a dimension. "kmedoids": it
        clusters its records by k-medoids into ``n_clusters`` groups,
        without looking at their targets (deterministic). "exemplars": its
        records are sorted by target and cut into ``n_clusters`` bands of
        equal weight (with 2: the low half and the high half), and one
        exemplar is drawn from each band, ``n_candidates`` times, the draw
        that leaves the least squared error kept; it costs the node's records
        times the exemplars, against their cube for k-medoids.
    n_clusters : int, default=2
        The medoids, and so the children, of a split (fewer when some would
        receive no record). 1 splits no node: the tree is its root alone,
        which predicts the mean target.
    n_candidates : int, default=1
        With ``split="exemplars"``: the draws each node tries along each
        dimension.
    max_dimensions : int, float, "sqrt" or None, default=None
        The dimensions drawn (from ``random_state``) per node or per tree,
        as ``dimension_sampling`` says: None for all, an int, a fraction of
        them (rounded down, at least 1), or "sqrt" for the square root of
        their number (rounded down).
    dimension_sampling : {"node", "tree"}, default="node"
        As for :class:`DTClassifier`: each node draws ``max_dimensions`` to
        choose its split among, or the tree draws them once and grows along
        those only.
    max_depth : int, default=None
        A node at this depth (the root's is 0) is not split; None for no
        limit.
    min_samples_split : int or float, default=2
        A node of fewer training records (or of a smaller fraction of them,
        rounded up) is not split.
    min_samples_leaf : int or float, default=1
        A split that leaves a child fewer training records (or a smaller
        fraction of them, rounded up) is not taken.
    n_jobs : int, default=None
        As for :class:`DTClassifier`: how the training distances are
        computed.
    random_state : int, RandomState instance or None, default=None
        Seeds the exemplars' and the dimensions' draws: the same int gives
        the same tree. A forest's tree ``t`` is the tree of
        ``random_state=forest.estimators_[t].random_state``.
    verbose : int, default=0
        Above 0, fit says on stderr how long the distances and the growth
        took.

    Attributes
    ----------
    tree_ : MedoidRegressionTree
        The tree as flat arrays, numbered breadth first; ``tree_.value``
        holds each node's mean target.
    medoid_records_ : dict
        The training records that are medoids of the tree, by their position
        in ``fit``'s X (None with ``"precomputed"``).
    n_dimensions_ : int
        The number of dimensions.
    feature_importances_ : ndarray of shape (n_dimensions,)
        Per dimension, the squared error its splits remove, weighted by the
        share of the records' weight they split, normalised to sum to 1.

    Notes
    -----
    Fitting n records along D dimensions asks D * n * (n + 1) / 2 distances
    and holds D matrices of 8 * n**2 bytes while the tree grows.
    Prediction asks only the distances to the medoids on each record's path.

    Examples
    --------
    >>> from dt_sklearn import DTRegressor
    >>> words = ["cat", "cart", "card", "dog", "dot", "door"]
    >>> prices = [3.0, 4.0, 4.0, 10.0, 9.0, 11.0]
    >>> first_letter = (lambda w: w[0], lambda a, b: float(a != b))
    >>> model = DTRegressor([first_letter], max_depth=1).fit(words, prices)
    >>> model.predict(["cab", "do"]).tolist()
    [3.6666666666666665, 10.0]
    """

    _fitted_type = FittedRegressionTree
    _parameter_constraints: dict[str, Any] = {
        **REGRESSION_CONSTRAINTS,
        "max_dimensions": FOREST_CONSTRAINTS["max_dimensions"],
        "dimension_sampling": FOREST_CONSTRAINTS["dimension_sampling"],
    }

    def __init__(
        self,
        dimensions: Any,
        *,
        split: str = "kmedoids",
        n_clusters: int = 2,
        n_candidates: int = 1,
        max_dimensions: float | str | None = None,
        dimension_sampling: str = "node",
        max_depth: int | None = None,
        min_samples_split: float = 2,
        min_samples_leaf: float = 1,
        n_jobs: int | None = None,
        random_state: Any = None,
        verbose: int = 0,
    ) -> None:
        self.dimensions = dimensions
        self.split = split
        self.n_clusters = n_clusters
        self.n_candidates = n_candidates
        self.max_dimensions = max_dimensions
        self.dimension_sampling = dimension_sampling
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.min_samples_leaf = min_samples_leaf
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.verbose = verbose

    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> DTRegressor:
        """Grow the tree on the records ``X`` and their targets ``y``.

        Parameters
        ----------
        X : sequence of records, or array of shape (n, n) or (D, n, n)
            As for :meth:`DTClassifier.fit`.
        y : array-like of shape (n,)
            One real number per record.
        sample_weight : array-like of shape (n,), default=None
            What each record weighs in the means, squared errors, k-medoids
            clusterings and exemplar draws (a whole weight w as w copies of
            the record would; 0 leaves it out); None: each record weighs 1.

        Returns
        -------
        self : DTRegressor
            The fitted estimator.

        Raises
        ------
        InvalidParameterError
            For a parameter out of its range, before X is read (an int
            ``max_dimensions`` above the number of dimensions, once X is
            read).
        ValueError
            For no records, X and y of different lengths, a target that is
            not a finite number (naming it), bad weights, targets or weights
            whose sums leave float's range (naming them, before any
            distance), or a distance that is negative or not finite
            (precomputed: or not symmetric).
        TypeError
            For a distance result of a type that is no number (None, a
            str); an int beyond float's range is a ValueError.
        MemoryError
            When the distances and the growth cannot fit in memory; nothing
            is computed then.
        """
        dimensions, growth = check_parameters(self)
        training = training_set(X, dimensions)
        targets = check_targets(y, training.n_records)
        weights = check_sample_weight(sample_weight, training.n_records)
        check_weight_sum(weights, "sample_weight")
        exponent = target_exponent(targets, [(np.arange(training.n_records), weights)])
        self._fitted = self._grown(
            training, dimensions, TargetGrowth(targets, exponent), weights, growth
        )
        return self

    def _predict(self, fitted: FittedRegressionTree, X: Any) -> np.ndarray:
        means: np.ndarray = fitted.tree.value
        return means[self._leaves(fitted, X)]
