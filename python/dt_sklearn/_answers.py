"""What the estimators share beyond fitting: the answers that follow from
their class probabilities, the medoid records they keep, the refusal to save
an unpicklable callable, and the tags of the "precomputed" form."""

from __future__ import annotations

from typing import Any

import numpy as np
from sklearn.utils.validation import check_is_fitted

from dt_sklearn._fitting import Medoids
from dt_sklearn._pickling import named_callables, refuse_unpicklable
from dt_sklearn._validation import PRECOMPUTED


class MedoidEstimatorMixin:
    """Answers of a classifier whose ``predict_proba`` gives class shares in
    the order of ``classes_``, the medoid records it keeps in ``_medoids``,
    saving that names a callable which cannot be pickled, and tags that say
    when X holds distances."""

    classes_: np.ndarray
    dimensions: Any
    _medoids: Medoids

    @property
    def medoid_records_(self) -> dict[int, Any] | None:
        check_is_fitted(self)
        return self._medoids.records

    def _medoid_values(self, dimension: int, positions: np.ndarray) -> list[Any] | None:
        """The values along ``dimension`` of the medoid records at
        ``positions`` in fit's X, as the accessor gave them at fit; None when
        precomputed."""
        check_is_fitted(self)
        if self._medoids.values is None:
            return None
        return self._medoids.values_of(dimension, positions)

    def predict_proba(self, X: Any) -> np.ndarray:
        raise NotImplementedError

    def predict_log_proba(self, X: Any) -> np.ndarray:
        """Return the logarithm of :meth:`predict_proba`.

        Parameters
        ----------
        X : sequence of records, or array of shape (m, n) or (D, m, n)
            As for :meth:`predict`.

        Returns
        -------
        log_proba : ndarray of shape (m, n_classes)
            -inf for a class of share 0.
        """
        with np.errstate(divide="ignore"):
            return np.log(self.predict_proba(X))

    def predict(self, X: Any) -> np.ndarray:
        """Predict the label of each record: the class of largest share in
        :meth:`predict_proba`, the first of ``classes_`` at a tie.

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
            If X holds no records, a precomputed X has the wrong shape, or a
            distance is negative or not finite.
        """
        check_is_fitted(self)
        return self.classes_.take(np.argmax(self.predict_proba(X), axis=1))

    def __sklearn_tags__(self) -> Any:
        tags = super().__sklearn_tags__()  # type: ignore[misc]
        precomputed = isinstance(self.dimensions, str) and self.dimensions == PRECOMPUTED
        tags.input_tags.pairwise = precomputed
        tags.input_tags.positive_only = precomputed
        return tags

    def __getstate__(self) -> dict[str, Any]:
        # Saving keeps the callables: say which one cannot be pickled, and why.
        if isinstance(self.dimensions, (list, tuple)):
            refuse_unpicklable(named_callables(self.dimensions), "saving keeps it with the model")
        return dict(super().__getstate__())  # type: ignore[call-overload]
