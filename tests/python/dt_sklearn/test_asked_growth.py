"""The native growth that asks for the distances its nodes use: answered
from the matrices that grow reads, it grows grow's trees bit for bit."""

import numpy as np
import pytest

from dt_sklearn import _native
from dt_sklearn._native import GrowthSettings

N_RECORDS = 90
N_DIMENSIONS = 4


@pytest.fixture(scope="module")
def forest():
    """Classes, and one symmetric matrix per dimension with a zero diagonal
    and ties, over the same records."""
    rng = np.random.default_rng(3)
    classes = rng.integers(0, 3, N_RECORDS).astype(np.int32)
    points = np.round(
        2 * (rng.normal(size=(N_DIMENSIONS, N_RECORDS)) + classes * [[1], [-1], [0], [0.5]])
    )
    matrices = [np.abs(p[:, None] - p[None, :]) for p in points]
    return classes, matrices


def plan(rng, bootstrap, weighted, n_dimensions):
    sample = (
        rng.integers(0, N_RECORDS, N_RECORDS)
        if bootstrap
        else np.flatnonzero(rng.random(N_RECORDS) < 0.8)
    )
    sample = np.sort(sample).astype(np.intp)
    weights = rng.integers(0, 4, len(sample)) * 0.5 if weighted else None
    dimensions = np.sort(rng.choice(N_DIMENSIONS, n_dimensions, replace=False))
    return sample, weights, dimensions


def answers(matrices, asks):
    dimension = np.asarray(asks.dimension)
    record_offsets, records = np.asarray(asks.record_offsets), np.asarray(asks.records)
    exemplar_offsets, exemplars = np.asarray(asks.exemplar_offsets), np.asarray(asks.exemplars)
    blocks = [
        matrices[d][
            np.ix_(
                records[record_offsets[b] : record_offsets[b + 1]],
                exemplars[exemplar_offsets[b] : exemplar_offsets[b + 1]],
            )
        ].ravel()
        for b, d in enumerate(dimension)
    ]
    return np.concatenate(blocks) if blocks else np.empty(0)


def grow_asked(forest, samples, weights, dimensions, settings, max_distances):
    classes, matrices = forest
    growth = _native.AskedGrowth(classes, 3, samples, weights, dimensions, settings, max_distances)
    steps = 0
    while not growth.done:
        asks = growth.asks()
        distances = answers(matrices, asks)
        assert len(distances) == asks.size
        growth.answer(distances)
        steps += 1
    nodes, answered = growth.progress
    assert nodes >= steps and answered > 0
    return growth.trees(), steps


@pytest.mark.parametrize(
    ("bootstrap", "weighted", "n_dimensions", "trees", "max_distances", "fields"),
    [
        (False, False, 4, 1, 10**9, {}),
        (True, False, 3, 3, 200, {"exemplar_draws": 3}),
        (True, True, 4, 2, 1, {"dimensions_per_node": 2, "exemplar_draws": 2}),
        (False, True, 2, 2, 500, {"max_depth": 3, "min_samples_split": 10, "min_samples_leaf": 3}),
        (True, False, 4, 2, 300, {"entropy_threshold": 0.3, "gain_threshold": 0.02}),
        (True, True, 4, 3, 300, {"dimension_draw": "candidate", "exemplar_draws": 4}),
        (False, False, 3, 2, 300, {"dimension_draw": "candidate", "dimension_weights": [0, 1, 2]}),
    ],
)
def test_asked_growth_grows_the_trees_that_grow_grows_from_the_matrices(
    forest, bootstrap, weighted, n_dimensions, trees, max_distances, fields
):
    classes, matrices = forest
    rng = np.random.default_rng(trees * 7 + n_dimensions)
    plans = [plan(rng, bootstrap, weighted, n_dimensions) for _ in range(trees)]
    settings = [GrowthSettings(split="exemplars", seed=t, **fields) for t in range(trees)]
    samples, weights, dimensions = (list(column) for column in zip(*plans))
    grown, steps = grow_asked(forest, samples, weights, dimensions, settings, max_distances)
    for tree, (sample, tree_weights, along), tree_settings in zip(grown, plans, settings):
        expected = _native.grow(
            [matrices[d] for d in along],
            classes[sample].tolist(),
            None if tree_weights is None else tree_weights.tolist(),
            3,
            tree_settings,
            rows=sample.tolist(),
        )
        assert tree.keys() == expected.keys()
        assert tree["node_count"] > 3
        for name, value in expected.items():
            np.testing.assert_array_equal(np.asarray(tree[name]), np.asarray(value), err_msg=name)
    if max_distances == 1:
        assert steps > 10
    if fields.get("dimension_weights"):
        split_along = np.concatenate([np.asarray(tree["split_dimension"]) for tree in grown])
        assert 0 not in split_along


def small_growth(forest, **changes):
    classes, _ = forest
    arguments = {
        "classes": classes,
        "n_classes": 3,
        "samples": [np.arange(N_RECORDS)],
        "weights": None,
        "dimensions": [np.arange(2)],
        "settings": [GrowthSettings(split="exemplars")],
        "max_distances": 1000,
    }
    arguments.update(changes)
    return _native.AskedGrowth(**arguments)


@pytest.mark.parametrize(
    ("changes", "message"),
    [
        ({"classes": np.full(N_RECORDS, 3)}, r"classes\[0\] is 3, outside 0..2"),
        (
            {"samples": [np.array([0, N_RECORDS])]},
            rf"samples\[0\]\[1\] is {N_RECORDS}, outside 0..{N_RECORDS - 1}",
        ),
        ({"samples": [np.arange(4.0)]}, r"samples\[0\] must be a 1-D array of whole numbers"),
        (
            {"dimensions": [np.arange(2), np.arange(2)]},
            "dimensions holds 2 entries for the 1 trees",
        ),
        ({"dimensions": [np.array([-1])]}, r"dimensions\[0\]\[0\] is -1"),
        ({"weights": [np.ones(3)]}, "tree 0: weights: 3 weights for 90 records"),
        ({"weights": [np.zeros(N_RECORDS)]}, "every record weighs 0"),
        ({"settings": [{}]}, r"settings\[0\] must be a GrowthSettings"),
        ({"settings": [GrowthSettings(split="kmedoids")]}, "only the exemplars split"),
        (
            {"settings": [GrowthSettings(split="exemplars", dimension_weights=[1.0])]},
            "1 dimension_weights for 2 tables",
        ),
        ({"max_distances": 0}, "max_distances must be at least 1"),
        ({"samples": []}, "dimensions holds 1 entries for the 0 trees"),
    ],
)
def test_asked_growth_refuses_arguments_naming_them(forest, changes, message):
    with pytest.raises(ValueError, match=message):
        small_growth(forest, **changes)


def test_asked_growth_refuses_answers_that_are_no_distances(forest):
    _, matrices = forest
    growth = small_growth(forest)
    asks = growth.asks()
    assert growth.asks() is asks
    distances = answers(matrices, asks)
    with pytest.raises(
        ValueError, match=f"{len(distances) - 1} distances for the {asks.size} asked"
    ):
        growth.answer(distances[:-1])
    with pytest.raises(ValueError, match="1-D float64 array"):
        growth.answer(distances.astype(np.float32))
    records, exemplars = np.asarray(asks.records), np.asarray(asks.exemplars)
    rows, columns = np.asarray(asks.record_offsets)[1], np.asarray(asks.exemplar_offsets)[1]
    dimension = np.asarray(asks.dimension)[0]
    column = next(c for c in range(columns) if exemplars[c] != records[1])
    position = columns + column  # block 0, row 1
    for wrong in (np.nan, -0.5, np.inf):
        faulty = distances.copy()
        faulty[position] = wrong
        with pytest.raises(
            ValueError,
            match=rf"distances\[{position}\] is .*along dimension {dimension} "
            rf"between records {records[1]} and {exemplars[column]}",
        ):
            growth.answer(faulty)
    # Refused answers leave the step as it was; the diagonal is never read.
    diagonal = (records[:rows, None] == exemplars[None, :columns]).ravel()
    assert diagonal.sum() == columns
    distances[: rows * columns][diagonal] = np.nan
    growth.answer(distances)
    assert growth.progress[1] == asks.size
    with pytest.raises(RuntimeError, match="not grown yet"):
        growth.trees()


def test_a_set_stop_flag_stops_the_asked_growth(forest):
    stop = _native.StopFlag()
    growth = small_growth(forest, stop=stop)
    stop.set()
    with pytest.raises(_native.Stopped):
        growth.asks()
    with pytest.raises(ValueError, match="stop must be a StopFlag or None"):
        small_growth(forest, stop=1)
