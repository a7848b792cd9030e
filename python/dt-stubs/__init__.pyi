# Types of the extension module dt.

from collections.abc import Callable, Sequence
from typing import Any

class Dimension:
    """One axis of comparison: ``accessor(record)`` gives the value compared,
    ``distance(value_a, value_b)`` a finite number."""

    def __init__(
        self, accessor: Callable[[Any], Any], distance: Callable[[Any, Any], float]
    ) -> None: ...

class DT:
    """Decision-tree classifier over records described by dimensions."""

    def __init__(self, entropy_threshold: float = 0, gain_threshold: float = 0) -> None: ...
    def train(
        self,
        payments: Sequence[Any],
        dimensions: Sequence[Dimension],
        response: Callable[[Any], int],
    ) -> None: ...
    def predict(self, data: Sequence[Any], dimensions: Sequence[Dimension]) -> list[int]: ...
