"""What DTForestClassifier and DTForestRegressor share: trees grown on random
samples of the records and dimensions, their fitted estimators, the walks
of records down every tree, and the out-of-bag answers."""

from __future__ import annotations

import warnings
from typing import Any, ClassVar

import numpy as np
from sklearn.utils import check_random_state
from sklearn.utils._param_validation import InvalidParameterError

from dt_sklearn._answers import Fitted, MedoidEstimatorMixin
from dt_sklearn._distance_block import BlockSource, WholeTables
from dt_sklearn._distinct import distinct_values
from dt_sklearn._fitting import (
    CallableDistances,
    ClassGrowth,
    Medoids,
    PrecomputedDistances,
    TargetGrowth,
    TrainingSet,
)
from dt_sklearn._forest_growth import (
    ForestSettings,
    SharedMatrices,
    TreePlan,
    draw_plans,
    grow_forest,
)
from dt_sklearn._forest_walk import forest_leaves, summed_answers
from dt_sklearn._medoid_block import MedoidBlocks
from dt_sklearn._tree import NodeArrays, normalised
from dt_sklearn._validation import PRECOMPUTED, DimensionPair, Growth
from dt_sklearn._walk_plan import MedoidUse


class ForestMixin(MedoidEstimatorMixin[Fitted]):
    """A forest whose fitted state (a ``FittedEnsemble``) holds its trees'
    fitted estimators; ``_node_answers(tree)`` gives a tree's answer at each
    node (class shares, or a mean target), which the forest averages."""

    random_state: Any
    n_jobs: Any
    bootstrap: bool
    oob_score: bool

    def _validate_params(self) -> None:
        """Check every parameter against ``_parameter_constraints``, and the
        one rule among them that the table cannot say."""
        super()._validate_params()  # type: ignore[misc]
        if self.oob_score and not self.bootstrap:
            raise InvalidParameterError(
                "oob_score=True needs bootstrap=True: without it no record is left out of "
                "a tree's sample by chance, so there is no out-of-bag estimate"
            )

    def _node_answers(self, tree: Any) -> np.ndarray:
        raise NotImplementedError

    #: The estimator of one tree, and the forest's parameters that it takes
    #: (scikit-learn's ``estimator_params``).
    _tree_type: ClassVar[type]
    _tree_parameters: ClassVar[tuple[str, ...]]

    def _tree_estimator_of(
        self, dimensions: list[DimensionPair] | str, plan: TreePlan, fitted: dict[str, Any]
    ) -> Any:
        """An unfitted estimator of one tree, made as scikit-learn's forests
        make theirs: the forest's tree parameters (and the ``fitted`` ones
        that fit sets), then the tree's ``random_state``. Its ``dimensions``
        are the tree's: with ``dimension_sampling="tree"`` those it drew,
        all of which it grows along; its ``fit`` then grows the same tree on
        the same records."""
        parameters = {name: getattr(self, name) for name in self._tree_parameters}
        if parameters["dimension_sampling"] == "tree":
            parameters["max_dimensions"] = None
        estimator = self._tree_type(dimensions, **parameters, **fitted)
        return estimator.set_params(random_state=plan.random_state)

    def _drawn_plans(self, training: TrainingSet, settings: ForestSettings) -> list[TreePlan]:
        """Every tree's sample, dimensions and seed, from ``random_state``;
        see ``draw_plans``."""
        return draw_plans(
            settings,
            training.n_records,
            training.n_dimensions,
            check_random_state(self.random_state),
        )

    def _grown_forest(
        self,
        training: TrainingSet,
        dimensions: list[DimensionPair] | str,
        growth: Growth,
        settings: ForestSettings,
        plans: list[TreePlan],
        learning: ClassGrowth | TargetGrowth,
        verbose: int = 0,
        tree_parameters: dict[str, Any] | None = None,
        **fields: Any,
    ) -> tuple[Fitted, SharedMatrices | None]:
        """The fitted forest of a tree per plan (with the weights of its
        records), without out-of-bag estimates, and the shared training
        distances when there were any; ``fields``: those of the forest's
        kind that its trees share (its classes); ``tree_parameters``: those
        of the trees' estimators that fit sets (their class weights)."""
        grown, matrices = grow_forest(
            training,
            plans,
            learning,
            growth,
            settings.budget_bytes,
            keep_all_records=settings.oob_score,
            verbose=verbose,
        )
        tree_type = self._fitted_type.TREE_STATE.TREE_TYPE
        trees = [tree_type(arrays) for arrays in grown]
        medoids = training.keep_medoids(
            np.concatenate([plan.sample[tree.medoid[1:]] for plan, tree in zip(plans, trees)])
        )
        fitted = self._fitted_type(
            n_dimensions=training.n_dimensions,
            estimators=tuple(
                self._tree_estimator(dimensions, plan, tree, medoids, fields, tree_parameters or {})
                for plan, tree in zip(plans, trees)
            ),
            samples=tuple(plan.sample for plan in plans),
            tree_dimensions=tuple(plan.dimensions for plan in plans),
            medoids=medoids,
            dimensions=dimensions,
            oob_score=None,
            **fields,
        )
        return fitted, matrices

    def _tree_estimator(
        self,
        dimensions: list[DimensionPair] | str,
        plan: TreePlan,
        tree: NodeArrays,
        forest_medoids: Medoids,
        fields: dict[str, Any],
        tree_parameters: dict[str, Any],
    ) -> Any:
        """The fitted estimator of one tree, on its sample and dimensions."""
        own = PRECOMPUTED if dimensions == PRECOMPUTED else [dimensions[d] for d in plan.dimensions]
        estimator = self._tree_estimator_of(own, plan, tree_parameters)
        positions = distinct_values(tree.medoid[tree.medoid >= 0])
        records = values = None
        if forest_medoids.records is not None and forest_medoids.values is not None:
            records = {int(p): forest_medoids.records[int(plan.sample[p])] for p in positions}
            values = [forest_medoids.values_of(d, plan.sample[positions]) for d in plan.dimensions]
        estimator._fitted = estimator._fitted_type(
            tree=tree,
            n_dimensions=len(plan.dimensions),
            medoids=Medoids(positions, len(plan.sample), len(plan.dimensions), records, values),
            dimensions=own,
            **fields,
        )
        return estimator

    def _out_of_bag_answers(
        self, fitted: Fitted, training: TrainingSet, matrices: SharedMatrices | None
    ) -> np.ndarray:
        """Per training record, the mean answer of the trees whose samples
        left it out (0 for a record that every sample holds)."""
        n = training.n_records
        walked = []
        for sample in fitted.samples:
            out_of_bag = np.ones(n, dtype=bool)
            out_of_bag[sample] = False
            walked.append(np.flatnonzero(out_of_bag))
        blocks: BlockSource
        if matrices is not None:
            blocks = WholeTables(matrices.as_block())
        else:
            assert training.values is not None and training.distances is not None
            blocks = MedoidBlocks(
                CallableDistances(training.values, training.distances, fitted.medoids),
                MedoidUse.of(fitted.planted, n, walked),
                self.n_jobs,
            )
        total, votes = summed_answers(
            fitted.planted, forest_leaves(fitted.planted, n, blocks, walked), self._node_answers
        )
        if (votes == 0).any():
            name = fitted.out_of_bag_names()[1]
            warnings.warn(
                f"{int((votes == 0).sum())} training records are in the sample of every tree, so "
                f"they have no out-of-bag prediction (their {name} entries are 0): use more trees "
                f"for a reliable oob_score_",
                UserWarning,
                stacklevel=3,
            )
        answers: np.ndarray = (total.T / np.maximum(votes, 1)).T
        return answers

    @property
    def estimators_(self) -> list[Any]:
        return list(self._snapshot().estimators)

    @property
    def estimators_samples_(self) -> list[np.ndarray]:
        return list(self._snapshot().samples)

    @property
    def estimators_dimensions_(self) -> list[np.ndarray]:
        return list(self._snapshot().tree_dimensions)

    @property
    def oob_score_(self) -> float:
        score: float = self._out_of_bag().oob_score
        return score

    def _out_of_bag(self) -> Fitted:
        fitted = self._snapshot()
        if fitted.oob_score is None:
            raise AttributeError(
                f"{type(self).__name__} was fitted without oob_score=True: it has no "
                f"out-of-bag estimates"
            )
        return fitted

    @property
    def feature_importances_(self) -> np.ndarray:
        fitted = self._snapshot()
        importances = []
        for planted in fitted.planted:
            if planted.tree.node_count > 1:
                full = np.zeros(fitted.n_dimensions)
                full[planted.dimensions] = planted.tree.feature_importances(len(planted.dimensions))
                importances.append(full)
        if not importances:
            return np.zeros(fitted.n_dimensions)
        return normalised(np.mean(importances, axis=0))

    def apply(self, X: Any) -> np.ndarray:
        """Return the leaf each record reaches in each tree.

        Parameters
        ----------
        X : sequence of records, or array of shape (m, n) or (D, m, n)
            As for :meth:`predict`.

        Returns
        -------
        leaves : ndarray of shape (m, n_estimators)
            Entry [i, t] is the node number, in ``estimators_[t].tree_``, of
            the leaf that record i reaches.
        """
        return self._leaves(self._snapshot(), X)

    def _leaves(self, fitted: Fitted, X: Any) -> np.ndarray:
        distances = fitted.medoids.prediction_distances(X, fitted.dimensions)
        blocks: BlockSource
        if isinstance(distances, CallableDistances):
            blocks = MedoidBlocks(
                distances, MedoidUse.of(fitted.planted, distances.count, None), self.n_jobs
            )
        else:
            assert isinstance(distances, PrecomputedDistances)
            blocks = WholeTables(distances.as_block())
        return forest_leaves(fitted.planted, distances.count, blocks)

    def _mean_answers(self, fitted: Fitted, X: Any) -> np.ndarray:
        """Per record, the mean over the trees of their answers at the leaves
        it reaches."""
        total, _ = summed_answers(fitted.planted, self._leaves(fitted, X), self._node_answers)
        mean: np.ndarray = total / len(fitted.planted)
        return mean
