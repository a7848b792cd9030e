"""Asking a distance marked by ``pairwise`` on blocks of values: what it
returns, the upper triangle of the training distances in calls that ask
almost no pair twice, and the check that its answers do not depend on the
order or the company in which two values are asked."""

from __future__ import annotations

import math
from typing import Any, Callable, Sequence

import numpy as np

from dt_sklearn._dimensions import Pairwise
from dt_sklearn._distance_checks import between_training, real_entries, shown

# Records asked again against a few others, with the shapes of prediction's
# calls: MIRROR_CALLS times against one record, and against two where all
# that asks at most 1/MIRROR_SHARE of the training pairs.
MIRROR_ROWS = 8
MIRROR_CALLS = 6
MIRROR_SHARE = 64
# How far two answers for one pair may differ, relative to the largest
# distance from a sampled record: well above what rounding leaves where a
# function computes through sums of products (Euclidean distances of data
# far from the origin, in float32 too), well below the errors it is for.
MIRROR_TOLERANCE = 1e-3


def diagonal_piece(n: int) -> int:
    """How many values at most fit asks against themselves in one call along
    the diagonal of n training values: about sqrt(n) / 4.

    The half of such a square below the diagonal is asked for nothing, and
    each square and rectangle of the triangle is a call. Both shrink beside
    the n (n + 1) / 2 pairs as n grows: about 0.4% of the pairs asked twice
    in some 400 calls at n = 1000, 0.2% in some 800 calls at n = 4000. A
    costly distance pays for each pair asked, a cheap one for each call.
    """
    return max(2, math.isqrt(n) // 4)


def returned_matrix(
    distance: Pairwise, values_a: Sequence[Any], values_b: Sequence[Any], dimension: int
) -> np.ndarray:
    """What a pairwise distance returns for two lists of values, of shape
    (len(values_a), len(values_b)): float64 when NumPy reads it as real
    numbers of its own kinds (bool, int, float), otherwise an object array
    of the entries as returned, each to be checked as a per-pair result is.

    Raises
    ------
    TypeError
        If the result is None, or NumPy cannot read it as an array for its
        type (chained to NumPy's error).
    ValueError
        If it is not of that shape, or NumPy cannot read it for its values
        (ragged rows, numbers beyond their type's range).
    """
    result = distance.function(list(values_a), list(values_b))
    expected = (len(values_a), len(values_b))

    def refused(
        kind: type[Exception], returned: str, what: str = "an array of numbers of "
    ) -> Exception:
        return kind(
            f"pairwise distance of dimension {dimension} returned {returned} for {expected[0]} "
            f"and {expected[1]} values; expected {what}shape {expected}"
        )

    if result is None:
        raise refused(TypeError, "None")
    try:
        block = np.asarray(result)
        if block.dtype.kind not in "biuf":
            # The entries as returned: a number beside a string stays a number.
            block = np.array(result, dtype=object)
    except TypeError as error:
        raise refused(TypeError, shown(result)) from error
    except (ValueError, OverflowError) as error:
        raise refused(ValueError, shown(result)) from error
    if block.shape != expected:
        raise refused(ValueError, f"shape {block.shape}", what="")
    return block if block.dtype == object else block.astype(np.float64, copy=False)


def upper_block(
    distance: Pairwise, values: Sequence[Any], rows: int, dimension: int, piece: int
) -> np.ndarray:
    """A (rows, len(values)) array whose entry [j, k] for k >= j is the
    distance between ``values[j]`` and ``values[k]``; entries below the
    diagonal are left unset.

    The rows are asked against the values after them in one call, and the
    triangle of rows against rows is halved into two triangles and the
    rectangle between them, down to squares of at most ``piece`` rows.
    Entries are float64, or objects when a call returned other kinds.
    """
    parts: list[tuple[int, int, np.ndarray]] = []

    def ask(row_start: int, row_stop: int, column_start: int, column_stop: int) -> None:
        block = returned_matrix(
            distance,
            values[row_start:row_stop],
            values[column_start:column_stop],
            dimension,
        )
        parts.append((row_start, column_start, block))

    if rows < len(values):
        ask(0, rows, rows, len(values))
    _triangle(0, rows, piece, ask)
    kind = object if any(block.dtype == object for _, _, block in parts) else np.float64
    out = np.empty((rows, len(values)), dtype=kind)
    for row, column, block in parts:
        out[row : row + block.shape[0], column : column + block.shape[1]] = block
    return out


def _triangle(start: int, stop: int, piece: int, ask: Callable[[int, int, int, int], None]) -> None:
    if stop - start <= piece:
        ask(start, stop, start, stop)
        return
    middle = (start + stop) // 2
    _triangle(start, middle, piece, ask)
    ask(start, middle, middle, stop)
    _triangle(middle, stop, piece, ask)


def check_mirrored(
    distance: Pairwise,
    values: Sequence[Any],
    matrix: np.ndarray,
    dimension: int,
    record_numbers: np.ndarray | None,
) -> None:
    """Ask a sample of training records again against one or two of them,
    many values against few as prediction asks, and compare with
    ``matrix``, which fit asked few rows against many values: a function
    whose answer depends on the order of the lists, or on the other values
    in them, is refused before the tree grows from its answers. Answers may
    differ by rounding (``MIRROR_TOLERANCE``), and a value that is not a
    number is refused as in fit.

    The sample is drawn from a fixed seed: the same fit asks the same pairs.

    Raises
    ------
    ValueError
        At the first pair whose answers differ by more than rounding.
    """
    n = len(values)
    if n < 2:
        return
    numbers = np.arange(n) if record_numbers is None else np.asarray(record_numbers)
    generator = np.random.default_rng(0)
    sample = generator.choice(n, min(n, MIRROR_ROWS), replace=False)
    scale = float(matrix[sample].max())  # the largest distance from a sampled record
    # Each call against one record puts another record first: a function may
    # size its work by the first value of a list.
    calls = [
        (generator.permutation(sample), sample[i : i + 1])
        for i in range(min(len(sample), MIRROR_CALLS))
    ]
    if n * (n + 1) // 2 >= MIRROR_SHARE * len(sample) * (len(calls) + 2):
        calls.append((sample, sample[-2:]))
    for rows, columns in calls:

        def where(position: int, rows: np.ndarray = rows, columns: np.ndarray = columns) -> str:
            row, column = divmod(position, len(columns))
            return between_training(numbers[rows[row]], numbers[columns[column]])

        block = returned_matrix(
            distance, [values[i] for i in rows], [values[i] for i in columns], dimension
        )
        asked = real_entries(block.ravel(), dimension, where).reshape(block.shape)
        held = matrix[np.ix_(rows, columns)]
        differ = ~(np.abs(asked - held) <= MIRROR_TOLERANCE * scale)
        differ &= rows[:, np.newaxis] != columns  # a record against itself is no pair
        if differ.any():
            row, column = (int(i) for i in np.argwhere(differ)[0])
            j, k = numbers[rows[row]], numbers[columns[column]]
            raise ValueError(
                f"pairwise distance of dimension {dimension} gave {float(asked[row, column])!r} "
                f"for training records {j} and {k} (asked among {len(rows)} values against "
                f"{len(columns)}) but {float(held[row, column])!r} when fit asked records "
                f"{min(j, k)} and {max(j, k)}; the distance between two records must not depend "
                f"on their order or on the other values asked with them: give this dimension a "
                f"per-pair distance instead"
            )
