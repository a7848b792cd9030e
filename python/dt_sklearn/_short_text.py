"""A value shown briefly, on one line: what the exports print of a medoid."""

from __future__ import annotations

import numbers
from typing import Any

import numpy as np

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
