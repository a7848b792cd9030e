"""What the estimators share beyond fitting: their fitted state, published
whole and read once per call, saving and loading, the tags of the
"precomputed" form, and the answers of classifiers (from their class
probabilities) and of regressors."""

from __future__ import annotations

import inspect
from typing import Any, Generic, TypeVar

import numpy as np
from sklearn.utils.validation import check_is_fitted

from dt_sklearn import __version__
from dt_sklearn._pickling import kept_by_value, named_callables, refuse_unpicklable
from dt_sklearn._validation import PRECOMPUTED

# FittedSingleTree or FittedEnsemble, of a classifier or a regressor.
Fitted = TypeVar("Fitted", bound=Any)


class MedoidEstimatorMixin(Generic[Fitted]):
    """An estimator whose fitted state is one ``_fitted`` object (fit builds
    it whole and assigns it last; every call reads it once, then only that
    object) with the fitted attributes reading from it. Saving names a
    callable which cannot be pickled and keeps the fitted attributes as
    such; loading checks them. Tags say when X holds distances."""

    dimensions: Any
    _fitted: Fitted
    _fitted_type: type[Fitted]

    def __sklearn_is_fitted__(self) -> bool:
        return "_fitted" in vars(self)

    def _snapshot(self) -> Fitted:
        """The fitted state, read once; NotFittedError before fit."""
        fitted: Fitted | None = vars(self).get("_fitted")
        if fitted is None:
            check_is_fitted(self)  # raises NotFittedError
        assert fitted is not None
        return fitted

    @property
    def n_dimensions_(self) -> int:
        return self._snapshot().n_dimensions

    @property
    def medoid_records_(self) -> dict[int, Any] | None:
        return self._snapshot().medoids.records

    def __sklearn_tags__(self) -> Any:
        tags = super().__sklearn_tags__()  # type: ignore[misc]
        precomputed = isinstance(self.dimensions, str) and self.dimensions == PRECOMPUTED
        tags.input_tags.pairwise = precomputed
        tags.input_tags.positive_only = precomputed
        return tags

    def __getstate__(self) -> dict[str, Any]:
        # Saving keeps the callables: say which one cannot be pickled, and
        # why, before pickle's own error, which names no dimension. A lambda
        # or a local function fails pickle, not cloudpickle or a copy.
        if isinstance(self.dimensions, (list, tuple)):
            refuse_unpicklable(
                named_callables(self.dimensions),
                "saving keeps it with the model",
                by_value=kept_by_value(),
            )
        state = dict(super().__getstate__())  # type: ignore[call-overload]
        # Which release wrote the model; models of 0.1.0 load without it.
        state["_dt_sklearn_version"] = __version__
        fitted = state.pop("_fitted", None)
        if fitted is not None:
            state.update(fitted.saved())
        return state

    def __setstate__(self, state: dict[str, Any]) -> None:
        # The fitted attributes, as models have always been saved with them,
        # become the fitted state once checked.
        state = dict(state)
        attributes = self._fitted_type.ATTRIBUTES
        saved = {name: state.pop(name) for name in list(state) if name in attributes}
        super().__setstate__(state)  # type: ignore[misc]
        self._default_missing_parameters()
        if saved:
            self._fitted = self._fitted_type.loaded(saved, self.dimensions)

    def _default_missing_parameters(self) -> None:
        """Give a model saved before a parameter existed that parameter's
        default, which grows as those releases did: ``get_params`` and
        ``clone`` then work on it."""
        defaults = inspect.signature(type(self).__init__).parameters
        for name in self._get_param_names():  # type: ignore[attr-defined]
            if name not in self.__dict__:
                setattr(self, name, defaults[name].default)


class MedoidClassifierMixin(MedoidEstimatorMixin[Fitted]):
    """A medoid estimator whose ``_proba`` gives class shares in the order
    of its classes, and whose other answers follow from them."""

    def _proba(self, fitted: Fitted, X: Any) -> np.ndarray:
        raise NotImplementedError

    @property
    def classes_(self) -> np.ndarray:
        return self._snapshot().classes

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
        proba = self._proba(self._snapshot(), X)
        with np.errstate(divide="ignore"):
            return np.log(proba)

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
        fitted = self._snapshot()
        return fitted.classes.take(np.argmax(self._proba(fitted, X), axis=1))


class MedoidRegressorMixin(MedoidEstimatorMixin[Fitted]):
    """A medoid estimator whose ``_predict`` gives a number per record."""

    def _predict(self, fitted: Fitted, X: Any) -> np.ndarray:
        raise NotImplementedError

    def predict(self, X: Any) -> np.ndarray:
        """Predict the target of each record.

        Parameters
        ----------
        X : sequence of records, or array of shape (m, n) or (D, m, n)
            Records as in ``fit``; with ``dimensions="precomputed"``, their
            distances to the n training records along each dimension.

        Returns
        -------
        y : ndarray of shape (m,)
            One number per record, in order.

        Raises
        ------
        NotFittedError
            If the estimator is not fitted.
        ValueError
            If X holds no records, a precomputed X has the wrong shape, or a
            distance is negative or not finite.
        """
        return self._predict(self._snapshot(), X)
