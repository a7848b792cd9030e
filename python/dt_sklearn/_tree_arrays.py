"""A fitted tree as flat arrays, the checks on them, and their saved format."""

from __future__ import annotations

import math
import numbers
from typing import AbstractSet, Any, Callable, ClassVar, Mapping, Sequence

import numpy as np
from scipy import sparse

from dt_sklearn._records import distinct_values

# The integer arrays, in the order the native growth hands them over.
INDEX_ARRAYS = ("first_child", "n_children", "split_dimension", "medoid", "n_node_samples")


REAL_ARRAYS = ("value", "weighted_n_node_samples", "impurity")


# The fields of a classification tree and of a regression tree.
FIELDS = ("node_count", "n_classes", "max_depth") + INDEX_ARRAYS + REAL_ARRAYS


REGRESSION_FIELDS = ("node_count", "max_depth") + INDEX_ARRAYS + REAL_ARRAYS


def checked_tree(
    fields: Mapping[str, Any], in_place: AbstractSet[str] = frozenset()
) -> dict[str, Any]:
    """Return the fields of a classification tree, its arrays as read-only
    copies (the integer ones of dtype int32 where every value fits, else
    intp; the others float64); those named in ``in_place``, of the tree's
    own buffers, are read without a copy where they have that dtype.

    Raises
    ------
    ValueError
        Naming the first field that is missing or unknown, of another type,
        dtype or shape, or out of range: children that are not numbered
        breadth first (each node's consecutive, after those of the nodes
        before it), a split without a dimension, a medoid missing below the
        root, counts or weights that do not add up, or a ``max_depth`` other
        than the deepest node's.
    """
    tree = _checked_nodes(fields, FIELDS, in_place)
    n_classes = tree["n_classes"] = _scalar(fields, "n_classes", 1)
    shape = (tree["node_count"], n_classes)
    tree["value"] = _array(
        fields["value"], "value", shape, integer=False, copy="value" not in in_place
    )
    _check_class_weights(tree)
    return tree


def checked_regression_tree(
    fields: Mapping[str, Any], in_place: AbstractSet[str] = frozenset()
) -> dict[str, Any]:
    """Return the fields of a regression tree as :func:`checked_tree` does:
    its ``value`` (each node's mean target) may be negative, and every node
    holds training records of positive weight, the children's weights adding
    up to their parent's.

    Raises
    ------
    ValueError
        As :func:`checked_tree`, naming the first field at fault.
    """
    tree = _checked_nodes(fields, REGRESSION_FIELDS, in_place)
    shape = (tree["node_count"],)
    tree["value"] = _array(
        fields["value"], "value", shape, integer=False, signed=True, copy="value" not in in_place
    )
    weights = tree["weighted_n_node_samples"]
    samples = tree["n_node_samples"]
    _refuse_first(
        [
            (
                (samples < 1) | (weights <= 0),
                "n_node_samples",
                lambda node: (
                    f"is {samples[node]}, of weight {weights[node]}: every node of "
                    "a regression tree holds training records of positive weight"
                ),
            )
        ]
    )
    _check_children_sum(tree, "weighted_n_node_samples", exact=False)
    return tree


def _checked_nodes(
    fields: Mapping[str, Any], names: tuple[str, ...], in_place: AbstractSet[str]
) -> dict[str, Any]:
    """The scalars, index arrays, weights and impurities that both kinds of
    tree hold, checked; the nodes reached once each from the root."""
    missing = [name for name in names if name not in fields]
    if missing:
        raise _invalid(missing[0], "is missing")
    unknown = sorted(set(fields) - set(names))
    if unknown:
        raise ValueError(f"a tree has no field {unknown[0]!r}; its fields are {', '.join(names)}")
    node_count = _scalar(fields, "node_count", 1)
    max_depth = _scalar(fields, "max_depth", 0)
    tree: dict[str, Any] = {"node_count": node_count, "max_depth": max_depth}
    for name in INDEX_ARRAYS:
        tree[name] = _array(
            fields[name], name, (node_count,), integer=True, copy=name not in in_place
        )
    for name in ("weighted_n_node_samples", "impurity"):
        tree[name] = _array(
            fields[name], name, (node_count,), integer=False, copy=name not in in_place
        )
    _check_structure(tree)
    _check_sample_counts(tree)
    deepest = len(level_starts(tree["n_children"])) - 1
    if max_depth != deepest:
        raise _invalid("max_depth", f"is {max_depth}, but the deepest node is at depth {deepest}")
    return tree


def level_starts(n_children: np.ndarray) -> list[int]:
    """The first node of each depth, of a tree numbered breadth first."""
    starts = [0]
    end = 1
    while end < len(n_children):
        below = int(n_children[starts[-1] : end].sum())
        if below <= 0:  # not reached from the root; refused by the checks
            break
        starts.append(end)
        end += below
    return starts


def _invalid(field: str, problem: str) -> ValueError:
    return ValueError(f"tree_.{field} {problem}")


def _scalar(fields: Mapping[str, Any], name: str, minimum: int) -> int:
    value = fields[name]
    if not isinstance(value, numbers.Integral) or isinstance(value, (bool, np.bool_)):
        raise _invalid(name, f"is {value!r}, expected an int >= {minimum}")
    if value < minimum:
        raise _invalid(name, f"is {value}, expected an int >= {minimum}")
    return int(value)


def _array(
    value: Any,
    name: str,
    shape: tuple[int, ...],
    integer: bool,
    signed: bool = False,
    copy: bool = True,
) -> np.ndarray:
    if not isinstance(value, np.ndarray):
        raise _invalid(name, f"is a {type(value).__name__}, expected a NumPy array")
    if integer and (value.dtype.kind not in "iu" or not np.can_cast(value.dtype, np.intp)):
        raise _invalid(name, f"has dtype {value.dtype}, expected integers")
    if not integer and value.dtype.kind not in "iuf":
        raise _invalid(name, f"has dtype {value.dtype}, expected real numbers")
    if value.shape != shape:
        raise _invalid(name, f"has shape {value.shape}, expected {shape}")
    dtype = _index_dtype(value) if integer else np.dtype(np.float64)
    # A forest holds millions of nodes: no copy where one is not needed.
    array = np.array(value, dtype=dtype) if copy else np.asarray(value, dtype=dtype)
    if not integer and not np.isfinite(array).all():
        raise _invalid(f"{name}[{_first(~np.isfinite(array))}]", "is not finite")
    if not integer and not signed and (array < 0).any():
        raise _invalid(f"{name}[{_first(array < 0)}]", "is negative")
    array.flags.writeable = False
    return array


def _index_dtype(value: np.ndarray) -> np.dtype:
    """int32 where it holds every value of ``value`` exactly, else intp."""
    narrow = np.iinfo(np.int32)
    if np.can_cast(value.dtype, np.int32) or (
        not value.size or (narrow.min <= value.min() and value.max() <= narrow.max)
    ):
        return np.dtype(np.int32)
    return np.dtype(np.intp)


def _first(where: np.ndarray) -> int:
    """The first node (row) where ``where`` holds."""
    return int(np.flatnonzero(where.reshape(len(where), -1).any(axis=1))[0])


def _refuse_first(checks: Sequence[tuple[np.ndarray, str, Callable[[int], str]]]) -> None:
    """Refuse the tree at the first of ``checks`` that fails, each the nodes
    where a field is wrong, the field, and what is wrong at a node; the
    message names the first such node."""
    for wrong, field, problem in checks:
        if wrong.any():
            node = _first(wrong)
            raise _invalid(f"{field}[{node}]", problem(node))


def _check_structure(tree: dict[str, Any]) -> None:
    node_count = tree["node_count"]
    n_children, first_child = tree["n_children"], tree["first_child"]
    _refuse_first(
        [
            (
                n_children < 0,
                "n_children",
                lambda node: f"is {n_children[node]}, expected a count >= 0",
            )
        ]
    )
    if n_children.sum() != node_count - 1:
        raise _invalid(
            "n_children",
            f"adds up to {n_children.sum()}, but every node but the root is one node's "
            f"child: expected {node_count - 1} (node_count - 1)",
        )
    split = n_children > 0
    # Numbered breadth first, a node's children follow those of the nodes
    # before it, and come after it.
    expected = np.where(split, np.cumsum(n_children) - n_children + 1, -1)
    dimension, medoid = tree["split_dimension"], tree["medoid"]
    root = np.arange(node_count) == 0
    _refuse_first(
        [
            (
                first_child != expected,
                "first_child",
                lambda node: (
                    f"is {first_child[node]}, expected {expected[node]}: numbered "
                    "breadth first, a node's children follow those of the nodes before it (a "
                    "leaf has -1)"
                ),
            ),
            (
                split & (first_child <= np.arange(node_count)),
                "first_child",
                lambda node: (
                    f"is {first_child[node]}, but a node's children come after it: "
                    f"the nodes before node {node} have too few children to reach it"
                ),
            ),
            (
                np.where(split, dimension < 0, dimension != -1),
                "split_dimension",
                lambda node: (
                    f"is {dimension[node]}, expected "
                    + ("a dimension >= 0 at a split" if split[node] else "-1 at a leaf")
                ),
            ),
            (
                root & (medoid != -1),
                "medoid",
                lambda node: f"is {medoid[node]}, expected -1: the root has no medoid",
            ),
            (
                ~root & (medoid < 0),
                "medoid",
                lambda node: f"is {medoid[node]}, expected a training record's position >= 0",
            ),
        ]
    )


def _check_sample_counts(tree: dict[str, Any]) -> None:
    samples = tree["n_node_samples"]
    # At least one record at the root; no count below 0 elsewhere.
    least = (np.arange(len(samples)) == 0).astype(samples.dtype)
    _refuse_first(
        [
            (
                samples < least,
                "n_node_samples",
                lambda node: f"is {samples[node]}, expected a count >= {least[node]}",
            )
        ]
    )
    _check_children_sum(tree, "n_node_samples", exact=True)
    weights = tree["weighted_n_node_samples"]
    _refuse_first(
        [
            (
                (weights > 0) != (samples > 0),
                "weighted_n_node_samples",
                lambda node: (
                    f"is {weights[node]}, but tree_.n_node_samples[{node}] is "
                    f"{samples[node]}: a node weighs something exactly when training "
                    "records reach it"
                ),
            )
        ]
    )


def _check_children_sum(tree: dict[str, Any], name: str, exact: bool) -> None:
    """That each split's children add up to it in ``tree[name]``: exactly,
    or up to rounding."""
    counts = tree[name]
    split = np.flatnonzero(tree["n_children"])
    if not len(split):
        return
    # The children of the splits, in order, are the nodes after the root.
    below = np.add.reduceat(counts[1:], tree["first_child"][split] - 1)
    same = below == counts[split] if exact else np.isclose(below, counts[split], rtol=1e-9, atol=0)
    if not same.all():
        node = int(split[_first(~same)])
        raise _invalid(
            f"{name}[{node}]",
            f"is {counts[node]}, but its children's add up to {below[_first(~same)]}",
        )


def _check_class_weights(tree: dict[str, Any]) -> None:
    value, weights = tree["value"], tree["weighted_n_node_samples"]
    sums = value.sum(axis=1)
    _refuse_first(
        [
            (
                ~np.isclose(sums, weights, rtol=1e-9, atol=0.0),
                "value",
                lambda node: (
                    f"sums to {sums[node]}, but tree_.weighted_n_node_samples[{node}] "
                    f"is {weights[node]}: a node counts the weight of each of its records in "
                    "one class"
                ),
            )
        ]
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
    _parents: np.ndarray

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
        """Take the arrays of the native growth, read in place: buffers of
        int32 node numbers and of float64 values, weights and impurities
        (given as bytes, read as such, ``value`` of one row per node); those
        given as NumPy arrays are copied."""
        fields = dict(grown)
        in_place = set()
        for name in INDEX_ARRAYS + REAL_ARRAYS:
            if isinstance(fields.get(name), bytes):  # a missing one is named by the checks
                dtype = np.int32 if name in INDEX_ARRAYS else np.float64
                fields[name] = np.frombuffer(fields[name], dtype=dtype)
                in_place.add(name)
            elif name in fields and not isinstance(fields[name], np.ndarray):
                fields[name] = np.asarray(fields[name])
                in_place.add(name)
        self._adopt(self._shaped(fields), in_place)

    def _shaped(self, fields: dict[str, Any]) -> dict[str, Any]:
        """The fields with ``value`` in its shape."""
        return fields

    @staticmethod
    def _checked(fields: Mapping[str, Any], in_place: AbstractSet[str]) -> dict[str, Any]:
        raise NotImplementedError

    def _adopt(self, fields: Mapping[str, Any], in_place: AbstractSet[str] = frozenset()) -> None:
        self.__dict__.update(self._checked(fields, in_place))
        self._derive()

    def _derive(self) -> None:
        # Every walk reads them; they follow from the saved arrays, so they
        # are kept out of the saved state.
        parent = np.full(self.node_count, -1, dtype=self.first_child.dtype)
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
        return self._parents.astype(np.intp)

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

    n_classes: int

    def _shaped(self, fields: dict[str, Any]) -> dict[str, Any]:
        try:
            fields["value"] = fields["value"].reshape(fields["node_count"], fields["n_classes"])
        except (KeyError, TypeError, ValueError):
            pass  # the checks name what is wrong
        return fields

    _checked = staticmethod(checked_tree)

    def class_shares(self) -> np.ndarray:
        """Each node's class shares: its weights per class over their sum, or,
        where no training record reached it, its parent's shares."""
        # Computed when asked: a forest would hold as many as its values.
        shares = np.zeros_like(self.value)
        total = self.weighted_n_node_samples
        reached = total > 0
        shares[reached] = self.value[reached] / total[reached, np.newaxis]
        for node in np.flatnonzero(~reached).tolist():  # a parent comes before its children
            if self._parents[node] >= 0:
                shares[node] = shares[self._parents[node]]
        return shares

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
