"""Distances and data that the scikit-learn tests share; module-level so that
they pickle for the worker processes that n_jobs starts."""

import numpy as np

# The arrays that make up a tree's nodes, impurity aside.
NODE_ARRAYS = ("first_child", "n_children", "split_dimension", "medoid", "n_node_samples", "value")
# All of them, as an equal tree has them.
ALL_NODE_ARRAYS = (*NODE_ARRAYS, "weighted_n_node_samples", "impurity")


def gap(a, b):
    return float(abs(a - b))


def gaps(values_a, values_b):
    """gap between every value of one list and every value of another."""
    return np.abs(np.subtract.outer(np.asarray(values_a, float), np.asarray(values_b, float)))


def noisy_points(count, seed, spread=1.4, python_floats=False):
    """Points in the plane around three overlapping centres, as (x, y) tuples
    of NumPy floats, or of Python floats where a test shows their repr."""
    rng = np.random.default_rng(seed)
    labels = rng.integers(0, 3, count)
    points = rng.normal(size=(count, 2)) * spread + np.stack([labels, labels * 0.5], axis=1)
    rows = points.round(2).tolist() if python_floats else points.round(2)
    return [tuple(row) for row in rows], labels.tolist()


def plane_matrices(rows, columns):
    """The (2, len(rows), len(columns)) distances of points along x and along y."""
    return np.array([gaps([p[d] for p in rows], [p[d] for p in columns]) for d in (0, 1)])


def marked_between_3_and_7(values_a, values_b, mark):
    """gaps, with ``mark`` for the pair of values 3 and 7."""
    out = gaps(values_a, values_b)
    out[np.outer(np.isin(values_a, [3.0, 7.0]), np.isin(values_b, [3.0, 7.0])) & (out > 0)] = mark
    return out


def negative_between_3_and_7(values_a, values_b):
    return marked_between_3_and_7(values_a, values_b, -1.0)


def forest_arrays(forest, names=NODE_ARRAYS):
    """Everything the trees of a forest are made of (``names``: their arrays)."""
    return [
        [sample.tolist(), dimensions.tolist()] + [getattr(e.tree_, name).tolist() for name in names]
        for e, sample, dimensions in zip(
            forest.estimators_, forest.estimators_samples_, forest.estimators_dimensions_
        )
    ]
