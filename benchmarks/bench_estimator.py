"""Prints DTClassifier's figures as ratios, all measured in this run.

1. Precomputed fit, D = 2, n = 1000 and 4000: ``DTClassifier("precomputed").fit``
   against ``dt.DT`` training on the same data with C-level callables
   (``operator.itemgetter`` and ``math.dist``), and the growth alone
   (``dt_sklearn._native.grow``), which is the floor: the rest is the checks
   of the matrices and the estimator's own work.
2. Names: the census names of the example (3,000 names, a quarter held out),
   Levenshtein distance on the whole name and on its last two letters through
   rapidfuzz's ``process.cdist`` as pairwise dimensions: fit + predict, with
   accuracy.
3. Saved models: the pickle of the n = 4000 precomputed model, and the distance
   calls that loading the names model makes.

With ``--baseline-python`` naming an interpreter that has another build of the
package (for instance the build of commit 83bb4cf, whose estimator trains
``dt.DT`` through host calls), figures 1 and 2 are measured in it too,
interleaved with this build's runs, and printed as ratios: its names model
uses per-pair ``Levenshtein.distance``, the only form it knows. Every time is
the median of ``--repeats`` runs, each in a fresh interpreter. Needs numpy,
scikit-learn, rapidfuzz and names (the ``examples`` extra)::

    python benchmarks/bench_estimator.py --baseline-python /path/to/other/python
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys

# Builds the data of figure 1 and times one way of training on it.
PRECOMPUTED_CHILD = """
import math, operator, random, sys, time
import numpy as np
n, way = int(sys.argv[1]), sys.argv[2]
rng = random.Random(n)
payments = [((rng.gauss(i % 3, 1.0),), (rng.gauss(i % 2, 1.0),), i % 3) for i in range(n)]
labels = [p[2] for p in payments]
if way == "direct":
    import dt
    dimensions = [dt.Dimension(operator.itemgetter(0), math.dist),
                  dt.Dimension(operator.itemgetter(1), math.dist)]
    started = time.perf_counter()
    dt.DT().train(payments, dimensions, operator.itemgetter(2))
else:
    from dt_sklearn import DTClassifier
    x = np.array([[p[0][0] for p in payments], [p[1][0] for p in payments]])
    X = np.abs(x[:, :, None] - x[:, None, :])
    if way == "growth":
        from dt_sklearn import _native
        matrices = list(X)
        try:
            from dt_sklearn._parameters import GrowthSettings
        except ImportError:  # builds that kept the settings in a module of their own
            from dt_sklearn._growth_settings import GrowthSettings
        started = time.perf_counter()
        _native.grow(matrices, labels, None, 3, GrowthSettings())
    else:
        started = time.perf_counter()
        DTClassifier("precomputed").fit(X, labels)
print(time.perf_counter() - started)
"""

# Fits and scores the names model of figure 2; prints seconds and accuracy.
NAMES_CHILD = """
import functools, os, sys, time
import names
from rapidfuzz import process
from rapidfuzz.distance import Levenshtein
from sklearn.model_selection import train_test_split
import dt_sklearn
from dt_sklearn import DTClassifier

folder = os.path.dirname(names.__file__)
def read(file_name):
    with open(os.path.join(folder, file_name)) as lines:
        return {line.split()[0].capitalize() for line in lines if line.strip()}
male, female = read("dist.male.first"), read("dist.female.first")
records = sorted(male ^ female)
labels = ["male" if name in male else "female" for name in records]
records, _, labels, _ = train_test_split(records, labels, train_size=3000, random_state=0,
                                         stratify=labels)
train, test, y_train, y_test = train_test_split(records, labels, test_size=0.25, random_state=0,
                                                stratify=labels)
def suffix(name):
    return name[-2:]
if hasattr(dt_sklearn, "pairwise"):
    distance = dt_sklearn.pairwise(functools.partial(process.cdist, scorer=Levenshtein.distance))
else:
    distance = Levenshtein.distance
started = time.perf_counter()
model = DTClassifier([(None, distance), (suffix, distance)]).fit(train, y_train)
accuracy = model.score(test, y_test)
print(time.perf_counter() - started, accuracy)
"""

# Figure 3: the size of a saved precomputed model, and the calls loading makes.
SAVED_CHILD = """
import pickle
import numpy as np
from dt_sklearn import DTClassifier, pairwise
import calls_counter
rng = np.random.default_rng(0)
n = 4000
x = rng.normal(size=(2, n))
labels = (x[0] > 0).astype(int) + (x[1] > 0.5)
model = DTClassifier("precomputed").fit(np.abs(x[:, :, None] - x[:, None, :]), labels)
print(len(pickle.dumps(model)))
words = [str(value) for value in rng.integers(0, 10**6, 1000)]
model = DTClassifier([(None, calls_counter.gap), (len, pairwise(calls_counter.gaps))])
model.fit(words, [int(word) % 2 for word in words])
saved = pickle.dumps(model)
calls_counter.CALLS.clear()
loaded = pickle.loads(saved)
print(sum(calls_counter.CALLS.values()))
assert (loaded.predict_proba(words) == model.predict_proba(words)).all()
"""

COUNTER_MODULE = """
import numpy as np
CALLS = {}
def gap(a, b):
    CALLS["gap"] = CALLS.get("gap", 0) + 1
    return float(abs(int(a) - int(b)))
def gaps(a, b):
    CALLS["gaps"] = CALLS.get("gaps", 0) + 1
    return np.abs(np.subtract.outer(np.asarray(a, float), np.asarray(b, float)))
"""


def run(python: str, script: str, *arguments: object) -> list[float]:
    output = subprocess.run(
        [python, "-c", script, *map(str, arguments)], check=True, capture_output=True, text=True
    ).stdout.split()
    return [float(value) for value in output]


def precomputed(baseline: str | None, repeats: int) -> None:
    for n, goal in ((1000, 0.8), (4000, 0.9)):
        times: dict[str, list[float]] = {"direct": [], "estimator": [], "growth": [], "before": []}
        for _ in range(repeats):  # interleaved, so that all see the same load
            for way in ("direct", "estimator", "growth"):
                times[way].append(run(sys.executable, PRECOMPUTED_CHILD, n, way)[0])
            if baseline is not None:
                times["before"].append(run(baseline, PRECOMPUTED_CHILD, n, "estimator")[0])
        direct, estimator, growth = (
            statistics.median(times[way]) for way in ("direct", "estimator", "growth")
        )
        print(
            f"1. precomputed fit, n = {n}, D = 2: {estimator:.2f} s, dt.DT with C-level "
            f"callables {direct:.2f} s, ratio {estimator / direct:.2f} (goal <= {goal}); "
            f"growth alone {growth:.2f} s = {growth / direct:.2f} of dt.DT's training, "
            f"{growth / estimator:.2f} of the fit"
        )
        if times["before"]:
            before = statistics.median(times["before"])
            print(
                f"   baseline build's precomputed fit {before:.2f} s = "
                f"{before / direct:.2f} x dt.DT's training; this build / baseline "
                f"{estimator / before:.2f}"
            )


def names_model(baseline: str | None, repeats: int) -> None:
    ours, theirs = [], []
    for _ in range(repeats):
        ours.append(run(sys.executable, NAMES_CHILD))
        if baseline is not None:
            theirs.append(run(baseline, NAMES_CHILD))
    seconds = statistics.median(run[0] for run in ours)
    print(
        f"2. names, fit + predict with pairwise rapidfuzz cdist: {seconds:.2f} s, accuracy "
        f"{ours[0][1]:.3f}"
    )
    if theirs:
        before = statistics.median(run[0] for run in theirs)
        print(
            f"   baseline build, per-pair Levenshtein.distance: {before:.2f} s, accuracy "
            f"{theirs[0][1]:.3f}; ratio {seconds / before:.2f} (goal <= 0.3)"
        )


def saved_models() -> None:
    import os
    import tempfile

    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "calls_counter.py"), "w") as module:
            module.write(COUNTER_MODULE)
        output = subprocess.run(
            [sys.executable, "-c", SAVED_CHILD],
            check=True,
            cwd=folder,
            capture_output=True,
            text=True,
            env={**os.environ, "PYTHONPATH": folder},
        ).stdout.split()
    size, calls = int(output[0]), int(output[1])
    print(
        f"3. pickle of the n = 4000 precomputed model: {size / 1024:.0f} KiB (goal <= 1 MB); "
        f"distance calls while loading a model: {calls} (goal 0)"
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument(
        "--baseline-python", help="an interpreter with another build of the package"
    )
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--figures", default="123", help="which figures to measure, e.g. 13")
    arguments = parser.parse_args()
    if "1" in arguments.figures:
        precomputed(arguments.baseline_python, arguments.repeats)
    if "2" in arguments.figures:
        names_model(arguments.baseline_python, arguments.repeats)
    if "3" in arguments.figures:
        saved_models()


if __name__ == "__main__":
    main()
