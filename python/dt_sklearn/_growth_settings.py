"""How one tree grows: the settings that the native growth reads as one record."""

from __future__ import annotations

from dataclasses import dataclass

KMEDOIDS = "kmedoids"
CLASS_MEDOIDS = "class_medoids"


@dataclass(frozen=True)
class GrowthSettings:
    """Everything ``_native.grow`` takes besides the distances and classes,
    read by these attribute names."""

    entropy_threshold: float = 0.0
    gain_threshold: float = 0.0
    max_depth: int = -1  #: -1 for no limit
    min_samples_split: int = 2  #: in records (of positive weight)
    min_samples_leaf: int = 1  #: in records (of positive weight)
    threads: int = 0  #: 0: as many as DT_NUM_THREADS allows; 1: the calling thread only
    dimensions_per_node: int = 0  #: 0: every node chooses among all dimensions
    seed: int = 0  #: seeds the draws of ``dimensions_per_node``
    split: str = KMEDOIDS  #: or CLASS_MEDOIDS
