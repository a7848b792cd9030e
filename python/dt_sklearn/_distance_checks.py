"""What a distance may return, and the messages that refuse the rest: one rule
for a per-pair distance's results and for each entry of a block's."""

from __future__ import annotations

import math
import numbers
from typing import Any, Callable

import numpy as np


def as_real(result: Any) -> float:
    """``result`` as Python's ``float`` takes it, except for None, strings
    and complex numbers, which no distance is.

    Raises
    ------
    TypeError, ValueError, OverflowError
        What the conversion raises (OverflowError for an int beyond float's
        range), or TypeError for the refused kinds.
    """
    if (
        result is None
        or isinstance(result, (str, bytes, bytearray))
        or (isinstance(result, numbers.Complex) and not isinstance(result, numbers.Real))
    ):
        raise TypeError(f"a {type(result).__name__} is not a real number")
    return float(result)


def checked(result: Any, dimension: int, where: str, pairwise: bool = False) -> float:
    """``result`` as a distance: a real number (:func:`as_real`), finite and
    non-negative; ``where`` names the records it is between.

    Raises
    ------
    TypeError, ValueError
        For a result that is not a real number, chained to the conversion's
        error (see :func:`not_a_number`); ValueError for a number that is
        not a distance.
    """
    try:
        value = as_real(result)
    except Exception as error:  # OverflowError included: 10**400 is no distance
        raise not_a_number(result, dimension, where, pairwise, error) from error
    if not 0.0 <= value < math.inf:
        raise not_a_distance(value, dimension, where, pairwise)
    return value


def checked_entries(entries: np.ndarray, dimension: int, where: Callable[[int], str]) -> np.ndarray:
    """The flat ``entries`` of a block as float64 distances, each checked as
    :func:`checked` checks a per-pair result; the first bad one, in order, is
    refused, ``where(position)`` naming its records."""
    if entries.dtype != object:
        bad = first_bad(entries)
        if bad is not None:
            raise not_a_distance(float(entries[bad]), dimension, where(bad), pairwise=True)
        return entries
    values = np.empty(len(entries))
    for position, entry in enumerate(entries.tolist()):
        if type(entry) is float and 0.0 <= entry < math.inf:
            values[position] = entry
        else:
            values[position] = checked(entry, dimension, where(position), pairwise=True)
    return values


def real_entries(entries: np.ndarray, dimension: int, where: Callable[[int], str]) -> np.ndarray:
    """The flat ``entries`` of a block as float64, refusing what is not a
    real number as :func:`checked` does; any real number passes."""
    if entries.dtype != object:
        return entries
    values = np.empty(len(entries))
    for position, entry in enumerate(entries.tolist()):
        try:
            values[position] = as_real(entry)
        except Exception as error:
            raise not_a_number(entry, dimension, where(position), True, error) from error
    return values


def not_a_number(
    result: Any, dimension: int, where: str, pairwise: bool, cause: BaseException
) -> TypeError | ValueError:
    """The error for a result that ``as_real`` refused with ``cause``: a
    ValueError where the result is a number of no float's value (an int
    beyond float's range, a signalling NaN), else a TypeError, as
    scikit-learn tells a bad value from a wrong type."""
    kind = ValueError if isinstance(cause, (ValueError, ArithmeticError)) else TypeError
    return kind(
        f"{_kind(pairwise)} of dimension {dimension} returned {shown(result)} {where}; "
        f"expected a real number"
    )


def not_a_distance(value: float, dimension: int, where: str, pairwise: bool = False) -> ValueError:
    expected = "a non-negative number" if value < 0 else "a finite number, not NaN or inf"
    return ValueError(
        f"{_kind(pairwise)} of dimension {dimension} returned {value!r} {where}; "
        f"expected {expected}"
    )


def first_bad(values: np.ndarray) -> int | None:
    """The position of the first value that is negative or not finite."""
    bad = ~((values >= 0.0) & (values < math.inf))
    return int(np.flatnonzero(bad)[0]) if bad.any() else None


def between_training(j: int, k: int) -> str:
    return f"for training records {j} and {k}"


def to_medoid(record: int, medoid: int) -> str:
    return f"for record {record} and the medoid (training record {medoid})"


def shown(result: Any) -> str:
    if result is None:
        return "None"
    text = repr(result)
    return text[:200] + ("..." if len(text) > 200 else "") + f" ({type(result).__name__})"


def _kind(pairwise: bool) -> str:
    return "pairwise distance" if pairwise else "distance"
