from typing import Any, Sequence

import numpy as np

def grow(
    matrices: Sequence[np.ndarray],
    classes: list[int],
    weights: list[float] | None,
    n_classes: int,
    settings: Any,
) -> dict[str, Any]: ...
def grow_regression(
    matrices: Sequence[np.ndarray],
    targets: list[float],
    weights: list[float] | None,
    settings: Any,
) -> dict[str, Any]: ...
def check_distances(
    matrices: Sequence[np.ndarray], tolerance: float
) -> tuple[tuple[str, int, int, int] | None, bool]: ...
def mirror_upper(matrix: np.ndarray) -> None: ...
def memory_limit() -> tuple[float, str] | None: ...
def growth_working_bytes(records: int) -> float: ...
def check_memory_need(needed_bytes: float, records: int, dimensions: int) -> None: ...
