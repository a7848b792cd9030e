"""What a drawn tree shows: its items (the nodes, and a box below each node
cut by ``max_depth``), the text of each box and label, and each box's fill."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from dt_sklearn._tree_view import TreeView, format_numbers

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
