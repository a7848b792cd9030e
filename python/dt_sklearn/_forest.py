"""DTForestClassifier: medoid trees on random samples of records and
dimensions, voting by their class shares."""

from __future__ import annotations

from dataclasses import replace
from typing import Any

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils._param_validation import StrOptions

from dt_sklearn._answers import MedoidClassifierMixin
from dt_sklearn._classifier import DTClassifier
from dt_sklearn._ensemble import ForestMixin
from dt_sklearn._fitted import FittedForest
from dt_sklearn._fitting import ClassGrowth, training_set
from dt_sklearn._forest_growth import FOREST_CONSTRAINTS, check_forest_parameters, weigh_plans
from dt_sklearn._validation import (
    CLASS_SPLIT_CONSTRAINTS,
    GROWTH_CONSTRAINTS,
    check_parameters,
    encode_labels,
)
from dt_sklearn._weights import (
    BALANCED,
    BALANCED_SUBSAMPLE,
    check_sample_weight,
    tree_class_weight,
)


class DTForestClassifier(
    ForestMixin[FittedForest], MedoidClassifierMixin[FittedForest], ClassifierMixin, BaseEstimator
):
    """A forest of medoid trees over arbitrary records.

    Each tree is a :class:`DTClassifier` tree grown on a sample of the
    training records (a bootstrap sample, or ``max_samples`` records drawn
    without replacement) along a random subset of ``max_dimensions`` of the
    dimensions. A record's class shares are the mean of the shares of the
    leaves it reaches in the trees. With ``split="class_medoids"`` the
    nodes split by their classes' medoids instead of by k-medoids clustering.

    The trees only need the distances among their own samples. When those
    among the records of all samples along the dimensions of all trees fit
    ``memory_budget``, they are computed once (through ``joblib.Parallel(n_jobs)``, as
    :class:`DTClassifier` computes them) and every tree grows from its slice
    of them, the trees on threads. Otherwise each tree's task computes the
    distances of its own sample and grows the tree, where joblib sends it
    (on a Dask cluster under ``joblib.parallel_config(backend="dask")``):
    nothing of the size of all records squared is held then. Where the
    trees that ``n_jobs`` would grow at once do not fit in the memory at
    hand, fewer grow at once, or each from its own distances; ``fit``
    refuses only when one tree at a time cannot fit.

    Parameters
    ----------
    dimensions : list of (accessor, distance) pairs, or "precomputed"
        As for :class:`DTClassifier`: ``(accessor, distance)`` pairs, a
        distance marked by :func:`pairwise` measuring two lists of values at
        once, or ``"precomputed"``, X then being a stack (D, n, n) of
        training distances at fit (or one (n, n) matrix) and (D, m, n) (or
        (m, n)) from the records to predict to the training records at
        predict.
    n_estimators : int, default=100
        The number of trees.
    max_samples : int or float, default=None
        Records per tree: None for as many as there are training records,
        an int, or a fraction of the training records (rounded up).
    max_dimensions : int, float, "sqrt" or None, default=None
        Dimensions per node (or per tree), drawn without replacement: None
        for all, "sqrt" for the square root of their number (rounded down,
        at least 1), an int, or a fraction of them (rounded down, at least
        1).
    dimension_sampling : {"node", "tree"}, default="node"
        "node": every tree holds all dimensions, and each node that is split
        draws ``max_dimensions`` of them anew to choose its split among
        (from a seed that the forest draws per tree). "tree": each tree draws
        ``max_dimensions`` dimensions and grows along those only; it needs
        the distances along them alone.
    split : {"exemplars", "class_medoids", "kmedoids"}, default="exemplars"
        How a node splits along a dimension. "exemplars": it draws one record
        of each of its classes at random, ``n_candidates`` times, and sends
        every record to the nearest of a draw's exemplars (at a tie, that of
        the class of most weight in the node). "class_medoids":
        it takes the medoid of each class's records there (the record whose
        distances to the others of its class sum least; with
        ``medoid_sample``, estimated on a sample of them) and sends every
        record to the nearest. "kmedoids": it clusters its records by
        k-medoids into as many groups as there are classes, as
        :class:`DTClassifier` does, at a cost of the node's records cubed
        along each dimension. Every way a node keeps the split whose groups
        have the purest labels (the lowest size-weighted entropy), and a
        record to predict goes to the child of the nearest medoid or
        exemplar. The trees are reproducible: their draws come from a seed
        that the forest draws per tree.
    n_candidates : int, default=1
        With ``split="exemplars"``: the draws of exemplars a node tries
        along each of its dimensions.
    medoid_sample : int or None, default=None
        With ``split="class_medoids"``: None for exact medoids, or the
        records of a class that its medoid is taken among, drawn at random
        in a node where the class has more; that bounds a node's cost to its
        records times the sample instead of its records squared.
    bootstrap : bool, default=False
        Whether a tree's records are drawn with replacement (a record drawn
        twice is two training records of the tree, at distance 0). Without
        replacement, ``max_samples=None`` gives every tree all records, and
        the trees differ by their draws of dimensions and exemplars.
    oob_score : bool, default=False
        Whether to score the forest on each training record with the trees
        whose samples left it out (needs ``bootstrap``): ``oob_score_``,
        ``oob_decision_function_``. With shared distances it costs no
        distance call.
    entropy_threshold : float, default=0.0
        As for :class:`DTClassifier`, in every tree.
    gain_threshold : float, default=0.0
        As for :class:`DTClassifier`, in every tree.
    max_depth : int, default=None
        As for :class:`DTClassifier`, in every tree.
    min_samples_split : int or float, default=2
        As for :class:`DTClassifier`, in every tree (a fraction is of the
        tree's sample).
    min_samples_leaf : int or float, default=1
        As for :class:`DTClassifier`, in every tree (a fraction is of the
        tree's sample).
    class_weight : dict, "balanced", "balanced_subsample" or None, default=None
        As for :class:`DTClassifier`, the classes' weights multiplying
        ``sample_weight``: "balanced" computed on all training records,
        "balanced_subsample" on each tree's sample (its repeats included),
        as scikit-learn's forests do.
    memory_budget : float or int, default=0.5
        What the shared training distances may take: a fraction in (0, 1]
        of the memory available at fit (under the tightest of the process's
        limits; 4 GiB where the system does not tell) or a number of bytes. They
        take 8 * D * u**2 bytes for u records (all training records with
        ``oob_score``, else those of any tree's sample) along the D
        dimensions of any tree. Above it, or where they and one tree
        growing from them do not fit in the memory at hand, each tree
        computes its own. Precomputed distances are always sliced.
    n_jobs : int, default=None
        None: everything runs in this process, one tree after another, each
        grown on all cores (``DT_NUM_THREADS`` caps them). Otherwise the
        shared distances are computed in blocks by
        ``joblib.Parallel(n_jobs)`` and the trees grow on ``n_jobs``
        threads (unless ``joblib.parallel_config`` names a backend of
        processes), or, without shared distances, each tree is one task of
        ``joblib.Parallel(n_jobs)``; the callables must then pickle. Trees
        growing side by side use one thread each; Ctrl-C, or an error in
        one of them, stops them all. In prediction, the
        distances to the medoids that many trees share are computed in
        blocks by ``joblib.Parallel(n_jobs)``; the walks run in this
        process.
    random_state : int, RandomState instance or None, default=None
        Draws every tree's records and its own ``random_state`` (from which
        the tree draws as :class:`DTClassifier` does: the seed of its
        exemplars, sampled medoids and nodes' dimensions, then, per tree,
        its dimensions) before any tree grows: the same seed gives the same
        forest whatever ``n_jobs`` and the joblib backend. A forest of one
        tree on all records (``bootstrap=False``, ``max_samples=None``) is
        the :class:`DTClassifier` of the same parameters and
        ``random_state=estimators_[0].random_state``.
    verbose : int, default=0
        Above 0, joblib reports the trees grown, with the time elapsed and
        left, on stderr (also without ``n_jobs``).

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The labels seen in ``fit``, sorted.
    n_classes_ : int
        Their number.
    n_dimensions_ : int
        The number of dimensions of the forest.
    estimators_ : list of DTClassifier
        The fitted trees, made as scikit-learn's forests make theirs: a
        :class:`DTClassifier` with the forest's tree parameters (``split``,
        ``n_candidates``, ``medoid_sample``, ``max_dimensions``,
        ``dimension_sampling``, the thresholds and limits), then
        ``set_params(random_state=...)`` with the tree's own, from which it
        draws its seed and, per tree, its dimensions. Tree ``t`` was fitted
        on the records ``s = estimators_samples_[t]`` of ``fit``'s X, in that
        order, along the dimensions ``estimators_dimensions_[t]`` of the
        forest, which are its ``dimensions`` (those pairs, or
        ``"precomputed"``; with ``dimension_sampling="tree"`` it grows along
        all of them, ``max_dimensions=None``); its ``class_weight`` weighs
        its sample as the forest's did ("balanced" becomes the dict of the
        forest's weights, "balanced_subsample" is "balanced" on the sample).
        So ``clone(estimators_[t]).fit(X[s], y[s], sample_weight=w[s])``
        (``w`` the forest's ``sample_weight``, if any) grows the same tree,
        array for array, when its sample holds every class: a record drawn
        twice is two records of it, not one of weight 2. Its classes are
        the forest's, also those missing from its sample (their counts are
        0); its ``tree_.split_dimension`` numbers its dimensions, and its
        ``tree_.medoid`` gives positions in its sample, so that
        ``estimators_samples_[t][tree_.medoid[node]]`` is the forest's
        training record. It predicts on its own the records of a new X
        (precomputed: their distances to its sample's records along its
        dimensions), and ``export_text`` and ``plot_tree`` show it.
    estimators_samples_ : list of ndarray
        Per tree, the positions in ``fit``'s X of its training records,
        ascending (a position repeats when the sample is drawn with
        replacement).
    estimators_dimensions_ : list of ndarray
        Per tree, the positions in ``dimensions`` of its dimensions,
        ascending.
    medoid_records_ : dict
        The training records that are medoids of any tree, by their position
        in ``fit``'s X (None with ``"precomputed"``). Nothing else of the
        training set is kept.
    feature_importances_ : ndarray of shape (n_dimensions,)
        The mean over the trees that split of their importances (a tree's
        dimension that it did not draw counts 0), normalised to sum to 1.
    oob_score_ : float
        With ``oob_score``: the accuracy of the out-of-bag predictions.
    oob_decision_function_ : ndarray of shape (n, n_classes)
        With ``oob_score``: per training record, the mean class shares of the
        trees whose samples left it out (0 for a record that every sample
        holds).

    Notes
    -----
    Prediction walks every tree, asking only the distances from each record
    to the medoids on its paths. A medoid that is expected to meet every
    record about once or more over all trees (the roots' medoids, and, on
    small training sets, records that are medoids in many trees) is
    measured against all records in one call per dimension (with a
    pairwise distance, on blocks), and every tree reads from there; other
    distances are asked node by node, in blocks for a pairwise distance.

    Examples
    --------
    >>> from dt_sklearn import DTForestClassifier
    >>> words = ["cat", "cart", "card", "cap", "dog", "dot", "door", "dove"]
    >>> animals = ["feline"] * 4 + ["canine"] * 4
    >>> first_letter = (lambda w: w[0], lambda a, b: float(a != b))
    >>> length = (len, lambda a, b: float(abs(a - b)))
    >>> forest = DTForestClassifier([first_letter, length], n_estimators=10,
    ...                             random_state=0).fit(words, animals)
    >>> forest.predict(["cab", "do"]).tolist()
    ['feline', 'canine']
    """

    _parameter_constraints: dict[str, Any] = {
        **GROWTH_CONSTRAINTS,
        **FOREST_CONSTRAINTS,
        **CLASS_SPLIT_CONSTRAINTS,
        "class_weight": [dict, StrOptions({BALANCED, BALANCED_SUBSAMPLE}), None],
        "verbose": ["verbose"],
    }
    _fitted_type = FittedForest
    _tree_type = DTClassifier
    _tree_parameters = (
        "split",
        "n_candidates",
        "medoid_sample",
        "max_dimensions",
        "dimension_sampling",
        "entropy_threshold",
        "gain_threshold",
        "max_depth",
        "min_samples_split",
        "min_samples_leaf",
    )

    def __init__(
        self,
        dimensions: Any,
        *,
        n_estimators: int = 100,
        max_samples: float | None = None,
        max_dimensions: float | str | None = None,
        dimension_sampling: str = "node",
        split: str = "exemplars",
        n_candidates: int = 1,
        medoid_sample: int | None = None,
        bootstrap: bool = False,
        oob_score: bool = False,
        entropy_threshold: float = 0.0,
        gain_threshold: float = 0.0,
        max_depth: int | None = None,
        min_samples_split: float = 2,
        min_samples_leaf: float = 1,
        class_weight: Any = None,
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
        self.n_candidates = n_candidates
        self.medoid_sample = medoid_sample
        self.bootstrap = bootstrap
        self.oob_score = oob_score
        self.entropy_threshold = entropy_threshold
        self.gain_threshold = gain_threshold
        self.max_depth = max_depth
        self.min_samples_split = min_samples_split
        self.min_samples_leaf = min_samples_leaf
        self.class_weight = class_weight
        self.memory_budget = memory_budget
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.verbose = verbose

    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> DTForestClassifier:
        """Grow the trees on samples of the records ``X`` and their labels ``y``.

        Parameters
        ----------
        X : sequence of records, or array of shape (n, n) or (D, n, n)
            As for :meth:`DTClassifier.fit`.
        y : array-like of shape (n,)
            One label per record.
        sample_weight : array-like of shape (n,), default=None
            As for :meth:`DTClassifier.fit`. Bootstrap samples stay samples
            of records: a record drawn twice is two records of its tree, each
            of its weight.

        Returns
        -------
        self : DTForestClassifier
            The fitted forest.

        Raises
        ------
        InvalidParameterError
            For a parameter out of its range (a ValueError, as
            scikit-learn's own), before X is read; for an int
            ``max_samples`` or ``max_dimensions`` above the number of
            records or dimensions, once X is.
        ValueError
            For a DT_NUM_THREADS that is not a positive whole number, before
            X is read; no records, X and y of different lengths,
            continuous labels, a ``sample_weight`` of another length,
            negative, not finite or all zero, a tree's record weights that
            sum beyond float's range (naming ``sample_weight`` or
            ``class_weight``, before any distance), or a distance that is
            negative or not finite (naming the dimension and the training
            records).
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
        classes, code_list = encode_labels(y, training.n_records)
        codes = np.asarray(code_list, dtype=np.intp)
        plans = weigh_plans(
            self._drawn_plans(training, settings),
            check_sample_weight(sample_weight, training.n_records),
            self.class_weight,
            classes[codes],
        )
        fitted, matrices = self._grown_forest(
            training,
            dimensions,
            growth,
            settings,
            plans,
            ClassGrowth(codes, len(classes)),
            verbose=self.verbose,
            tree_parameters={"class_weight": tree_class_weight(self.class_weight, classes[codes])},
            classes=classes,
        )
        if settings.oob_score:
            decision = self._out_of_bag_answers(fitted, training, matrices)
            fitted = replace(
                fitted,
                oob_score=float(np.mean(np.argmax(decision, axis=1) == codes)),
                oob_decision_function=decision,
            )
        self._fitted = fitted
        return self

    def _node_answers(self, tree: Any) -> np.ndarray:
        shares: np.ndarray = tree.class_shares()
        return shares

    @property
    def n_classes_(self) -> int:
        return len(self._snapshot().classes)

    @property
    def oob_decision_function_(self) -> np.ndarray:
        return self._out_of_bag().oob_decision_function  # type: ignore[return-value]

    def predict_proba(self, X: Any) -> np.ndarray:
        """Return, per record, the mean over the trees of the class shares
        of the leaf it reaches.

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

    def _proba(self, fitted: FittedForest, X: Any) -> np.ndarray:
        return self._mean_answers(fitted, X)
