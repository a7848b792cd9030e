"""DTClassifier: ``dt.DT`` as a scikit-learn classifier."""

from __future__ import annotations

from typing import Any

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils.validation import check_is_fitted

import dt
from dt_sklearn._host import (
    prediction_matrix_dimensions,
    training_matrix_dimensions,
    value_dimensions,
)
from dt_sklearn._pairwise import upper_triangles
from dt_sklearn._precomputed import prediction_matrices, training_matrices
from dt_sklearn._records import as_records
from dt_sklearn._validation import (
    PRECOMPUTED,
    check_dimensions,
    check_n_jobs,
    check_threshold,
    encode_labels,
)


class DTClassifier(ClassifierMixin, BaseEstimator):
    """Decision tree over arbitrary records, split by k-medoids clustering.

    A scikit-learn classifier around ``dt.DT``: it takes records of any kind,
    labels of any kind, and the dimensions once, at construction. Fitting
    trains ``dt.DT`` on the same records in the same order, with the labels
    given as class codes, so the tree is the one ``dt.DT`` grows on them.

    Parameters
    ----------
    dimensions : list of (accessor, distance) pairs, or "precomputed"
        Each pair describes one dimension: ``accessor(record)`` gives the
        value compared along it (None means the record itself) and
        ``distance(value_a, value_b)`` a finite number. The accessor is
        called once per record and dimension in ``fit`` and in ``predict``.
        With ``"precomputed"``, X is a distance matrix (n, n) or a stack of
        them (D, n, n) at fit, and (m, n) or (D, m, n) from the records to
        predict to the training records at predict.
    entropy_threshold : float, default=0.0
        A child whose label entropy (in bits) is at most this becomes a leaf.
    gain_threshold : float, default=0.0
        A node whose best split gains at most this many bits stays a leaf.
    n_jobs : int, default=None
        None: training asks each distance as it needs it, in one process.
        Otherwise each dimension's pairwise distances are computed before
        training by ``joblib.Parallel(n_jobs=n_jobs)``, in blocks of rows
        (so ``joblib.parallel_config(backend="dask")`` runs them on a Dask
        cluster), and training reads them: the same tree, at the cost of
        holding an (n, n) matrix per dimension while training. The
        distances must then pickle. Prediction runs in this process.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The labels seen in ``fit``, sorted.

    Notes
    -----
    Training asks D * n * (n + 1) / 2 distances for n records and D
    dimensions, and ``dt.DT`` keeps about (D + 1) * 8 * n**2 bytes. A leaf
    that holds several classes answers at random, in proportion to their
    training counts.

    A fitted estimator pickles when its callables do. The pickle holds the
    parameters, the labels and each training record's value along each
    dimension (the matrices, with "precomputed"); loading trains the tree
    again, which asks all the training distances once more.

    Examples
    --------
    >>> from dt_sklearn import DTClassifier
    >>> words = ["cat", "cart", "card", "dog", "dot", "door"]
    >>> animals = ["feline", "feline", "feline", "canine", "canine", "canine"]
    >>> first_letter = (lambda w: w[0], lambda a, b: float(a != b))
    >>> model = DTClassifier([first_letter]).fit(words, animals)
    >>> model.predict(["cab", "do"]).tolist()
    ['feline', 'canine']
    """

    def __init__(
        self,
        dimensions: Any,
        *,
        entropy_threshold: float = 0.0,
        gain_threshold: float = 0.0,
        n_jobs: int | None = None,
    ) -> None:
        self.dimensions = dimensions
        self.entropy_threshold = entropy_threshold
        self.gain_threshold = gain_threshold
        self.n_jobs = n_jobs

    def fit(self, X: Any, y: Any) -> DTClassifier:
        """Train the tree on the records ``X`` and their labels ``y``.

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
            continuous labels, or a precomputed matrix of the wrong shape or
            with negative or non-finite values.
        RuntimeError
            From ``dt.DT``, for a distance that is not finite.
        """
        dimensions = check_dimensions(self.dimensions)
        entropy_threshold = check_threshold("entropy_threshold", self.entropy_threshold)
        gain_threshold = check_threshold("gain_threshold", self.gain_threshold)
        n_jobs = check_n_jobs(self.n_jobs)
        if isinstance(dimensions, str):
            matrices = training_matrices(X)
            classes, codes = encode_labels(y, matrices.shape[1])
            fitted: dict[str, Any] = {"_matrices": matrices}
        else:
            records = as_records(X)
            classes, codes = encode_labels(y, len(records))
            values = [
                records if accessor is None else [accessor(record) for record in records]
                for accessor, _ in dimensions
            ]
            fitted = {
                "_values": values,
                "_accessors": [accessor for accessor, _ in dimensions],
                "_distances": [distance for _, distance in dimensions],
            }
        thresholds = (entropy_threshold, gain_threshold)
        tree = _train(fitted, codes, thresholds, n_jobs)
        self.__dict__.update(fitted)
        self._codes = codes
        self._thresholds = thresholds
        self._fit_n_jobs = n_jobs
        self._tree = tree
        self.classes_ = classes
        return self

    def predict(self, X: Any) -> np.ndarray:
        """Predict the label of each record of ``X``.

        Parameters
        ----------
        X : sequence of records, or array of shape (m, n) or (D, m, n)
            Records as in ``fit``; with ``dimensions="precomputed"``, their
            distances to the n training records along each dimension.

        Returns
        -------
        labels : ndarray of shape (m,)
            One label from ``classes_`` per record, in order.

        Raises
        ------
        NotFittedError
            If the estimator is not fitted.
        ValueError
            If X holds no records, or a precomputed X has the wrong shape or
            negative or non-finite values.
        """
        check_is_fitted(self)
        n_training = len(self._codes)
        if hasattr(self, "_matrices"):
            matrices = prediction_matrices(X, len(self._matrices), n_training)
            dimensions = prediction_matrix_dimensions(matrices, n_training)
            m = matrices.shape[1]
        else:
            records = as_records(X)
            m = len(records)
            values = [
                column + [record if accessor is None else accessor(record) for record in records]
                for column, accessor in zip(self._values, self._accessors)
            ]
            dimensions = value_dimensions(values, self._distances)
        codes = self._tree.predict(list(range(n_training, n_training + m)), dimensions)
        return self.classes_[np.asarray(codes, dtype=np.intp)]

    def __sklearn_tags__(self) -> Any:
        tags = super().__sklearn_tags__()
        precomputed = isinstance(self.dimensions, str) and self.dimensions == PRECOMPUTED
        tags.input_tags.pairwise = precomputed
        tags.input_tags.positive_only = precomputed
        tags.non_deterministic = True
        return tags

    def __getstate__(self) -> dict[str, Any]:
        # A copy: the base class may hand back the instance's own __dict__.
        state = dict(super().__getstate__())
        # dt.DT does not pickle: loading trains it again from what is kept.
        state.pop("_tree", None)
        return state

    def __setstate__(self, state: dict[str, Any]) -> None:
        super().__setstate__(state)
        if "_codes" in state:
            self._tree = _train(state, self._codes, self._thresholds, self._fit_n_jobs)


def _train(
    fitted: dict[str, Any], codes: list[int], thresholds: tuple[float, float], n_jobs: int | None
) -> dt.DT:
    """Train ``dt.DT`` on the indexes of the training records."""
    if "_matrices" in fitted:
        dimensions = training_matrix_dimensions(fitted["_matrices"])
    elif n_jobs is not None:
        matrices = upper_triangles(fitted["_values"], fitted["_distances"], n_jobs)
        dimensions = training_matrix_dimensions(matrices)
    else:
        dimensions = value_dimensions(fitted["_values"], fitted["_distances"])
    tree = dt.DT(*thresholds)
    tree.train(list(range(len(codes))), dimensions, codes.__getitem__)
    return tree
