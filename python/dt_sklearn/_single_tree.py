"""What DTClassifier and DTRegressor share: one tree grown from the training
distances, and the walks of records down it."""

from __future__ import annotations

import sys
import time
from typing import Any

import numpy as np

from dt_sklearn._answers import Fitted, MedoidEstimatorMixin
from dt_sklearn._distance_block import WholeTables
from dt_sklearn._fitting import (
    ClassGrowth,
    PrecomputedDistances,
    TargetGrowth,
    TrainingSet,
    tree_draws,
)
from dt_sklearn._forest_growth import dimension_count
from dt_sklearn._forest_walk import PlantedTree, forest_leaves
from dt_sklearn._validation import DimensionPair, Growth


class SingleTreeMixin(MedoidEstimatorMixin[Fitted]):
    """An estimator of one tree, whose fitted state holds it as ``tree``."""

    max_dimensions: Any
    dimension_sampling: str
    random_state: Any
    verbose: int

    def _grown(
        self,
        training: TrainingSet,
        dimensions: list[DimensionPair] | str,
        learning: ClassGrowth | TargetGrowth,
        weights: np.ndarray | None,
        growth: Growth,
        **fields: Any,
    ) -> Fitted:
        """The fitted state of a tree grown over every training record from
        what ``learning`` holds of them and their ``weights`` (None: 1
        each), with the ``fields`` of its kind. It draws from
        ``random_state`` as a forest's tree does (``tree_draws``): with
        ``dimension_sampling="tree"``, the dimensions it grows along, whose
        distances alone are computed. ``verbose``: how long the distances
        and the growth took, on stderr."""
        per_tree = self.dimension_sampling == "tree"
        count = dimension_count(self.max_dimensions, training.n_dimensions)
        draws = tree_draws(self.random_state, training.n_dimensions, count if per_tree else 0)
        settings = growth.settings(
            training.n_records,
            dimensions_per_node=0 if per_tree or count >= training.n_dimensions else count,
            seed=draws.seed,
        )
        started = time.perf_counter()
        matrices = training.matrices(growth.n_jobs, draws.dimensions, settings.split)
        computed = time.perf_counter()
        grown = learning.grow(matrices, np.arange(training.n_records), weights, settings)
        if draws.dimensions is not None:
            grown = _along(grown, draws.dimensions)
        tree = self._fitted_type.TREE_TYPE(grown)
        if self.verbose:
            name = type(self).__name__
            print(
                f"[{name}] distances among {training.n_records} records along "
                f"{len(matrices)} dimensions in {computed - started:.2f} s; a tree of "
                f"{tree.node_count} nodes, depth {tree.max_depth}, grown in "
                f"{time.perf_counter() - computed:.2f} s",
                file=sys.stderr,
            )
        return self._fitted_type(
            tree=tree,
            n_dimensions=training.n_dimensions,
            medoids=training.keep_medoids(tree.medoid),
            dimensions=dimensions,
            **fields,
        )

    @property
    def tree_(self) -> Any:
        return self._snapshot().tree

    @property
    def feature_importances_(self) -> np.ndarray:
        fitted = self._snapshot()
        return fitted.tree.feature_importances(fitted.n_dimensions)

    def apply(self, X: Any) -> np.ndarray:
        """Return the leaf (node number in ``tree_``) each record reaches.

        Parameters
        ----------
        X : sequence of records, or array of shape (m, n) or (D, m, n)
            As for :meth:`predict`.

        Returns
        -------
        leaves : ndarray of shape (m,)
            One node number per record.
        """
        return self._leaves(self._snapshot(), X)

    def decision_path(self, X: Any) -> Any:
        """Return the nodes each record passes, from the root to its leaf.

        Parameters
        ----------
        X : sequence of records, or array of shape (m, n) or (D, m, n)
            As for :meth:`predict`.

        Returns
        -------
        indicator : sparse matrix of shape (m, node_count)
            Entry [i, j] is 1 when record i passes node j.
        """
        fitted = self._snapshot()
        return fitted.tree.decision_path(self._leaves(fitted, X))

    def get_depth(self) -> int:
        """Return the depth of the tree: that of its deepest leaf."""
        return int(self.tree_.max_depth)

    def get_n_leaves(self) -> int:
        """Return the number of leaves of the tree."""
        return int(self.tree_.n_leaves)

    def _leaves(self, fitted: Fitted, X: Any) -> np.ndarray:
        distances = fitted.medoids.prediction_distances(X, fitted.dimensions)
        if isinstance(distances, PrecomputedDistances):
            # Every distance is at hand: the walk runs natively.
            tree = PlantedTree(
                fitted.tree, np.arange(fitted.medoids.n_training), np.arange(fitted.n_dimensions)
            )
            return forest_leaves([tree], distances.count, WholeTables(distances.as_block()))[:, 0]
        leaves: np.ndarray = fitted.tree.walk(distances.count, distances.to_medoids)
        return leaves


def _along(grown: dict[str, Any], dimensions: np.ndarray) -> dict[str, Any]:
    """The grown arrays with their split dimensions, numbered among
    ``dimensions``, numbered as the estimator's dimensions."""
    split = np.frombuffer(grown["split_dimension"], dtype=np.int32)
    renumbered = np.where(split >= 0, dimensions[np.maximum(split, 0)], split)
    return {**grown, "split_dimension": renumbered.astype(np.int32)}
