"""The tasks that one call hands to joblib, stopped together when the call
ends early.

joblib hands an early end (Ctrl-C, which Python delivers to the main thread
alone, or one task's error) to its caller at once, but a task already
running on one of its threads goes on to its end. Tasks run here look at
their group's flag between short stretches of work (the native growth reads
it without the interpreter lock), and the call sets it and waits for them:
no task outlives the call.
"""

from __future__ import annotations

import threading
import warnings
from types import TracebackType
from typing import Any, Callable, Iterable

from joblib import Parallel, delayed

from dt_sklearn import _native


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
        by ``joblib.delayed``), each run as a task of this group."""
        output = Parallel(n_jobs=n_jobs, **options)(
            delayed(self._run)(function, *args, **kwargs) for function, args, kwargs in calls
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
