"""Parallel work: tasks that stop together, where they run, how they spread
over workers, and why a task could not be sent."""

from __future__ import annotations

import contextlib
import contextvars
import copy
import functools
import os
import pickle
import sys
import threading
import time
import warnings
from types import FrameType, TracebackType
from typing import Any, Callable, Iterable, Iterator, Mapping, Sequence, TypeVar

from joblib import Parallel, delayed, effective_n_jobs
from joblib._parallel_backends import (
    LokyBackend,
    MultiprocessingBackend,
    SequentialBackend,
    ThreadingBackend,
)
from joblib.parallel import get_active_backend

from dt_sklearn import _native
from dt_sklearn._records import Pairwise, describe

# Blocks per worker: enough to even out rows of unequal cost, few enough that
# each task's share of the values is sent only a handful of times.
BLOCKS_PER_WORKER = 4


# Blocks of a serial fit: a pairwise function gets blocks large enough to
# spread over its own threads, and computes little below the diagonal.
SERIAL_BLOCKS = 8


ADVICE = (
    "define it with def at the top level of a module (a lambda, a local function or "
    "a compiled extension's function does not pickle by name), or wrap it in such a "
    "function"
)


def unpicklable(
    callables: Mapping[str, Any], by_value: bool = True
) -> tuple[str, Any, Exception] | None:
    """The first of ``callables`` (named by role) that pickle cannot save,
    nor cloudpickle when ``by_value``, with its error; None when all can."""
    for role, function in callables.items():
        if function is None:
            continue
        try:
            pickle.dumps(function)
        except Exception as error:  # noqa: BLE001 - any failure to pickle
            if not (by_value and _cloudpickles(function)):
                return role, function, error
    return None


def refuse_unpicklable(callables: Mapping[str, Any], why: str, by_value: bool = True) -> None:
    """Raise pickle.PicklingError naming the first of ``callables`` that
    cannot be pickled (by name only, unless ``by_value``), saying ``why``
    it must be and what to do."""
    found = unpicklable(callables, by_value)
    if found is not None:
        role, function, error = found
        raise pickle.PicklingError(
            f"{role}, {describe(function)}, cannot be pickled, and {why}: {ADVICE}"
        ) from error


def explain_unpicklable(error: Exception, callables: Mapping[str, Any], why: str) -> None:
    """After ``error`` from sending work to other processes: raise the
    error of :func:`refuse_unpicklable` when one of ``callables`` is the
    reason; return otherwise."""
    if "pickl" in f"{type(error).__name__} {error}".lower():
        refuse_unpicklable(callables, why)


def named_callables(dimensions: Any) -> dict[str, Any]:
    """The callables of a dimension list, by what they are in the list."""
    named = {}
    for position, entry in enumerate(dimensions):
        if isinstance(entry, (list, tuple)) and len(entry) == 2:
            accessor, distance = entry
            named[f"the accessor of dimension {position}"] = accessor
            named[f"the distance of dimension {position}"] = distance
    return named


def distances_by_role(distances: Sequence[Any]) -> dict[str, Any]:
    """The distances of the dimensions, by what they are in the list, for
    naming the one that cannot be sent to another process."""
    return {f"the distance of dimension {d}": f for d, f in enumerate(distances)}


def kept_by_value() -> bool:
    """Whether the object whose state is asked goes through cloudpickle's
    pickler (as loky's worker processes and Dask use) or is copied
    (``copy.deepcopy``), either of which keeps a lambda or a local function
    where pickle itself cannot."""
    codes = {copy.copy.__code__, copy.deepcopy.__code__}
    dump = getattr(getattr(sys.modules.get("cloudpickle"), "Pickler", None), "dump", None)
    if dump is not None:
        codes.add(dump.__code__)
    frame: FrameType | None = sys._getframe(1)
    while frame is not None:
        if frame.f_code in codes:
            return True
        frame = frame.f_back
    return False


def _cloudpickles(function: Any) -> bool:
    try:
        import cloudpickle
    except ImportError:
        return False
    try:
        cloudpickle.dumps(function)
    except Exception:  # noqa: BLE001 - any failure to pickle
        return False
    return True


# The least time between two reports of progress.
REPORT_SECONDS = 0.5


_reporting: contextvars.ContextVar[tuple[int, str]] = contextvars.ContextVar(
    "reporting", default=(0, "")
)


@contextlib.contextmanager
def reporting(verbose: int, name: str) -> Iterator[None]:
    """Within the block, the work of the estimator ``name`` reports its
    progress on stderr (:class:`Progress`) when ``verbose`` is 1 or more."""
    token = _reporting.set((verbose, name))
    try:
        yield
    finally:
        _reporting.reset(token)


class Progress:
    """Reports how much of some work is done, on stderr, in the manner of
    joblib's ``verbose``: ``[name] what: done of total unit | elapsed: ...,
    remaining: ...``, at most every ``REPORT_SECONDS`` and once at the end,
    when the block of :func:`reporting` around it asks for it; silent
    otherwise."""

    def __init__(self, what: str, total: int, unit: str) -> None:
        verbose, self.name = _reporting.get()
        self.quiet = verbose < 1 or total <= 0
        self.what, self.total, self.unit = what, total, unit
        self.done = 0
        self.started = self.last = time.perf_counter()

    def advance(self, amount: int = 1, note: str = "") -> None:
        """Count ``amount`` more done; report when it is time, or all is."""
        if self.quiet:
            return
        self.done += amount
        now = time.perf_counter()
        if self.done < self.total and now - self.last < REPORT_SECONDS:
            return
        self.last = now
        elapsed = now - self.started
        left = elapsed * (self.total - self.done) / self.done if self.done else float("nan")
        print(
            f"[{self.name}] {self.what}: {self.done} of {self.total} {self.unit}"
            f"{note} | elapsed: {elapsed:.1f}s, remaining: {left:.1f}s",
            file=sys.stderr,
            flush=True,
        )

    def items(self, results: Iterable[Any]) -> Iterator[Any]:
        """``results``, one counted done as each comes."""
        for result in results:
            self.advance()
            yield result


def usable_cpus() -> int:
    """The CPUs this process may run on: its affinity mask where the system
    has one (``taskset``, a container's share), else the machine's count."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):  # pragma: no cover - systems without affinity
        return max(1, os.cpu_count() or 1)


Function = TypeVar("Function", bound=Callable[..., Any])


class NativeThreadLimit:
    """The native thread pools that threadpoolctl controls (BLAS, OpenMP)
    held to ``usable_cpus() // workers`` threads each while ``workers``
    threads of this process run host calls side by side: a pairwise
    function that computes on a pool of its own (a matrix product, a
    compiled model) then keeps the CPUs busy without oversubscribing them.

    Enter it in the thread that hands the calls to the workers: it limits
    the pools the whole process shares (OpenBLAS's own threads, MKL, BLIS).
    Run each call through :meth:`wrap`: it limits the pools that each thread
    keeps for itself (OpenMP's) in the worker that runs the call. Both put
    back what they changed when they end, and no pool is raised above what
    it had (a limit the caller set stays). With one worker nothing changes.
    """

    def __init__(self, workers: int) -> None:
        self.threads = max(1, usable_cpus() // max(1, workers))
        self._controller: Any = None
        self._per_thread: Any = None
        self._shared: contextlib.ExitStack | None = None
        self._caps: dict[str, int] = {}
        if self.threads < usable_cpus():
            try:
                from threadpoolctl import ThreadpoolController
            except ImportError:  # pragma: no cover - scikit-learn brings it
                return
            # Scanning the loaded libraries takes milliseconds: once per limit.
            self._controller = ThreadpoolController()
            own = [lib for lib in self._controller.lib_controllers if _per_thread(lib)]
            self._per_thread = self._controller.select(filepath=[lib.filepath for lib in own])
            # A worker thread starts from OpenMP's default, not from the
            # limit that the caller's thread may hold: it takes the lower.
            self._caps = {
                lib.filepath: min(self.threads, lib.num_threads or self.threads) for lib in own
            }

    def __enter__(self) -> NativeThreadLimit:
        self._shared = contextlib.ExitStack()
        if self._controller is not None:
            self._shared.enter_context(_lowered(self._controller, {}, self.threads))
        return self

    def __exit__(self, *exception: object) -> None:
        assert self._shared is not None, "a limit is left only after it was entered"
        self._shared.close()

    def wrap(self, function: Function) -> Function:
        """``function``, run under this limit's per-thread part in the
        thread that calls it; :func:`thread_share` tells it the share."""
        if self.threads >= usable_cpus():
            return function
        pools = self._per_thread is not None and bool(self._per_thread.lib_controllers)

        @functools.wraps(function)
        def limited(*args: Any, **kwargs: Any) -> Any:
            before = getattr(_SHARE, "threads", None)
            _SHARE.threads = self.threads
            try:
                if not pools:
                    return function(*args, **kwargs)
                with _lowered(self._per_thread, self._caps, self.threads):
                    return function(*args, **kwargs)
            finally:
                _SHARE.threads = before

        return limited  # type: ignore[return-value]


# The share of the CPUs that the host call running on this thread may take.
_SHARE = threading.local()


def thread_share() -> int | None:
    """The threads a host call on this thread may start of its own (numba's,
    which threadpoolctl does not see) while ``NativeThreadLimit`` spreads
    calls over workers; None outside one."""
    return getattr(_SHARE, "threads", None)


def _per_thread(lib: Any) -> bool:
    """Whether a library's thread count is kept per calling thread (OpenMP's
    is; OpenBLAS's own threads and MKL's are shared by the process)."""
    return lib.internal_api == "openmp" or getattr(lib, "threading_layer", None) == "openmp"


@contextlib.contextmanager
def _lowered(controller: Any, caps: Mapping[str, int], threads: int) -> Iterator[None]:
    """The pools of ``controller`` that hold more threads than their cap
    (``caps`` by file path, else ``threads``) lowered to it, in the calling
    thread, and put back at the end."""
    limits = {}
    for lib in controller.lib_controllers:
        current, cap = lib.num_threads, caps.get(lib.filepath, threads)
        if current is not None and current > cap:
            limits[lib.filepath] = cap
    if not limits:
        yield
        return
    with controller.limit(limits=limits):
        yield


class TaskGroup:
    """The tasks of one call, run through :meth:`parallel`.

    Leaving the group's ``with`` block by an exception stops its tasks
    still running on this process's threads and waits until they have
    ended. A task sent to another process gets a group of its own there,
    which is never stopped: joblib ends such tasks itself.
    """

    def __init__(self) -> None:
        self.flag = _native.StopFlag()
        self._running = 0
        self._changed = threading.Condition()
        self._generators: list[Any] = []
        self._limits = contextlib.ExitStack()

    def __reduce__(self) -> tuple[type[TaskGroup], tuple[()]]:
        return (TaskGroup, ())

    def __enter__(self) -> TaskGroup:
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        with self._limits:  # once no task of the group runs
            if error is None:
                return
            self.flag.set()
            with warnings.catch_warnings():
                # joblib counts the tasks a closed generator leaves unused: none matters now.
                warnings.simplefilter("ignore")
                for generator in self._generators:
                    generator.close()
            with self._changed:
                self._changed.wait_for(lambda: self._running == 0)

    def parallel(self, calls: Iterable[Any], n_jobs: int | None, **options: Any) -> Any:
        """``joblib.Parallel(n_jobs=n_jobs, **options)`` over ``calls`` (made
        by ``joblib.delayed``), each run as a task of this group.

        Tasks that run on threads of this process do so under a
        :class:`NativeThreadLimit` for their number, held until the group
        ends. Where joblib's own threads would run them, their results are
        asked as a list and joblib is not to report them (``verbose``),
        they are spread as :func:`spread_in_order` spreads them: calls too
        short to pay for the threads, and for the interpreter lock they
        would contend for, run here in turn. A backend of the caller's own
        runs them all.
        """
        run = self._run
        prefer = options.get("prefer")
        if in_threads(prefer):
            backend = type(get_active_backend(prefer=prefer)[0])
            if (
                n_jobs is not None
                and backend is ThreadingBackend
                and options.get("return_as", "list") == "list"
                and not options.get("verbose")
            ):
                calls = list(calls)
                return list(spread_in_order(self, calls, [1] * len(calls), n_jobs, {}, prefer))
            limit = self._limits.enter_context(NativeThreadLimit(tasks_at_once(n_jobs, prefer)))
            run = limit.wrap(run)
        output = Parallel(n_jobs=n_jobs, **options)(
            delayed(run)(function, *args, **kwargs) for function, args, kwargs in calls
        )
        if options.get("return_as", "list") != "list":
            self._generators.append(output)
        return output

    def check(self) -> None:
        """Raise ``_native.Stopped`` once the group's tasks are told to stop."""
        self.flag.check()

    def _run(self, function: Callable[..., Any], *args: Any, **kwargs: Any) -> Any:
        with self._changed:
            self._running += 1
        outer = current_group()
        _this_thread.group = self
        try:
            self.check()
            return function(*args, **kwargs)
        finally:
            _this_thread.group = outer
            with self._changed:
                self._running -= 1
                self._changed.notify_all()


_this_thread = threading.local()


def current_group() -> TaskGroup | None:
    """The group of the task that runs on this thread; None outside tasks."""
    return getattr(_this_thread, "group", None)


def stop_check() -> Callable[[], None]:
    """What a long task calls between stretches of its work: raises
    ``_native.Stopped`` once the group of the task running on this thread
    is told to stop."""
    group = current_group()
    return _never if group is None else group.check


def stop_flag() -> _native.StopFlag | None:
    """The flag that stops the native growth of the task running on this
    thread; None outside tasks."""
    group = current_group()
    return None if group is None else group.flag


def _never() -> None:
    pass


def tasks_at_once(n_jobs: int | None, prefer: str | None = None) -> int:
    """How many tasks ``joblib.Parallel(n_jobs, prefer=prefer)`` runs at once
    under the active backend (1 without ``n_jobs``: they run here in turn)."""
    if n_jobs is None:
        return 1
    backend, _ = get_active_backend(prefer=prefer)
    return max(1, backend.effective_n_jobs(n_jobs))


def local_worker_processes(n_jobs: int | None, prefer: str | None = None) -> int:
    """How many processes of its own ``joblib.Parallel(n_jobs, prefer=prefer)``
    starts on this machine under the active backend: none where its tasks
    stay in this process (``n_jobs`` None or 1, threads) or go to other
    machines."""
    if n_jobs is None:
        return 0
    backend, _ = get_active_backend(prefer=prefer)
    if not isinstance(backend, (LokyBackend, MultiprocessingBackend)):
        return 0
    workers = tasks_at_once(n_jobs, prefer)
    return workers if workers > 1 else 0


def in_threads(prefer: str | None = None) -> bool:
    """Whether ``joblib.Parallel(prefer=prefer)`` runs its tasks on threads
    of this process under the active backend."""
    return bool(getattr(get_active_backend(prefer=prefer)[0], "uses_threads", False))


def runs_here(n_jobs: int | None) -> bool:
    """Whether the tasks of ``joblib.Parallel(n_jobs)`` run on this machine
    under the active backend (in this process or in processes it starts)."""
    if n_jobs is None:
        return True
    backend, _ = get_active_backend()
    local = (LokyBackend, MultiprocessingBackend, ThreadingBackend, SequentialBackend)
    return isinstance(backend, local) or tasks_at_once(n_jobs) == 1


# How long a call's tasks run here, one after another, before the rest are
# handed to joblib's workers: sending tasks and values to worker processes
# costs some tenths of a second, more than cheap distances take in all.
SPREAD_AFTER_SECONDS = 0.25


# The same where the tasks run in threads of this process, which start in
# about a millisecond and share the values.
THREADS_AFTER_SECONDS = 0.02


# The least work a task sent to a worker carries, in the seconds it is
# expected to take: several milliseconds go to sending it and its answer.
TASK_SECONDS = 0.05


# The tasks per worker that the rest is cut into at most: enough to even out
# tasks of unequal cost.
TASKS_PER_WORKER = 4


def spread_in_order(
    group: TaskGroup,
    calls: Sequence[Any],
    sizes: Sequence[int],
    n_jobs: int,
    callables: Mapping[str, Any],
    prefer: str | None = None,
) -> Iterator[Any]:
    """The results of ``calls`` (made by ``joblib.delayed``; ``sizes``:
    their work, e.g. in distances), in order.

    They run in this process as tasks of ``group``, one after another,
    until ``SPREAD_AFTER_SECONDS`` have passed (``THREADS_AFTER_SECONDS``
    where joblib runs its tasks in threads: ``prefer``, a hint that
    ``joblib.parallel_config`` overrides, may ask for them). The rest is
    then cut into runs of consecutive calls, each expected to take
    ``TASK_SECONDS`` at the pace measured here, and at most
    ``TASKS_PER_WORKER`` per worker; each run is a task of ``group``
    through ``joblib.Parallel``, on no more workers than ``n_jobs`` and
    than there are runs, and every result is taken. A rest that makes one
    run only goes on here: no worker would run beside another. A result
    that is an exception (calls that hand their error back) ends the calls
    of its run, as it ends a serial run: none after it runs here, and none
    after it in its task.

    Where joblib would send tasks to other processes, ``callables`` (by
    their role) are refused first when one cannot be pickled, however soon
    the calls end: a call fails the same way whatever its size.
    """
    threads = in_threads(prefer)
    if effective_n_jobs(n_jobs) > 1 and not threads:
        refuse_unpicklable(callables, "n_jobs sends the distances to worker processes")
    here = THREADS_AFTER_SECONDS if threads else SPREAD_AFTER_SECONDS
    started = time.perf_counter()
    done = 0
    for position, (function, args, kwargs) in enumerate(calls):
        result = group._run(function, *args, **kwargs)
        yield result
        if isinstance(result, BaseException):
            return
        done += sizes[position]
        elapsed = time.perf_counter() - started
        if elapsed >= here:
            rest = range(position + 1, len(calls))
            break
    else:
        return
    if not rest:  # no worker to start for nothing
        return
    runs = _runs(
        [sizes[p] for p in rest],
        seconds_per_unit=elapsed / max(1, done),
        most=TASKS_PER_WORKER * effective_n_jobs(n_jobs),
    )
    if len(runs) == 1:
        for position in rest:
            function, args, kwargs = calls[position]
            result = group._run(function, *args, **kwargs)
            yield result
            if isinstance(result, BaseException):
                return
        return
    tasks = (delayed(_run_in_order)([calls[rest[p]] for p in run]) for run in runs)
    workers = min(effective_n_jobs(n_jobs), len(runs))
    for results in group.parallel(tasks, workers, return_as="generator", prefer=prefer):
        yield from results


def preferred_workers(distances: Sequence[Any]) -> str | None:
    """Threads for calls of ``pairwise`` functions only: such a function
    computes a block in compiled code, which most (NumPy's, SciPy's,
    rapidfuzz's) do with the interpreter lock given up, so threads run them
    side by side without starting processes or sending the values and the
    distances between them. A distance asked per pair runs Python code
    under the lock: processes."""
    return "threads" if all(isinstance(d, Pairwise) for d in distances) else None


def _runs(sizes: Sequence[int], seconds_per_unit: float, most: int) -> list[range]:
    """Consecutive runs of positions: each expected to take ``TASK_SECONDS``
    or more, and no more than ``most`` runs, each of about as much work."""
    total = sum(sizes)
    least = max(TASK_SECONDS / max(seconds_per_unit, 1e-12), total / max(1, most))
    runs = []
    start, work = 0, 0
    for position, size in enumerate(sizes):
        work += size
        if work >= least or position == len(sizes) - 1:
            runs.append(range(start, position + 1))
            start, work = position + 1, 0
    return runs


def _run_in_order(calls: Sequence[Any]) -> list[Any]:
    """Run ``calls`` one after another; stop after one hands back an error."""
    results = []
    for function, args, kwargs in calls:
        results.append(function(*args, **kwargs))
        if isinstance(results[-1], BaseException):
            break
    return results
