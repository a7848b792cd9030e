"""A forest's trees are the single-tree estimators they say they are: the
parameters and random_state of each regrow it from its sample, a forest of
one tree is the estimator given the same parameters and that seed, a seed
gives the same tree, and fits report their progress only when asked."""

import numpy as np
import pytest
from sklearn_data import ALL_NODE_ARRAYS, gap, gaps, noisy_points

pytest.importorskip("sklearn")

from sklearn.base import clone

from dt_sklearn import DTClassifier, DTForestClassifier, DTForestRegressor, DTRegressor, pairwise


def x(point):
    return point[0]


def y(point):
    return point[1]


def total(point):
    return point[0] + point[1]


SPACE = [(x, gap), (y, pairwise(gaps)), (total, gap)]


def arrays(estimator, skip=()):
    return [getattr(estimator.tree_, name).tolist() for name in ALL_NODE_ARRAYS if name not in skip]


def training(make, count=50, seed=1):
    """Records, and their labels or, for a regressor, targets that follow them."""
    records, labels = noisy_points(count, seed)
    if make in (DTRegressor, DTForestRegressor):
        return records, np.array([3 * a - b * b for a, b in records])
    return records, np.array(labels)


# A weight per record: whole and fractional, one record left out.
WEIGHTS = np.resize([1.0, 2.0, 0.5, 0.0, 3.0], 50)


@pytest.mark.parametrize(
    ("make", "parameters", "weights"),
    [
        pytest.param(DTForestClassifier, {"max_dimensions": 2}, None, id="classifier defaults"),
        pytest.param(
            DTForestClassifier,
            {
                "bootstrap": True,
                "split": "class_medoids",
                "medoid_sample": 5,
                "max_dimensions": 2,
                "dimension_sampling": "tree",
            },
            None,
            id="classifier, bootstrap, estimated class medoids, dimensions per tree",
        ),
        pytest.param(
            DTForestClassifier,
            {
                "bootstrap": True,
                "max_samples": 0.7,
                "split": "kmedoids",
                "class_weight": "balanced_subsample",
            },
            WEIGHTS,
            id="classifier, bootstrap, k-medoids, balanced_subsample, weights",
        ),
        pytest.param(
            DTForestClassifier,
            {"max_samples": 0.6, "n_candidates": 3, "class_weight": "balanced"},
            WEIGHTS,
            id="classifier, samples without replacement, balanced, weights",
        ),
        pytest.param(DTForestRegressor, {"max_dimensions": 2}, None, id="regressor defaults"),
        pytest.param(
            DTForestRegressor,
            {
                "bootstrap": False,
                "max_samples": 0.7,
                "split": "kmedoids",
                "n_clusters": 3,
                "max_dimensions": 1,
                "dimension_sampling": "node",
            },
            WEIGHTS,
            id="regressor, no bootstrap, k-medoids, dimensions per node, weights",
        ),
    ],
)
def test_each_tree_s_estimator_regrows_it_from_its_sample(make, parameters, weights):
    records, targets = training(make)
    probes, _ = training(make, 20, seed=2)
    forest = make(SPACE, n_estimators=4, random_state=5, **parameters)
    forest.fit(records, targets, sample_weight=weights)
    for estimator, sample in zip(forest.estimators_, forest.estimators_samples_):
        regrown = clone(estimator).fit(
            [records[i] for i in sample],
            targets[sample],
            sample_weight=None if weights is None else weights[sample],
        )
        assert arrays(regrown) == arrays(estimator)
        assert np.array_equal(regrown.predict(probes), estimator.predict(probes))


@pytest.mark.parametrize(
    "parameters",
    [
        {"split": "exemplars", "n_candidates": 2, "max_dimensions": 2},
        {
            "split": "class_medoids",
            "medoid_sample": 6,
            "max_dimensions": 2,
            "dimension_sampling": "tree",
        },
    ],
    ids=["exemplars, dimensions per node", "estimated class medoids, dimensions per tree"],
)
def test_a_forest_of_one_tree_is_the_classifier_of_its_parameters_and_seed(parameters):
    records, labels = training(DTClassifier)
    probes, _ = training(DTClassifier, 20, seed=2)
    forest = DTForestClassifier(SPACE, n_estimators=1, random_state=7, **parameters)
    tree = forest.fit(records, labels).estimators_[0]
    single = DTClassifier(SPACE, random_state=tree.random_state, **parameters).fit(records, labels)
    # The forest's tree numbers the dimensions it drew; the classifier all.
    drawn = forest.estimators_dimensions_[0]
    split = tree.tree_.split_dimension
    assert np.where(split >= 0, drawn[split], -1).tolist() == single.tree_.split_dimension.tolist()
    assert arrays(tree, skip={"split_dimension"}) == arrays(single, skip={"split_dimension"})
    assert np.array_equal(forest.predict_proba(probes), single.predict_proba(probes))
    # The forest normalises the mean of its trees' again.
    assert np.allclose(forest.feature_importances_, single.feature_importances_, rtol=1e-15)


@pytest.mark.parametrize("make", [DTClassifier, DTRegressor])
@pytest.mark.parametrize("sampling", ["node", "tree"])
def test_a_seed_gives_the_same_tree_and_other_seeds_draw_others(make, sampling):
    records, targets = training(make)
    model = make(SPACE, split="exemplars", max_dimensions=1, dimension_sampling=sampling)
    trees = [
        clone(model).set_params(random_state=seed).fit(records, targets) for seed in (3, 3, 4, 5)
    ]
    assert arrays(trees[0]) == arrays(trees[1])
    assert arrays(trees[0]) not in (arrays(trees[2]), arrays(trees[3]))
    along = [set(t.tree_.split_dimension[t.tree_.split_dimension >= 0].tolist()) for t in trees]
    if sampling == "tree":  # each tree along the one dimension it drew, numbered among all
        assert all(len(dimensions) == 1 for dimensions in along)
        assert set().union(*along) <= {0, 1, 2} and len(set().union(*along)) > 1
    else:
        assert any(len(dimensions) > 1 for dimensions in along)


@pytest.mark.parametrize(
    ("make", "n_jobs", "reported"),
    [
        (DTClassifier, None, "[DTClassifier] distances among 50 records along 3 dimensions"),
        (DTForestClassifier, None, "Done"),
        (DTForestClassifier, 1, "Done"),
        (DTForestClassifier, 2, "Done"),
        (DTForestRegressor, 2, "Done"),
    ],
)
def test_verbose_reports_progress_on_stderr_and_zero_is_silent(capfd, make, n_jobs, reported):
    records, targets = training(make)
    model = make(SPACE, n_jobs=n_jobs, random_state=0)
    if make is not DTClassifier:
        model.set_params(n_estimators=3)
    model.fit(records, targets)
    assert capfd.readouterr() == ("", "")
    model.set_params(verbose=1).fit(records, targets)
    assert reported in capfd.readouterr().err
