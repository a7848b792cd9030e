"""How large a drawn tree's text is, and so its boxes: measured with
matplotlib, at a size given or fitted to the room the tree has."""

from __future__ import annotations

from dt_sklearn._plot_drawing import Drawing
from dt_sklearn._plot_layout import Layout, Shape, Size, Spacing, tidy_layout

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
