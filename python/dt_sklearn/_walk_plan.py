"""Which distances from the records to predict to the forest's medoids are
worth computing for a whole block of records before the trees are walked,
and which are better asked node by node as the walk meets them."""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Sequence

import numpy as np

from dt_sklearn._distinct import distinct_values

if TYPE_CHECKING:
    from dt_sklearn._forest_walk import PlantedTree

# What asking one node's distances costs beside the distances themselves: a
# call of the distance, its checks and the walk's own steps in Python for
# that node (measured at 150-250 microseconds with a cheap pairwise distance
# on a loaded machine).
NODE_SECONDS = 200e-6


@dataclass(frozen=True)
class MedoidUse:
    """Every pair (forest dimension, forest record) that some node compares
    records with, over all trees, and how the walk is expected to meet it."""

    dimension: np.ndarray  #: per pair, ascending with ``medoid``
    medoid: np.ndarray
    expected: (
        np.ndarray
    )  #: per pair: the share of the records expected to meet it, summed over its nodes
    uses: np.ndarray  #: per pair: how many nodes compare with it
    # Per node that compares with a pair: the pair, the share of the records
    # expected at the node, and the share of the node's call that falls to
    # the pair (1 / the node's children).
    use_pair: np.ndarray
    use_reach: np.ndarray
    use_share: np.ndarray

    @classmethod
    def of(
        cls, trees: Sequence[PlantedTree], count: int, walked: Sequence[np.ndarray] | None
    ) -> MedoidUse:
        """The pairs of ``trees`` when each walks ``walked[t]`` of ``count``
        records (all by default). A node is expected to see the share of its
        tree's walked records that its training sample had there."""
        dimensions, medoids, reaches, shares = [], [], [], []
        for t, planted in enumerate(trees):
            tree = planted.tree
            if tree.node_count < 2:
                continue
            walked_share = 1.0 if walked is None else len(walked[t]) / max(1, count)
            parent = tree.parents()[1:]
            dimensions.append(planted.dimensions[tree.split_dimension[parent]])
            medoids.append(planted.sample[tree.medoid[1:]])
            root = max(1, int(tree.n_node_samples[0]))
            reaches.append(walked_share * tree.n_node_samples[parent] / root)
            shares.append(1.0 / tree.n_children[parent])
        if not dimensions:
            empty = np.zeros(0, dtype=np.intp)
            return cls(empty, empty, np.zeros(0), empty, empty, np.zeros(0), np.zeros(0))
        dimension = np.concatenate(dimensions).astype(np.intp)
        medoid = np.concatenate(medoids).astype(np.intp)
        span = int(medoid.max()) + 1
        keys, use_pair = np.unique(dimension * span + medoid, return_inverse=True)
        use_reach = np.concatenate(reaches)
        return cls(
            dimension=keys // span,
            medoid=keys % span,
            expected=np.bincount(use_pair, weights=use_reach, minlength=len(keys)),
            uses=np.bincount(use_pair, minlength=len(keys)),
            use_pair=use_pair,
            use_reach=use_reach,
            use_share=np.concatenate(shares),
        )

    @property
    def dimensions(self) -> np.ndarray:
        """The forest dimensions that some node compares along, ascending."""
        return distinct_values(self.dimension)

    def of_dimension(self, dimension: int, chosen: np.ndarray) -> np.ndarray:
        """The medoids of the pairs ``chosen`` (a mask over the pairs) along
        ``dimension``, ascending."""
        return self.medoid[chosen & (self.dimension == dimension)]

    def certain(self) -> np.ndarray:
        """The pairs that asking node by node would ask of every record, in
        expectation, or more: they cost no more for a whole block."""
        return self.expected >= 1.0

    def worth_a_block(self, records: int, seconds_per_distance: dict[int, float]) -> np.ndarray:
        """The pairs to compute for a whole block of ``records`` records:
        those for which asking node by node is expected to cost as much, its
        distances plus its share of the nodes' calls (``NODE_SECONDS`` each,
        one per node reached by any record of the block), given what a
        distance costs along each dimension. Pairs along a dimension whose
        cost is not known yet are left out."""
        with np.errstate(divide="ignore", invalid="ignore"):
            # The chance that some record of the block reaches the node.
            reached = -np.expm1(records * np.log1p(-np.minimum(self.use_reach, 1.0)))
            calls = np.bincount(
                self.use_pair, weights=reached * self.use_share, minlength=len(self.expected)
            )
            known = self.dimensions
            cost = np.array([seconds_per_distance.get(int(d), np.nan) for d in known])
            per_pair = cost[np.searchsorted(known, self.dimension)]
            # A record meets a pair once at most: later meetings read it again.
            saved = records * (1.0 - np.minimum(self.expected, 1.0)) * per_pair
            return self.certain() | (saved <= NODE_SECONDS * calls)
