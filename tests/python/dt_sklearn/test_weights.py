"""Record weights, class weights and min_samples_leaf in both classifiers;
weights and targets past a float's range in all four estimators."""

import numpy as np
import pytest
from sklearn_data import NODE_ARRAYS, gap, noisy_points

pytest.importorskip("sklearn")

from sklearn.utils.class_weight import compute_sample_weight

from dt_sklearn import DTClassifier, DTForestClassifier, DTForestRegressor, DTRegressor

PLANE = [(lambda p: p[0], gap), (lambda p: p[1], gap)]


def plane_points(count, seed):
    """Points around three centres, unrounded: no two distances tie."""
    rng = np.random.default_rng(seed)
    labels = rng.integers(0, 3, count)
    points = rng.normal(size=(count, 2)) * 1.4 + np.stack([labels, labels * 0.5], axis=1)
    return [tuple(point) for point in points], labels


def same_tree(a, b):
    for name in ("first_child", "n_children", "split_dimension", "medoid", "impurity"):
        assert np.array_equal(getattr(a, name), getattr(b, name)), name


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_whole_weights_grow_the_partitions_of_repeated_records(seed):
    # The same nodes, class counts and entropies. Two records of equal weight
    # may tie exactly as a cluster's medoid; which one the sums' rounding
    # picks may differ, so medoids are not compared.
    records, labels = plane_points(60, seed)
    weights = np.random.default_rng(seed).integers(0, 4, len(records))
    repeated = np.repeat(np.arange(len(records)), weights)
    weighted = DTClassifier(PLANE).fit(records, labels, sample_weight=weights).tree_
    expected = DTClassifier(PLANE).fit([records[i] for i in repeated], labels[repeated]).tree_
    assert expected.node_count > 20
    for name in ("first_child", "n_children", "split_dimension", "value", "impurity"):
        assert np.array_equal(getattr(weighted, name), getattr(expected, name)), name
    assert np.array_equal(weighted.weighted_n_node_samples, expected.n_node_samples)
    assert weighted.n_node_samples[0] == np.count_nonzero(weights)


def test_unit_weights_are_no_weights_and_shares_are_weight_shares():
    records, labels = noisy_points(80, 3)
    usual = DTClassifier(PLANE).fit(records, labels)
    ones = DTClassifier(PLANE).fit(records, labels, sample_weight=np.ones(len(records)))
    for name in (*NODE_ARRAYS, "impurity", "weighted_n_node_samples"):
        assert np.array_equal(getattr(ones.tree_, name), getattr(usual.tree_, name)), name
    # Two records in one place, told apart by no dimension: their leaf
    # answers by their weights.
    model = DTClassifier([(None, gap)]).fit(
        [0.0, 0.0, 9.0], ["a", "b", "b"], sample_weight=[3, 1, 2]
    )
    assert model.predict_proba([0.0]).tolist() == [[0.75, 0.25]]


@pytest.mark.parametrize("class_weight", ["balanced", {0: 3.0, 2: 0.5}])
def test_class_weights_multiply_the_sample_weights(class_weight):
    records, labels = noisy_points(90, 4)
    sample_weight = np.random.default_rng(1).uniform(0.5, 2.0, len(records))
    weighted = DTClassifier(PLANE, class_weight=class_weight).fit(
        records, labels, sample_weight=sample_weight
    )
    by_hand = DTClassifier(PLANE).fit(
        records,
        labels,
        sample_weight=sample_weight * compute_sample_weight(class_weight, labels),
    )
    same_tree(weighted.tree_, by_hand.tree_)
    assert np.array_equal(weighted.tree_.value, by_hand.tree_.value)


@pytest.mark.parametrize(("min_samples_leaf", "records_per_leaf"), [(5, 5), (0.05, 8)])
def test_min_samples_leaf_keeps_that_many_records_in_every_child_that_gets_some(
    min_samples_leaf, records_per_leaf
):
    records, labels = noisy_points(150, 6)
    full = DTClassifier(PLANE).fit(records, labels)
    bounded = DTClassifier(PLANE, min_samples_leaf=min_samples_leaf).fit(records, labels)
    reached = bounded.tree_.n_node_samples[1:]
    assert (reached[reached > 0] >= records_per_leaf).all()
    assert bounded.tree_.node_count < full.tree_.node_count


@pytest.mark.parametrize("class_weight", [None, "balanced", "balanced_subsample"])
def test_a_forest_tree_is_the_classifier_on_its_sample_with_its_weights(class_weight):
    records, labels = noisy_points(70, 8)
    labels = np.asarray(labels)
    sample_weight = np.random.default_rng(2).integers(0, 3, len(records)).astype(float)
    forest = DTForestClassifier(
        PLANE,
        n_estimators=3,
        split="kmedoids",
        bootstrap=True,
        class_weight=class_weight,
        min_samples_leaf=2,
        random_state=0,
    ).fit(records, labels, sample_weight=sample_weight)
    for estimator, sample in zip(forest.estimators_, forest.estimators_samples_):
        weights = sample_weight[sample]
        if class_weight == "balanced":
            weights = weights * compute_sample_weight("balanced", labels)[sample]
        elif class_weight == "balanced_subsample":
            weights = weights * compute_sample_weight("balanced", labels[sample])
        single = DTClassifier(PLANE, min_samples_leaf=2).fit(
            [records[i] for i in sample], labels[sample], sample_weight=weights
        )
        same_tree(estimator.tree_, single.tree_)
        present = np.unique(labels[sample])
        assert np.array_equal(estimator.tree_.value[:, present], single.tree_.value)


@pytest.mark.parametrize(
    ("estimator", "fit_weight", "message"),
    [
        (DTClassifier(PLANE), [1.0] * 11, r"sample_weight.shape == \(11,\), expected \(12,\)"),
        (
            DTClassifier(PLANE),
            [-1.0] + [1.0] * 11,
            "Negative values in data passed to `sample_weight`",
        ),
        (DTClassifier(PLANE), [np.nan] + [1.0] * 11, "sample_weight"),
        (DTForestClassifier(PLANE), [0.0] * 12, "weight.*zero|zero.*weight"),
        (DTClassifier(PLANE, class_weight={0: 0.0, 1: 0.0, 2: 0.0}), None, "weighs zero"),
        (
            DTClassifier(PLANE, class_weight={0: -1.0}),
            None,
            "class_weight gives class 0 the negative",
        ),
    ],
)
def test_bad_weights_and_parameters_are_named(estimator, fit_weight, message):
    records, labels = noisy_points(12, 1)
    with pytest.raises(ValueError, match=message):
        estimator.fit(records, labels, sample_weight=fit_weight)


LINE = [float(i) for i in range(24)]
THIRDS = [i % 3 for i in range(24)]
TARGETS = np.linspace(-12.0, 12.0, 24)
# Two groups 6e153 apart: the root's squared error, 24 * (3e153)**2, is
# beyond the largest float, its mean squared error well within it.
FAR_APART = np.array([(i % 2) * 6e153 + (i // 2) * 1e151 for i in range(24)])
HEAVY = np.full(24, 1e307)
FORESTS = {"n_estimators": 3, "random_state": 0}


def forest_trees(model):
    return [model.tree_] if hasattr(model, "tree_") else [e.tree_ for e in model.estimators_]


@pytest.mark.parametrize(
    ("make", "y", "sample_weight", "refused"),
    [
        (
            DTRegressor,
            TARGETS * 1e200,
            None,
            r"^y\[0\] is -1\.2e\+201 and y\[23\] is 1\.2e\+201: a regressor's targets may "
            r"differ by at most 6\.704e\+153, so that their squared errors stay within float's "
            r"range; divide y by a common factor$",
        ),
        (
            lambda **kw: DTForestRegressor(**kw, **FORESTS),
            # Targets near 2**560 that differ by 2**508: their mean may round by
            # 48 * 2**-52 * 2**560, beyond the 2**511 that a squared error holds.
            np.ldexp(1.0 + (np.arange(24) % 2) * 2.0**-52, 560),
            None,
            r"^y\[1\] is 3\.77\d*e\+168: over 24 records, the mean of targets this far from 0 "
            r"rounds by up to 4\.022e\+154, too far for the squared errors around it to stay "
            r"within float's range; subtract a common offset from y, such as its mean$",
        ),
        (
            DTRegressor,
            TARGETS,
            np.full(24, 5e306),
            r"^sample_weight times \|y\| sums to 2\*\*1026\.\d over the training records: a "
            r"regressor's weighted sums of targets must stay within float's range",
        ),
        (
            lambda **kw: DTForestRegressor(**kw, **FORESTS),
            TARGETS,
            HEAVY,
            r"^sample_weight weighs the sample of tree 0 2\.400e\+308 together; a tree's "
            r"records may weigh at most 1\.798e\+308, the largest float: divide sample_weight "
            r"by a common factor$",
        ),
        (
            DTClassifier,
            THIRDS,
            HEAVY,
            r"^sample_weight weighs the training records 2\.400e\+308 together",
        ),
        (
            DTClassifier,
            THIRDS,
            np.full(24, 6e306),
            r"^sample_weight weighs the training records 1\.440e\+308 together; a tree's "
            r"records may weigh at most 1\.134e\+308 \(with 3 classes, so that a node's weight "
            r"times its entropy, up to 1\.58 bits, stays within float's range\)",
        ),
        (
            lambda **kw: DTForestClassifier(**kw, class_weight={0: 1e308}, **FORESTS),
            THIRDS,
            None,
            r"^class_weight weighs the sample of tree 0 \d\.\d+e\+30[89] together",
        ),
        (
            lambda **kw: DTClassifier(**kw, class_weight={1: 1e200}),
            THIRDS,
            np.full(24, 1e200),
            r"^sample_weight\[1\] is 1e\+200 and class_weight gives its class 1 the weight "
            r"1e\+200: the record's weight, their product, must be at most 1\.798e\+308",
        ),
        (
            lambda **kw: DTForestClassifier(**kw, class_weight={2: np.inf}, **FORESTS),
            THIRDS,
            None,
            r"^class_weight gives class 2 the weight inf: weights must be finite numbers >= 0$",
        ),
        # Fits: the trees of the targets divided by 2**600, multiplied back.
        (DTRegressor, FAR_APART, None, None),
        (
            lambda **kw: DTForestRegressor(**kw, n_estimators=16, oob_score=True, random_state=0),
            FAR_APART,
            np.arange(24.0),
            None,
        ),
    ],
    ids=[
        "regressor, targets far apart",
        "forest regressor, targets far from 0",
        "regressor, weights times targets",
        "forest regressor, weights",
        "classifier, weights",
        "classifier, weights times entropies",
        "forest classifier, class_weight",
        "classifier, a weight's product",
        "forest classifier, infinite class_weight",
        "regressor, squared errors",
        "forest regressor, squared errors",
    ],
)
def test_values_past_a_float_s_range_are_named_before_any_distance_or_fit_exactly(
    make, y, sample_weight, refused
):
    calls = []

    def counted(a, b):
        calls.append(1)
        return gap(a, b)

    if refused is not None:
        with pytest.raises(ValueError, match=refused):
            make(dimensions=[(None, counted)]).fit(LINE, y, sample_weight=sample_weight)
        assert not calls
        return
    model = make(dimensions=[(None, gap)]).fit(LINE, y, sample_weight=sample_weight)
    small = make(dimensions=[(None, gap)]).fit(LINE, np.ldexp(y, -600), sample_weight=sample_weight)
    for tree, expected in zip(forest_trees(model), forest_trees(small)):
        assert tree.node_count > 2
        for name in ("first_child", "split_dimension", "medoid", "weighted_n_node_samples"):
            assert np.array_equal(getattr(tree, name), getattr(expected, name)), name
        assert np.array_equal(tree.value, np.ldexp(expected.value, 600))
        assert np.array_equal(tree.impurity, np.ldexp(expected.impurity, 1200))
    assert np.isfinite(model.feature_importances_).all()
    if model.get_params().get("oob_score"):
        assert model.oob_score_ == small.oob_score_
