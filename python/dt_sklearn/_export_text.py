"""A fitted tree as indented text, one line per node."""

from __future__ import annotations

from typing import Any, Sequence

from dt_sklearn._tree_view import (
    RecordRepr,
    TreeView,
    ValueRepr,
    check_count,
    format_numbers,
    tree_view,
)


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
