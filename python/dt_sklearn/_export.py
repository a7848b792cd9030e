"""Looking at a fitted tree: as indented text, or drawn with matplotlib."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable, Sequence

import numpy as np
from sklearn.utils.validation import check_is_fitted

from dt_sklearn._tree import MedoidTree
from dt_sklearn._validation import _is_int

# A medoid's repr is cut to this many characters, the ellipsis included.
REPR_WIDTH = 30
ELLIPSIS = "..."


@dataclass
class TreeView:
    """What both exports show of a fitted tree, per node."""

    tree: MedoidTree
    parents: np.ndarray
    depths: np.ndarray
    shares: np.ndarray  #: as predict_proba answers at each node
    predicted_code: np.ndarray  #: the class of largest share, the first at a tie
    predicted: list[str]  #: its name
    split_name: list[str | None]  #: the dimension a node splits along; None at a leaf
    medoid_text: list[str | None]  #: the medoid a node stands for; None at the root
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
    record_repr: Callable[[Any], str] | None,
) -> TreeView:
    """Check the model and the names, and describe every node of its tree."""
    check_is_fitted(model, ["tree_", "classes_"])
    tree: MedoidTree = model.tree_
    dimensions = _check_names(
        dimension_names,
        "dimension_names",
        [f"dimension {position}" for position in range(model.n_dimensions_)],
        "dimension",
    )
    classes = _check_names(
        class_names, "class_names", [str(label) for label in model.classes_], "class"
    )
    if record_repr is not None and not callable(record_repr):
        raise TypeError(f"record_repr must be callable or None, got {type(record_repr).__name__}")
    records = model.medoid_records_
    medoid_text: list[str | None] = [None]
    for index in tree.medoid[1:]:
        medoid_text.append(_medoid_text(int(index), records, record_repr))
    shares = tree.class_shares()
    predicted_code = np.argmax(shares, axis=1)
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
        predicted=[classes[code] for code in predicted_code],
        split_name=[
            dimensions[dimension] if dimension >= 0 else None for dimension in tree.split_dimension
        ],
        medoid_text=medoid_text,
        descendants=descendants,
    )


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


def _medoid_text(
    index: int, records: dict[int, Any] | None, record_repr: Callable[[Any], str] | None
) -> str:
    """A medoid shown briefly: ``record_repr`` of it, or its repr on one line
    cut to ``REPR_WIDTH`` characters; by its index when precomputed (then
    ``record_repr`` is given the index)."""
    if record_repr is not None:
        text = record_repr(index if records is None else records[index])
        if not isinstance(text, str):
            raise TypeError(
                f"record_repr must return a str, got {type(text).__name__} for training "
                f"record {index}"
            )
        return text
    if records is None:
        return f"training record {index}"
    text = " ".join(repr(records[index]).split())  # a multi-line repr on one line
    return text if len(text) <= REPR_WIDTH else text[: REPR_WIDTH - len(ELLIPSIS)] + ELLIPSIS


def _check_count(value: Any, name: str, minimum: int, allow_none: bool = False) -> None:
    if allow_none and value is None:
        return
    if not _is_int(value) or value < minimum:
        none = "None or " if allow_none else ""
        raise ValueError(f"{name} must be {none}an int >= {minimum}, got {value!r}")


def _format_numbers(values: np.ndarray, decimals: int) -> str:
    return "[" + ", ".join(f"{value:.{decimals}f}" for value in values) + "]"


def _leaf_text(view: TreeView, node: int, decimals: int, show_weights: bool) -> str:
    samples = int(view.tree.n_node_samples[node])
    text = f"class: {view.predicted[node]}, samples: {samples}, "
    if samples == 0:
        shares = _format_numbers(view.shares[node], decimals)
        return text + f"no training record reached this leaf: its parent's shares {shares}"
    if show_weights:
        counts = ", ".join(f"{count:g}" for count in view.tree.value[node])
        return text + f"counts: [{counts}]"
    return text + f"shares: {_format_numbers(view.shares[node], decimals)}"


def export_text(
    model: Any,
    *,
    dimension_names: Sequence[Any] | None = None,
    class_names: Sequence[Any] | None = None,
    max_depth: int = 10,
    spacing: int = 3,
    decimals: int = 2,
    show_weights: bool = False,
    record_repr: Callable[[Any], str] | None = None,
) -> str:
    """Return the rules of a fitted tree as indented text.

    Each node but the root is one line, indented by its depth: the dimension
    its parent splits along and the medoid that stands for it there (a record
    goes on to the child of the nearest medoid). Below a leaf, a line gives
    the class :meth:`~DTClassifier.predict` answers there, the number of
    training records that reached it and the class shares (or counts).

    Parameters
    ----------
    model : DTClassifier
        A fitted classifier.
    dimension_names : sequence of str, default=None
        One name per dimension; None names them ``dimension 0``,
        ``dimension 1``, ...
    class_names : sequence of str, default=None
        One name per class, in the order of ``model.classes_``; None shows
        the labels of ``classes_``.
    max_depth : int, default=10
        Nodes deeper than this are left out: a node at this depth that has
        children says how many nodes were cut below it. 0 shows the root alone.
    spacing : int, default=3
        The width of one level of indentation, in characters beside the bar.
    decimals : int, default=2
        The number of decimals of the shares.
    show_weights : bool, default=False
        Show each leaf's class counts instead of its shares.
    record_repr : callable, default=None
        ``record_repr(record)`` gives the text shown for a medoid record, on
        one line. None shows its ``repr``, cut to 30 characters. With
        ``dimensions="precomputed"`` no record is kept: medoids show as
        ``training record i``, or ``record_repr`` is given the index ``i``.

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
        dimension or class, or ``max_depth``, ``spacing`` or ``decimals``
        is not a non-negative int (``spacing``: a positive one).
    TypeError
        If ``dimension_names`` or ``class_names`` is a string, or
        ``record_repr`` is not callable or returns something else than a str.

    Notes
    -----
    A leaf that no training record reached answers with its parent's shares,
    which it shows (also with ``show_weights``).

    Examples
    --------
    >>> from dt_sklearn import DTClassifier, export_text
    >>> words = ["cat", "cart", "card", "dog", "dot", "door"]
    >>> animals = ["feline", "feline", "feline", "canine", "canine", "canine"]
    >>> first_letter = (lambda w: w[0], lambda a, b: float(a != b))
    >>> model = DTClassifier([first_letter]).fit(words, animals)
    >>> print(export_text(model, dimension_names=["first letter"]), end="")
    |--- nearest by first letter: 'cat'
    |   |--- class: feline, samples: 3, shares: [0.00, 1.00]
    |--- nearest by first letter: 'door'
    |   |--- class: canine, samples: 3, shares: [1.00, 0.00]
    """
    _check_count(max_depth, "max_depth", 0)
    _check_count(spacing, "spacing", 1)
    _check_count(decimals, "decimals", 0)
    view = tree_view(model, dimension_names, class_names, record_repr)
    tree = view.tree
    lines = []

    def add(depth: int, text: str) -> None:
        lines.append(("|" + " " * spacing) * (depth - 1) + "|" + "-" * spacing + " " + text + "\n")

    for node in view.depth_first(max_depth):
        depth = int(view.depths[node])
        if node > 0:
            dimension = view.split_name[view.parents[node]]
            add(depth, f"nearest by {dimension}: {view.medoid_text[node]}")
        if view.shown(node, max_depth):
            continue
        if tree.n_children[node] > 0:
            add(depth + 1, f"truncated branch of {view.descendants[node]} nodes")
        else:
            add(depth + 1, _leaf_text(view, node, decimals, bool(show_weights)))
    return "".join(lines)


def plot_tree(
    model: Any,
    *,
    ax: Any = None,
    dimension_names: Sequence[Any] | None = None,
    class_names: Sequence[Any] | None = None,
    max_depth: int | None = None,
    filled: bool = False,
    fontsize: float | None = None,
    record_repr: Callable[[Any], str] | None = None,
) -> list[Any]:
    """Draw a fitted tree with matplotlib, top down.

    Each node is a box with the dimension it splits along (if it has
    children), its training records, their class shares and the class
    predicted there; an arrow leads from each node to its children, labelled
    with the child's medoid. Leaves are spaced evenly and each parent is
    centred over its children.

    Parameters
    ----------
    model : DTClassifier
        A fitted classifier.
    ax : matplotlib Axes, default=None
        The axes to draw in; None draws in the current axes (``plt.gca()``).
    dimension_names : sequence of str, default=None
        One name per dimension; None names them ``dimension 0``, ...
    class_names : sequence of str, default=None
        One name per class, in the order of ``model.classes_``; None shows
        the labels of ``classes_``.
    max_depth : int, default=None
        Nodes deeper than this are not drawn: below a node at this depth that
        has children, a box ``(...)`` says how many were cut. None draws all.
    filled : bool, default=False
        Fill each box with the colour of its predicted class, the more
        saturated the purer the node (white when every class has the same
        share).
    fontsize : float, default=None
        The size of the text; None chooses one from the size of the axes and
        of the tree.
    record_repr : callable, default=None
        ``record_repr(record)`` gives the text of a medoid; None shows its
        ``repr`` cut to 30 characters (``training record i`` with
        ``dimensions="precomputed"``, where ``record_repr`` is given ``i``).

    Returns
    -------
    annotations : list of matplotlib Annotation
        One per box, in node order (a ``(...)`` box after the node it cuts),
        then one per arrow label, in the order of the nodes they lead to.

    Raises
    ------
    ImportError
        If matplotlib is not installed.
    NotFittedError
        If the model is not fitted.
    ValueError
        If ``dimension_names`` or ``class_names`` has not one name per
        dimension or class, or ``max_depth`` is not None or an int >= 0.
    TypeError
        If ``dimension_names`` or ``class_names`` is a string, or
        ``record_repr`` is not callable or returns something else than a str.
    """
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError(
            "plot_tree needs matplotlib: install it, or this package with its 'plot' extra "
            "(pip install 'medoid-tree[plot]')"
        ) from error
    _check_count(max_depth, "max_depth", 0, allow_none=True)
    view = tree_view(model, dimension_names, class_names, record_repr)
    layout = _layout(view, max_depth)
    if ax is None:
        ax = plt.gca()
    ax.set_axis_off()
    if fontsize is None:
        fontsize = _fitting_fontsize(ax, view, layout)

    colours = _class_colours(view.tree.n_classes) if filled else None
    boxes: dict[int, Any] = {}
    annotations = []
    labels = []
    common = {
        "xycoords": "axes fraction",
        "textcoords": "axes fraction",
        "ha": "center",
        "va": "center",
        "fontsize": fontsize,
    }
    for node in sorted(layout.x):
        depth = int(view.depths[node])
        xy = layout.position(node, depth)
        face = "white" if colours is None else _fill(view, node, colours)
        arrow = None
        parent_xy = xy
        if node > 0:
            parent = int(view.parents[node])
            parent_xy = layout.position(parent, depth - 1)
            arrow = {"arrowstyle": "<-", "patchB": boxes[parent].get_bbox_patch()}
        box = ax.annotate(
            _box_text(view, node),
            xy=parent_xy,
            xytext=xy,
            arrowprops=arrow,
            bbox={"boxstyle": "round", "fc": face, "ec": "black"},
            **common,
        )
        boxes[node] = box
        annotations.append(box)
        if node in layout.cut:
            below = layout.position(node, depth + 1)
            annotations.append(
                ax.annotate(
                    f"(... {view.descendants[node]} nodes)",
                    xy=xy,
                    xytext=below,
                    arrowprops={"arrowstyle": "<-", "patchB": box.get_bbox_patch()},
                    bbox={"boxstyle": "round", "fc": "white", "ec": "grey"},
                    **common,
                )
            )
        if node > 0:
            # Right above the child's box, in its own column: labels of
            # siblings never overlap, whatever the slope of their arrows.
            at = (xy[0], xy[1] + 0.3 * (parent_xy[1] - xy[1]))
            labels.append(
                ax.annotate(
                    view.medoid_text[node],
                    xy=at,
                    xytext=at,
                    bbox={"boxstyle": "square,pad=0.1", "fc": "white", "ec": "none", "alpha": 0.8},
                    **common,
                )
            )
    return annotations + labels


@dataclass
class Layout:
    """Where the drawn nodes go, in columns and rows of the axes."""

    x: dict[int, float]  #: by node drawn; a leaf or cut node on a whole column
    cut: list[int]  #: the nodes at max_depth whose children are not drawn
    columns: int
    rows: int  #: the levels drawn, the boxes of cut nodes included

    def position(self, node: int, depth: int) -> tuple[float, float]:
        """The centre of a node's box, in axes fractions."""
        return (self.x[node] + 0.5) / self.columns, 1.0 - (depth + 0.5) / self.rows


def _layout(view: TreeView, max_depth: int | None) -> Layout:
    """Leaves (and cut nodes) on consecutive columns in depth-first order,
    each parent centred over its first and last child."""
    order = view.depth_first(max_depth)
    x: dict[int, float] = {}
    cut = []
    for node in order:
        if not view.shown(node, max_depth):
            x[node] = len(x)
            if view.tree.n_children[node] > 0:
                cut.append(node)
    columns = len(x)
    for node in sorted(order, reverse=True):  # children come after their parent
        if view.shown(node, max_depth):
            children = view.children(node)
            x[node] = (x[children[0]] + x[children[-1]]) / 2
    rows = max(int(view.depths[node]) for node in order) + 1 + bool(cut)
    return Layout(x, cut, columns, rows)


def _box_text(view: TreeView, node: int) -> str:
    tree = view.tree
    lines = []
    if tree.n_children[node] > 0:
        lines.append(f"split by {view.split_name[node]}")
    samples = int(tree.n_node_samples[node])
    lines.append(f"samples = {samples}")
    shares = _format_numbers(view.shares[node], 2)
    lines.append(f"shares = {shares}" if samples > 0 else f"parent's shares = {shares}")
    lines.append(f"class = {view.predicted[node]}")
    return "\n".join(lines)


def _fitting_fontsize(ax: Any, view: TreeView, layout: Layout) -> float:
    """A font size at which the widest box or arrow label fits its column and
    the boxes of one level, with their arrow labels, fit between two levels."""
    box = ax.get_window_extent()
    width_points = box.width * 72 / ax.figure.dpi
    height_points = box.height * 72 / ax.figure.dpi
    texts = [_box_text(view, node) for node in layout.x]
    texts += [view.medoid_text[node] or "" for node in layout.x]
    longest = max(len(line) for text in texts for line in text.split("\n"))
    # A character is about 0.45 of the font size wide and a line 1.2 high; a
    # box holds up to 4 lines, and a level needs room for an arrow and its label.
    by_width = width_points / layout.columns / (0.45 * longest + 1.5)
    by_height = height_points / layout.rows / (1.2 * 4 + 4)
    return float(np.clip(min(by_width, by_height), 4.0, 12.0))


def _class_colours(n_classes: int) -> np.ndarray:
    """One RGB colour per class, from matplotlib's qualitative palettes."""
    from matplotlib import colormaps

    palette = colormaps["tab10" if n_classes <= 10 else "tab20"]
    return np.array([palette(code % palette.N)[:3] for code in range(n_classes)])


def _fill(view: TreeView, node: int, colours: np.ndarray) -> tuple[float, ...]:
    """The predicted class's colour, blended with white by the node's purity:
    0 when every class has the same share, 1 when one has them all."""
    code = int(view.predicted_code[node])
    count = view.tree.n_classes
    largest = float(view.shares[node, code])
    purity = 1.0 if count == 1 else (largest - 1 / count) / (1 - 1 / count)
    return tuple(1.0 - purity * (1.0 - colours[code]))
