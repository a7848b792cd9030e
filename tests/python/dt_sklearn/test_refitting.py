"""Fitting a fitted estimator again: whoever reads it meanwhile, or after a
fit that failed, gets answers of one whole model, the old or the new."""

import sys
import threading
import time

import numpy as np
import pytest
from sklearn_data import gap, noisy_points

pytest.importorskip("sklearn")

from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from dt_sklearn import DTClassifier, DTForestClassifier


def x(point):
    return point[0]


def y(point):
    return point[1]


PLANE = [(x, gap), (y, gap)]


@pytest.fixture
def frequent_switches():
    """Threads switch about every microsecond, so that a window between two
    steps of a call is hit within a short test."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


@pytest.mark.parametrize(
    "estimator",
    [DTClassifier(PLANE), DTForestClassifier(PLANE, n_estimators=3, random_state=0)],
    ids=["classifier", "forest"],
)
def test_predictions_while_another_thread_refits_come_from_one_model(estimator, frequent_switches):
    records, codes = noisy_points(40, 21)
    probes, _ = noisy_points(15, 22)
    labelings = [np.array(["a", "b"])[np.array(codes) % 2], np.array(["c", "d", "e"])[codes]]
    models = [clone(estimator).fit(records, labels) for labels in labelings]
    expected = {
        "predict": [m.predict(probes).tolist() for m in models],
        "predict_proba": [m.predict_proba(probes).tolist() for m in models],
    }
    shared = clone(estimator).fit(records, labelings[0])
    done = threading.Event()
    faults = []

    def refit():
        try:
            while not done.is_set():
                for labels in labelings:
                    shared.fit(records, labels)
        except Exception as error:  # noqa: BLE001 - reported by the test
            faults.append(f"fit: {error!r}")

    def predict():
        while not done.is_set():
            for method, answers in expected.items():
                try:
                    answer = getattr(shared, method)(probes).tolist()
                except Exception as error:  # noqa: BLE001 - any error is a fault here
                    faults.append(f"{method}: {error!r}")
                else:
                    if answer not in answers:
                        faults.append(f"{method}: {answer}")

    threads = [threading.Thread(target=refit)] + [
        threading.Thread(target=predict) for _ in range(3)
    ]
    for thread in threads:
        thread.start()
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline and not faults:
        time.sleep(0.01)
    done.set()
    for thread in threads:
        thread.join()
    assert not faults, f"{len(faults)} answers from no single model, the first: {faults[0]}"


POISON = -1000.0


def poisoned_gap(a, b):
    if POISON in (a, b):
        raise ValueError("the poisoned record was measured")
    return gap(a, b)


def test_a_fit_that_fails_after_the_trees_grew_leaves_the_model_it_had():
    # Each tree's task measures its own sample only; the out-of-bag
    # estimate then measures the records no tree drew, the poisoned one too.
    records = [float(v) for v in range(30)]
    forest = DTForestClassifier(
        [(None, poisoned_gap)],
        n_estimators=3,
        max_samples=6,
        bootstrap=True,
        oob_score=True,
        memory_budget=1,
        random_state=0,
    )
    old = forest.fit(records, ["x", "y"] * 15)
    expected = (old.predict(records).tolist(), old.oob_score_, len(old.estimators_))
    drawn = np.concatenate(forest.estimators_samples_)
    poisoned = list(records)
    poisoned[int(np.setdiff1d(np.arange(30), drawn)[0])] = POISON
    with pytest.raises(ValueError, match="poisoned record was measured"):
        forest.fit(poisoned, ["p", "q", "r"] * 10)
    assert (forest.predict(records).tolist(), forest.oob_score_, len(forest.estimators_)) == (
        expected
    )


@pytest.mark.parametrize("fitted_first", [{}, {"oob_score": True}], ids=["unfitted", "oob"])
def test_a_refit_without_out_of_bag_estimates_keeps_none_from_before(fitted_first):
    records, codes = noisy_points(30, 23)
    forest = DTForestClassifier(PLANE, n_estimators=12, bootstrap=True, random_state=0)
    if fitted_first:
        forest.set_params(**fitted_first).fit(records, codes)
        assert forest.oob_decision_function_.shape == (30, 3)
    else:
        with pytest.raises(NotFittedError):
            _ = forest.oob_score_
    forest.set_params(oob_score=False).fit(records, np.array(codes) % 2)
    for name in ("oob_score_", "oob_decision_function_"):
        with pytest.raises(AttributeError, match="fitted without oob_score=True"):
            getattr(forest, name)
    assert forest.n_classes_ == 2
