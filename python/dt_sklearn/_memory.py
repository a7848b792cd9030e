"""What fitting takes in memory, weighed before any distance is computed, and
how many trees of a forest may grow at once."""

from __future__ import annotations

import contextlib
import hashlib
import os
import tempfile
import threading
import time
import uuid
from dataclasses import dataclass, replace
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


try:
    import fcntl
except ImportError:  # not a POSIX system: fits set no memory aside
    fcntl = None  # type: ignore[assignment]

ENTRY_BYTES: int = _native.DISTANCE_BYTES  # one distance, a float64


# What a worker process that joblib starts on this machine holds before its
# tasks: an interpreter with numpy, scikit-learn and this package loaded
# (100-120 MB measured, benchmarks/bench_memory.py).
WORKER_PROCESS_BYTES = 130e6


# What a thread growing a tree beside others holds besides the tree's own
# memory: its stack and its share of the allocator's arenas (resident; 16
# threads measured, benchmarks/bench_memory.py).
TREE_THREAD_BYTES = 2.5e6
# The address space that glibc reserves for the arena of each thread that
# allocates (64 MiB on 64-bit systems); the first arena maps twice that for a
# moment, to align it.
ARENA_BYTES = float(64 << 20)
# The threads of joblib's pool of threads that hand out tasks and results.
POOL_THREADS = 3
# A thread's stack where neither Python nor RLIMIT_STACK sets one.
DEFAULT_STACK_BYTES = float(8 << 20)
# How often a fit that waits for memory set aside by others
# (reserved_memory) looks again.
RESERVATION_POLL_SECONDS = 0.05


# What a fit's own Python objects take besides those of its records: the
# modules it loads, its settings, the trees it hands back (up to 2-2.5 MB
# measured, a forest of four trees on 3000 records, benchmarks/bench_memory.py).
FIT_OBJECTS_BYTES = 3e6


Limit = Optional[Tuple[float, str]]  # (bytes left, which limit), None when none is known
# What each limit of memory_limits() counts: the pages in use (of every process
# it covers), every mapping of this process, or its private writable ones.
RESIDENT, ADDRESS_SPACE, DATA = "resident", "address space", "data"


def memory_limit() -> Limit:
    """What this process can still get under the tightest of its memory
    limits (available physical memory, address space, data, control group)
    and which limit that is, or None where the system does not tell."""
    return _native.memory_limit()


def memory_limits() -> list[tuple[float, str, str]]:
    """Every memory limit of this process that the system tells: (bytes left,
    which limit, what it counts: RESIDENT, ADDRESS_SPACE or DATA)."""
    return _native.memory_limits()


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


@dataclass(frozen=True)
class Threads:
    """The threads a fit runs on besides the calling one: ``trees`` that
    joblib starts to grow trees side by side (with its pool's own), or
    ``numeric`` native workers that share one tree's growth, over nodes of
    at most ``records`` records."""

    trees: int = 0
    numeric: int = 0
    records: int = 0

    def bytes(self, counts: str) -> float:
        """What they take besides the trees' own memory, as a limit that
        counts ``counts`` counts it: joblib's threads each have a stack of
        the default size, and an allocator arena of their own, which keeps
        ``TREE_THREAD_BYTES`` in use; native workers have a small stack and
        allocate nothing but their scratch space (per record of a node)."""
        stack = _thread_stack_bytes()
        # A native worker's stack counts whole even where only resident pages
        # do: about as much is kept for each besides its scratch (measured
        # with 15 workers).
        worker = _native.WORKER_STACK_BYTES + _native.WORKER_SCRATCH_BYTES_PER_RECORD * self.records
        if counts == ADDRESS_SPACE:
            python = (self.trees + POOL_THREADS) * (stack + ARENA_BYTES) + ARENA_BYTES
        elif counts == DATA:
            python = (self.trees + POOL_THREADS) * stack + self.trees * TREE_THREAD_BYTES
        else:
            python = self.trees * TREE_THREAD_BYTES
        return (python if self.trees else 0.0) + self.numeric * worker


def _thread_stack_bytes() -> float:
    """The stack of a thread that Python starts: as threading.stack_size
    sets it, else as RLIMIT_STACK does, as glibc takes it."""
    size = threading.stack_size()
    if size:
        return float(size)
    try:
        import resource
    except ImportError:  # not a POSIX system
        return DEFAULT_STACK_BYTES
    soft, _ = resource.getrlimit(resource.RLIMIT_STACK)
    return DEFAULT_STACK_BYTES if soft == resource.RLIM_INFINITY else float(soft)


def numeric_workers(records: int) -> Threads:
    """The native workers that share the growth of one tree over ``records``
    records on all cores (``threads=0``) besides the calling thread."""
    return Threads(numeric=_native.numeric_threads() - 1, records=records)


def unmet_limit(
    needed: float, threads: Threads, limits: list[tuple[float, str, str]]
) -> tuple[float, tuple[float, str]] | None:
    """The limit of ``limits`` (as :func:`memory_limits` gives them) that
    ``needed`` more bytes on ``threads`` do not fit, by most, with the need
    as it counts it; None when they fit every one."""
    unmet = None
    for left, source, counts in limits:
        need = needed + threads.bytes(counts)
        if need > left and (unmet is None or need - left > unmet[0] - unmet[1][0]):
            unmet = (need, (left, source))
    return unmet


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


# What the asked growth holds per record of a tree's sample while it grows:
# the sample, its weights and classes, the nodes' order of the records and
# their scores, and the tree it hands back.
ASKED_RECORD_BYTES = 96.0
# What a step of the asked growth holds per distance it asks, at most: the
# answer, the driver's arrays that find each entry's call and place it back
# (a dozen of int64), and its share of the calls' results.
ASKED_DISTANCE_BYTES = 128.0
# A step asks at most this many distances, and at least the smallest of
# these: enough for its calls to pack, few enough to show progress.
MOST_STEP_DISTANCES = 1 << 21
LEAST_STEP_DISTANCES = 1 << 16
# What an asked distance costs beside a distance of the matrices, which are
# computed in large blocks: smaller calls, entries computed beside those
# asked, and the step's own work (2.4 measured with a cheap string distance
# on 16000 names, benchmarks/bench_asked.py: 9.9 s for the 1.1e8 distances
# asked against 9.5 s for the 2.6e8 of the matrices, where the step's work
# counts most; less for costlier distances).
ASKED_DISTANCE_COST = 2.4


SHARED, ASKED, AUTO = "shared", "asked", "auto"
DISTANCE_LAYOUTS = (AUTO, SHARED, ASKED)


@dataclass(frozen=True)
class AskedSize:
    """What the asked growth of the trees takes: no matrix, a few arrays per
    record of each tree, and a step's asks."""

    records: tuple[int, ...]  #: per tree, the records of its sample
    dimensions: int  #: the most dimensions of a tree
    distances: float  #: the distances it is expected to ask, over all trees
    step: int  #: the distances a step asks at most

    def trees_bytes(self, count: int) -> float:
        """Bytes of ``count`` trees growing in one growth, the largest."""
        return ASKED_RECORD_BYTES * _largest(self.records, count)

    def step_bytes(self) -> float:
        return ASKED_DISTANCE_BYTES * self.step


def step_distances(budget_bytes: float) -> int:
    """The distances a step of the asked growth asks at most, within
    ``budget_bytes`` (the memory budget of the shared distances)."""
    fitting = int(budget_bytes // ASKED_DISTANCE_BYTES)
    return max(LEAST_STEP_DISTANCES, min(MOST_STEP_DISTANCES, fitting))


@dataclass(frozen=True)
class Layout:
    """How the trees grow."""

    shared: bool  #: from the distances computed once (or precomputed); else each computes its own
    n_jobs: int | None  #: of their joblib.Parallel; None: one after another here, each on all cores
    #: what the fit adds here at its peak to what the process holds before,
    #: besides what ``threads`` take
    peak_bytes: float
    threads: Threads = Threads()  #: the threads the trees grow on here
    #: 0: from matrices; else the trees of each asked growth, which asks
    #: the distances as its nodes need them, in tasks of
    #: ``joblib.Parallel(n_jobs)`` (one tree each), or here without ``n_jobs``
    asked: int = 0
    step: int = 0  #: with ``asked``: the distances a step asks at most
    reason: str = ""  #: why this layout, with the distances it and the others ask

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
    asked: AskedSize | None = None,
    distances: str = SHARED,
) -> Layout:
    """The first layout that fits in the memory the process can get, of the
    kind ``distances`` says: SHARED, matrices: the shared distances, when
    they fit ``budget_bytes``, with as many trees at once as ``n_jobs``
    asks, then with fewer; then each tree's own distances, the same way.
    ASKED: the asked growth (``asked``, None where the trees cannot grow so),
    all trees in one growth, then fewer. AUTO: of the first of each kind
    that fits, the one expected to ask fewer distances, an asked one
    counting ``ASKED_DISTANCE_COST``.

    Shared distances are computed through ``joblib.Parallel(n_jobs)``, and
    the trees grow from them on threads, unless the caller's joblib backend
    is one of processes; the caller's own (precomputed) distances are never
    left out. Trees computing their own, or growing by asking, are tasks of
    ``joblib.Parallel(n_jobs)`` where that backend is one of processes.
    Worker processes on this machine are counted; tasks sent to other
    machines refuse on their own where they run. A layout fits when it
    fits every limit, each counting its threads as it does
    (:class:`Threads`). ``records``: the forest's training records.

    Raises
    ------
    MemoryError
        When even one tree at a time cannot fit, giving the need of the
        tree that needs most; before any distance is computed.
    """
    limits = memory_limits()
    matrix = ask = None
    if distances != ASKED or asked is None:
        layouts = list(_layouts(trees, shared, records, n_jobs, budget_bytes))
        needs = [tree.from_shared() if layouts[-1].shared else tree.on_its_own() for tree in trees]
        largest = trees[needs.index(max(needs))]
        matrix = _first_fitting(layouts, limits, largest.records, largest.dimensions)
    if distances != SHARED and asked is not None:
        layouts = list(_asked_layouts(asked, records, n_jobs))
        ask = _first_fitting(layouts, limits, max(asked.records), asked.dimensions)
    if isinstance(matrix, MemoryError) and isinstance(ask, Layout):
        return replace(ask, reason=f"the matrices do not fit: {matrix}")
    if isinstance(matrix, MemoryError):
        raise matrix
    if isinstance(ask, MemoryError):
        raise ask
    matrices = _matrix_distances(trees, shared, matrix) if matrix is not None else 0.0
    if ask is None:
        assert matrix is not None
        return replace(matrix, reason=f"{_matrices_shown(matrix, trees, shared, matrices)}")
    assert asked is not None
    shown = (
        f"about {asked.distances:.3g} distances asked as the nodes need them, "
        f"{ask.asked} tree{'s' if ask.asked > 1 else ''} per growth"
    )
    if matrix is None:
        return replace(ask, reason=f"{shown} (distances={distances!r})")
    against = _matrices_shown(matrix, trees, shared, matrices)
    if asked.distances * ASKED_DISTANCE_COST < matrices:
        return replace(ask, reason=f"{shown}, fewer than {against}")
    return replace(matrix, reason=f"{against}, fewer than {shown}")


def _first_fitting(
    layouts: Sequence[Layout], limits: list[tuple[float, str, str]], records: int, dimensions: int
) -> Layout | MemoryError:
    """The first of ``layouts`` that fits ``limits``, else the refusal of the
    last, the one that takes least, for the tree that needs most (of
    ``records`` records along ``dimensions`` dimensions)."""
    for layout in layouts:
        if unmet_limit(layout.peak_bytes, layout.threads, limits) is None:
            return layout
    least = layouts[-1]
    unmet = unmet_limit(least.peak_bytes, least.threads, limits)
    assert unmet is not None  # without a limit, every layout fits
    return refusal(unmet[0], records, dimensions, unmet[1])


def _matrix_distances(trees: Sequence[TreeSize], shared: SharedSize, layout: Layout) -> float:
    """The distances that the matrices of ``layout`` ask (those of the
    caller's, none)."""
    if layout.shared:
        if not shared.computed:
            return 0.0
        return shared.records * (shared.records + 1) / 2 * shared.dimensions
    return float(sum(t.distinct * (t.distinct + 1) / 2 * t.dimensions for t in trees))


def _matrices_shown(
    layout: Layout, trees: Sequence[TreeSize], shared: SharedSize, distances: float
) -> str:
    if layout.shared and not shared.computed:
        return "the precomputed matrices"
    if layout.shared:
        return (
            f"{distances:.3g} distances of matrices shared by the trees, among "
            f"{shared.records} records along {shared.dimensions} dimensions"
        )
    return f"{distances:.3g} distances of matrices that each of the {len(trees)} trees computes"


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


def _asked_layouts(asked: AskedSize, records: int, n_jobs: int | None) -> Iterator[Layout]:
    """The asked layouts that ``choose_layout`` tries, in its order: where
    the caller's backend sends tasks to processes, one tree per task, as
    many at once as fit; otherwise here, all trees in one growth, then half
    as many, down to one, the steps' calls on the threads of ``n_jobs``."""
    step = asked.step_bytes()
    if not runs_here(n_jobs):
        yield Layout(False, n_jobs, 0.0, asked=1, step=asked.step)
        return
    if local_worker_processes(n_jobs, prefer="threads"):
        for count in range(_at_most(n_jobs, len(asked.records), "threads"), 0, -1):
            workers = count * WORKER_PROCESS_BYTES if count > 1 else 0.0
            peak = with_overhead(workers + count * step + asked.trees_bytes(count), records)
            yield Layout(False, _jobs(count), peak, asked=1, step=asked.step)
        return
    helpers = tasks_at_once(n_jobs, "threads")
    threads = Threads(trees=helpers) if helpers > 1 else Threads()
    count = len(asked.records)
    while True:
        peak = with_overhead(asked.trees_bytes(count) + step, records)
        yield Layout(False, None, peak, threads, asked=count, step=asked.step)
        if count == 1:
            return
        count = (count + 1) // 2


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


@contextlib.contextmanager
def reserved_memory(needed: float, records: int, dimensions: int) -> Iterator[None]:
    """Run the block with ``needed`` bytes set aside for it on this machine,
    for a fit on ``records`` records along ``dimensions`` dimensions:
    another process here that sets memory aside meanwhile counts them as
    taken, less what this process has taken since, so that two tasks on one
    machine (worker processes of joblib or Dask) cannot both count the same
    free memory. Waits while what others set aside leaves too little.

    Raises
    ------
    MemoryError
        :func:`refusal`, when the tightest limit leaves too little even
        without what others set aside.
    """
    if fcntl is None:
        refuse_unless_fits(needed, records, dimensions)
        yield
        return
    folder = _reservations()
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, f"{os.getpid()}-{uuid.uuid4().hex}")
    while True:
        with open(os.path.join(folder, "lock"), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            others = _set_aside_by_others(folder)
            limits = [
                (left - others if counts == RESIDENT else left, source, counts)
                for left, source, counts in memory_limits()
            ]
            unmet = unmet_limit(needed, Threads(), limits)
            if unmet is None:
                # Held locked until the block ends: a file that can be
                # locked is one whose process has gone.
                mine = open(path, "w")
                fcntl.flock(mine, fcntl.LOCK_EX)
                mine.write(f"{needed} {_resident_bytes(os.getpid())}")
                mine.flush()
                break
        if others == 0:
            raise refusal(unmet[0], records, dimensions, unmet[1])
        time.sleep(RESERVATION_POLL_SECONDS)
    try:
        yield
    finally:
        os.unlink(path)
        mine.close()


def _reservations() -> str:
    """The folder where the processes of this user and of the same cgroups
    as this one set memory aside: those whose memory counts against the same
    limits."""
    try:
        with open("/proc/self/cgroup", "rb") as membership:
            cgroups = hashlib.sha256(membership.read()).hexdigest()[:16]
    except OSError:
        cgroups = "all"
    return os.path.join(tempfile.gettempdir(), f"dt_sklearn-memory-{os.getuid()}-{cgroups}")


def _set_aside_by_others(folder: str) -> float:
    """What the live processes that set memory aside in ``folder``
    (``reserved_memory``) have not taken yet; removes what gone ones left."""
    outstanding = 0.0
    for name in os.listdir(folder):
        if name == "lock":
            continue
        path = os.path.join(folder, name)
        try:
            with open(path) as reservation:
                try:
                    fcntl.flock(reservation, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    needed, resident_then = (float(field) for field in reservation.read().split())
                    taken = _resident_bytes(int(name.split("-")[0])) - resident_then
                    outstanding += max(0.0, needed - max(0.0, taken))
                    continue
            os.unlink(path)
        except (OSError, ValueError):  # gone meanwhile, or half written
            continue
    return outstanding


def _resident_bytes(pid: int) -> float:
    """The resident set of process ``pid`` (0.0 where /proc does not tell)."""
    try:
        with open(f"/proc/{pid}/statm") as statm:
            return float(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, IndexError, ValueError):
        return 0.0
