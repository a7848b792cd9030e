from typing import Any, ClassVar, Sequence

import numpy as np

class Stopped(Exception): ...

class StopFlag:
    def set(self) -> None: ...
    def is_set(self) -> bool: ...
    def check(self) -> None: ...

class Int32Buffer:
    def __buffer__(self, flags: int, /) -> memoryview: ...

class Float64Buffer:
    def __buffer__(self, flags: int, /) -> memoryview: ...

class GrowthSettings:
    entropy_threshold: float
    gain_threshold: float
    max_depth: int
    min_samples_split: int
    min_samples_leaf: int
    threads: int
    dimensions_per_node: int
    seed: int
    split: str
    exemplar_draws: int
    dimension_draw: str
    dimension_weights: list[float]
    medoid_sample: int
    n_clusters: int
    def __init__(
        self,
        *,
        entropy_threshold: float = 0.0,
        gain_threshold: float = 0.0,
        max_depth: int = -1,
        min_samples_split: int = 2,
        min_samples_leaf: int = 1,
        threads: int = 0,
        dimensions_per_node: int = 0,
        seed: int = 0,
        split: str = "kmedoids",
        exemplar_draws: int = 1,
        dimension_draw: str = "node",
        dimension_weights: Sequence[float] = (),
        medoid_sample: int = 0,
        n_clusters: int = 2,
    ) -> None: ...

def grow(
    matrices: Sequence[np.ndarray],
    classes: list[int],
    weights: list[float] | None,
    n_classes: int,
    settings: GrowthSettings,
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
    settings: GrowthSettings,
    rows: list[int] | None = None,
    stop: StopFlag | None = None,
) -> dict[str, Any]: ...

class Int64Buffer:
    def __buffer__(self, flags: int, /) -> memoryview: ...

class StepAsks:
    @property
    def dimension(self) -> Int32Buffer: ...
    @property
    def record_offsets(self) -> Int64Buffer: ...
    @property
    def records(self) -> Int64Buffer: ...
    @property
    def exemplar_offsets(self) -> Int64Buffer: ...
    @property
    def exemplars(self) -> Int64Buffer: ...
    @property
    def size(self) -> int: ...

class AskedGrowth:
    def __init__(
        self,
        classes: np.ndarray | Sequence[int],
        n_classes: int,
        samples: Sequence[np.ndarray | Sequence[int]],
        weights: Sequence[np.ndarray | Sequence[float] | None] | None,
        dimensions: Sequence[np.ndarray | Sequence[int]],
        settings: Sequence[GrowthSettings],
        max_distances: int,
        stop: StopFlag | None = None,
    ) -> None: ...
    @property
    def done(self) -> bool: ...
    def asks(self) -> StepAsks: ...
    def answer(self, distances: np.ndarray) -> None: ...
    def trees(self) -> list[dict[str, Any]]: ...
    @property
    def progress(self) -> tuple[int, int]: ...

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
def packed_calls(
    rows: np.ndarray, columns: np.ndarray, affordable: float, waste: int, most_entries: int
) -> Any: ...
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
