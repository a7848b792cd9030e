"""The distances the estimators grow and walk their trees with, asked of the
user's callables and checked as they arrive."""

from __future__ import annotations

import math
from typing import Any, Iterator, Sequence

import numpy as np
from joblib import delayed, effective_n_jobs

from dt_sklearn import _native
from dt_sklearn._blocks import check_mirrored, diagonal_piece, returned_matrix, upper_block
from dt_sklearn._dimensions import Pairwise
from dt_sklearn._distance_checks import between_training, checked, checked_entries, to_medoid
from dt_sklearn._pickling import distances_by_role, explain_unpicklable
from dt_sklearn._spreading import preferred_workers, spread_in_order
from dt_sklearn._stopping import TaskGroup, current_group, stop_check

# Blocks per worker: enough to even out rows of unequal cost, few enough that
# each task's share of the values is sent only a handful of times.
BLOCKS_PER_WORKER = 4
# Blocks of a serial fit: a pairwise function gets blocks large enough to
# spread over its own threads, and computes little below the diagonal.
SERIAL_BLOCKS = 8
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
    count = SERIAL_BLOCKS if n_jobs is None else BLOCKS_PER_WORKER * effective_n_jobs(n_jobs)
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
        for (d, start, stop), flat in zip(tasks, results):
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
