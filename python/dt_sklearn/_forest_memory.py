"""How a forest's trees grow so that they fit in memory: from distances
computed once for all of them or each from its own, and how many at once."""

from __future__ import annotations

from dataclasses import dataclass, replace
from typing import Iterator, Sequence

from dt_sklearn._memory import (
    WORKER_PROCESS_BYTES,
    Threads,
    computing_bytes,
    growth_bytes,
    matrix_bytes,
    memory_limits,
    numeric_workers,
    refusal,
    unmet_limit,
    with_overhead,
    workers_bytes,
)
from dt_sklearn._task_places import local_worker_processes, runs_here, tasks_at_once


@dataclass(frozen=True)
class TreeSize:
    """What decides the memory one tree's growth takes."""

    records: int  #: of its sample, a record drawn twice counted twice
    distinct: int  #: distinct records of its sample
    dimensions: int  #: the matrices it grows from
    split: str  #: how its nodes split
    whole: bool = True  #: whether its sample is every record of the shared matrices, in order

    def from_shared(self) -> float:
        """Bytes it holds besides the shared matrices, which it reads in
        place: its growth."""
        return growth_bytes(self.records, self.split, in_place=self.whole)

    def on_its_own(self) -> float:
        """Bytes it holds when it computes its own distances, in its task:
        the matrices among its distinct records, and meanwhile their
        computing, then its growth (reading a record drawn twice from its
        one row)."""
        return matrix_bytes(self.distinct, self.dimensions) + max(
            computing_bytes(self.distinct, None),
            growth_bytes(self.records, self.split, in_place=self.distinct == self.records),
        )


@dataclass(frozen=True)
class SharedSize:
    """The distances that all trees grow from: among ``records`` records
    along ``dimensions`` dimensions."""

    records: int
    dimensions: int
    computed: bool  #: computed for the trees; else the caller's (precomputed), held already


@dataclass(frozen=True)
class Layout:
    """How the trees grow."""

    shared: bool  #: from the distances computed once (or precomputed); else each computes its own
    n_jobs: int | None  #: of their joblib.Parallel; None: one after another here, each on all cores
    #: what the fit adds here at its peak to what the process holds before,
    #: besides what ``threads`` take
    peak_bytes: float
    threads: Threads = Threads()  #: the threads the trees grow on here

    @property
    def tree_threads(self) -> int:
        """The threads each tree's growth shares its work among."""
        return self.threads.numeric + 1


def choose_layout(
    trees: Sequence[TreeSize],
    shared: SharedSize,
    records: int,
    n_jobs: int | None,
    budget_bytes: float,
) -> Layout:
    """The first layout that fits in the memory the process can get: the
    shared distances, when they fit ``budget_bytes``, with as many trees at
    once as ``n_jobs`` asks, then with fewer; then each tree's own
    distances, the same way.

    Shared distances are computed through ``joblib.Parallel(n_jobs)``, and
    the trees grow from them on threads, unless the caller's joblib backend
    is one of processes; the caller's own (precomputed) distances are never
    left out. Trees computing their own are tasks of
    ``joblib.Parallel(n_jobs)``. Worker processes on this machine are
    counted; tasks sent to other machines refuse on their own where they
    run. A layout fits when it fits every limit, each counting its threads
    as it does (:class:`Threads`). ``records``: the forest's training
    records.

    Raises
    ------
    MemoryError
        When even one tree at a time cannot fit, giving the need of the
        tree that needs most; before any distance is computed.
    """
    limits = memory_limits()
    layouts = list(_layouts(trees, shared, records, n_jobs, budget_bytes))
    for layout in layouts:
        if unmet_limit(layout.peak_bytes, layout.threads, limits) is None:
            return layout
    least = layouts[-1]  # one tree at a time
    unmet = unmet_limit(least.peak_bytes, least.threads, limits)
    assert unmet is not None  # without a limit, every layout fits
    needs = [tree.from_shared() if least.shared else tree.on_its_own() for tree in trees]
    largest = trees[needs.index(max(needs))]
    raise refusal(unmet[0], largest.records, largest.dimensions, unmet[1])


def _layouts(
    trees: Sequence[TreeSize],
    shared: SharedSize,
    records: int,
    n_jobs: int | None,
    budget_bytes: float,
) -> Iterator[Layout]:
    """The layouts ``choose_layout`` tries, in its order."""
    shared_bytes = matrix_bytes(shared.records, shared.dimensions)
    if not shared.computed or shared_bytes <= budget_bytes:
        held, computing = 0.0, 0.0
        if shared.computed:
            held = shared_bytes + workers_bytes(shared.records, n_jobs)
            computing = computing_bytes(shared.records, n_jobs)
        needs = [tree.from_shared() for tree in trees]
        in_processes = local_worker_processes(n_jobs, prefer="threads") > 0
        largest = max(tree.records for tree in trees)
        for count in range(_at_most(n_jobs, len(trees), "threads"), 0, -1):
            growing = _largest(needs, count)
            if count > 1 and in_processes:
                # joblib writes the matrices once to shared memory for them.
                growing += shared_bytes + count * WORKER_PROCESS_BYTES
            peak = with_overhead(held + max(computing, growing), records)
            for threads in _threads(count, in_processes, largest):
                yield Layout(True, _jobs(count), peak, threads)
        if not shared.computed:
            return
    if not runs_here(n_jobs):
        yield Layout(False, n_jobs, 0.0)
        return
    needs = [tree.on_its_own() for tree in trees]
    in_processes = local_worker_processes(n_jobs) > 0
    largest = max(tree.records for tree in trees)
    for count in range(_at_most(n_jobs, len(trees)), 0, -1):
        # joblib runs a single task at a time in this process.
        workers = count * WORKER_PROCESS_BYTES if in_processes and count > 1 else 0.0
        peak = with_overhead(workers + _largest(needs, count), records)
        for threads in _threads(count, in_processes, largest):
            yield Layout(False, _jobs(count), peak, threads)


def _at_most(n_jobs: int | None, trees: int, prefer: str | None = None) -> int:
    """How many trees grow at once with ``n_jobs`` under the active backend."""
    return min(tasks_at_once(n_jobs, prefer), trees)


def _threads(count: int, in_processes: bool, records: int) -> Iterator[Threads]:
    """The threads that ``count`` trees at once over at most ``records``
    records may grow on here, most first: side by side on joblib's threads,
    one each (unless in worker processes); one at a time on all cores, then
    on fewer, down to the calling thread alone."""
    if count > 1:
        yield Threads() if in_processes else Threads(trees=count)
        return
    workers = numeric_workers(records)
    while workers.numeric > 0:
        yield workers
        workers = replace(workers, numeric=workers.numeric // 2)
    yield workers


def _jobs(count: int) -> int | None:
    return None if count == 1 else count


def _largest(needs: Sequence[float], count: int) -> float:
    """The sum of the ``count`` largest needs: the trees growing at once."""
    return sum(sorted(needs, reverse=True)[:count])
