from typing import Any, Sequence

import numpy as np

def grow(
    matrices: Sequence[np.ndarray],
    classes: list[int],
    n_classes: int,
    entropy_threshold: float,
    gain_threshold: float,
    max_depth: int,
    min_samples_split: int,
    threads: int,
    dimensions_per_node: int = 0,
    seed: int = 0,
    class_medoids: bool = False,
) -> dict[str, Any]: ...
def check_distances(
    matrices: Sequence[np.ndarray], tolerance: float
) -> tuple[tuple[str, int, int, int] | None, bool]: ...
def mirror_upper(matrix: np.ndarray) -> None: ...
def memory_limit() -> tuple[float, str] | None: ...
def growth_working_bytes(records: int) -> float: ...
def check_memory_need(needed_bytes: float, records: int, dimensions: int) -> None: ...
