"""``plot_tree``: a fitted tree drawn with matplotlib."""

from __future__ import annotations

import numbers
from dataclasses import dataclass
from typing import Any, Sequence

import numpy as np

from dt_sklearn._export import (
    RecordRepr,
    TreeView,
    ValueRepr,
    check_count,
    format_numbers,
    tree_view,
)


@dataclass(frozen=True)
class Size:
    width: float
    height: float


@dataclass(frozen=True)
class Shape:
    """What one drawn node takes: its box, and above it the label of the
    edge from its parent (None for none)."""

    box: Size
    label: Size | None

    @property
    def width(self) -> float:
        return max(self.box.width, self.label.width if self.label else 0.0)


@dataclass(frozen=True)
class Spacing:
    """Room left free, in points."""

    beside: float  #: between the columns of two neighbours on a level
    label_to_box: float  #: between an edge's label and the box below it
    between_levels: float  #: between a level's boxes and the next level's labels
    margin: float  #: around the whole tree


@dataclass
class Layout:
    """Centres of the boxes and labels, in points from the bottom left, as
    matplotlib's data coordinates run."""

    width: float
    height: float
    box: list[tuple[float, float]]
    label: list[tuple[float, float] | None]


def tidy_layout(
    children: Sequence[Sequence[int]], shapes: Sequence[Shape], spacing: Spacing
) -> Layout:
    """Place the nodes ``0 .. len(shapes) - 1``, node 0 the root, each
    listed before its children (``children[node]``, left to right)."""
    x = _columns(children, shapes, spacing)
    depth = [0] * len(shapes)
    for node, below in enumerate(children):
        for child in below:
            depth[child] = depth[node] + 1
    rows = _rows(depth, shapes, spacing)
    height = rows[-1].bottom + spacing.margin
    box = []
    label: list[tuple[float, float] | None] = []
    for node, shape in enumerate(shapes):
        row = rows[depth[node]]
        box.append((x[node], height - (row.box_top + shape.box.height / 2)))
        if shape.label is None:
            label.append(None)
        else:
            # Labels hang from the top of their row, so that edges end there
            # and never cross a neighbour's label.
            label.append((x[node], height - (row.top + shape.label.height / 2)))
    width = max(x[node] + shape.width / 2 for node, shape in enumerate(shapes)) + spacing.margin
    return Layout(width, height, box, label)


def _columns(
    children: Sequence[Sequence[int]], shapes: Sequence[Shape], spacing: Spacing
) -> list[float]:
    """The centre of each node's column, the leftmost edge at the margin."""
    count = len(shapes)
    # Per subtree, its extent on each level below its root (level 0 the
    # root's own), relative to the root's centre: [left, right].
    contour: list[list[list[float]]] = [[] for _ in range(count)]
    offset = [0.0] * count  #: a node's centre relative to its parent's
    for node in reversed(range(count)):  # children before their parent
        half = shapes[node].width / 2
        below: list[list[float]] = []  # relative to the first child's centre
        centres = []
        for child in children[node]:
            shift = 0.0
            if below:
                common = range(min(len(below), len(contour[child])))
                shift = max(
                    below[level][1] + spacing.beside - contour[child][level][0] for level in common
                )
            centres.append(shift)
            for level, (left, right) in enumerate(contour[child]):
                if level < len(below):
                    below[level][0] = min(below[level][0], shift + left)
                    below[level][1] = max(below[level][1], shift + right)
                else:
                    below.append([shift + left, shift + right])
            contour[child] = []  # merged into the parent's: no longer needed
        middle = (centres[0] + centres[-1]) / 2 if centres else 0.0
        for child, centre in zip(children[node], centres):
            offset[child] = centre - middle
        contour[node] = [[-half, half]] + [[left - middle, right - middle] for left, right in below]
    x = [0.0] * count
    for node in range(count):  # parents before their children
        for child in children[node]:
            x[child] = x[node] + offset[child]
    leftmost = min(left for left, _ in contour[0])
    return [value - leftmost + spacing.margin for value in x]


@dataclass
class _Row:
    top: float  #: where its labels begin, in points from the top
    box_top: float  #: where its boxes begin
    bottom: float  #: where its tallest box ends


def _rows(depth: list[int], shapes: Sequence[Shape], spacing: Spacing) -> list[_Row]:
    """One row per level, down from the top margin."""
    levels = max(depth) + 1
    label_height = [0.0] * levels
    box_height = [0.0] * levels
    for level, shape in zip(depth, shapes):
        box_height[level] = max(box_height[level], shape.box.height)
        if shape.label is not None:
            label_height[level] = max(label_height[level], shape.label.height)
    rows = []
    top = spacing.margin
    for level in range(levels):
        box_top = top
        if label_height[level] > 0:
            box_top += label_height[level] + spacing.label_to_box
        rows.append(_Row(top, box_top, box_top + box_height[level]))
        top = box_top + box_height[level] + spacing.between_levels
    return rows


# How much of its class's colour the box of a pure node takes, white the rest.
LARGEST_SATURATION = 0.6


@dataclass
class Drawing:
    """What is drawn, item by item: the nodes within ``max_depth`` in node
    order, and below each node cut there a box that counts the rest."""

    node: list[int]  #: the tree's node an item is, or cuts below
    cut: list[bool]  #: whether an item is the box of a cut
    children: list[list[int]]  #: per item, the items below it
    box: list[str]  #: the text of each item's box
    label: list[str | None]  #: the text of the edge leading to it; None for none


def drawing_of(view: TreeView, max_depth: int | None) -> Drawing:
    """The items of ``view``'s tree drawn down to ``max_depth``."""
    drawn = sorted(view.depth_first(max_depth))  # node order: parents before children
    item_of: dict[int, int] = {}
    drawing = Drawing([], [], [], [], [])

    def add(node: int, cut: bool, box: str, label: str | None) -> int:
        item = len(drawing.node)
        drawing.node.append(node)
        drawing.cut.append(cut)
        drawing.children.append([])
        drawing.box.append(box)
        drawing.label.append(label)
        return item

    for node in drawn:
        medoid = view.medoid[node]
        label = None if medoid is None else "\n".join(medoid.lines())
        item = add(node, False, _box_text(view, node), label)
        item_of[node] = item
        if node > 0:
            drawing.children[item_of[int(view.parents[node])]].append(item)
        if view.tree.n_children[node] > 0 and not view.shown(node, max_depth):
            below = add(node, True, f"(... {view.descendants[node]} nodes)", None)
            drawing.children[item].append(below)
    return drawing


def _box_text(view: TreeView, node: int) -> str:
    tree = view.tree
    lines = []
    if tree.n_children[node] > 0:
        lines.append(f"split by {view.split_name[node]}")
    samples = int(tree.n_node_samples[node])
    lines.append(f"samples = {samples}")
    if view.shares is None:
        lines.append(f"squared error = {tree.impurity[node]:.4g}")
        lines.append(f"value = {view.predicted[node]}")
        return "\n".join(lines)
    shares = format_numbers(view.shares[node], 2)
    lines.append(f"shares = {shares}" if samples > 0 else f"parent's shares = {shares}")
    lines.append(f"class = {view.predicted[node]}")
    return "\n".join(lines)


def class_colours(n_classes: int) -> np.ndarray:
    """One RGB colour per class, from matplotlib's qualitative palettes."""
    from matplotlib import colormaps

    palette = colormaps["tab10" if n_classes <= 10 else "tab20"]
    return np.array([palette(code % palette.N)[:3] for code in range(n_classes)])


def fill(view: TreeView, node: int, colours: np.ndarray) -> tuple[float, ...]:
    """The predicted class's colour, blended with white by the node's purity:
    0 when every class has the same share, 1 when one has them all (then
    still light enough for black text)."""
    if view.shares is None or view.predicted_code is None:
        return _value_fill(view, node, colours[0])
    code = int(view.predicted_code[node])
    count = view.tree.n_classes
    largest = float(view.shares[node, code])
    purity = 1.0 if count == 1 else (largest - 1 / count) / (1 - 1 / count)
    return tuple(1.0 - LARGEST_SATURATION * purity * (1.0 - colours[code]))


def _value_fill(view: TreeView, node: int, colour: np.ndarray) -> tuple[float, ...]:
    """A regressor's node: one colour, the more saturated the larger its
    mean target among the tree's (white at the smallest)."""
    values = view.tree.value
    spread = float(values.max() - values.min())
    share = 0.0 if spread == 0 else float(values[node] - values.min()) / spread
    return tuple(1.0 - LARGEST_SATURATION * share * (1.0 - colour))


# The font size that fitting starts from, and that plot_tree gives a figure
# it makes itself.
FONTSIZE = 9.0


# matplotlib draws no text smaller: a tree that does not fit the axes even
# at this size is squeezed into them, its boxes overlapping.
SMALLEST_FONTSIZE = 1.0


# Measurements of the layout when fitting a font size to the room.
FITTING_ROUNDS = 6


# The padding of the boxes and of the labels, in font sizes ("round" is
# matplotlib's own for the boxes).
BOX_PAD = 0.3


LABEL_PAD = 0.15


def fitting_layout(
    drawing: Drawing,
    fontsize: float | None,
    room: tuple[float, float],
    largest: float,
    dpi: float,
) -> tuple[float, Layout]:
    """The font size and the layout at it: ``fontsize`` when given,
    otherwise the largest size up to ``largest`` at which the layout fits
    ``room`` (width, height in points)."""
    if fontsize is not None:
        return float(fontsize), _layout(drawing, float(fontsize), dpi)
    layout = _layout(drawing, FONTSIZE, dpi)
    size = min(largest, FONTSIZE * scale_to_fit(layout, room))
    if size != FONTSIZE:
        layout = _layout(drawing, size, dpi)
    # Text does not grow in exact proportion to its size: measure again, a
    # little smaller each time, until it fits.
    for _ in range(FITTING_ROUNDS):
        fit = scale_to_fit(layout, room)
        if fit >= 1 or size <= SMALLEST_FONTSIZE:
            break
        size = max(SMALLEST_FONTSIZE, 0.98 * fit * size)
        layout = _layout(drawing, size, dpi)
    return size, layout


def scale_to_fit(layout: Layout, room: tuple[float, float]) -> float:
    """The scale at which the layout just fits the room."""
    return min(room[0] / layout.width, room[1] / layout.height)


def _layout(drawing: Drawing, fontsize: float, dpi: float) -> Layout:
    # Glyphs rounded to whole pixels make text relatively wider at a low
    # resolution: measured at no more than 72 dots per inch, the boxes keep
    # apart also when saved at a lower resolution than the figure's.
    shapes = _measure(drawing, fontsize, min(dpi, 72.0))
    return tidy_layout(drawing.children, shapes, _spacing(fontsize))


def _spacing(fontsize: float) -> Spacing:
    return Spacing(
        beside=1.2 * fontsize,
        label_to_box=0.3 * fontsize,
        between_levels=2.5 * fontsize,
        margin=0.5 * fontsize,
    )


def _measure(drawing: Drawing, fontsize: float, dpi: float) -> list[Shape]:
    """Each item's box and label, in points, padded as they will be drawn:
    measured on a figure of our own at ``dpi``, whatever the backend of the
    user's."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(dpi=dpi)
    renderer = FigureCanvasAgg(figure).get_renderer()
    points = 72 / dpi

    def size(text: str, pad: float) -> Size:
        extent = figure.text(0, 0, text, fontsize=fontsize, ha="center").get_window_extent(renderer)
        return Size(
            extent.width * points + 2 * pad * fontsize, extent.height * points + 2 * pad * fontsize
        )

    return [
        Shape(size(box, BOX_PAD), None if label is None else size(label, LABEL_PAD))
        for box, label in zip(drawing.box, drawing.label)
    ]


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
