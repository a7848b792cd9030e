"""Saved models: what a pickle holds, the checks on loading, and callables
that cannot be pickled."""

import copy
import functools
import pickle
import re
from collections import Counter
from pathlib import Path

import numpy as np
import pytest
from limited_child import run_limited
from sklearn_data import gap, gaps, plane_matrices

pytest.importorskip("sklearn")

import joblib
from sklearn.base import clone, is_regressor
from sklearn.exceptions import NotFittedError

from dt_sklearn import (
    DTClassifier,
    DTForestClassifier,
    DTForestRegressor,
    DTRegressor,
    pairwise,
)

CALLS = Counter()
ASKED = []


def counted_gap(a, b):
    """A distance that counts its calls; module-level so that it pickles."""
    CALLS["gap"] += 1
    return gap(a, b)


def logged_gap(a, b):
    """gap, noting the first value of every pair it is asked (in this process)."""
    ASKED.append(a)
    return counted_gap(a, b)


def counted_gaps(values_a, values_b):
    CALLS["gaps"] += 1
    return gaps(values_a, values_b)


def logged_gaps(values_a, values_b):
    ASKED.extend(values_a)
    return counted_gaps(values_a, values_b)


@pairwise
def decorated_gaps(values_a, values_b):
    ASKED.extend(values_a)
    return counted_gaps(values_a, values_b)


def x(point):
    return point[0]


def y(point):
    return point[1]


def points(count, seed):
    rng = np.random.default_rng(seed)
    labels = rng.integers(0, 3, count)
    return (rng.normal(size=count) + labels).round(2).tolist(), labels.tolist()


def plane(count, seed):
    """Points in the plane, their classes and a target that follows them."""
    rng = np.random.default_rng(seed)
    labels = rng.integers(0, 3, count)
    coordinates = (rng.normal(size=(count, 2)) + labels[:, np.newaxis]).round(2)
    targets = 3 * coordinates[:, 0] - coordinates[:, 1] ** 2
    return [tuple(row) for row in coordinates.tolist()], labels, targets


# Saved models: the estimator, its parameters besides the dimensions, and the
# distance along x (y is always logged_gap).
SAVED = {
    "classifier, per pair": (DTClassifier, {"n_jobs": 2}, logged_gap),
    "classifier, pairwise": (DTClassifier, {"n_jobs": 2}, pairwise(logged_gaps)),
    "classifier, pairwise as a decorator": (DTClassifier, {"n_jobs": 2}, decorated_gaps),
    "forest, per pair": (DTForestClassifier, {"n_estimators": 8, "random_state": 4}, logged_gap),
    "forest, pairwise": (
        DTForestClassifier,
        {"n_estimators": 8, "random_state": 4},
        pairwise(logged_gaps),
    ),
    "regressor": (DTRegressor, {"random_state": 0}, logged_gap),
    "forest regressor": (DTForestRegressor, {"random_state": 0}, logged_gap),
}


@pytest.mark.parametrize("saved", SAVED)
def test_a_loaded_model_predicts_the_same_without_asking_a_training_distance(tmp_path, saved):
    estimator, parameters, distance = SAVED[saved]
    records, labels, targets = plane(120, 1)
    probes, _, _ = plane(30, 2)
    model = estimator([(x, distance), (y, logged_gap)], **parameters)
    model.fit(records, targets if is_regressor(model) else labels)

    def answers(model):
        return model.predict(probes) if is_regressor(model) else model.predict_proba(probes)

    expected = answers(model)
    for load in (
        lambda: pickle.loads(pickle.dumps(model)),
        lambda: joblib.load(joblib.dump(model, tmp_path / "model.joblib")[0]),
    ):
        CALLS.clear()
        ASKED.clear()
        loaded = load()
        assert not CALLS, "loading asks no distance"
        assert np.array_equal(answers(loaded), expected)
        assert set(ASKED) <= {value for probe in probes for value in probe}, (
            "only from records to predict"
        )
        assert loaded.get_params() == model.get_params()


def test_a_precomputed_model_keeps_the_tree_not_the_matrices():
    rng = np.random.default_rng(3)
    n = 1500
    values = rng.normal(size=(2, n))
    labels = (values[0] + values[1] > 0).astype(int) + (values[0] > 1)
    train = np.abs(values[:, :, None] - values[:, None, :])
    model = DTClassifier("precomputed").fit(train, labels)
    saved = pickle.dumps(model)
    assert len(saved) < train.nbytes / 100
    loaded = pickle.loads(saved)
    probe = np.abs(values[:, :20, None] - values[:, None, :])
    assert np.array_equal(loaded.predict(probe), model.predict(probe))
    assert loaded.medoid_records_ is None


def test_an_unfitted_model_pickles_and_refuses_to_predict():
    model = pickle.loads(pickle.dumps(DTClassifier([(None, counted_gap)])))
    with pytest.raises(NotFittedError, match="DTClassifier instance is not fitted yet"):
        model.predict([1.0])


def test_a_tree_of_another_format_is_refused_clearly():
    records, labels = points(30, 4)
    tree = DTClassifier([(None, counted_gap)]).fit(records, labels).tree_
    state = tree.__getstate__() | {"format": 99}
    with pytest.raises(
        ValueError, match="saved in format 99, which this version of dt_sklearn does not read"
    ):
        type(tree).__new__(type(tree)).__setstate__(state)


class CannotPickle:
    """A distance whose instances refuse to be pickled, as a compiled
    library's functions may."""

    def __call__(self, a, b):
        return counted_gaps(a, b) if isinstance(a, list) else float(abs(a - b))

    def __reduce__(self):
        raise TypeError("cannot pickle 'CannotPickle' object")


def scored_gaps(values_a, values_b, scorer):
    return counted_gaps(values_a, values_b)


@pytest.mark.parametrize(
    ("distance", "shown"),
    [
        (CannotPickle(), "<test_saving.CannotPickle object at 0x"),
        (
            pairwise(functools.partial(scored_gaps, scorer=CannotPickle())),
            "pairwise(functools.partial(test_saving.scored_gaps, "
            "scorer=<test_saving.CannotPickle object at 0x",
        ),
    ],
)
def test_a_callable_that_cannot_be_pickled_is_named_where_pickling_is_needed(distance, shown):
    records, labels = points(40, 5)
    model = DTClassifier([(None, counted_gap), (None, distance)])
    message = (
        rf"^the distance of dimension 1, {re.escape(shown)}[0-9a-f]+>\)*, cannot be pickled, "
        r"and {why}: define it with def at the top level of a module"
    )
    with pytest.raises(
        pickle.PicklingError,
        match=message.format(why="n_jobs sends the distances to worker processes"),
    ):
        model.set_params(n_jobs=2).fit(records, labels)
    model.set_params(n_jobs=None).fit(records, labels)
    with pytest.raises(
        pickle.PicklingError, match=message.format(why="saving keeps it with the model")
    ):
        pickle.dumps(model)


# Pickle finds none of these by name: a lambda of a module (as a script's
# is), a local function, a local lambda.
module_lambda = lambda a, b: abs(a - b)  # noqa: E731


def local_distances():
    def local_gap(a, b):
        return abs(a - b)

    def local_gaps(values_a, values_b):
        return gaps(values_a, values_b)

    return local_gap, local_gaps, lambda point: point


@pytest.mark.parametrize(
    ("dimension", "role", "shown"),
    [
        ((None, module_lambda), "the distance of dimension 1", "test_saving.<lambda>"),
        (
            (None, local_distances()[0]),
            "the distance of dimension 1",
            "test_saving.local_distances.<locals>.local_gap",
        ),
        (
            (local_distances()[2], gap),
            "the accessor of dimension 1",
            "test_saving.local_distances.<locals>.<lambda>",
        ),
        (
            (None, pairwise(local_distances()[1])),
            "the distance of dimension 1",
            "pairwise(test_saving.local_distances.<locals>.local_gaps)",
        ),
    ],
)
def test_saving_a_lambda_or_a_local_function_names_its_dimension(tmp_path, dimension, role, shown):
    records, labels = points(40, 6)
    model = DTClassifier([(None, counted_gap), dimension]).fit(records, labels)
    message = (
        rf"^{role}, {re.escape(shown)}, cannot be pickled, and saving keeps "
        r"it with the model: define it with def at the top level of a module"
    )
    with pytest.raises(pickle.PicklingError, match=message):
        pickle.dumps(model)
    with pytest.raises(pickle.PicklingError, match=message):
        joblib.dump(model, tmp_path / "model.joblib")
    # cloudpickle (loky's workers, Dask) and copies keep such functions.
    cloudpickle = pytest.importorskip("cloudpickle")
    probes = records[:10]
    for kept in (cloudpickle.loads(cloudpickle.dumps(model)), copy.deepcopy(model)):
        assert np.array_equal(kept.predict_proba(probes), model.predict_proba(probes))


DECORATED_IN_MAIN = """
import pickle, sys
import numpy as np
from dt_sklearn import DTClassifier, pairwise

@pairwise
def absdiff(values_a, values_b):
    return np.abs(np.subtract.outer(values_a, values_b))

records = [0.0, 1.0, 2.0, 10.0, 11.0, 12.0]
model = DTClassifier([(None, absdiff)], n_jobs=2).fit(records, [0, 0, 0, 1, 1, 1])
with open(sys.argv[1], "wb") as saved:
    pickle.dump((model, model.predict([0.5, 9.0]).tolist()), saved)
"""


def test_a_model_with_a_pairwise_decorated_function_of_the_main_script_pickles(tmp_path):
    # Another process has no absdiff in its main script: the function goes by value.
    path = tmp_path / "model.pickle"
    child = run_limited(DECORATED_IN_MAIN, {}, [str(path)])
    assert child.returncode == 0, child.stderr
    with open(path, "rb") as saved:
        model, predictions = pickle.load(saved)
    assert model.predict([0.5, 9.0]).tolist() == predictions == [0, 1]


SAVED_MODELS = Path(__file__).parents[1] / "support" / "data" / "saved_models.pkl"


def test_models_saved_by_an_earlier_release_load_and_answer_the_same():
    with open(SAVED_MODELS, "rb") as file:
        saved = pickle.load(file)
    for name, (model, proba) in saved["models"].items():
        probes = saved["probes"]
        if name.startswith("precomputed"):
            probes = plane_matrices(probes, saved["points"])
        for loaded in (model, pickle.loads(pickle.dumps(model))):
            assert np.array_equal(loaded.predict_proba(probes), proba), name
        # Parameters added since take the defaults that grow as before.
        assert clone(model).get_params()["min_samples_leaf"] == 1, name


def changed(array, index, value):
    array = np.array(array)
    array[index] = value
    return array


def unreached_position(tree):
    """A training record that is no medoid of ``tree``."""
    return int(np.setdiff1d(np.arange(tree["n_node_samples"][0]), tree["medoid"])[0])


# Edits of a saved model: what is edited (the arrays of a classifier's tree,
# a classifier's or a forest's own attributes), the edit, and what the
# loading error says.
TREE, CLASSIFIER, FOREST = "tree", "classifier", "forest"
REGRESSION_TREE, REGRESSION_FOREST = "regression tree", "regression forest"
CORRUPTIONS = {
    "root's first child is the root": (
        TREE,
        lambda t: t.update(first_child=changed(t["first_child"], 0, 0)),
        r"first_child\[0\] is 0, expected 1",
    ),
    "a node skipped": (
        TREE,
        lambda t: t.update(first_child=changed(t["first_child"], 0, 2)),
        r"first_child\[0\] is 2, expected 1",
    ),
    "children outside the tree": (
        TREE,
        lambda t: t.update(n_children=changed(t["n_children"], 0, 50)),
        r"n_children",
    ),
    "a leaf's split dimension": (
        TREE,
        lambda t: t.update(split_dimension=changed(t["split_dimension"], 0, -1)),
        r"split_dimension\[0\] is -1",
    ),
    "a medoid counted from the end": (
        TREE,
        lambda t: t.update(medoid=changed(t["medoid"], 1, -1)),
        r"medoid\[1\] is -1",
    ),
    "counts of another shape": (
        TREE,
        lambda t: t.update(value=t["value"][:, :2]),
        r"value has shape \(\d+, 2\), expected \(\d+, 3\)",
    ),
    "counts that do not add up": (
        TREE,
        lambda t: t.update(value=changed(t["value"], (1, 0), t["value"][1, 0] + 1)),
        r"value\[1\] sums to",
    ),
    "a reached node that weighs nothing": (
        TREE,
        lambda t: t.update(weighted_n_node_samples=changed(t["weighted_n_node_samples"], 1, 0.0)),
        r"weighted_n_node_samples\[1\] is 0.0, but tree_.n_node_samples\[1\] is \d+",
    ),
    "node numbers as floats": (
        TREE,
        lambda t: t.update(medoid=t["medoid"].astype(float)),
        r"medoid has dtype float64, expected integers",
    ),
    "a split along a dimension the model lacks": (
        TREE,
        lambda t: t.update(split_dimension=changed(t["split_dimension"], 0, 2)),
        r"split_dimension\[0\] is 2, but the model has 2 dimensions",
    ),
    "a medoid the model did not keep": (
        TREE,
        lambda t: t.update(medoid=changed(t["medoid"], 1, unreached_position(t))),
        r"medoid\[1\] is \d+, a training record the model did not keep",
    ),
    "fewer classes than the tree counts": (
        CLASSIFIER,
        lambda m: m.update(classes_=m["classes_"][:2]),
        r"classes_ holds 2 classes, but the tree counts 3",
    ),
    "fewer trees than samples": (
        FOREST,
        lambda m: m.update(estimators_=m["estimators_"][:2]),
        r"estimators_ holds 2 trees, but estimators_samples_ holds 3",
    ),
    "means of another shape": (
        REGRESSION_TREE,
        lambda t: t.update(value=t["value"][:, np.newaxis]),
        r"value has shape \(\d+, 1\), expected \(\d+,\)",
    ),
    "weights that do not add up": (
        REGRESSION_TREE,
        lambda t: t.update(
            weighted_n_node_samples=changed(
                t["weighted_n_node_samples"], 1, t["weighted_n_node_samples"][1] + 1
            )
        ),
        r"weighted_n_node_samples\[0\] is 60.0, but its children's add up to 61.0",
    ),
    "out-of-bag predictions of another length": (
        REGRESSION_FOREST,
        lambda m: m.update(oob_prediction_=m["oob_prediction_"][:-1]),
        r"oob_prediction_ is \(59,\), expected shape \(60,\)",
    ),
    "a sample beyond the training records": (
        FOREST,
        lambda m: m["estimators_samples_"].__setitem__(
            1, changed(m["estimators_samples_"][1], -1, 60)
        ),
        r"estimators_samples_\[1\] holds 60, but the forest was fitted on 60 records",
    ),
}


@pytest.mark.parametrize("corruption", CORRUPTIONS)
def test_a_corrupted_saved_model_is_refused_on_loading(corruption):
    from dt_sklearn._tree_arrays import MedoidRegressionTree, MedoidTree

    records, labels = points(60, 6)
    kind, edit, message = CORRUPTIONS[corruption]
    dimensions = [(None, counted_gap), (None, counted_gap)]
    forest = {"n_estimators": 3, "random_state": 0}
    model = {
        TREE: DTClassifier(dimensions),
        CLASSIFIER: DTClassifier(dimensions),
        FOREST: DTForestClassifier(dimensions, **forest),
        REGRESSION_TREE: DTRegressor(dimensions),
        REGRESSION_FOREST: DTForestRegressor(
            dimensions, oob_score=True, n_estimators=15, random_state=0
        ),
    }[kind]
    model.fit(records, labels)
    owner = {
        TREE: MedoidTree,
        CLASSIFIER: DTClassifier,
        FOREST: DTForestClassifier,
        REGRESSION_TREE: MedoidRegressionTree,
        REGRESSION_FOREST: DTForestRegressor,
    }[kind]
    saved = saved_with(model, owner, edit)
    with pytest.raises(ValueError, match=message):
        pickle.loads(saved)


def saved_with(model, owner, edit):
    """``model`` pickled with ``edit`` applied to what each ``owner`` saves."""
    original = owner.__getstate__

    def edited(self):
        state = dict(original(self))
        edit(state)
        return state

    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(owner, "__getstate__", edited)
        return pickle.dumps(model)


@pytest.mark.parametrize("estimator", [DTClassifier, DTForestClassifier, DTRegressor])
def test_a_saved_model_records_the_release_that_wrote_it(estimator):
    from importlib.metadata import version

    records, labels = points(40, 5)
    model = estimator([(None, counted_gap)]).fit(records, labels)
    loaded = pickle.loads(pickle.dumps(model))
    assert loaded._dt_sklearn_version == version("medoid-tree")
    assert np.array_equal(loaded.predict(records), model.predict(records))
