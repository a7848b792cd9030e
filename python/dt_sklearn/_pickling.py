"""Naming the callable that stops a model from being pickled."""

from __future__ import annotations

import copy
import pickle
import sys
from typing import Any, Mapping, Sequence

from dt_sklearn._dimensions import describe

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
    frame = sys._getframe(1)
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
