"""The ``dt.Dimension`` lists through which ``dt.DT`` sees record indexes.

``dt.DT`` is trained on the indexes 0..n-1 of the training records and asked
to predict indexes n..n+m-1 of new records, so a medoid (a training index) and
a new record are told apart by their index alone.
"""

from __future__ import annotations

import operator
from typing import Any, Callable, Sequence

import numpy as np

import dt


def value_dimensions(
    values: Sequence[list[Any]], distances: Sequence[Callable[[Any, Any], float]]
) -> list[dt.Dimension]:
    """Dimensions whose accessor maps an index to its value along each
    dimension (values computed once beforehand), measured by the user's
    distance."""
    return [dt.Dimension(column.__getitem__, distance) for column, distance in zip(values, distances)]


def training_matrix_dimensions(matrices: Sequence[np.ndarray]) -> list[dt.Dimension]:
    """Dimensions whose distance between training indexes j and k reads
    entry [j, k] of a precomputed (n, n) matrix."""
    return [dt.Dimension(operator.index, matrix.item) for matrix in matrices]


def prediction_matrix_dimensions(matrices: np.ndarray, n_training: int) -> list[dt.Dimension]:
    """Dimensions whose distance between a new record's index n + i and a
    medoid's index j reads entry [i, j] of a precomputed (m, n) matrix."""
    return [
        dt.Dimension(operator.index, _cross_distance(matrix, n_training)) for matrix in matrices
    ]


def _cross_distance(matrix: np.ndarray, n_training: int) -> Callable[[int, int], float]:
    item = matrix.item

    def distance(index_a: int, index_b: int) -> float:
        # The new record is the one whose index is past the training records.
        if index_a >= n_training:
            return item(index_a - n_training, index_b)
        return item(index_b - n_training, index_a)

    return distance
