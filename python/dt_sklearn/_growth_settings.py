"""How one tree grows: the settings that the native growth reads as one record."""

from __future__ import annotations

from dataclasses import dataclass

KMEDOIDS = "kmedoids"
CLASS_MEDOIDS = "class_medoids"
EXEMPLARS = "exemplars"


@dataclass(frozen=True)
class GrowthSettings:
    """Everything ``_native.grow`` and ``_native.grow_regression`` take
    besides the distances, classes or targets and weights, read by these
    attribute names. Each reads the settings that concern it."""

    entropy_threshold: float = 0.0
    gain_threshold: float = 0.0
    max_depth: int = -1  #: -1 for no limit
    min_samples_split: int = 2  #: in records (of positive weight)
    min_samples_leaf: int = 1  #: in records (of positive weight)
    threads: int = 0  #: 0: as many as DT_NUM_THREADS allows; 1: the calling thread only
    dimensions_per_node: int = 0  #: 0: every node chooses among all dimensions
    seed: int = 0  #: seeds every draw of the growth
    split: str = KMEDOIDS  #: or CLASS_MEDOIDS, EXEMPLARS
    exemplar_draws: int = 1  #: with EXEMPLARS: draws tried along each dimension a node tries
    medoid_sample: int = 0  #: with CLASS_MEDOIDS: 0, or the records a medoid is estimated on
    n_clusters: int = 2  #: regression: the groups a node splits into; 1 splits none
