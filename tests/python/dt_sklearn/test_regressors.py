"""DTRegressor and DTForestRegressor: trees that learn their training
targets, forests that are the mean of their trees and the same wherever they
grow, out-of-bag predictions, progress, and the errors."""

import numpy as np
import pytest
from dask_backend import dask_backend
from sklearn_data import ALL_NODE_ARRAYS, gap, gaps, plane_matrices

pytest.importorskip("sklearn")

from sklearn.base import clone
from sklearn.metrics import r2_score

from dt_sklearn import DTForestRegressor, DTRegressor, pairwise


def x(point):
    return point[0]


def y(point):
    return point[1]


PLANE = [(x, gap), (y, pairwise(gaps))]


def points(count, seed):
    """Distinct points in the plane, and a target that follows them with noise."""
    rng = np.random.default_rng(seed)
    coordinates = rng.normal(size=(count, 2)).round(3)
    targets = 3 * coordinates[:, 0] - coordinates[:, 1] ** 2 + rng.normal(scale=0.3, size=count)
    return [tuple(row) for row in coordinates.tolist()], targets


def tree_arrays(estimator):
    return [getattr(estimator.tree_, name).tolist() for name in ALL_NODE_ARRAYS]


def forest_arrays(forest):
    return [
        [sample.tolist(), dimensions.tolist(), *tree_arrays(estimator)]
        for estimator, sample, dimensions in zip(
            forest.estimators_, forest.estimators_samples_, forest.estimators_dimensions_
        )
    ]


@pytest.mark.parametrize(
    "estimator",
    [
        DTRegressor(PLANE),
        DTRegressor(PLANE, split="exemplars", n_clusters=3, random_state=0),
        DTForestRegressor(PLANE, n_estimators=1, bootstrap=False),
    ],
    ids=["k-medoids", "exemplars of three bands", "forest of one tree"],
)
def test_a_deep_tree_reproduces_distinct_training_targets_exactly(estimator):
    records, targets = points(150, 1)
    model = clone(estimator).fit(records, targets)
    assert np.array_equal(model.predict(records), targets)
    assert model.score(records, targets) == 1.0


@pytest.mark.parametrize("kind", ["records", "precomputed"])
def test_the_forest_predicts_the_mean_of_its_trees_each_a_tree_that_fit_regrows(kind):
    records, targets = points(80, 2)
    probes, probe_targets = points(30, 3)
    precomputed = kind == "precomputed"
    forest = DTForestRegressor(
        "precomputed" if precomputed else PLANE,
        n_estimators=8,
        max_dimensions=1,
        dimension_sampling="node",
        min_samples_leaf=2,
        random_state=4,
    ).fit(plane_matrices(records, records) if precomputed else records, targets)
    trees = []
    for estimator, sample in zip(forest.estimators_, forest.estimators_samples_):
        chosen = [records[i] for i in sample]
        if precomputed:  # a tree's own X: distances among, or to, its sample's records
            tree_predict = estimator.predict(plane_matrices(probes, chosen))
            regrown = clone(estimator).fit(plane_matrices(chosen, chosen), targets[sample])
        else:
            tree_predict = estimator.predict(probes)
            regrown = clone(estimator).fit(chosen, targets[sample])
        assert tree_arrays(regrown) == tree_arrays(estimator)
        trees.append(tree_predict)
    test = plane_matrices(probes, records) if precomputed else probes
    assert np.allclose(forest.predict(test), np.mean(trees, axis=0))
    assert forest.score(test, probe_targets) == r2_score(probe_targets, forest.predict(test))
    assert forest.score(test, probe_targets) > 0.5


def test_a_forest_of_one_tree_on_all_records_is_the_regressor_s_tree():
    records, targets = points(90, 5)
    forest = DTForestRegressor(PLANE, n_estimators=1, bootstrap=False, split="kmedoids")
    single = DTRegressor(PLANE).fit(records, targets)
    assert tree_arrays(forest.fit(records, targets).estimators_[0]) == tree_arrays(single)
    assert np.array_equal(forest.feature_importances_, single.feature_importances_)


@pytest.mark.parametrize(
    ("memory_budget", "split"),
    [
        pytest.param(0.5, "exemplars", id="shared distances, exemplars"),
        pytest.param(1, "kmedoids", id="each tree its own, k-medoids"),
    ],
)
def test_a_seed_gives_the_same_forest_whatever_n_jobs_and_backend(memory_budget, split):
    records, targets = points(60, 6)
    probes, _ = points(20, 7)
    settings = {
        "n_estimators": 5,
        "split": split,
        "max_samples": 0.8,
        "memory_budget": memory_budget,
        "random_state": 1,
    }
    serial = DTForestRegressor(PLANE, **settings).fit(records, targets)
    expected = forest_arrays(serial), serial.predict(probes)
    for n_jobs in (1, 2):
        forest = DTForestRegressor(PLANE, n_jobs=n_jobs, **settings).fit(records, targets)
        assert forest_arrays(forest) == expected[0], f"n_jobs={n_jobs}"
        assert np.array_equal(forest.predict(probes), expected[1])
    with dask_backend(n_workers=2, threads_per_worker=1):
        forest = DTForestRegressor(PLANE, n_jobs=-1, **settings).fit(records, targets)
        assert np.array_equal(forest.predict(probes), expected[1])
    assert forest_arrays(forest) == expected[0], "on Dask"


def test_out_of_bag_predictions_are_the_means_of_the_trees_that_left_a_record_out():
    records, targets = points(70, 8)
    forest = DTForestRegressor(PLANE, n_estimators=25, oob_score=True, random_state=3)
    forest.fit(records, targets)
    expected = np.zeros(70)
    votes = np.zeros(70)
    for estimator, sample in zip(forest.estimators_, forest.estimators_samples_):
        left_out = np.setdiff1d(np.arange(70), sample)
        expected[left_out] += estimator.predict([records[i] for i in left_out])
        votes[left_out] += 1
    assert votes.min() > 0
    assert np.allclose(forest.oob_prediction_, expected / votes)
    assert forest.oob_score_ == pytest.approx(r2_score(targets, expected / votes))


def test_weights_weigh_in_the_means_and_a_zero_weight_leaves_a_record_out():
    records, targets = points(40, 9)
    weights = np.arange(40) % 3  # every third record weighs 0
    model = DTRegressor(PLANE).fit(records, targets, sample_weight=weights)
    assert model.tree_.value[0] == pytest.approx(np.average(targets, weights=weights))
    assert model.tree_.weighted_n_node_samples[0] == weights.sum()
    kept = np.flatnonzero(weights)
    without = DTRegressor(PLANE).fit(
        [records[i] for i in kept], targets[kept], sample_weight=weights[kept]
    )
    assert np.array_equal(model.tree_.value, without.tree_.value)
    assert np.array_equal(kept[without.tree_.medoid[1:]], model.tree_.medoid[1:])


@pytest.mark.parametrize("make", [DTRegressor, DTForestRegressor])
def test_verbose_reports_the_fit_on_stderr_and_is_silent_by_default(capfd, make):
    records, targets = points(30, 12)
    make(PLANE).set_params(random_state=0).fit(records, targets)
    assert capfd.readouterr().err == ""
    make(PLANE).set_params(random_state=0, verbose=1).fit(records, targets)
    reported = capfd.readouterr().err
    assert ("distances among 30 records" if make is DTRegressor else "Done") in reported


@pytest.mark.parametrize(
    ("y", "error", "message"),
    [
        (["1.5", 2.0, 3.0], ValueError, r"y\[0\] is '1.5' \(str\), not a number"),
        ([1.0, None, 3.0], ValueError, r"y\[1\] is None \(NoneType\), not a number"),
        ([1.0, 2.0, np.nan], ValueError, r"y\[2\] is nan: a regressor's targets must be finite"),
        ([1.0, -np.inf, 3.0], ValueError, r"y\[1\] is -inf"),
        ([1.0, 2.0], ValueError, "X has 3 records, y has 2 targets"),
        (None, ValueError, "requires y to be passed"),
    ],
)
def test_targets_that_are_not_finite_numbers_are_named(y, error, message):
    for model in (DTRegressor(PLANE), DTForestRegressor(PLANE, n_estimators=2)):
        with pytest.raises(error, match=message):
            model.fit([(0.0, 0.0), (1.0, 1.0), (2.0, 0.5)], y)
