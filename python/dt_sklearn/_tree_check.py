"""The checks of a medoid tree's fields, wherever they come from: the
growth, a saved model, or arrays given to MedoidTree. A tree that passes has
every node reached once from the root, parents before children, so that no
walk loops or leaves a record without a leaf."""

from __future__ import annotations

import numbers
from typing import Any, Mapping

import numpy as np

# The integer arrays, in the order the native growth hands them over.
INDEX_ARRAYS = ("first_child", "n_children", "split_dimension", "medoid", "n_node_samples")

REAL_ARRAYS = ("value", "weighted_n_node_samples", "impurity")

# The fields of a classification tree and of a regression tree.
FIELDS = ("node_count", "n_classes", "max_depth") + INDEX_ARRAYS + REAL_ARRAYS
REGRESSION_FIELDS = ("node_count", "max_depth") + INDEX_ARRAYS + REAL_ARRAYS


def checked_tree(fields: Mapping[str, Any]) -> dict[str, Any]:
    """Return the fields of a classification tree, its arrays as read-only
    copies (the integer ones of dtype intp, the others float64).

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
    tree = _checked_nodes(fields, FIELDS)
    n_classes = tree["n_classes"] = _scalar(fields, "n_classes", 1)
    shape = (tree["node_count"], n_classes)
    tree["value"] = _array(fields["value"], "value", shape, integer=False)
    _check_class_weights(tree)
    return tree


def checked_regression_tree(fields: Mapping[str, Any]) -> dict[str, Any]:
    """Return the fields of a regression tree as :func:`checked_tree` does:
    its ``value`` (each node's mean target) may be negative, and every node
    holds training records of positive weight, the children's weights adding
    up to their parent's.

    Raises
    ------
    ValueError
        As :func:`checked_tree`, naming the first field at fault.
    """
    tree = _checked_nodes(fields, REGRESSION_FIELDS)
    shape = (tree["node_count"],)
    tree["value"] = _array(fields["value"], "value", shape, integer=False, signed=True)
    weights = tree["weighted_n_node_samples"]
    empty = (tree["n_node_samples"] < 1) | (weights <= 0)
    if empty.any():
        node = _first(empty)
        raise _invalid(
            f"n_node_samples[{node}]",
            f"is {tree['n_node_samples'][node]}, of weight {weights[node]}: every node of a "
            f"regression tree holds training records of positive weight",
        )
    _check_children_sum(tree, "weighted_n_node_samples", exact=False)
    return tree


def _checked_nodes(fields: Mapping[str, Any], names: tuple[str, ...]) -> dict[str, Any]:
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
        tree[name] = _array(fields[name], name, (node_count,), integer=True)
    for name in ("weighted_n_node_samples", "impurity"):
        tree[name] = _array(fields[name], name, (node_count,), integer=False)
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
    value: Any, name: str, shape: tuple[int, ...], integer: bool, signed: bool = False
) -> np.ndarray:
    if not isinstance(value, np.ndarray):
        raise _invalid(name, f"is a {type(value).__name__}, expected a NumPy array")
    if integer and (value.dtype.kind not in "iu" or not np.can_cast(value.dtype, np.intp)):
        raise _invalid(name, f"has dtype {value.dtype}, expected integers")
    if not integer and value.dtype.kind not in "iuf":
        raise _invalid(name, f"has dtype {value.dtype}, expected real numbers")
    if value.shape != shape:
        raise _invalid(name, f"has shape {value.shape}, expected {shape}")
    array = np.array(value, dtype=np.intp if integer else np.float64)
    if not integer and not np.isfinite(array).all():
        raise _invalid(f"{name}[{_first(~np.isfinite(array))}]", "is not finite")
    if not integer and not signed and (array < 0).any():
        raise _invalid(f"{name}[{_first(array < 0)}]", "is negative")
    array.flags.writeable = False
    return array


def _first(where: np.ndarray) -> int:
    """The first node (row) where ``where`` holds."""
    return int(np.flatnonzero(where.reshape(len(where), -1).any(axis=1))[0])


def _check_structure(tree: dict[str, Any]) -> None:
    node_count = tree["node_count"]
    n_children, first_child = tree["n_children"], tree["first_child"]
    if (n_children < 0).any():
        node = _first(n_children < 0)
        raise _invalid(f"n_children[{node}]", f"is {n_children[node]}, expected a count >= 0")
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
    if (first_child != expected).any():
        node = _first(first_child != expected)
        raise _invalid(
            f"first_child[{node}]",
            f"is {first_child[node]}, expected {expected[node]}: numbered breadth first, a "
            f"node's children follow those of the nodes before it (a leaf has -1)",
        )
    behind = split & (first_child <= np.arange(node_count))
    if behind.any():
        node = _first(behind)
        raise _invalid(
            f"first_child[{node}]",
            f"is {first_child[node]}, but a node's children come after it: the nodes "
            f"before node {node} have too few children to reach it",
        )
    dimension = tree["split_dimension"]
    wrong = np.where(split, dimension < 0, dimension != -1)
    if wrong.any():
        node = _first(wrong)
        expected_dimension = "a dimension >= 0 at a split" if split[node] else "-1 at a leaf"
        raise _invalid(
            f"split_dimension[{node}]", f"is {dimension[node]}, expected {expected_dimension}"
        )
    medoid = tree["medoid"]
    if medoid[0] != -1:
        raise _invalid("medoid[0]", f"is {medoid[0]}, expected -1: the root has no medoid")
    if (medoid[1:] < 0).any():
        node = 1 + _first(medoid[1:] < 0)
        raise _invalid(
            f"medoid[{node}]", f"is {medoid[node]}, expected a training record's position >= 0"
        )


def _check_sample_counts(tree: dict[str, Any]) -> None:
    samples = tree["n_node_samples"]
    if samples[0] < 1 or (samples < 0).any():
        node = 0 if samples[0] < 1 else _first(samples < 0)
        raise _invalid(
            f"n_node_samples[{node}]",
            f"is {samples[node]}, expected a count >= {1 if node == 0 else 0}",
        )
    _check_children_sum(tree, "n_node_samples", exact=True)
    weights = tree["weighted_n_node_samples"]
    differs = (weights > 0) != (samples > 0)
    if differs.any():
        node = _first(differs)
        raise _invalid(
            f"weighted_n_node_samples[{node}]",
            f"is {weights[node]}, but tree_.n_node_samples[{node}] is {samples[node]}: a node "
            f"weighs something exactly when training records reach it",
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
    differs = ~np.isclose(sums, weights, rtol=1e-9, atol=0.0)
    if differs.any():
        node = _first(differs)
        raise _invalid(
            f"value[{node}]",
            f"sums to {sums[node]}, but tree_.weighted_n_node_samples[{node}] is "
            f"{weights[node]}: a node counts the weight of each of its records in one class",
        )
