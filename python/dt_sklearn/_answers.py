"""What the estimators share beyond fitting: the answers that follow from
their class probabilities, and the tags of the "precomputed" form."""

from __future__ import annotations

from typing import Any

import numpy as np
from sklearn.utils.validation import check_is_fitted

from dt_sklearn._validation import PRECOMPUTED


class ProbabilityAnswersMixin:
    """Answers of a classifier whose ``predict_proba`` gives class shares in
    the order of ``classes_``; tags that say when X holds distances."""

    classes_: np.ndarray
    dimensions: Any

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
