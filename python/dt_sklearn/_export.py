"""A fitted tree as text: what each node shows, and ``export_text``."""

from __future__ import annotations

import numbers
from dataclasses import dataclass
from typing import Any, Callable, Sequence

import numpy as np
from sklearn.utils.validation import check_is_fitted

from dt_sklearn._parameters import _is_int
from dt_sklearn._single_tree import DTClassifier

# A value's text is cut to this many characters, the ellipsis included.
WIDTH = 30


ELLIPSIS = "..."


# Digits that tell apart the medoids of one split without a line of noise.
SIGNIFICANT_DIGITS = 4


def short_text(value: Any, width: int = WIDTH) -> str:
    """``value`` in at most ``width`` characters on one line: a number to
    four significant digits, a string as its repr, a list, tuple or array as
    its first items (numbers as above) then ``...``, anything else as its
    repr with line breaks made spaces, cut."""
    if isinstance(value, (bool, np.bool_)):
        return str(bool(value))
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return f"{float(value):.{SIGNIFICANT_DIGITS}g}"
    if isinstance(value, str):
        return _cut(repr(str(value)), width)  # str() drops numpy's np.str_(...) wrapper
    if isinstance(value, np.ndarray):
        if value.ndim == 0:
            return short_text(value.item(), width)
        return _items(list(value), "[", "]", width)
    if isinstance(value, list):
        return _items(value, "[", "]", width)
    if isinstance(value, tuple) and type(value) is tuple:  # not a named tuple
        return _items(list(value), "(", ",)" if len(value) == 1 else ")", width)
    return _cut(" ".join(repr(value).split()), width)


def _items(items: list[Any], opening: str, closing: str, width: int) -> str:
    """As many leading items as fit in ``width``, then ``...`` for the rest."""
    shown: list[str] = []
    for position, item in enumerate(items):
        text = short_text(item, width)
        last = position == len(items) - 1
        # Room for this item, and, unless it is the last, for ", ..." after it.
        needed = len(opening) + len(", ".join([*shown, text])) + len(closing)
        if not last:
            needed += len(", " + ELLIPSIS)
        if needed > width:
            return opening + ", ".join([*shown, ELLIPSIS]) + closing
        shown.append(text)
    return opening + ", ".join(shown) + closing


def _cut(text: str, width: int) -> str:
    return text if len(text) <= width else text[: width - len(ELLIPSIS)] + ELLIPSIS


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
    fitted = model._snapshot()  # read once, as a refit may replace it
    tree = fitted.tree_
    dimensions = _check_names(
        dimension_names,
        "dimension_names",
        [f"dimension {position}" for position in range(fitted.n_dimensions_)],
        "dimension",
    )
    for name, function in (("record_repr", record_repr), ("value_repr", value_repr)):
        if function is not None and not callable(function):
            raise TypeError(f"{name} must be callable or None, got {type(function).__name__}")
    shares = predicted_code = None
    if isinstance(model, DTClassifier):
        classes = _check_names(
            class_names, "class_names", [str(label) for label in fitted.classes_], "class"
        )
        shares = tree.class_shares()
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
    fitted: Any,
    parents: np.ndarray,
    record_repr: RecordRepr | None,
    value_repr: ValueRepr | None,
) -> list[MedoidText | None]:
    """Per node, its medoid's value along the dimension its parent splits by,
    as the accessor gave it at fit, and the medoid's position in fit's X
    (with ``record_repr`` of the record, or of the position when
    precomputed)."""
    tree, medoids = fitted.tree_, fitted._medoids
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


def export_text(
    model: Any,
    *,
    dimension_names: Sequence[Any] | None = None,
    class_names: Sequence[Any] | None = None,
    max_depth: int = 10,
    spacing: int = 3,
    decimals: int = 2,
    show_weights: bool = False,
    record_repr: RecordRepr | None = None,
    value_repr: ValueRepr | None = None,
) -> str:
    """Return the rules of a fitted tree as indented text.

    Each node but the root is one line, indented by its depth: the dimension
    its parent splits along, then the medoid that stands for the node there
    (a record goes on to the child of the nearest medoid): its value along
    that dimension, which the split compares, and its position in ``fit``'s
    X. Below a leaf, a line gives the class :meth:`~DTClassifier.predict`
    answers there, the number of training records that reached it and the
    class shares (or counts); for a regressor, the value predicted there
    (the records' mean target), their number and their squared error per
    record (the impurity).

    Parameters
    ----------
    model : DTClassifier or DTRegressor
        A fitted tree (a forest's is one of its ``estimators_``).
    dimension_names : sequence of str, default=None
        One name per dimension; None names them ``dimension 0``,
        ``dimension 1``, ...
    class_names : sequence of str, default=None
        One name per class, in the order of ``model.classes_``; None shows
        the labels of ``classes_``. Not for a regressor.
    max_depth : int, default=10
        Nodes deeper than this are left out: a node at this depth that has
        children says how many nodes were cut below it. 0 shows the root alone.
    spacing : int, default=3
        The width of one level of indentation, in characters beside the bar.
    decimals : int, default=2
        The number of decimals of the shares (a regressor's: of the value
        and the squared error).
    show_weights : bool, default=False
        Show each leaf's class counts instead of its shares (their weights,
        for a model fitted with record weights); a regressor's leaf: add its
        records' summed weight.
    record_repr : callable, default=None
        ``record_repr(record)`` gives a text shown after a medoid's position
        (``training record i: text``), such as a name or an id. With
        ``dimensions="precomputed"`` no record is kept: it is given ``i``.
        None shows the position alone.
    value_repr : callable, default=None
        ``value_repr(value, dimension)`` gives the text of a medoid's value
        along the split's dimension (``dimension`` numbers the model's
        dimensions, as ``tree_.split_dimension`` does). None shows it
        briefly: a number to four significant digits, a string as its repr,
        a list or array by its first items, anything else by its repr, cut
        to 30 characters. Not called with ``dimensions="precomputed"``,
        where no value is kept.

    Returns
    -------
    report : str
        One line per node, each ending with a newline.

    Raises
    ------
    NotFittedError
        If the model is not fitted.
    ValueError
        If ``dimension_names`` or ``class_names`` has not one name per
        dimension or class, ``class_names`` is given for a regressor, or
        ``max_depth``, ``spacing`` or ``decimals``
        is not a non-negative int (``spacing``: a positive one).
    TypeError
        If ``dimension_names`` or ``class_names`` is a string, or
        ``record_repr`` or ``value_repr`` is not callable or returns
        something else than a str.

    Notes
    -----
    A leaf that no training record reached answers with its parent's shares,
    which it shows (also with ``show_weights``). The values shown are those
    the accessors gave at fit, kept with the model: no accessor is called.
    A tree of a forest (``estimators_[t]``) numbers its medoids within its
    own sample and its dimensions within its own draw.

    Examples
    --------
    >>> from dt_sklearn import DTClassifier, export_text
    >>> words = ["cat", "cart", "card", "dog", "dot", "door"]
    >>> animals = ["feline", "feline", "feline", "canine", "canine", "canine"]
    >>> first_letter = (lambda w: w[0], lambda a, b: float(a != b))
    >>> model = DTClassifier([first_letter]).fit(words, animals)
    >>> print(export_text(model, dimension_names=["first letter"]), end="")
    |--- nearest by first letter: 'c' (training record 0)
    |   |--- class: feline, samples: 3, shares: [0.00, 1.00]
    |--- nearest by first letter: 'd' (training record 5)
    |   |--- class: canine, samples: 3, shares: [1.00, 0.00]
    """
    check_count(max_depth, "max_depth", 0)
    check_count(spacing, "spacing", 1)
    check_count(decimals, "decimals", 0)
    view = tree_view(model, dimension_names, class_names, record_repr, value_repr)
    tree = view.tree
    lines = []

    def add(depth: int, text: str) -> None:
        lines.append(("|" + " " * spacing) * (depth - 1) + "|" + "-" * spacing + " " + text + "\n")

    for node in view.depth_first(max_depth):
        depth = int(view.depths[node])
        if node > 0:
            dimension = view.split_name[view.parents[node]]
            medoid = view.medoid[node]
            assert medoid is not None
            add(depth, f"nearest by {dimension}: {medoid.inline()}")
        if view.shown(node, max_depth):
            continue
        if tree.n_children[node] > 0:
            add(depth + 1, f"truncated branch of {view.descendants[node]} nodes")
        else:
            add(depth + 1, _leaf_text(view, node, decimals, bool(show_weights)))
    return "".join(lines)


def _leaf_text(view: TreeView, node: int, decimals: int, show_weights: bool) -> str:
    samples = int(view.tree.n_node_samples[node])
    if view.shares is None:
        tree = view.tree
        text = (
            f"value: {tree.value[node]:.{decimals}f}, samples: {samples}, "
            f"squared error: {tree.impurity[node]:.{decimals}f}"
        )
        if show_weights:
            text += f", weight: {tree.weighted_n_node_samples[node]:g}"
        return text
    text = f"class: {view.predicted[node]}, samples: {samples}, "
    if samples == 0:
        shares = format_numbers(view.shares[node], decimals)
        return text + f"no training record reached this leaf: its parent's shares {shares}"
    if show_weights:
        counts = ", ".join(f"{count:g}" for count in view.tree.value[node])
        return text + f"counts: [{counts}]"
    return text + f"shares: {format_numbers(view.shares[node], decimals)}"
