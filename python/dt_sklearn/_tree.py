"""The fitted trees: flat arrays that inspection, prediction and export read."""

from __future__ import annotations

import math
from typing import Any, Callable, ClassVar, Mapping

import numpy as np
from scipy import sparse

from dt_sklearn._distinct import distinct_values
from dt_sklearn._tree_check import (
    INDEX_ARRAYS,
    REAL_ARRAYS,
    checked_regression_tree,
    checked_tree,
)


class NodeArrays:
    """What every fitted medoid tree holds and does: nodes numbered breadth
    first (the root is node 0; each node's children are consecutive, in the
    order of its split's clusters), one entry per node in every array, read
    by walks, paths, importances and saving. Subclasses say what a node's
    ``value`` is and how the arrays are checked."""

    # The layout of the arrays; a saved tree of another layout is refused.
    # Format 2 added weighted_n_node_samples.
    FORMAT: ClassVar[int] = 2
    READ_FORMATS: ClassVar[tuple[int, ...]] = (FORMAT,)
    # What follows from the saved arrays, computed again on loading.
    DERIVED: ClassVar[tuple[str, ...]] = ("_parents",)

    node_count: int
    max_depth: int
    first_child: np.ndarray
    n_children: np.ndarray
    split_dimension: np.ndarray
    medoid: np.ndarray
    n_node_samples: np.ndarray
    weighted_n_node_samples: np.ndarray
    value: np.ndarray
    impurity: np.ndarray

    def __init__(self, grown: Mapping[str, Any]) -> None:
        """Take the arrays of the native growth: buffers of int32 node
        numbers and of float64 values, weights and impurities."""
        fields = dict(grown)
        for name in INDEX_ARRAYS + REAL_ARRAYS:
            if name in fields:  # a missing one is named by the checks
                dtype = np.int32 if name in INDEX_ARRAYS else np.float64
                fields[name] = np.frombuffer(fields[name], dtype=dtype)
        self._adopt(self._shaped(fields))

    def _shaped(self, fields: dict[str, Any]) -> dict[str, Any]:
        """The fields with ``value`` in its shape."""
        return fields

    @staticmethod
    def _checked(fields: Mapping[str, Any]) -> dict[str, Any]:
        raise NotImplementedError

    def _adopt(self, fields: Mapping[str, Any]) -> None:
        self.__dict__.update(self._checked(fields))
        self._derive()

    def _derive(self) -> None:
        # Every prediction reads them; they follow from the saved arrays, so
        # they are kept out of the saved state.
        parent = np.full(self.node_count, -1, dtype=np.intp)
        internal = np.flatnonzero(self.n_children)
        counts = self.n_children[internal].astype(np.intp)
        # Each child's position: its parent's first child plus its rank
        # among its siblings.
        before = np.cumsum(counts) - counts
        children = np.repeat(self.first_child[internal] - before, counts) + np.arange(counts.sum())
        parent[children] = np.repeat(internal, counts)
        self._parents = parent

    @property
    def n_leaves(self) -> int:
        return int(np.count_nonzero(self.n_children == 0))

    def parents(self) -> np.ndarray:
        """Each node's parent; -1 at the root."""
        return self._parents.copy()

    def depths(self) -> np.ndarray:
        """Each node's depth (the root's is 0); parents come before children."""
        depth = np.zeros(self.node_count, dtype=np.intp)
        parent = self.parents()
        for node in range(1, self.node_count):
            depth[node] = depth[parent[node]] + 1
        return depth

    def feature_importances(self, n_dimensions: int) -> np.ndarray:
        """Per dimension, the decrease of impurity weighted by the share of
        the records' weight, summed over the nodes split along it and
        normalised to sum to 1 (all zeros for a tree without splits)."""
        importances = np.zeros(n_dimensions)
        samples = self.weighted_n_node_samples
        # A weight times a squared error may leave float's range where both
        # are within it: weights divided by a power of two give the same
        # shares, exactly.
        beyond = math.frexp(samples[0])[1] + math.frexp(self.impurity.max())[1] - 1000
        if beyond > 0:
            samples = np.ldexp(samples, -beyond)
        for node in np.flatnonzero(self.n_children):
            children = slice(self.first_child[node], self.first_child[node] + self.n_children[node])
            decrease = samples[node] * self.impurity[node] - np.dot(
                samples[children], self.impurity[children]
            )
            importances[self.split_dimension[node]] += decrease
        return normalised(importances / samples[0])

    def walk(
        self, count: int, distances_to: Callable[[int, np.ndarray, np.ndarray], np.ndarray]
    ) -> np.ndarray:
        """The leaf each of ``count`` records reaches, node by node from the
        root in node order: ``distances_to(dimension, records, medoids)``
        gives the (len(records), len(medoids)) distances of the records at a
        node to its children's medoids, and each record goes on to the child
        of the nearest one (the first at a tie)."""
        leaves = np.empty(count, dtype=np.intp)
        pending = {0: np.arange(count)}
        for node in range(self.node_count):
            records = pending.pop(node, None)
            if records is None:
                continue
            children = self.n_children[node]
            if children == 0:
                leaves[records] = node
                continue
            first = self.first_child[node]
            distances = distances_to(
                int(self.split_dimension[node]), records, self.medoid[first : first + children]
            )
            nearest = np.argmin(distances, axis=1)
            for child in range(children):
                reaching = records[nearest == child]
                if len(reaching):
                    pending[first + child] = reaching
        return leaves

    def decision_path(self, leaves: np.ndarray) -> sparse.csr_matrix:
        """The (len(leaves), node_count) indicator of the nodes from the root
        to each leaf."""
        parent = self.parents()
        paths = {}
        for leaf in distinct_values(leaves):
            path = []
            node = int(leaf)
            while node >= 0:
                path.append(node)
                node = int(parent[node])
            paths[int(leaf)] = path[::-1]
        indices = [paths[int(leaf)] for leaf in leaves]
        indptr = np.cumsum([0] + [len(path) for path in indices])
        columns = np.fromiter(
            (node for path in indices for node in path), dtype=np.intp, count=indptr[-1]
        )
        data = np.ones(len(columns), dtype=np.intp)
        return sparse.csr_matrix((data, columns, indptr), shape=(len(leaves), self.node_count))

    def __getstate__(self) -> dict[str, Any]:
        saved = {name: value for name, value in self.__dict__.items() if name not in self.DERIVED}
        return {"format": self.FORMAT, **saved}

    def __setstate__(self, state: dict[str, Any]) -> None:
        if not isinstance(state, dict):
            raise ValueError(f"a saved tree is a dict of its fields, got {type(state).__name__}")
        state = dict(state)
        version = state.pop("format", None)
        if version not in self.READ_FORMATS:
            raise ValueError(
                f"this tree was saved in format {version!r}, which this version of "
                f"dt_sklearn does not read (it reads formats "
                f"{', '.join(map(str, self.READ_FORMATS))}): fit the model again with this version"
            )
        if version == 1 and "n_node_samples" in state:
            state["weighted_n_node_samples"] = np.asarray(state["n_node_samples"], np.float64)
        self._adopt(state)

    def __repr__(self) -> str:
        return (
            f"{type(self).__name__}(node_count={self.node_count}, n_leaves={self.n_leaves}, "
            f"max_depth={self.max_depth}{self._repr_tail()})"
        )

    def _repr_tail(self) -> str:
        return ""


class MedoidTree(NodeArrays):
    """A fitted medoid classification tree, numbered breadth first.

    The root is node 0; each node's children are consecutive, in the order
    of its split's clusters. Every array has one entry per node.

    Attributes
    ----------
    node_count : int
        The number of nodes.
    n_classes : int
        The number of classes.
    max_depth : int
        The depth of the deepest node (the root's is 0).
    first_child : ndarray of shape (node_count,)
        The node number of the first child; -1 at a leaf.
    n_children : ndarray of shape (node_count,)
        The number of children; 0 at a leaf.
    split_dimension : ndarray of shape (node_count,)
        The dimension a node sends records down by; -1 at a leaf.
    medoid : ndarray of shape (node_count,)
        The training record (its position in ``fit``'s X) whose medoid
        stands for the node in its parent: a record goes to the child whose
        medoid is nearest. -1 at the root.
    n_node_samples : ndarray of shape (node_count,)
        The number of training records that reached the node (of those of
        positive weight).
    weighted_n_node_samples : ndarray of shape (node_count,)
        What they weigh together: their number when fitted without weights.
    value : ndarray of shape (node_count, n_classes)
        Their weight per class, in the order of ``classes_`` (without
        weights, their count).
    impurity : ndarray of shape (node_count,)
        Their label entropy by weight, in bits.

    The arrays are read-only, and checked when the tree is built or loaded:
    arrays that do not make such a tree are a ValueError naming the first
    field at fault.
    """

    # Format 1, fitted without weights, reads as weighing each record 1.
    READ_FORMATS = (1, NodeArrays.FORMAT)
    DERIVED = ("_parents", "_class_shares")

    n_classes: int

    def _shaped(self, fields: dict[str, Any]) -> dict[str, Any]:
        try:
            fields["value"] = fields["value"].reshape(fields["node_count"], fields["n_classes"])
        except (KeyError, TypeError, ValueError):
            pass  # the checks name what is wrong
        return fields

    _checked = staticmethod(checked_tree)

    def _derive(self) -> None:
        super()._derive()
        shares = np.zeros_like(self.value)
        total = self.weighted_n_node_samples
        reached = total > 0
        shares[reached] = self.value[reached] / total[reached, np.newaxis]
        for node in np.flatnonzero(~reached).tolist():  # a parent comes before its children
            if self._parents[node] >= 0:
                shares[node] = shares[self._parents[node]]
        self._class_shares = shares

    def class_shares(self) -> np.ndarray:
        """Each node's class shares: its weights per class over their sum, or,
        where no training record reached it, its parent's shares."""
        return self._class_shares.copy()

    def _repr_tail(self) -> str:
        return f", n_classes={self.n_classes}"


class MedoidRegressionTree(NodeArrays):
    """A fitted medoid regression tree, numbered as :class:`MedoidTree` is.

    Attributes
    ----------
    node_count, max_depth, first_child, n_children, split_dimension, medoid, n_node_samples
        As for :class:`MedoidTree`; every node is reached by training records.
    weighted_n_node_samples : ndarray of shape (node_count,)
        What they weigh together: their number when fitted without weights.
    value : ndarray of shape (node_count,)
        Their weighted mean target: what the node predicts.
    impurity : ndarray of shape (node_count,)
        Their squared error around it per unit of weight (the weighted mean
        squared error).

    The arrays are read-only, and checked when the tree is built or loaded.
    """

    _checked = staticmethod(checked_regression_tree)


def normalised(importances: np.ndarray) -> np.ndarray:
    """Importances scaled to sum to 1; all zeros where no split gained."""
    total = importances.sum()
    return importances / total if total > 0 else np.zeros_like(importances)
