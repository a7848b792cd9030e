"""Distances from a block of walked records to medoids, as the native walk
reads them."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Protocol

import numpy as np


class Asking(Protocol):
    """Asks the distances that a block's tables lack."""

    def ask(self, dimension: int, positions: np.ndarray, medoids: np.ndarray) -> np.ndarray: ...


@dataclass
class DistanceBlock:
    """Distances from the walked records ``records`` (one row each) to
    medoids, per table: along forest dimension ``dimensions[k]``, to the
    forest training records ``columns[k]`` (in any order). Distances the
    tables lack are asked by ``asked`` (None when the tables hold all that a
    walk needs)."""

    records: np.ndarray  #: ascending
    dimensions: np.ndarray  #: ascending
    columns: list[np.ndarray]  #: per table, distinct
    tables: list[np.ndarray]  #: per table, C-contiguous float64 (len(records), len(columns[k]))
    asked: Asking | None = None
    _ascending: list[np.ndarray] = field(init=False, repr=False)  #: per table, its columns' order

    def __post_init__(self) -> None:
        self._ascending = [np.argsort(columns, kind="stable") for columns in self.columns]

    def rows(self, positions: np.ndarray) -> np.ndarray:
        """The row of each walked record of ``positions``."""
        return np.searchsorted(self.records, positions)

    def table_of(self, dimensions: np.ndarray) -> np.ndarray:
        """The table of each forest dimension; -1 for one the block lacks."""
        return _positions_in(self.dimensions, dimensions)

    def column_of(self, table: int, medoids: np.ndarray) -> np.ndarray:
        """The column of each medoid (a forest record) in ``table``; -1 for
        one it lacks."""
        order = self._ascending[table]
        found = _positions_in(self.columns[table][order], medoids)
        return np.where(found >= 0, order[found], -1)

    def to_medoids(self, dimension: int, positions: np.ndarray, medoids: np.ndarray) -> np.ndarray:
        """The (len(positions), len(medoids)) distances from walked records
        to medoids along a forest dimension: read from the tables, or asked."""
        out = np.empty((len(positions), len(medoids)))
        table = int(self.table_of(np.array([dimension]))[0])
        column = np.full(len(medoids), -1) if table < 0 else self.column_of(table, medoids)
        found = column >= 0
        if found.any():
            out[:, found] = self.tables[table][np.ix_(self.rows(positions), column[found])]
        if not found.all():
            assert self.asked is not None, "the tables hold every distance of this walk"
            out[:, ~found] = self.asked.ask(dimension, positions, medoids[~found])
        return out


def _positions_in(ascending: np.ndarray, wanted: np.ndarray) -> np.ndarray:
    """The position of each of ``wanted`` in ``ascending``; -1 where absent."""
    if len(ascending) == 0:
        return np.full(len(wanted), -1, dtype=np.intp)
    found = np.minimum(np.searchsorted(ascending, wanted), len(ascending) - 1)
    return np.where(ascending[found] == wanted, found, -1)


class BlockSource(Protocol):
    """Where a walk takes its blocks from: one block of records after another."""

    def block_length(self, count: int) -> int:
        """The records of a block, of ``count`` walked."""
        ...

    def compute_block(self, start: int, stop: int) -> DistanceBlock:
        """The block of walked records ``start`` .. ``stop`` - 1."""
        ...


class WholeTables:
    """Distances known for all walked records, to every medoid: one block."""

    def __init__(self, block: DistanceBlock) -> None:
        self.block = block

    def block_length(self, count: int) -> int:
        return max(1, count)

    def compute_block(self, start: int, stop: int) -> DistanceBlock:
        return self.block
