"""A fitted tree drawn with matplotlib: what each box says
(``_plot_drawing``), how large it is (``_plot_fitting``) and where it goes
(``_plot_layout``), put in the axes."""

from __future__ import annotations

import numbers
from typing import Any, Sequence

import numpy as np

from dt_sklearn._plot_drawing import Drawing, class_colours, drawing_of, fill
from dt_sklearn._plot_fitting import BOX_PAD, FONTSIZE, LABEL_PAD, fitting_layout, scale_to_fit
from dt_sklearn._plot_layout import Layout
from dt_sklearn._tree_view import RecordRepr, TreeView, ValueRepr, check_count, tree_view

# The largest font size plot_tree chooses for axes it is given.
LARGEST_FONTSIZE = 12.0
# A figure plot_tree makes is at most this large, in inches, per side: a
# larger tree is drawn smaller.
LARGEST_FIGURE = 150.0
BOX_STYLE = f"round,pad={BOX_PAD}"
LABEL_STYLE = f"square,pad={LABEL_PAD}"


def plot_tree(
    model: Any,
    *,
    ax: Any = None,
    dimension_names: Sequence[Any] | None = None,
    class_names: Sequence[Any] | None = None,
    max_depth: int | None = None,
    filled: bool = False,
    fontsize: float | None = None,
    record_repr: RecordRepr | None = None,
    value_repr: ValueRepr | None = None,
) -> list[Any]:
    """Draw a fitted tree with matplotlib, top down.

    Each node is a box with the dimension it splits along (if it has
    children), its training records, their class shares and the class
    predicted there (a regressor's: their squared error per record and
    their mean target, the value predicted there). An arrow leads from each
    node to its children; above each child's box, the arrow's label shows
    the child's medoid as
    :func:`export_text` does: its value along the parent's dimension, and
    its position in ``fit``'s X. The layout follows the texts: no box or
    label overlaps another, each parent is centred over its children.

    Parameters
    ----------
    model : DTClassifier or DTRegressor
        A fitted tree (a forest's is one of its ``estimators_``).
    ax : matplotlib Axes, default=None
        The axes to draw in, its limits set to the tree's. None draws in a
        new figure whose size follows the tree, with the text at 9 points
        (smaller when the figure would exceed 150 inches a side).
    dimension_names : sequence of str, default=None
        One name per dimension; None names them ``dimension 0``, ...
    class_names : sequence of str, default=None
        One name per class, in the order of ``model.classes_``; None shows
        the labels of ``classes_``. Not for a regressor.
    max_depth : int, default=None
        Nodes deeper than this are not drawn: below a node at this depth that
        has children, a box ``(...)`` says how many were cut. None draws all.
    filled : bool, default=False
        Fill each box with the colour of its predicted class, the more
        saturated the purer the node (white when every class has the same
        share); a regressor's with one colour, the more saturated the larger
        the value predicted.
    fontsize : float, default=None
        The size of the text, in points. None: 9 in a new figure, and in
        given axes the largest (from 1 up to 12) at which the tree fits
        them. A size too large for the given axes leaves part of the tree
        outside.
    record_repr : callable, default=None
        ``record_repr(record)`` gives a text shown after a medoid's position,
        as in :func:`export_text`.
    value_repr : callable, default=None
        ``value_repr(value, dimension)`` gives the text of a medoid's value,
        as in :func:`export_text`.

    Returns
    -------
    annotations : list of matplotlib Annotation
        One per box, in node order (a ``(...)`` box after the node it cuts),
        then one per arrow label, in the order of the nodes they lead to.
        ``annotations[0].figure`` is the figure drawn in.

    Raises
    ------
    ImportError
        If matplotlib is not installed.
    NotFittedError
        If the model is not fitted.
    ValueError
        If ``dimension_names`` or ``class_names`` has not one name per
        dimension or class, ``class_names`` is given for a regressor,
        ``max_depth`` is not None or an int >= 0, or
        ``fontsize`` not None or a positive number.
    TypeError
        If ``dimension_names`` or ``class_names`` is a string, or
        ``record_repr`` or ``value_repr`` is not callable or returns
        something else than a str.
    """
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError(
            "plot_tree needs matplotlib: install it, or this package with its 'plot' extra "
            "(pip install 'medoid-tree[plot]')"
        ) from error
    check_count(max_depth, "max_depth", 0, allow_none=True)
    if fontsize is not None and not (
        isinstance(fontsize, numbers.Real) and np.isfinite(fontsize) and fontsize > 0
    ):
        raise ValueError(f"fontsize must be None or a positive number, got {fontsize!r}")
    view = tree_view(model, dimension_names, class_names, record_repr, value_repr)
    drawing = drawing_of(view, max_depth)
    if ax is None:
        dpi = plt.rcParams["figure.dpi"]
        room = (LARGEST_FIGURE * 72, LARGEST_FIGURE * 72)
        size, layout = fitting_layout(drawing, fontsize, room, FONTSIZE, dpi)
        figure = plt.figure(figsize=(layout.width / 72, layout.height / 72), dpi=dpi)
        ax = figure.add_axes((0.0, 0.0, 1.0, 1.0))
        scale = 1.0
    else:
        room = _axes_points(ax)
        size, layout = fitting_layout(drawing, fontsize, room, LARGEST_FONTSIZE, ax.figure.dpi)
        # Spread to fill the axes; a given size too large for them spills over.
        scale = scale_to_fit(layout, room)
        if fontsize is not None:
            scale = max(scale, 1.0)
    _frame(ax, layout, scale)
    return _draw(ax, view, drawing, layout, size, filled)


def _axes_points(ax: Any) -> tuple[float, float]:
    position = ax.get_position()
    figure_width, figure_height = ax.figure.get_size_inches()
    return position.width * figure_width * 72, position.height * figure_height * 72


def _frame(ax: Any, layout: Layout, scale: float) -> None:
    """Limits at which a point of the layout is ``scale`` points of the
    axes, both ways, the tree in the middle."""
    width, height = _axes_points(ax)
    across = width / scale
    down = height / scale
    ax.set_xlim(layout.width / 2 - across / 2, layout.width / 2 + across / 2)
    ax.set_ylim(layout.height / 2 - down / 2, layout.height / 2 + down / 2)
    ax.set_axis_off()


def _draw(
    ax: Any, view: TreeView, drawing: Drawing, layout: Layout, fontsize: float, filled: bool
) -> list[Any]:
    """The boxes in item order, then the labels; an edge is drawn from its
    parent's box to the label, or, for a cut, to the box."""
    colours = None
    if filled:
        colours = class_colours(1 if view.shares is None else view.tree.n_classes)
    common = {"ha": "center", "va": "center", "fontsize": fontsize, "annotation_clip": False}
    parent_of = {child: item for item, below in enumerate(drawing.children) for child in below}
    boxes: list[Any] = []
    for item, text in enumerate(drawing.box):
        cut = drawing.cut[item]
        face = "white" if colours is None or cut else fill(view, drawing.node[item], colours)
        edge: dict[str, Any] = {"xy": layout.box[item]}
        if cut:
            parent = boxes[parent_of[item]]
            edge = {"xy": parent.xyann, "arrowprops": _arrow(parent)}
        box = {"boxstyle": BOX_STYLE, "fc": face, "ec": "grey" if cut else "black"}
        boxes.append(ax.annotate(text, xytext=layout.box[item], bbox=box, **edge, **common))
    labels = []
    for item, label_text in enumerate(drawing.label):
        centre = layout.label[item]
        if label_text is None or centre is None:
            continue
        parent = boxes[parent_of[item]]
        labels.append(
            ax.annotate(
                label_text,
                xy=parent.xyann,
                xytext=centre,
                arrowprops=_arrow(parent),
                bbox={"boxstyle": LABEL_STYLE, "fc": "white", "ec": "none"},
                **common,
            )
        )
    return boxes + labels


def _arrow(parent: Any) -> dict[str, Any]:
    """An arrow from the parent's box to the annotation that carries it."""
    return {"arrowstyle": "<-", "patchB": parent.get_bbox_patch()}
