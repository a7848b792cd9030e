"""What fitting takes in memory, weighed before any distance is computed, and
how many trees of a forest may grow at once."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Iterator, Optional, Sequence, Tuple

from joblib import effective_n_jobs

from dt_sklearn import _native
from dt_sklearn._parallel import (
    BLOCKS_PER_WORKER,
    SERIAL_BLOCKS,
    local_worker_processes,
    runs_here,
    tasks_at_once,
)

KMEDOIDS = "kmedoids"


CLASS_MEDOIDS = "class_medoids"


EXEMPLARS = "exemplars"


ENTRY_BYTES: int = _native.DISTANCE_BYTES  # one distance, a float64


# What a worker process that joblib starts on this machine holds before its
# tasks: an interpreter with numpy, scikit-learn and this package loaded
# (100-120 MB measured, benchmarks/bench_memory.py).
WORKER_PROCESS_BYTES = 130e6


# What a thread growing a tree beside others holds besides the tree's own
# memory: its stack and its share of the allocator's arenas.
TREE_THREAD_BYTES = 2.5e6


# What a fit's own Python objects take besides those of its records: the
# modules it loads, its settings, the trees it hands back (up to 2-2.5 MB
# measured, a forest of four trees on 3000 records, benchmarks/bench_memory.py).
FIT_OBJECTS_BYTES = 3e6


Limit = Optional[Tuple[float, str]]  # (bytes left, which limit), None when none is known


def memory_limit() -> Limit:
    """What this process can still get under the tightest of its memory
    limits (available physical memory, address space, data, control group)
    and which limit that is, or None where the system does not tell."""
    return _native.memory_limit()


def available_bytes() -> float | None:
    """The bytes of :func:`memory_limit`, or None."""
    limit = memory_limit()
    return None if limit is None else float(limit[0])


def matrix_bytes(records: int, count: int = 1) -> float:
    """Bytes of ``count`` (records, records) float64 matrices."""
    return float(count * ENTRY_BYTES * records * records)


def growth_bytes(records: int, split: str, in_place: bool = True) -> float:
    """What the growth of a tree over ``records`` records holds at its peak
    besides its matrices: k-medoids clustering copies a node's distances
    (the root's too unless the tree reads every row of its matrices in
    order, ``in_place``) and keeps a triangle of its own; splits by class
    medoids or exemplars nothing of the size of records squared."""
    if split != KMEDOIDS:
        return 0.0
    return float(_native.growth_working_bytes(records, in_place))


def with_overhead(held: float, records: int) -> float:
    """``held`` bytes, held in a fit on ``records`` records, with what that
    costs besides: page tables, small allocations and the fit's own
    objects."""
    return held + float(_native.overhead_bytes(held, records)) + FIT_OBJECTS_BYTES


def computing_bytes(records: int, n_jobs: int | None) -> float:
    """What computing the distances among ``records`` records (as
    ``training_matrices`` does) holds in this process at its peak besides
    their matrices: a block's arrays (the distance's result with its
    temporaries, and the block's upper part), or, with ``n_jobs``, those of
    a block from each worker on its way in."""
    workers = tasks_at_once(n_jobs)
    return (3 if workers == 1 else 4 * workers) * _block_bytes(records, n_jobs)


def workers_bytes(records: int, n_jobs: int | None) -> float:
    """What the worker processes on this machine that compute the distances
    among ``records`` records with ``n_jobs`` hold until the fit ends: each
    its interpreter, and what its allocator keeps of its blocks' arrays."""
    workers = local_worker_processes(n_jobs)
    return workers * (WORKER_PROCESS_BYTES + 4 * _block_bytes(records, n_jobs)) if workers else 0.0


def _block_bytes(records: int, n_jobs: int | None) -> float:
    """Bytes of the distances of one block that ``training_matrices`` asks."""
    blocks = SERIAL_BLOCKS if n_jobs is None else BLOCKS_PER_WORKER * effective_n_jobs(n_jobs)
    return ENTRY_BYTES * records * (records + 1) / 2 / blocks


def fits(needed: float, limit: Limit) -> bool:
    """Whether ``needed`` more bytes fit under ``limit`` (as
    :func:`memory_limit` gave it); anything fits where no limit is known."""
    return limit is None or needed <= limit[0]


def refusal(needed: float, records: int, dimensions: int, limit: tuple[float, str]) -> MemoryError:
    """The error refusing a fit on ``records`` records along ``dimensions``
    dimensions that needs ``needed`` bytes, more than ``limit`` leaves: it
    gives n, D, the need, what is available and under which limit, and what
    to do instead."""
    return MemoryError(_native.memory_refusal(needed, records, dimensions, *limit))


def refuse_unless_fits(needed: float, records: int, dimensions: int) -> None:
    """Raise :func:`refusal` before a fit on ``records`` records along
    ``dimensions`` dimensions that needs ``needed`` bytes more than the
    process holds now, when the tightest limit leaves less."""
    limit = memory_limit()
    if limit is not None and not fits(needed, limit):
        raise refusal(needed, records, dimensions, limit)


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
    peak_bytes: float  #: what the fit adds here at its peak to what the process holds before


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
    run. ``records``: the forest's training records.

    Raises
    ------
    MemoryError
        When even one tree at a time cannot fit, giving the need of the
        tree that needs most; before any distance is computed.
    """
    limit = memory_limit()
    layouts = list(_layouts(trees, shared, records, n_jobs, budget_bytes))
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
        for count in range(_at_most(n_jobs, len(trees), "threads"), 0, -1):
            growing = _largest(needs, count)
            if count > 1 and in_processes:
                # joblib writes the matrices once to shared memory for them.
                growing += shared_bytes + count * WORKER_PROCESS_BYTES
            elif count > 1:
                growing += count * TREE_THREAD_BYTES
            peak = with_overhead(held + max(computing, growing), records)
            yield Layout(True, _jobs(count), peak)
        if not shared.computed:
            return
    if not runs_here(n_jobs):
        yield Layout(False, n_jobs, 0.0)
        return
    needs = [tree.on_its_own() for tree in trees]
    in_processes = local_worker_processes(n_jobs) > 0
    for count in range(_at_most(n_jobs, len(trees)), 0, -1):
        # joblib runs a single task at a time in this process.
        workers = count * WORKER_PROCESS_BYTES if in_processes and count > 1 else 0.0
        peak = with_overhead(workers + _largest(needs, count), records)
        yield Layout(False, _jobs(count), peak)


def _at_most(n_jobs: int | None, trees: int, prefer: str | None = None) -> int:
    """How many trees grow at once with ``n_jobs`` under the active backend."""
    return min(tasks_at_once(n_jobs, prefer), trees)


def _jobs(count: int) -> int | None:
    return None if count == 1 else count


def _largest(needs: Sequence[float], count: int) -> float:
    """The sum of the ``count`` largest needs: the trees growing at once."""
    return sum(sorted(needs, reverse=True)[:count])
