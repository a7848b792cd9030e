"""DTForestClassifier: the same forest wherever its trees grow, its votes and
out-of-bag estimates, the distances it asks and scikit-learn's conventions."""

import functools
import time
import warnings

import numpy as np
import pytest
import sklearn_data
from dask_backend import dask_backend
from sklearn_data import (
    NODE_ARRAYS,
    forest_arrays,
    gap,
    gaps,
    negative_between_3_and_7,
    plane_matrices,
)

pytest.importorskip("sklearn")

import joblib
from joblib._parallel_backends import ThreadingBackend

from dt_sklearn import DTClassifier, DTForestClassifier, export_text, pairwise

ASKED = []


def x(point):
    return point[0]


def y(point):
    return point[1]


def logged_gap(a, b):
    """gap, noting every pair it is asked (in this process)."""
    ASKED.append((a, b))
    return gap(a, b)


def logged_x_gap(a, b):
    ASKED.append((a, b))
    return gap(a[0], b[0])


PLANE = [(x, gap), (y, pairwise(gaps))]

# The forest parameters under which a tree on all records is DTClassifier's.
CLASSIFIER_TREES = {
    "split": "kmedoids",
    "max_dimensions": None,
    "dimension_sampling": "tree",
    "bootstrap": False,
}


# The forest tests were written for points that spread less than the
# classifier tests' points; their expectations hold for these.
noisy_points = functools.partial(sklearn_data.noisy_points, spread=1.2)


# Shared: the training distances are computed once and sliced; own: each
# tree's task computes its sample's (a budget of one byte fits nothing).
BUDGETS = [pytest.param(0.5, id="shared distances"), pytest.param(1, id="each tree its own")]


@pytest.mark.parametrize(
    ("memory_budget", "sampling", "split"),
    [
        pytest.param(0.5, "tree", "kmedoids", id="shared distances, dimensions per tree"),
        pytest.param(
            1, "node", "class_medoids", id="each tree its own, dimensions per node, class medoids"
        ),
        pytest.param(
            0.5, "node", "exemplars", id="shared distances, dimensions per node, exemplars"
        ),
    ],
)
def test_a_seed_gives_the_same_forest_whatever_n_jobs_and_backend(memory_budget, sampling, split):
    records, labels = noisy_points(60, 1)
    probes, _ = noisy_points(25, 2)
    settings = {
        "n_estimators": 6,
        "max_dimensions": 1,
        "dimension_sampling": sampling,
        "split": split,
        "n_candidates": 2,
        "medoid_sample": 8,
        "bootstrap": True,
        "max_samples": 0.8,
        "memory_budget": memory_budget,
        "random_state": 2,
    }
    serial = DTForestClassifier(PLANE, **settings).fit(records, labels)
    expected = forest_arrays(serial), serial.predict_proba(probes)
    splits = [e.tree_.split_dimension for e in serial.estimators_]
    drawn = [
        dimensions[split[split >= 0]]
        for dimensions, split in zip(serial.estimators_dimensions_, splits)
    ]
    assert set(np.concatenate(drawn)) == {0, 1}, "both dimensions drawn"
    if sampling == "node":
        assert any(len(set(tree)) == 2 for tree in drawn), "a tree splits along both"
    # Records drawn twice: read twice from the shared distances, or from
    # the distances of the tree's own sample.
    other_budget = {**settings, "memory_budget": 1 if memory_budget == 0.5 else 0.5}
    assert (
        forest_arrays(DTForestClassifier(PLANE, **other_budget).fit(records, labels))
        == (expected[0])
    ), "shared or not"
    for n_jobs in (1, 2):
        forest = DTForestClassifier(PLANE, n_jobs=n_jobs, **settings).fit(records, labels)
        assert forest_arrays(forest) == expected[0], f"n_jobs={n_jobs}"
        assert np.array_equal(forest.predict_proba(probes), expected[1])
    with dask_backend(n_workers=2, threads_per_worker=1):
        forest = DTForestClassifier(PLANE, n_jobs=-1, **settings).fit(records, labels)
        assert np.array_equal(forest.predict_proba(probes), expected[1])
    assert forest_arrays(forest) == expected[0], "on Dask"


class RecordingBackend(ThreadingBackend):
    """joblib's threads, counting the calls that chose them."""

    calls = 0

    def configure(self, *args, **kwargs):
        RecordingBackend.calls += 1
        return super().configure(*args, **kwargs)


def test_trees_on_shared_matrices_grow_where_the_caller_s_backend_says():
    # The trees prefer threads, which share the matrices, but a backend that
    # the caller names decides.
    records, labels = noisy_points(30, 3)
    matrices = plane_matrices(records, records)
    settings = {"n_estimators": 3, "n_jobs": 2, "random_state": 0}
    expected = forest_arrays(DTForestClassifier("precomputed", **settings).fit(matrices, labels))
    joblib.register_parallel_backend("recording", RecordingBackend)
    with joblib.parallel_config(backend="recording"):
        forest = DTForestClassifier("precomputed", **settings).fit(matrices, labels)
    assert RecordingBackend.calls == 1
    assert forest_arrays(forest) == expected


def test_an_error_in_one_tree_stops_the_trees_growing_beside_it():
    calls = []

    def failing_gap(a, b):
        calls.append(a)
        if len(calls) == 2000:
            raise ZeroDivisionError("no distance today")
        return gap(a, b)

    records = [float(v) for v in range(600)]
    forest = DTForestClassifier(
        [(None, failing_gap)],
        n_estimators=2,
        bootstrap=True,
        memory_budget=1,
        n_jobs=2,
        random_state=0,
    )
    with joblib.parallel_config(backend="threading"), pytest.raises(ZeroDivisionError):
        forest.fit(records, [v % 2 for v in range(600)])
    asked = len(calls)
    time.sleep(0.2)
    assert len(calls) == asked, "a tree's task went on after fit raised"
    assert asked < 180_300, "no tree got all its distances"


@pytest.mark.parametrize("kind", ["records", "precomputed"])
def test_one_tree_on_all_records_is_the_classifier_s_tree(kind):
    records, labels = noisy_points(80, 3)
    probes, _ = noisy_points(20, 4)
    if kind == "precomputed":
        dimensions, train, test = (
            "precomputed",
            plane_matrices(records, records),
            plane_matrices(probes, records),
        )
    else:
        dimensions, train, test = PLANE, records, probes
    forest = DTForestClassifier(dimensions, n_estimators=1, **CLASSIFIER_TREES).fit(train, labels)
    single = DTClassifier(dimensions).fit(train, labels)
    for name in (*NODE_ARRAYS, "impurity"):
        assert np.array_equal(
            getattr(forest.estimators_[0].tree_, name), getattr(single.tree_, name)
        ), name
    assert np.array_equal(forest.predict_proba(test), single.predict_proba(test))
    assert np.array_equal(forest.feature_importances_, single.feature_importances_)


def test_probabilities_are_the_mean_of_the_trees_and_predict_their_argmax():
    records, labels = noisy_points(90, 5)
    probes, _ = noisy_points(40, 6)
    names = ["red", "green", "blue"]
    forest = DTForestClassifier(PLANE, n_estimators=7, max_dimensions="sqrt", random_state=0)
    forest.fit(records, [names[label] for label in labels])
    proba = forest.predict_proba(probes)
    assert np.allclose(proba.sum(axis=1), 1.0)
    # Each tree predicts on its own records along its own dimensions.
    per_tree = [e.predict_proba(probes) for e in forest.estimators_]
    assert np.allclose(proba, np.mean(per_tree, axis=0))
    assert forest.predict(probes).tolist() == forest.classes_[np.argmax(proba, axis=1)].tolist()
    assert forest.classes_.tolist() == ["blue", "green", "red"]
    leaves = forest.apply(probes)
    assert leaves.shape == (40, 7)
    assert all(
        np.array_equal(leaves[:, t], e.apply(probes)) for t, e in enumerate(forest.estimators_)
    )


@pytest.mark.parametrize("split", ["class_medoids", "exemplars"])
def test_splits_by_the_labels_stand_for_one_class_each(split):
    records, labels = noisy_points(90, 16)
    forest = DTForestClassifier(PLANE, n_estimators=4, split=split, random_state=0)
    forest.fit(records, labels)
    for estimator, sample in zip(forest.estimators_, forest.estimators_samples_):
        tree = estimator.tree_
        for node in np.flatnonzero(tree.n_children):
            children = range(tree.first_child[node], tree.first_child[node] + tree.n_children[node])
            medoid_labels = [labels[sample[tree.medoid[child]]] for child in children]
            reaching = np.flatnonzero(tree.value[node])
            # One medoid or exemplar per class that reaches the node (class
            # medoids in the order the tree's sample first meets the classes,
            # exemplars largest class first).
            assert sorted(medoid_labels) == sorted(set(medoid_labels)) == reaching.tolist(), node
    kmedoids = DTForestClassifier(PLANE, n_estimators=4, split="kmedoids", random_state=0)
    assert forest_arrays(forest) != forest_arrays(kmedoids.fit(records, labels))


def test_a_tie_of_the_votes_goes_to_the_first_class():
    # Two trees on both records, one along x, one along y: the probe is
    # nearer "b" along x and nearer "a" along y.
    forest = DTForestClassifier(
        [(x, gap), (y, gap)],
        n_estimators=2,
        max_dimensions=1,
        dimension_sampling="tree",
        split="kmedoids",
        random_state=9,
    ).fit([(0.0, 10.0), (10.0, 0.0)], ["b", "a"])
    assert [d.tolist() for d in forest.estimators_dimensions_] == [[1], [0]]
    assert forest.predict_proba([(1.0, 1.0)]).tolist() == [[0.5, 0.5]]
    assert forest.predict([(1.0, 1.0), (1.0, 9.0)]).tolist() == ["a", "b"]


def test_medoids_map_to_the_forest_s_records_through_the_samples():
    records, labels = noisy_points(50, 8)
    forest = DTForestClassifier(PLANE, n_estimators=5, random_state=1).fit(records, labels)
    for estimator, sample in zip(forest.estimators_, forest.estimators_samples_):
        medoids = estimator.tree_.medoid[1:]
        for position in medoids:
            assert forest.medoid_records_[sample[position]] == estimator.medoid_records_[position]
        assert set(sample[medoids]) <= set(forest.medoid_records_)
    first = forest.estimators_[0]
    shown = export_text(first, record_repr=lambda point: f"<{point[0]}>")
    assert f"<{first.medoid_records_[first.tree_.medoid[1]][0]}>" in shown


@pytest.mark.parametrize(
    ("kind", "memory_budget"),
    [
        pytest.param("records", 0.5, id="shared distances"),
        pytest.param("records", 1, id="each tree its own"),
        pytest.param("precomputed", 0.5, id="precomputed"),
    ],
)
def test_out_of_bag_estimates_are_the_votes_of_the_trees_that_left_a_record_out(
    kind, memory_budget
):
    records, labels = noisy_points(70, 9)
    precomputed = kind == "precomputed"
    forest = DTForestClassifier(
        "precomputed" if precomputed else PLANE,
        n_estimators=25,
        oob_score=True,
        bootstrap=True,
        memory_budget=memory_budget,
        random_state=3,
    )
    forest.fit(plane_matrices(records, records) if precomputed else records, labels)
    expected = np.zeros((70, 3))
    votes = np.zeros(70)
    for estimator, sample in zip(forest.estimators_, forest.estimators_samples_):
        left_out = np.setdiff1d(np.arange(70), sample)
        probes = [records[i] for i in left_out]
        if precomputed:  # a tree's own X: distances to its sample's records
            probes = plane_matrices(probes, [records[i] for i in sample])
        expected[left_out] += estimator.predict_proba(probes)
        votes[left_out] += 1
    assert votes.min() > 0
    assert np.allclose(forest.oob_decision_function_, expected / votes[:, None])
    assert forest.oob_score_ == np.mean(np.argmax(expected, axis=1) == labels)


def test_out_of_bag_score_on_separate_groups_with_one_stray_label():
    # Two groups far apart; one record of the right-hand group carries the
    # left-hand label. Every tree that leaves a record out sends it to its
    # own group, so only the stray one is misjudged: 19 of 20.
    records = [
        0.0,
        0.5,
        1.0,
        1.5,
        2.0,
        2.5,
        3.0,
        3.5,
        4.0,
        4.5,
        100.0,
        100.5,
        101.0,
        101.5,
        102.0,
        102.5,
        103.0,
        103.5,
        104.0,
        104.5,
    ]
    labels = ["left"] * 10 + ["right"] * 5 + ["left"] + ["right"] * 4
    # Clusters by k-medoids keep the stray among its neighbours.
    forest = DTForestClassifier(
        [(None, gap)],
        n_estimators=30,
        oob_score=True,
        bootstrap=True,
        split="kmedoids",
        random_state=0,
    )
    forest.fit(records, labels)
    assert forest.oob_score_ == 19 / 20
    assert forest.oob_decision_function_[15].tolist() == [0.0, 1.0]


def test_too_few_trees_for_every_record_to_be_out_of_bag_warn():
    records, labels = noisy_points(40, 10)
    with pytest.warns(UserWarning, match="training records are in the sample of every tree"):
        DTForestClassifier(
            PLANE, n_estimators=1, oob_score=True, bootstrap=True, random_state=0
        ).fit(records, labels)


def test_training_distances_are_asked_once_or_per_tree_sample_only():
    records = [float(v) for v in range(40)]
    labels = [int(v) // 10 for v in range(40)]
    settings = {"n_estimators": 4, "bootstrap": False, "max_samples": 10, "random_state": 2}
    ASKED.clear()
    forest = DTForestClassifier([(None, logged_gap)], **settings).fit(records, labels)
    drawn = np.unique(np.concatenate(forest.estimators_samples_))
    training = len(ASKED)
    # Shared: once per pair of records that some tree drew, itself included.
    assert training == len(drawn) * (len(drawn) + 1) // 2 < 40 * 41 // 2
    ASKED.clear()
    DTForestClassifier([(None, logged_gap)], memory_budget=1, **settings).fit(records, labels)
    # Each tree its own: pairs of its sample only, nothing of all records.
    assert len(ASKED) == 4 * 10 * 11 // 2
    samples = [set(sample.tolist()) for sample in forest.estimators_samples_]
    assert all(any({a, b} <= sample for sample in samples) for a, b in ASKED)


def test_a_distance_that_several_trees_need_is_asked_once_in_prediction():
    records, labels = noisy_points(60, 11)
    probes, _ = noisy_points(30, 12)
    # Five of DTClassifier's trees on all records are the same tree.
    # Records are asked whole (None), so that the log tells them apart.
    forest = DTForestClassifier([(None, logged_x_gap)], n_estimators=5, **CLASSIFIER_TREES).fit(
        records, labels
    )
    ASKED.clear()
    forest.predict(probes)
    asked = list(ASKED)
    assert len(asked) == len(set(asked))
    single = DTClassifier([(None, logged_x_gap)]).fit(records, labels)
    ASKED.clear()
    single.predict(probes)
    assert set(ASKED) <= set(asked)


@pytest.mark.parametrize("memory_budget", BUDGETS)
def test_a_distance_error_names_the_forest_s_dimension_and_records(memory_budget):
    records = [float(v) for v in range(12)]

    labels = [v % 2 for v in range(12)]
    forest = DTForestClassifier(
        [(None, gap), (None, pairwise(negative_between_3_and_7))],
        n_estimators=3,
        bootstrap=False,
        max_samples=None,
        memory_budget=memory_budget,
    )
    with pytest.raises(
        ValueError,
        match=r"pairwise distance of dimension 1 returned -1\.0 for "
        r"training records 3 and 7; expected a non-negative number",
    ):
        forest.fit(records, labels)


def test_feature_importances_average_the_trees_over_the_forest_s_dimensions():
    records, labels = noisy_points(80, 15)
    forest = DTForestClassifier(
        PLANE + [(None, constant)], n_estimators=6, max_dimensions=2, random_state=5
    ).fit(records, labels)
    importances = forest.feature_importances_
    assert importances.shape == (3,) and np.isclose(importances.sum(), 1.0)
    assert importances[2] == 0.0, "a constant dimension never splits"
    expected = np.zeros(3)
    for estimator, dimensions in zip(forest.estimators_, forest.estimators_dimensions_):
        expected[dimensions] += estimator.feature_importances_ / 6
    assert np.allclose(importances, expected / expected.sum())


def constant(a, b):
    return 0.0


@pytest.mark.parametrize(
    "estimator",
    [DTClassifier, functools.partial(DTForestClassifier, n_estimators=3, split="kmedoids")],
    ids=["classifier", "forest"],
)
def test_splits_that_gain_nothing_have_importances_of_zero(estimator):
    model = estimator([(None, gap)], gain_threshold=-1.0).fit([0.0, 0.0, 10.0, 10.0], [0, 1, 0, 1])
    tree = getattr(model, "estimators_", [model])[0].tree_
    assert tree.node_count > 1, "the records are split, without gain"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert model.feature_importances_.tolist() == [0.0]
