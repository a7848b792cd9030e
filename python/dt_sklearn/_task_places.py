"""Where joblib runs the tasks of a call, and how many at once: in this
process, in worker processes it starts on this machine, or elsewhere."""

from __future__ import annotations

from joblib._parallel_backends import (
    LokyBackend,
    MultiprocessingBackend,
    SequentialBackend,
    ThreadingBackend,
)
from joblib.parallel import get_active_backend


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


def runs_here(n_jobs: int | None) -> bool:
    """Whether the tasks of ``joblib.Parallel(n_jobs)`` run on this machine
    under the active backend (in this process or in processes it starts)."""
    if n_jobs is None:
        return True
    backend, _ = get_active_backend()
    local = (LokyBackend, MultiprocessingBackend, ThreadingBackend, SequentialBackend)
    return isinstance(backend, local) or tasks_at_once(n_jobs) == 1
