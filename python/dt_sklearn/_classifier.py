"""DTClassifier: a medoid tree as a scikit-learn classifier."""

from __future__ import annotations

from typing import Any

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin

from dt_sklearn._answers import MedoidClassifierMixin
from dt_sklearn._fitted import FittedTree
from dt_sklearn._fitting import ClassGrowth, training_set
from dt_sklearn._single_tree import SingleTreeMixin
from dt_sklearn._validation import (
    check_dimensions,
    check_growth_parameters,
    encode_labels,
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
    node, to the child whose medoid is nearest. The tree is the one
    ``dt.DT`` grows on the same distances and labels.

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
    entropy_threshold : float, default=0.0
        A child whose label entropy (in bits) is at most this becomes a leaf.
    gain_threshold : float, default=0.0
        A node whose best split gains at most this many bits stays a leaf.
    max_depth : int, default=None
        A node at this depth (the root's is 0) is not split; None for no
        limit.
    min_samples_split : int, default=2
        A node of fewer training records is not split.
    n_jobs : int, default=None
        None: the training distances are computed in this process.
        Otherwise their blocks are spread by ``joblib.Parallel(n_jobs)``
        (so ``joblib.parallel_config(backend="dask")`` runs them on a Dask
        cluster); the callables must then pickle. Either way the same tree,
        grown on all cores (``DT_NUM_THREADS`` caps them); prediction runs in
        this process.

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
        of records they split, normalised to sum to 1.

    Notes
    -----
    Fitting n records along D dimensions asks D * n * (n + 1) / 2 distances
    and holds D matrices of 8 * n**2 bytes while the tree grows; the root's
    clustering costs on the order of n**3 operations. Prediction asks only
    the distances to the medoids on each record's path. With the default
    limits the tree is ``dt.DT``'s tree on the same distances, node for
    node; unlike ``dt.DT``, the estimator answers deterministically (the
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

    _fitted_type = FittedTree

    def __init__(
        self,
        dimensions: Any,
        *,
        entropy_threshold: float = 0.0,
        gain_threshold: float = 0.0,
        max_depth: int | None = None,
        min_samples_split: int = 2,
        n_jobs: int | None = None,
    ) -> None:
        self.dimensions = dimensions
        self.entropy_threshold = entropy_threshold
        self.gain_threshold = gain_threshold
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.n_jobs = n_jobs

    def fit(self, X: Any, y: Any) -> DTClassifier:
        """Grow the tree on the records ``X`` and their labels ``y``.

        Parameters
        ----------
        X : sequence of records, or array of shape (n, n) or (D, n, n)
            A list, tuple, 1-D array, 2-D array (its rows), pandas Series (by
            position) or DataFrame (its rows, as Series); the distance
            matrices with ``dimensions="precomputed"``.
        y : array-like of shape (n,)
            One label per record, of any type scikit-learn classifiers take.

        Returns
        -------
        self : DTClassifier
            The fitted estimator.

        Raises
        ------
        ValueError
            For invalid parameters, no records, X and y of different lengths,
            continuous labels, or a distance that is negative or not finite
            (precomputed: or not symmetric), naming the first.
        RuntimeError
            For a distance result that is not a number.
        MemoryError
            When the distances and the growth cannot fit in memory; nothing
            is computed then.
        """
        dimensions = check_dimensions(self.dimensions)
        growth = check_growth_parameters(self)
        training = training_set(X, dimensions)
        classes, codes = encode_labels(y, training.n_records)
        self._fitted = self._grown(
            training,
            dimensions,
            ClassGrowth(np.asarray(codes, dtype=np.intp), len(classes)),
            growth.settings(training.n_records),
            growth.n_jobs,
            classes=classes,
        )
        return self

    def predict_proba(self, X: Any) -> np.ndarray:
        """Return, per record, the class shares of the leaf it reaches.

        A leaf that no training record reached answers with its parent's
        shares.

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
