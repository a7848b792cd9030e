from typing import Any, ClassVar, Sequence

import numpy as np

class Stopped(Exception): ...

class StopFlag:
    def set(self) -> None: ...
    def is_set(self) -> bool: ...
    def check(self) -> None: ...

def grow(
    matrices: Sequence[np.ndarray],
    classes: list[int],
    weights: list[float] | None,
    n_classes: int,
    settings: Any,
    rows: list[int] | None = None,
    stop: StopFlag | None = None,
) -> dict[str, Any]: ...
def walk(
    tables: Sequence[np.ndarray],
    rows: np.ndarray,
    trees: Sequence[tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]],
    nodes: np.ndarray,
    stop: StopFlag | None = None,
) -> None: ...
def grow_regression(
    matrices: Sequence[np.ndarray],
    targets: list[float],
    weights: list[float] | None,
    settings: Any,
    rows: list[int] | None = None,
    stop: StopFlag | None = None,
) -> dict[str, Any]: ...

class FaultKind:
    not_finite: ClassVar[FaultKind]
    negative: ClassVar[FaultKind]
    not_symmetric: ClassVar[FaultKind]
    @property
    def name(self) -> str: ...

class MatrixFault:
    @property
    def kind(self) -> FaultKind: ...
    @property
    def dimension(self) -> int: ...
    @property
    def row(self) -> int: ...
    @property
    def column(self) -> int: ...
    @property
    def value(self) -> float: ...

def check_distances(
    matrices: Sequence[np.ndarray], tolerance: float
) -> tuple[MatrixFault | None, bool]: ...
def mirror_upper(matrix: np.ndarray) -> None: ...
def numeric_threads() -> int: ...
def memory_limit() -> tuple[float, str] | None: ...
def memory_limits() -> list[tuple[float, str, str]]: ...
def growth_working_bytes(records: int, root_in_place: bool = True) -> float: ...
def overhead_bytes(bytes: float, records: int) -> float: ...
def memory_refusal(
    needed_bytes: float, records: int, dimensions: int, limit_bytes: float, limit_source: str
) -> str: ...

DISTANCE_BYTES: int
WORKER_STACK_BYTES: int
WORKER_SCRATCH_BYTES_PER_RECORD: int
