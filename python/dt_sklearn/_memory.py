"""The memory the estimators may take, and their refusal of what cannot fit."""

from __future__ import annotations

from dt_sklearn import _native

MATRIX_ENTRY_BYTES = 8  # one float64


def available_bytes() -> float | None:
    """What this process can still get under the tightest of its memory
    limits (available physical memory, address space, control group), or
    None where the system does not tell."""
    limit = _native.memory_limit()
    return None if limit is None else float(limit[0])


def refuse_unless_fits(records: int, dimensions: int, matrices_to_allocate: int) -> None:
    """Raise MemoryError before a fit that needs more than the process can
    get: ``matrices_to_allocate`` (n, n) float64 matrices besides the
    growth's own working memory.

    Raises
    ------
    MemoryError
        Giving n, D, the need, what is available and under which limit, and
        what to do instead.
    """
    needed = matrices_to_allocate * MATRIX_ENTRY_BYTES * records * records
    _native.check_memory_need(needed + _native.growth_working_bytes(records), records, dimensions)
