"""Spreading the tasks of one call over joblib's workers only where that
pays: cheap work stays in this process, the rest goes in tasks large enough
to outweigh what sending them costs."""

from __future__ import annotations

import time
from typing import Any, Iterator, Mapping, Sequence

from joblib import delayed, effective_n_jobs
from joblib.parallel import get_active_backend

from dt_sklearn._dimensions import Pairwise
from dt_sklearn._pickling import refuse_unpicklable
from dt_sklearn._stopping import TaskGroup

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

    They run in this process, one after another, until
    ``SPREAD_AFTER_SECONDS`` have passed (``THREADS_AFTER_SECONDS`` where
    joblib runs its tasks in threads: ``prefer``, a hint that
    ``joblib.parallel_config`` overrides, may ask for them). The rest is
    then cut into runs of consecutive calls, each expected to take
    ``TASK_SECONDS`` at the pace measured here, and at most
    ``TASKS_PER_WORKER`` per worker; each run is a task of ``group``
    through ``joblib.Parallel(n_jobs)``, and every result is taken. A result
    that is an exception (calls that hand their error back) ends the calls
    of its run, as it ends a serial run: none after it runs here, and none
    after it in its task.

    Where joblib would send tasks to other processes, ``callables`` (by
    their role) are refused first when one cannot be pickled, however soon
    the calls end: a call fails the same way whatever its size.
    """
    in_threads = getattr(get_active_backend(prefer=prefer)[0], "uses_threads", False)
    if effective_n_jobs(n_jobs) > 1 and not in_threads:
        refuse_unpicklable(callables, "n_jobs sends the distances to worker processes")
    here = THREADS_AFTER_SECONDS if in_threads else SPREAD_AFTER_SECONDS
    started = time.perf_counter()
    done = 0
    for position, (function, args, kwargs) in enumerate(calls):
        result = function(*args, **kwargs)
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
    tasks = (delayed(_run_in_order)([calls[rest[p]] for p in run]) for run in runs)
    for results in group.parallel(tasks, n_jobs, return_as="generator", prefer=prefer):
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
