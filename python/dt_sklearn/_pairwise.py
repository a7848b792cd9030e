"""Pairwise training distances computed in parallel through joblib."""

from __future__ import annotations

from typing import Any, Callable, Sequence

import numpy as np
from joblib import Parallel, delayed, effective_n_jobs

# Blocks per worker: enough to even out rows of unequal cost, few enough that
# each task's share of the values is sent only a handful of times.
BLOCKS_PER_WORKER = 4


def upper_triangles(
    values: Sequence[Sequence[Any]],
    distances: Sequence[Callable[[Any, Any], float]],
    n_jobs: int | None,
) -> list[np.ndarray]:
    """Return, per dimension, the (n, n) matrix whose entry [j, k] for j <= k
    is ``distance(values[j], values[k])``; entries below the diagonal are 0.

    These are the calls that training asks for, with the same arguments in
    the same order, so training can read them instead. The rows are split
    into blocks of about equal pair counts, and each (dimension, block) is one
    joblib task, run where ``joblib.parallel_config`` says.
    """
    n = len(values[0])
    blocks = row_blocks(n, BLOCKS_PER_WORKER * effective_n_jobs(n_jobs))
    tasks = [(d, start, stop) for d in range(len(distances)) for start, stop in blocks]
    results = Parallel(n_jobs=n_jobs)(
        delayed(block_distances)(distances[d], values[d][start:], stop - start, d, start)
        for d, start, stop in tasks
    )
    # Tasks hand back their error rather than raise it: the first one in task
    # order is the one serial training would meet first, and no worker is
    # torn down mid-call.
    for result in results:
        if isinstance(result, Exception):
            raise result
    matrices = [np.zeros((n, n)) for _ in distances]
    for (d, start, stop), flat in zip(tasks, results):
        offset = 0
        for j in range(start, stop):
            matrices[d][j, j:] = flat[offset : offset + n - j]
            offset += n - j
    return matrices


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


def block_distances(
    distance: Callable[[Any, Any], float],
    values: Sequence[Any],
    rows: int,
    dimension: int,
    first_row: int,
) -> np.ndarray | Exception:
    """Distances ``distance(values[j], values[k])`` for j < rows and k >= j,
    row after row, where ``values`` starts at training record ``first_row``.

    Returns the first error instead: one raised by ``distance``, or a
    RuntimeError for a result that is not a real number, worded as training
    words it.
    """
    out: list[float] = []
    try:
        for j in range(rows):
            value = values[j]
            for k in range(j, len(values)):
                result = distance(value, values[k])
                out.append(
                    result if type(result) is float
                    else real_number(result, dimension, first_row + j, first_row + k)
                )
    except Exception as error:  # noqa: BLE001 - handed to the caller, which raises it
        return error
    return np.array(out, dtype=np.float64)


def real_number(result: Any, dimension: int, record_a: int, record_b: int) -> float:
    """``result`` as a float, refused as ``dt.DT`` refuses it: strings and
    objects that ``float`` cannot convert."""
    cause = None
    if not isinstance(result, (str, bytes, bytearray)):
        try:
            return float(result)
        except (TypeError, ValueError) as error:
            cause = error
    text = repr(result)
    shown = text[:200] + ("..." if len(text) > 200 else "") + f" ({type(result).__name__})"
    shown = "None" if result is None else shown
    raise RuntimeError(
        f"distance of dimension {dimension} returned {shown} for records {record_a} and "
        f"{record_b}; expected a real number"
    ) from cause
