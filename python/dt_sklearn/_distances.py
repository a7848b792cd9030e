"""Every kind of distance: per pair or by blocks of a pairwise function,
precomputed matrices, and the checks on what a distance returns."""

from __future__ import annotations

import math
import numbers
from dataclasses import dataclass, field
from typing import Any, Callable, Iterator, NoReturn, Protocol, Sequence, Tuple

import numpy as np
from joblib import delayed, effective_n_jobs

from dt_sklearn import _native
from dt_sklearn._memory import (
    KMEDOIDS,
    growth_bytes,
    matrix_bytes,
    refuse_unless_fits,
    with_overhead,
)
from dt_sklearn._parallel import (
    BLOCKS_PER_WORKER,
    SERIAL_BLOCKS,
    Progress,
    TaskGroup,
    current_group,
    distances_by_role,
    explain_unpicklable,
    preferred_workers,
    spread_in_order,
    stop_check,
)
from dt_sklearn._records import Pairwise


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


Ask = Tuple[int, np.ndarray, np.ndarray]  #: (forest dimension, walked records, medoids)


class Asking(Protocol):
    """Asks the distances that a block's tables lack."""

    def ask(self, asks: Sequence[Ask]) -> list[np.ndarray]:
        """Per ask, the (len(records), len(medoids)) distances."""
        ...


@dataclass
class DistanceBlock:
    """Distances from the walked records ``records`` (one row each) to
    medoids, per table: along forest dimension ``dimensions[k]``, to the
    forest training records ``columns[k]`` (in any order). Distances the
    tables lack are asked by ``asked`` (None when the tables hold all that a
    walk needs)."""

    records: np.ndarray  #: ascending
    dimensions: np.ndarray  #: ascending
    columns: list[np.ndarray]  #: per table, distinct
    tables: list[np.ndarray]  #: per table, C-contiguous float64 (len(records), len(columns[k]))
    asked: Asking | None = None
    _ascending: list[np.ndarray] = field(init=False, repr=False)  #: per table, its columns' order

    def __post_init__(self) -> None:
        self._ascending = [np.argsort(columns, kind="stable") for columns in self.columns]

    def rows(self, positions: np.ndarray) -> np.ndarray:
        """The row of each walked record of ``positions``."""
        return np.searchsorted(self.records, positions)

    def table_of(self, dimensions: np.ndarray) -> np.ndarray:
        """The table of each forest dimension; -1 for one the block lacks."""
        return _positions_in(self.dimensions, dimensions)

    def column_of(self, table: int, medoids: np.ndarray) -> np.ndarray:
        """The column of each medoid (a forest record) in ``table``; -1 for
        one it lacks."""
        order = self._ascending[table]
        found = _positions_in(self.columns[table][order], medoids)
        return np.where(found >= 0, order[found], -1)

    def to_medoids(self, asks: Sequence[Ask]) -> list[np.ndarray]:
        """Per ask, the (len(records), len(medoids)) distances from walked
        records to medoids along a forest dimension: read from the tables,
        or asked, the distances of all asks at once."""
        outs, lacking = [], []
        for dimension, positions, medoids in asks:
            out = np.empty((len(positions), len(medoids)))
            table = int(self.table_of(np.array([dimension]))[0])
            column = np.full(len(medoids), -1) if table < 0 else self.column_of(table, medoids)
            found = column >= 0
            if found.any():
                out[:, found] = self.tables[table][np.ix_(self.rows(positions), column[found])]
            outs.append(out)
            lacking.append(~found)
        asked = [(a, missing) for a, missing in zip(asks, lacking) if missing.any()]
        if asked:
            assert self.asked is not None, "the tables hold every distance of this walk"
            answers = self.asked.ask([(d, p, m[missing]) for (d, p, m), missing in asked])
            missing_of = iter(answers)
            for out, missing in zip(outs, lacking):
                if missing.any():
                    out[:, missing] = next(missing_of)
        return outs


def _positions_in(ascending: np.ndarray, wanted: np.ndarray) -> np.ndarray:
    """The position of each of ``wanted`` in ``ascending``; -1 where absent."""
    if len(ascending) == 0:
        return np.full(len(wanted), -1, dtype=np.intp)
    found = np.minimum(np.searchsorted(ascending, wanted), len(ascending) - 1)
    return np.where(ascending[found] == wanted, found, -1)


class BlockSource(Protocol):
    """Where a walk takes its blocks from: one block of records after another."""

    def block_length(self, count: int) -> int:
        """The records of a block, of ``count`` walked."""
        ...

    def compute_block(self, start: int, stop: int) -> DistanceBlock:
        """The block of walked records ``start`` .. ``stop`` - 1."""
        ...


class WholeTables:
    """Distances known for all walked records, to every medoid: one block."""

    def __init__(self, block: DistanceBlock) -> None:
        self.block = block

    def block_length(self, count: int) -> int:
        return max(1, count)

    def compute_block(self, start: int, stop: int) -> DistanceBlock:
        return self.block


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


# Per-pair distances asked between two looks at whether the task must stop.
STOP_CHECK_PAIRS = 64


def training_matrices(
    values: Sequence[Sequence[Any]],
    distances: Sequence[Any],
    n_jobs: int | None,
    *,
    dimension_numbers: Sequence[int] | None = None,
    record_numbers: np.ndarray | None = None,
) -> list[np.ndarray]:
    """Return, per dimension, the symmetric (n, n) matrix of the distances
    between training values: entry [j, k] for j <= k is
    ``distance(values[j], values[k])``, mirrored below the diagonal.

    Errors name dimension d and records j, k by ``dimension_numbers[d]``
    and ``record_numbers[j]``, ``record_numbers[k]`` when given (the values
    are then a selection of a larger set), by d, j and k otherwise.

    The upper triangle is asked row by row in blocks of rows, each block one
    task, run by ``joblib.Parallel(n_jobs)`` when ``n_jobs`` is set (where
    ``joblib.parallel_config`` says) and in this process otherwise. A
    pairwise distance gets each block's values against the values after the
    block, and the block's triangle in smaller pieces (:func:`upper_block`);
    a sample of its answers is then asked again the other way round
    (:func:`check_mirrored`).

    Raises
    ------
    TypeError, ValueError
        At the first result, in that order, that is no distance: TypeError
        for one of a type that is no number (None, a str), ValueError for a
        number that is negative, not finite or beyond float's range.
    ValueError
        For a pairwise distance whose answers depend on the order of its
        arguments.
    Exception
        The first exception raised by a distance, unchanged.
    """
    n = len(values[0])
    # With n_jobs, about BLOCKS_PER_WORKER tasks per worker over all the
    # dimensions: many small ones cost more in calls than they even out.
    workers = 0 if n_jobs is None else effective_n_jobs(n_jobs)
    count = SERIAL_BLOCKS if n_jobs is None else -(-BLOCKS_PER_WORKER * workers // len(distances))
    blocks = row_blocks(n, count)
    tasks = [(d, start, stop) for d in range(len(distances)) for start, stop in blocks]
    numbers = range(len(distances)) if dimension_numbers is None else dimension_numbers
    piece = diagonal_piece(n)
    calls = [
        delayed(upper_rows)(
            distances[d],
            values[d][start:],
            stop - start,
            numbers[d],
            start,
            None if record_numbers is None else record_numbers[start:],
            piece,
        )
        for d, start, stop in tasks
    ]
    matrices = [np.zeros((n, n)) for _ in distances]
    # Tasks hand back their error rather than raise it: the first one in task
    # order is the one a serial fit meets first, and no worker is torn down
    # mid-call. Parallel results are all taken, so that none is left behind.
    first_error = None
    with TaskGroup() as group:
        if n_jobs is None:
            results: Iterator[Any] = (function(*args, **kwargs) for function, args, kwargs in calls)
        else:
            sizes = [(stop - start) * (2 * n - start - stop + 1) // 2 for _, start, stop in tasks]
            results = _in_parallel(group, calls, sizes, n_jobs, distances)
        progress = Progress("training distances", len(tasks), "blocks")
        for (d, start, stop), flat in zip(tasks, progress.items(results)):
            if first_error is not None:
                continue
            if isinstance(flat, BaseException):
                first_error = flat
                if n_jobs is None:
                    break
                continue
            offset = 0
            for j in range(start, stop):
                matrices[d][j, j:] = flat[offset : offset + n - j]
                offset += n - j
    if first_error is not None:
        raise first_error
    for d, matrix in enumerate(matrices):
        _native.mirror_upper(matrix)
        if isinstance(distances[d], Pairwise):
            check_mirrored(distances[d], values[d], matrix, numbers[d], record_numbers)
    return matrices


def _in_parallel(
    group: TaskGroup,
    calls: Sequence[Any],
    sizes: Sequence[int],
    n_jobs: int,
    distances: Sequence[Any],
) -> Iterator[Any]:
    """The tasks' results in order, as they come; a callable that cannot be
    sent to the workers is named."""
    try:
        yield from spread_in_order(
            group,
            calls,
            sizes,
            n_jobs,
            distances_by_role(distances),
            prefer=preferred_workers(distances),
        )
    except Exception as error:
        explain_unpicklable(
            error,
            distances_by_role(distances),
            "n_jobs sends the distances to worker processes",
        )
        raise


def row_blocks(n: int, count: int) -> list[tuple[int, int]]:
    """Split rows 0..n-1 of the upper triangle (row j holds n - j pairs) into
    at most ``count`` consecutive ``(start, stop)`` blocks of about equal pair
    counts."""
    total = n * (n + 1) // 2
    blocks: list[tuple[int, int]] = []
    start = 0
    pairs = 0
    for j in range(n):
        pairs += n - j
        if pairs * count >= total * (len(blocks) + 1) or j == n - 1:
            blocks.append((start, j + 1))
            start = j + 1
    return blocks


def upper_rows(
    distance: Any,
    values: Sequence[Any],
    rows: int,
    dimension: int,
    first_row: int,
    record_numbers: np.ndarray | None,
    piece: int,
) -> np.ndarray | BaseException:
    """Distances between ``values[j]`` and ``values[k]`` for j < rows and
    k >= j, row after row, where ``values`` starts at training record
    ``first_row`` (or are those of training records ``record_numbers``). A
    pairwise distance is asked its diagonal in squares of at most ``piece``
    values (:func:`upper_block`).

    Returns the first error instead, in that order: one raised by the
    distance, or one for a result that is not a distance (:func:`checked`).
    KeyboardInterrupt and its kind go on.
    """
    n = len(values)

    def where(j: int, k: int) -> str:
        if record_numbers is not None:
            return between_training(record_numbers[j], record_numbers[k])
        return between_training(first_row + j, first_row + k)

    try:
        if isinstance(distance, Pairwise):
            block = upper_block(distance, values, rows, dimension, piece)
            out = np.concatenate([block[j, j:] for j in range(rows)])
            return checked_entries(out, dimension, lambda p: where(*_upper_position(p, n)))
        out = np.empty(rows * n - rows * (rows - 1) // 2)
        position = 0
        inf = math.inf
        check_stop = stop_check()
        for j in range(rows):
            value = values[j]
            row: list[float] = []
            append = row.append
            for span in range(j, n, STOP_CHECK_PAIRS):
                check_stop()
                for other in values[span : span + STOP_CHECK_PAIRS]:
                    result = distance(value, other)
                    if type(result) is not float or not 0.0 <= result < inf:
                        result = checked(result, dimension, where(j, j + len(row)))
                    append(result)
            out[position : position + n - j] = row
            position += n - j
    except Exception as error:  # handed to the caller, which raises it
        return error
    return out


def medoid_distances(
    distance: Any,
    values: Sequence[Any],
    medoid_values: Sequence[Any],
    dimension: int,
    records: np.ndarray,
    medoids: np.ndarray,
) -> np.ndarray:
    """The (len(values), len(medoid_values)) distances from records to be
    predicted (positions ``records``) to medoids (training records
    ``medoids``), asked as ``distance(value, medoid_value)``.

    Raises as :func:`training_matrices` does.
    """
    if isinstance(distance, Pairwise):
        block = returned_matrix(distance, values, medoid_values, dimension)

        def where(position: int) -> str:
            i, j = divmod(position, block.shape[1])
            return to_medoid(records[i], medoids[j])

        return checked_entries(block.ravel(), dimension, where).reshape(block.shape)
    block = np.empty((len(values), len(medoid_values)))
    group = current_group()  # a task whose call ended early stops between records
    for i, value in enumerate(values):
        if group is not None:
            group.check()
        for j, medoid_value in enumerate(medoid_values):
            result = distance(value, medoid_value)
            if type(result) is not float or not 0.0 <= result < math.inf:
                result = checked(result, dimension, to_medoid(records[i], medoids[j]))
            block[i, j] = result
    return block


def _upper_position(position: int, length: int) -> tuple[int, int]:
    """Row and column of the value at ``position`` among rows j = 0, 1, ...
    of the values k = j .. length - 1."""
    j = 0
    while position >= length - j:
        position -= length - j
        j += 1
    return j, j + position


# How far, relative to the larger one, the two entries of a pair may differ:
# a matrix that is symmetric in exact arithmetic but computed with rounding
# (a product with its transpose) stays below. Its upper triangle is used.
SYMMETRY_TOLERANCE = 1e-9


# What the axes of an index of a stack of matrices count.
AXES = ("dimension", "row", "column")


# Entries that one numpy call checks or copies: numpy's loops do not hear
# Ctrl-C, so a matrix of many millions of entries is read in blocks of a few
# milliseconds of work each, between which Python does.
BLOCK_ENTRIES = 1 << 20


def training_matrices_of(X: Any, grows_on_all: bool = True) -> list[np.ndarray]:
    """Return the training distances as D float64 (n, n) C-contiguous matrices.

    ``X`` is one matrix (n, n) or a stack (D, n, n): entry [d, i, j] is the
    distance between training records i and j along dimension d. Matrices
    that are C-contiguous float64 and exactly symmetric are used as they
    are; a matrix whose mirror entries differ only by rounding is copied
    with its upper triangle mirrored, the entries [i, j], i <= j, that
    the tree is grown from. Copies are refused up front when they, and with
    ``grows_on_all`` the growth of a tree over all n records, cannot fit.

    Raises
    ------
    ValueError
        If ``X`` is not square, holds no records, or holds a value that is
        negative, not finite, or differs from its mirror entry by more than
        rounding (naming the first, row by row over the upper triangle).
    MemoryError
        When the copies (and the growth) cannot fit, before any is made.
    """
    matrices = _as_real_array(X)
    if matrices.ndim == 2:
        matrices = matrices[np.newaxis]
    if matrices.ndim != 3 or matrices.shape[1] != matrices.shape[2]:
        raise ValueError(
            f"precomputed X must be a square distance matrix (n, n) or a stack of "
            f"them (D, n, n) at fit, got shape {np.shape(X)}"
        )
    if matrices.shape[0] == 0 or matrices.shape[1] == 0:
        raise ValueError(
            f"precomputed X holds no records or no dimensions (shape {np.shape(X)}): "
            f"at least one record and one dimension are required"
        )
    dimensions, n = matrices.shape[0], matrices.shape[1]
    usable = matrices.dtype == np.float64 and matrices[0].flags.c_contiguous
    copies = 0 if usable else dimensions
    growth = growth_bytes(n, KMEDOIDS) if grows_on_all else 0.0
    refuse_unless_fits(with_overhead(matrix_bytes(n, copies) + growth, n), n, dimensions)
    contiguous = [matrix if usable else _float64_copy(matrix) for matrix in matrices]
    fault, exactly_symmetric = _native.check_distances(contiguous, SYMMETRY_TOLERANCE)
    if fault is not None:
        _refuse(contiguous, fault)
    if not exactly_symmetric:
        if not copies:  # the caller's own matrices stay as they are
            refuse_unless_fits(
                with_overhead(matrix_bytes(n, dimensions) + growth, n), n, dimensions
            )
            contiguous = [_float64_copy(matrix) for matrix in contiguous]
        for matrix in contiguous:
            _native.mirror_upper(matrix)
    return contiguous


def _refuse(matrices: list[np.ndarray], fault: _native.MatrixFault) -> NoReturn:
    at = [fault.dimension, fault.row, fault.column]
    if fault.kind != _native.FaultKind.not_symmetric:
        raise _not_a_distance(fault.kind, at)
    mirrored = float(matrices[fault.dimension][fault.column, fault.row])
    raise ValueError(
        f"precomputed X is not symmetric: {_position(at)} holds {fault.value!r} "
        f"but [{fault.dimension}, {fault.column}, {fault.row}] holds {mirrored!r}; "
        f"the distance between two training records must not depend on their order"
    )


def _not_a_distance(kind: _native.FaultKind, at: list[int]) -> ValueError:
    """The error for the first entry of precomputed X, at index ``at``, that
    is not finite or is negative, whichever check found it."""
    if kind == _native.FaultKind.not_finite:
        return ValueError(
            f"precomputed X holds non-finite values (NaN or inf), the first at {_position(at)}"
        )
    return ValueError(
        f"Negative values in data passed as precomputed X, the first at {_position(at)}"
    )


def _position(at: list[int]) -> str:
    """An index of precomputed X, its axes named when it has two or three."""
    if len(at) not in (2, 3):
        return f"index {at}"
    return f"[{', '.join(AXES[-len(at) :])}] = {at}"


def prediction_matrices(X: Any, dimensions: int, n_training: int) -> np.ndarray:
    """Return the distances to the training records as a stack (D, m, n).

    ``X`` is (m, n), when training had one dimension, or (D, m, n): entry
    [d, i, j] is the distance between record i to predict and training
    record j along dimension d.

    Raises
    ------
    ValueError
        If the shape does not match training, or values are negative or
        non-finite.
    """
    matrices = _as_float_array(X)
    if matrices.ndim == 2 and dimensions == 1:
        matrices = matrices[np.newaxis]
    expected = f"(m, {n_training})" if dimensions == 1 else f"({dimensions}, m, {n_training})"
    if matrices.ndim == 1 and dimensions == 1 and len(matrices) == n_training:
        raise ValueError(
            f"precomputed X must have shape {expected}, got {np.shape(X)}: Reshape your "
            f"data with X.reshape(1, -1) if it holds one record's distances"
        )
    if (
        matrices.ndim != 3
        or matrices.shape[0] != dimensions
        or matrices.shape[2] != n_training
        or matrices.shape[1] == 0
    ):
        raise ValueError(
            f"precomputed X must hold the distances from m >= 1 records to the "
            f"{n_training} training records along {dimensions} dimension(s): shape "
            f"{expected} expected, got {np.shape(X)}"
        )
    _check_non_negative(matrices)
    return matrices


def _as_float_array(X: Any) -> np.ndarray:
    """``X`` as float64, refusing sparse, complex and non-finite input first,
    since the shape checks would hide what is wrong with such data."""
    array = _as_real_array(X)
    return array if array.dtype == np.float64 else _float64_copy(array)


def _as_real_array(X: Any) -> np.ndarray:
    """``X`` as an array of real numbers, of its own dtype when it has one
    (no copy), refusing sparse, complex and non-finite input."""
    if hasattr(X, "tocsr") or hasattr(X, "todense"):
        raise TypeError(
            "precomputed X is sparse: sparse input is not supported; pass a dense array"
        )
    array = np.asarray(X)
    if array.dtype.kind == "c":
        raise ValueError("Complex data not supported: precomputed X must hold real distances")
    if array.dtype.kind not in "biuf":
        try:
            array = array.astype(np.float64)
        except (TypeError, ValueError) as error:
            # NumPy's kind of error: TypeError for an entry of no number's
            # type (a dict), ValueError for text that is no number.
            kind = TypeError if isinstance(error, TypeError) else ValueError
            raise kind(
                f"precomputed X must be an array of numbers, got {type(X).__name__}: {error}"
            ) from error
    not_finite = _first_where(array, lambda block: ~np.isfinite(block))
    if not_finite is not None:
        raise _not_a_distance(_native.FaultKind.not_finite, not_finite)
    return array


def _check_non_negative(matrices: np.ndarray) -> None:
    negative = _first_where(matrices, lambda block: block < 0)
    if negative is not None:
        raise _not_a_distance(_native.FaultKind.negative, negative)


def _blocks(array: np.ndarray) -> Iterator[tuple[tuple[int, ...], np.ndarray]]:
    """``array`` (two axes at least) in C order as runs of its rows, each of
    about BLOCK_ENTRIES entries, and the index of each run's first row."""
    for leading in np.ndindex(*array.shape[:-2]):
        matrix = array[leading]
        step = max(1, BLOCK_ENTRIES // max(1, matrix.shape[1]))
        for start in range(0, matrix.shape[0], step):
            yield (*leading, start), matrix[start : start + step]


def _first_where(
    array: np.ndarray, mask_of: Callable[[np.ndarray], np.ndarray]
) -> list[int] | None:
    """The index of the first entry of ``array``, in C order, where
    ``mask_of`` (of a block of entries) is set, or None."""
    if array.ndim < 2:
        mask = mask_of(array)
        return [int(i) for i in np.argwhere(mask)[0]] if mask.any() else None
    for (*leading, start), block in _blocks(array):
        mask = mask_of(block)
        if mask.any():
            row, *rest = (int(i) for i in np.argwhere(mask)[0])
            return [*leading, start + row, *rest]
    return None


def _float64_copy(array: np.ndarray) -> np.ndarray:
    """A C-contiguous float64 copy of ``array``, made in blocks."""
    copy = np.empty(array.shape, dtype=np.float64)
    if array.ndim < 2:
        copy[...] = array
        return copy
    for index, block in _blocks(array):
        copy[index[:-1]][index[-1] : index[-1] + len(block)] = block
    return copy
