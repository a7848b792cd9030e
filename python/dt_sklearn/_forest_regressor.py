"""DTForestRegressor: medoid regression trees on random samples of records
and dimensions, averaging their predictions."""

from __future__ import annotations

from dataclasses import replace
from typing import Any

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.metrics import r2_score

from dt_sklearn._answers import MedoidRegressorMixin
from dt_sklearn._ensemble import ForestMixin
from dt_sklearn._fitted import FittedRegressionForest
from dt_sklearn._fitting import TargetGrowth, training_set
from dt_sklearn._forest_growth import (
    FOREST_CONSTRAINTS,
    check_forest_parameters,
    weigh_plans,
)
from dt_sklearn._growth_settings import EXEMPLARS
from dt_sklearn._regressor import DTRegressor
from dt_sklearn._targets import check_targets, target_exponent
from dt_sklearn._validation import REGRESSION_CONSTRAINTS, check_parameters
from dt_sklearn._weights import check_sample_weight


class DTForestRegressor(
    ForestMixin[FittedRegressionForest],
    MedoidRegressorMixin[FittedRegressionForest],
    RegressorMixin,
    BaseEstimator,
):
    """A forest of medoid regression trees over arbitrary records.

    Each tree is a :class:`DTRegressor` tree grown on a sample of the
    training records (a bootstrap sample, or ``max_samples`` records drawn
    without replacement) along ``max_dimensions`` of the dimensions (per
    tree, or drawn anew at each node). A record's prediction is the mean of
    the trees' predictions. By default the nodes split by exemplars drawn
    from the low and high halves of their targets, a rule that costs each
    node its records times the exemplars: the forest grows in a fraction of
    the time its distances take.

    The training distances are computed once, or per tree, as for
    :class:`DTForestClassifier` (``memory_budget``), and the trees grow in
    this process or where joblib sends them (``n_jobs``, Dask).

    Parameters
    ----------
    dimensions : list of (accessor, distance) pairs, or "precomputed"
        As for :class:`DTForestClassifier`.
    n_estimators : int, default=100
        The number of trees.
    max_samples : int or float, default=None
        Records per tree: None for as many as there are training records,
        an int, or a fraction of the training records (rounded up).
    max_dimensions : int, float, "sqrt" or None, default=None
        Dimensions per tree (or per node), drawn without replacement: None
        for all, an int, a fraction of them (rounded down, at least 1), or
        "sqrt" for the square root of their number (rounded down).
    dimension_sampling : {"tree", "node"}, default="tree"
        As for :class:`DTForestClassifier`.
    split : {"exemplars", "kmedoids"}, default="exemplars"
        How a node chooses its medoids along a dimension; see
        :class:`DTRegressor`.
    n_clusters : int, default=2
        As for :class:`DTRegressor`, in every tree.
    n_candidates : int, default=1
        As for :class:`DTRegressor`, in every tree.
    bootstrap : bool, default=True
        Whether a tree's records are drawn with replacement (a record drawn
        twice is two training records of the tree, at distance 0).
    oob_score : bool, default=False
        Whether to predict each training record with the trees whose samples
        left it out (needs ``bootstrap``): ``oob_prediction_`` and its R²,
        ``oob_score_``. With shared distances it costs no distance call.
    max_depth : int, default=None
        As for :class:`DTRegressor`, in every tree.
    min_samples_split : int or float, default=2
        As for :class:`DTRegressor`, in every tree (a fraction is of the
        tree's sample).
    min_samples_leaf : int or float, default=1
        As for :class:`DTRegressor`, in every tree (a fraction is of the
        tree's sample). Five records a leaf gave a lower error on every
        data set of ``benchmarks/bench_regression.py``, where the targets
        are noisy; one, as in scikit-learn, lets the trees learn their
        samples exactly.
    memory_budget : float or int, default=0.5
        As for :class:`DTForestClassifier`.
    n_jobs : int, default=None
        As for :class:`DTForestClassifier`.
    random_state : int, RandomState instance or None, default=None
        Draws every tree's records and own ``random_state`` (which seeds
        its exemplars and its nodes' dimensions, and draws, per tree, its
        dimensions, as :class:`DTRegressor` draws them) before any tree
        grows: the same seed gives the same forest whatever ``n_jobs`` and
        the joblib backend.
    verbose : int, default=0
        Above 0, joblib reports the trees grown, with the time elapsed and
        left, on stderr.

    Attributes
    ----------
    n_dimensions_ : int
        The number of dimensions of the forest.
    estimators_ : list of DTRegressor
        The fitted trees, made as :class:`DTForestClassifier`'s are: the
        forest's tree parameters, then the tree's own ``random_state``. Tree
        ``t`` was fitted on the records ``s = estimators_samples_[t]`` of
        ``fit``'s X, in that order, along the dimensions
        ``estimators_dimensions_[t]``, which are its ``dimensions`` (with
        ``dimension_sampling="tree"`` it grows along all of them):
        ``clone(estimators_[t]).fit(X[s], y[s], sample_weight=w[s])`` grows
        the same tree. Its ``tree_.medoid`` gives positions in its sample.
    estimators_samples_ : list of ndarray
        Per tree, the positions in ``fit``'s X of its training records,
        ascending (repeated when drawn more than once).
    estimators_dimensions_ : list of ndarray
        Per tree, the positions in ``dimensions`` of its dimensions,
        ascending.
    medoid_records_ : dict
        The training records that are medoids of any tree, by their position
        in ``fit``'s X (None with ``"precomputed"``).
    feature_importances_ : ndarray of shape (n_dimensions,)
        The mean over the trees that split of their importances, normalised
        to sum to 1.
    oob_score_ : float
        With ``oob_score``: the R² of the out-of-bag predictions.
    oob_prediction_ : ndarray of shape (n,)
        With ``oob_score``: per training record, the mean prediction of the
        trees whose samples left it out (0 for a record that every sample
        holds).

    Examples
    --------
    >>> from dt_sklearn import DTForestRegressor
    >>> words = ["cat", "cart", "card", "cap", "dog", "dot", "door", "dove"]
    >>> prices = [3.0, 4.0, 4.0, 3.0, 10.0, 9.0, 11.0, 10.0]
    >>> first_letter = (lambda w: w[0], lambda a, b: float(a != b))
    >>> forest = DTForestRegressor([first_letter], n_estimators=20,
    ...                            random_state=0).fit(words, prices)
    >>> [round(price) for price in forest.predict(["cab", "do"])]
    [3, 10]
    """

    _fitted_type = FittedRegressionForest
    _tree_type = DTRegressor
    _tree_parameters = (
        "split",
        "n_clusters",
        "n_candidates",
        "max_dimensions",
        "dimension_sampling",
        "max_depth",
        "min_samples_split",
        "min_samples_leaf",
    )
    _parameter_constraints: dict[str, Any] = {**REGRESSION_CONSTRAINTS, **FOREST_CONSTRAINTS}

    def __init__(
        self,
        dimensions: Any,
        *,
        n_estimators: int = 100,
        max_samples: float | None = None,
        max_dimensions: float | str | None = None,
        dimension_sampling: str = "tree",
        split: str = EXEMPLARS,
        n_clusters: int = 2,
        n_candidates: int = 1,
        bootstrap: bool = True,
        oob_score: bool = False,
        max_depth: int | None = None,
        min_samples_split: float = 2,
        min_samples_leaf: float = 1,
        memory_budget: float = 0.5,
        n_jobs: int | None = None,
        random_state: Any = None,
        verbose: int = 0,
    ) -> None:
        self.dimensions = dimensions
        self.n_estimators = n_estimators
        self.max_samples = max_samples
        self.max_dimensions = max_dimensions
        self.dimension_sampling = dimension_sampling
        self.split = split
        self.n_clusters = n_clusters
        self.n_candidates = n_candidates
        self.bootstrap = bootstrap
        self.oob_score = oob_score
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.min_samples_leaf = min_samples_leaf
        self.memory_budget = memory_budget
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.verbose = verbose

    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> DTForestRegressor:
        """Grow the trees on samples of the records ``X`` and their targets ``y``.

        Parameters
        ----------
        X : sequence of records, or array of shape (n, n) or (D, n, n)
            As for :meth:`DTClassifier.fit`.
        y : array-like of shape (n,)
            One real number per record.
        sample_weight : array-like of shape (n,), default=None
            What each record weighs in its trees; see :meth:`DTRegressor.fit`.

        Returns
        -------
        self : DTForestRegressor
            The fitted forest.

        Raises
        ------
        InvalidParameterError
            For a parameter out of its range, before X is read, or one whose
            range depends on the records (``max_samples``,
            ``max_dimensions``), once X is read.
        ValueError
            For no records, X and y of different lengths, a target that is
            not a finite number (naming it), bad weights, targets or weights
            whose sums leave float's range (naming them, before any
            distance), or a distance that is negative or not finite (naming
            the dimension and the training records).
        TypeError
            For a distance result of a type that is no number (None, a
            str); an int beyond float's range is a ValueError.
        MemoryError
            Before any distance is computed, when not even one tree at a time
            fits in the memory at hand (with the shared distances, or with its
            own), or a tree's task cannot fit where it runs elsewhere.
        """
        dimensions, growth = check_parameters(self)
        training = training_set(X, dimensions, grows_on_all=False)
        settings = check_forest_parameters(self, training.n_records, training.n_dimensions)
        targets = check_targets(y, training.n_records)
        plans = weigh_plans(
            self._drawn_plans(training, settings),
            check_sample_weight(sample_weight, training.n_records),
            None,
            None,
        )
        exponent = target_exponent(targets, [(plan.sample, plan.weights) for plan in plans])
        fitted, matrices = self._grown_forest(
            training,
            dimensions,
            growth,
            settings,
            plans,
            TargetGrowth(targets, exponent),
            verbose=self.verbose,
        )
        if settings.oob_score:
            prediction = self._out_of_bag_answers(fitted, training, matrices)
            fitted = replace(
                fitted,
                # R² is the same on the targets as the trees grew on them,
                # whose squared errors stay within float's range.
                oob_score=float(
                    r2_score(np.ldexp(targets, -exponent), np.ldexp(prediction, -exponent))
                ),
                oob_prediction=prediction,
            )
        self._fitted = fitted
        return self

    def _node_answers(self, tree: Any) -> np.ndarray:
        means: np.ndarray = tree.value
        return means

    @property
    def oob_prediction_(self) -> np.ndarray:
        return self._out_of_bag().oob_prediction  # type: ignore[return-value]

    def _predict(self, fitted: FittedRegressionForest, X: Any) -> np.ndarray:
        return self._mean_answers(fitted, X)
