"""What export_text and plot_tree show of a fitted tree, node by node."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable, Sequence

import numpy as np
from sklearn.utils.validation import check_is_fitted

from dt_sklearn._fitted import FittedSingleTree, FittedTree
from dt_sklearn._short_text import short_text
from dt_sklearn._validation import _is_int

RecordRepr = Callable[[Any], str]
ValueRepr = Callable[[Any, int], str]


@dataclass
class MedoidText:
    """How a node's medoid is shown: its value along the parent's split
    dimension (None when precomputed) and which training record it is."""

    value: str | None
    record: str

    def inline(self) -> str:
        """``value (record)``, or the record alone."""
        return self.record if self.value is None else f"{self.value} ({self.record})"

    def lines(self) -> list[str]:
        return [self.record] if self.value is None else [self.value, self.record]


@dataclass
class TreeView:
    """What both exports show of a fitted tree, per node."""

    tree: Any  #: a MedoidTree, or a MedoidRegressionTree
    parents: np.ndarray
    depths: np.ndarray
    #: a classifier's: as predict_proba answers at each node; None for a regressor
    shares: np.ndarray | None
    #: a classifier's: the class of largest share, the first at a tie; None for a regressor
    predicted_code: np.ndarray | None
    predicted: list[str]  #: its name; a regressor's mean target, to four significant digits
    split_name: list[str | None]  #: the dimension a node splits along; None at a leaf
    medoid: list[MedoidText | None]  #: the medoid a node stands for; None at the root
    descendants: np.ndarray  #: how many nodes lie below each node

    def shown(self, node: int, max_depth: int | None) -> bool:
        """Whether the node's children are shown within ``max_depth``."""
        within = max_depth is None or self.depths[node] < max_depth
        return bool(self.tree.n_children[node] > 0 and within)

    def children(self, node: int) -> range:
        first = int(self.tree.first_child[node])
        return range(first, first + int(self.tree.n_children[node]))

    def depth_first(self, max_depth: int | None) -> list[int]:
        """The nodes within ``max_depth``, depth first from the root, each
        node's children in their order."""
        order = []
        pending = [0]
        while pending:
            node = pending.pop()
            order.append(node)
            if self.shown(node, max_depth):
                pending.extend(reversed(self.children(node)))
        return order


def tree_view(
    model: Any,
    dimension_names: Sequence[Any] | None,
    class_names: Sequence[Any] | None,
    record_repr: RecordRepr | None,
    value_repr: ValueRepr | None,
) -> TreeView:
    """Check the model and the options, and describe every node of its tree."""
    check_is_fitted(model, ["tree_"])
    fitted: FittedSingleTree = model._snapshot()  # read once, as a refit may replace it
    tree = fitted.tree
    dimensions = _check_names(
        dimension_names,
        "dimension_names",
        [f"dimension {position}" for position in range(fitted.n_dimensions)],
        "dimension",
    )
    for name, function in (("record_repr", record_repr), ("value_repr", value_repr)):
        if function is not None and not callable(function):
            raise TypeError(f"{name} must be callable or None, got {type(function).__name__}")
    shares = predicted_code = None
    if isinstance(fitted, FittedTree):
        classes = _check_names(
            class_names, "class_names", [str(label) for label in fitted.classes], "class"
        )
        shares = fitted.tree.class_shares()
        predicted_code = np.argmax(shares, axis=1)
        predicted = [classes[code] for code in predicted_code]
    elif class_names is not None:
        raise ValueError(f"class_names is given, but a {type(model).__name__} has no classes")
    else:
        predicted = [f"{value:.4g}" for value in tree.value]
    parents = tree.parents()
    descendants = np.zeros(tree.node_count, dtype=np.intp)
    for node in range(tree.node_count - 1, 0, -1):  # children come after their parent
        descendants[parents[node]] += descendants[node] + 1
    return TreeView(
        tree=tree,
        parents=parents,
        depths=tree.depths(),
        shares=shares,
        predicted_code=predicted_code,
        predicted=predicted,
        split_name=[
            dimensions[dimension] if dimension >= 0 else None for dimension in tree.split_dimension
        ],
        medoid=_medoid_texts(fitted, parents, record_repr, value_repr),
        descendants=descendants,
    )


def _medoid_texts(
    fitted: FittedSingleTree,
    parents: np.ndarray,
    record_repr: RecordRepr | None,
    value_repr: ValueRepr | None,
) -> list[MedoidText | None]:
    """Per node, its medoid's value along the dimension its parent splits by,
    as the accessor gave it at fit, and the medoid's position in fit's X
    (with ``record_repr`` of the record, or of the position when
    precomputed)."""
    tree, medoids = fitted.tree, fitted.medoids
    records = medoids.records
    texts: list[MedoidText | None] = [None]
    for node in range(1, tree.node_count):
        index = int(tree.medoid[node])
        dimension = int(tree.split_dimension[parents[node]])
        record = f"training record {index}"
        if record_repr is not None:
            shown = record_repr(index if records is None else records[index])
            record += ": " + _checked_text(shown, "record_repr", f"training record {index}")
        value = None
        if medoids.values is not None:
            [kept] = medoids.values_of(dimension, np.array([index]))
            if value_repr is None:
                value = short_text(kept)
            else:
                value = _checked_text(
                    value_repr(kept, dimension),
                    "value_repr",
                    f"the value of training record {index} along dimension {dimension}",
                )
        texts.append(MedoidText(value, record))
    return texts


def _checked_text(text: Any, function: str, what: str) -> str:
    if not isinstance(text, str):
        raise TypeError(f"{function} must return a str, got {type(text).__name__} for {what}")
    return " ".join(text.split())  # one line, whatever the callable returned


def _check_names(
    names: Sequence[Any] | None, parameter: str, defaults: list[str], kind: str
) -> list[str]:
    """The names as strings, one per default; the defaults when None."""
    if names is None:
        return defaults
    if isinstance(names, str):
        raise TypeError(
            f"{parameter} must be a sequence of {len(defaults)} names, got the string {names!r}"
        )
    names = [str(name) for name in names]
    if len(names) != len(defaults):
        raise ValueError(
            f"{parameter} has {_counted(len(names), 'name')}, but the model has "
            f"{_counted(len(defaults), kind)}: give one name per {kind}"
        )
    return names


def _counted(count: int, noun: str) -> str:
    plural = noun + ("es" if noun.endswith("s") else "s")
    return f"{count} {noun if count == 1 else plural}"


def check_count(value: Any, name: str, minimum: int, allow_none: bool = False) -> None:
    if allow_none and value is None:
        return
    if not _is_int(value) or value < minimum:
        none = "None or " if allow_none else ""
        raise ValueError(f"{name} must be {none}an int >= {minimum}, got {value!r}")


def format_numbers(values: np.ndarray, decimals: int) -> str:
    return "[" + ", ".join(f"{value:.{decimals}f}" for value in values) + "]"
