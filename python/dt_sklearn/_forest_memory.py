"""How a forest's trees grow so that they fit in memory: from distances
computed once for all of them or each from its own, and how many at once."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Iterator, Sequence

from joblib import effective_n_jobs, parallel_config

from dt_sklearn._memory import (
    WORKER_PROCESS_BYTES,
    fits,
    growth_bytes,
    local_worker_processes,
    matrix_bytes,
    memory_limit,
    refusal,
    runs_here,
)


@dataclass(frozen=True)
class TreeSize:
    """What decides the memory one tree's growth takes."""

    records: int  #: of its sample, a record drawn twice counted twice
    distinct: int  #: distinct records of its sample
    dimensions: int  #: the matrices it grows from
    sliced: bool  #: whether it copies its matrices out of the shared ones
    split: str  #: how its nodes split

    def from_shared(self) -> float:
        """Bytes it holds besides the shared matrices: its copies of them, if
        any, and its growth."""
        copies = matrix_bytes(self.records, self.dimensions) if self.sliced else 0.0
        return copies + growth_bytes(self.records, self.split)

    def on_its_own(self) -> float:
        """Bytes it holds when it computes its own distances: its matrices,
        and meanwhile either those among its distinct records (repeated into
        them) or its growth."""
        repeated = self.distinct < self.records
        distinct = matrix_bytes(self.distinct, self.dimensions) if repeated else 0.0
        return matrix_bytes(self.records, self.dimensions) + max(
            distinct, growth_bytes(self.records, self.split)
        )


@dataclass(frozen=True)
class Layout:
    """How the trees grow."""

    shared: bool  #: from the distances computed once (or precomputed); else each computes its own
    n_jobs: int | None  #: of their joblib.Parallel; None: one after another here, each on all cores
    peak_bytes: float  #: what the growth adds here at its peak to what the process holds before


def choose_layout(
    trees: Sequence[TreeSize],
    shared_bytes: float | None,
    n_jobs: int | None,
    budget_bytes: float,
) -> Layout:
    """The first layout that fits in the memory the process can get: the
    shared distances, when they fit ``budget_bytes``, with as many trees at
    once as ``n_jobs`` asks, then with fewer; then each tree's own
    distances, the same way.

    ``shared_bytes`` is what the shared distances take, None when they are
    the caller's (precomputed): the trees grow from them then, or not at
    all. Trees sharing distances grow on threads; trees computing their own
    are tasks of ``joblib.Parallel(n_jobs)``, whose worker processes on
    this machine are counted (tasks sent to other machines refuse on their
    own where they run).

    Raises
    ------
    MemoryError
        When even one tree at a time cannot fit, giving the need of the
        tree that needs most; before any distance is computed.
    """
    limit = memory_limit()
    layouts = list(_layouts(trees, shared_bytes, n_jobs, budget_bytes))
    for layout in layouts:
        if fits(layout.peak_bytes, limit):
            return layout
    assert limit is not None  # without a limit, every layout fits
    least = layouts[-1]  # one tree at a time
    needs = [tree.from_shared() if least.shared else tree.on_its_own() for tree in trees]
    largest = trees[needs.index(max(needs))]
    raise refusal(least.peak_bytes, largest.records, largest.dimensions, limit)


def _layouts(
    trees: Sequence[TreeSize],
    shared_bytes: float | None,
    n_jobs: int | None,
    budget_bytes: float,
) -> Iterator[Layout]:
    """The layouts ``choose_layout`` tries, in its order."""
    if shared_bytes is None or shared_bytes <= budget_bytes:
        # Computed by joblib's workers, which stay while the trees grow.
        held = (
            0.0
            if shared_bytes is None
            else shared_bytes + local_worker_processes(n_jobs) * WORKER_PROCESS_BYTES
        )
        needs = [tree.from_shared() for tree in trees]
        with parallel_config(backend="threading"):
            most = _at_most(n_jobs, len(trees))
        for count in range(most, 0, -1):
            yield Layout(True, _jobs(count), held + _largest(needs, count))
        if shared_bytes is None:
            return
    if not runs_here(n_jobs):
        yield Layout(False, n_jobs, 0.0)
        return
    needs = [tree.on_its_own() for tree in trees]
    in_processes = local_worker_processes(n_jobs) > 0
    for count in range(_at_most(n_jobs, len(trees)), 0, -1):
        # joblib runs a single task at a time in this process.
        workers = count * WORKER_PROCESS_BYTES if in_processes and count > 1 else 0.0
        yield Layout(False, _jobs(count), workers + _largest(needs, count))


def _at_most(n_jobs: int | None, trees: int) -> int:
    """How many trees grow at once with ``n_jobs`` under the active backend."""
    return 1 if n_jobs is None else max(1, min(effective_n_jobs(n_jobs), trees))


def _jobs(count: int) -> int | None:
    return None if count == 1 else count


def _largest(needs: Sequence[float], count: int) -> float:
    """The sum of the ``count`` largest needs: the trees growing at once."""
    return sum(sorted(needs, reverse=True)[:count])
