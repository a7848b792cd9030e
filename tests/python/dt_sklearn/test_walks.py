"""The native walks over blocks of distances send every record where a plain
walk, node by node, sends it: forests and single trees, classifiers and
regressors, callables and precomputed distances, out-of-bag records."""

from operator import itemgetter

import numpy as np
import pytest
from sklearn_data import gap

pytest.importorskip("sklearn")

from dt_sklearn import DTClassifier, DTForestClassifier, DTForestRegressor, DTRegressor

COLUMNS = 4


def records(count, seed):
    """Rows of four coarse features (many tied distances), a noisy label
    (deep trees whose medoids few records reach) and a target."""
    rng = np.random.default_rng(seed)
    rows = rng.normal(size=(count, COLUMNS)).round(1)
    labels = (rows[:, 0] + rng.normal(size=count) > 0).astype(int) + (rows[:, 1] > 1)
    return rows, labels, rows[:, 2] * 2 + rng.normal(size=count)


def matrices(rows, columns):
    """The (COLUMNS, len(rows), len(columns)) distances along each feature."""
    return np.abs(rows.T[:, :, np.newaxis] - columns.T[:, np.newaxis, :])


def reference_leaves(tree, sample, dimensions, distances):
    """The leaf each record reaches, walked one record and one node at a
    time: to the child of the nearest medoid, the first at a tie."""
    leaves = []
    for i in range(distances.shape[1]):
        node = 0
        while tree.n_children[node] > 0:
            first = tree.first_child[node]
            children = np.arange(first, first + tree.n_children[node])
            along = distances[dimensions[tree.split_dimension[node]], i]
            node = first + int(np.argmin(along[sample[tree.medoid[children]]]))
        leaves.append(node)
    return np.array(leaves)


def answers(tree):
    return tree.class_shares() if hasattr(tree, "class_shares") else tree.value


FORESTS = [
    pytest.param(DTForestClassifier, {}, id="classifier forest"),
    pytest.param(
        DTForestClassifier,
        {"split": "kmedoids", "dimension_sampling": "node", "max_dimensions": 2},
        id="k-medoids forest, dimensions per node",
    ),
    pytest.param(DTForestRegressor, {"max_dimensions": 2}, id="regressor forest"),
]


@pytest.mark.parametrize("precomputed", [False, True], ids=["callables", "precomputed"])
@pytest.mark.parametrize("estimator, parameters", FORESTS)
def test_forest_walks_reach_the_leaves_of_a_plain_walk(estimator, parameters, precomputed):
    rows, labels, targets = records(240, 1)
    probes, _, _ = records(150, 2)
    y = targets if estimator is DTForestRegressor else labels
    dimensions = "precomputed" if precomputed else [(itemgetter(k), gap) for k in range(COLUMNS)]
    forest = estimator(
        dimensions, n_estimators=20, bootstrap=True, oob_score=True, random_state=0, **parameters
    )
    forest.fit(matrices(rows, rows) if precomputed else [tuple(r) for r in rows], y)
    walked = matrices(probes, rows)
    trees = list(zip(forest.estimators_, forest.estimators_samples_, forest.estimators_dimensions_))
    expected = np.stack([reference_leaves(e.tree_, s, d, walked) for e, s, d in trees], axis=1)
    X = walked if precomputed else [tuple(r) for r in probes]
    np.testing.assert_array_equal(forest.apply(X), expected)
    total = sum(answers(e.tree_)[expected[:, t]] for t, (e, _, _) in enumerate(trees))
    mean = total / len(trees)
    if estimator is DTForestRegressor:
        np.testing.assert_array_equal(forest.predict(X), mean)
    else:
        np.testing.assert_array_equal(forest.predict_proba(X), mean)
        assert np.all(forest.predict(X) == forest.classes_[np.argmax(mean, axis=1)])

    training = matrices(rows, rows)
    total, votes = 0.0, np.zeros(len(rows))
    for e, sample, tree_dimensions in trees:
        left_out = ~np.isin(np.arange(len(rows)), sample)
        reached = answers(e.tree_)[reference_leaves(e.tree_, sample, tree_dimensions, training)]
        total = total + (reached.T * left_out).T
        votes += left_out
    out_of_bag = (total.T / np.maximum(votes, 1)).T
    name = "oob_prediction_" if estimator is DTForestRegressor else "oob_decision_function_"
    np.testing.assert_array_equal(getattr(forest, name), out_of_bag)


@pytest.mark.parametrize("estimator", [DTClassifier, DTRegressor])
def test_a_tree_on_precomputed_distances_reaches_the_leaves_of_a_plain_walk(estimator):
    rows, labels, targets = records(200, 3)
    probes, _, _ = records(120, 4)
    y = targets if estimator is DTRegressor else labels
    tree = estimator("precomputed").fit(matrices(rows, rows), y)
    walked = matrices(probes, rows)
    expected = reference_leaves(tree.tree_, np.arange(len(rows)), np.arange(COLUMNS), walked)
    np.testing.assert_array_equal(tree.apply(walked), expected)
    assert (tree.decision_path(walked) != tree.tree_.decision_path(expected)).nnz == 0
    if estimator is DTRegressor:
        np.testing.assert_array_equal(tree.predict(walked), tree.tree_.value[expected])
    else:
        np.testing.assert_array_equal(
            tree.predict_proba(walked), tree.tree_.class_shares()[expected]
        )


def test_a_forest_of_leaves_only_answers_without_a_distance():
    rows, _, _ = records(30, 5)
    asked = []

    def logged(a, b):
        asked.append((a, b))
        return gap(a, b)

    forest = DTForestRegressor([(itemgetter(0), logged)], n_estimators=3)
    forest.fit(list(rows), [1.0] * 30)
    asked.clear()
    assert (forest.apply(list(rows[:4])) == 0).all()
    assert (forest.predict(list(rows[:4])) == 1.0).all()
    assert asked == []
