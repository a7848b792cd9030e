"""Where plot_tree puts each drawn node, from the sizes of its texts.

A tidy layout, in points: each node is a column holding the label of the
edge that leads to it above its box; a parent is centred over its first and
last child, and each subtree is pushed right of its left siblings until, at
every level, its columns clear theirs. Levels are rows, each as tall as its
tallest label and box. Nothing here draws.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Sequence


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
