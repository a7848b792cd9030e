"""Saved DTClassifier models: what a pickle holds, and callables that cannot be pickled."""

import functools
import pickle
import re
from collections import Counter

import numpy as np
import pytest
from limited_child import run_limited
from sklearn_data import gap, gaps

pytest.importorskip("sklearn")

import joblib
from sklearn.exceptions import NotFittedError

from dt_sklearn import DTClassifier, pairwise

CALLS = Counter()


def counted_gap(a, b):
    """A distance that counts its calls; module-level so that it pickles."""
    CALLS["gap"] += 1
    return gap(a, b)


def counted_gaps(values_a, values_b):
    CALLS["gaps"] += 1
    return gaps(values_a, values_b)


@pairwise
def decorated_gaps(values_a, values_b):
    CALLS["gaps"] += 1
    return gaps(values_a, values_b)


def points(count, seed):
    rng = np.random.default_rng(seed)
    labels = rng.integers(0, 3, count)
    return (rng.normal(size=count) + labels).round(2).tolist(), labels.tolist()


@pytest.mark.parametrize(
    "distance",
    [counted_gap, pairwise(counted_gaps), decorated_gaps],
    ids=["per pair", "pairwise", "pairwise as a decorator"],
)
def test_a_loaded_model_predicts_the_same_without_asking_a_training_distance(tmp_path, distance):
    records, labels = points(200, 1)
    probes, _ = points(50, 2)
    model = DTClassifier([(None, distance)], n_jobs=2).fit(records, labels)
    expected = model.predict_proba(probes)
    CALLS.clear()
    for loaded in (
        pickle.loads(pickle.dumps(model)),
        joblib.load(joblib.dump(model, tmp_path / "model.joblib")[0]),
    ):
        assert sum(CALLS.values()) == 0, "loading asks no distance"
        assert np.array_equal(loaded.predict_proba(probes), expected)
        assert loaded.get_params() == model.get_params()
        CALLS.clear()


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
        (CannotPickle(), "<test_sklearn_saving.CannotPickle object at 0x"),
        (
            pairwise(functools.partial(scored_gaps, scorer=CannotPickle())),
            "pairwise(functools.partial(test_sklearn_saving.scored_gaps, "
            "scorer=<test_sklearn_saving.CannotPickle object at 0x",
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
