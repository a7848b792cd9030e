"""DTForestClassifier with its default parameters on the names and breast
cancer tasks, against another build of the package measured in the same run.

1. Names: the US first names by gender of the package `names` (every name
   of its census lists, "male" for those of the male list, "female" for the
   others), 3,872 to learn and 1,291 to predict (a stratified quarter held
   out, seed 0); two dimensions, Levenshtein on the
   name and on its last two letters, through rapidfuzz's `process.cdist` as
   pairwise distances; 100 trees, `n_jobs=2`. Prints the fit time, split
   into the shared training distances and the rest (the trees' growth and
   the forest's bookkeeping), the prediction time and the accuracy.
2. Breast cancer: scikit-learn's `load_breast_cancer`, one `abs(a - b)`
   dimension per feature (a pairwise numpy function), 5-fold stratified CV
   scored by accuracy and ROC AUC in one `cross_validate`; 100 trees,
   `n_jobs=2`; scikit-learn's RandomForestClassifier (100 trees, `n_jobs=2`)
   on the same folds beside it.

Every figure is the median of `--repeats` runs, each in a fresh
interpreter with its own `random_state` (run i: i), the builds interleaved
so that both see the same load. With
`--baseline-python` naming an interpreter with another build (e.g. of
commit 329cf45), the ratios this build / that build are printed.

With `--n-jobs-ratio`, each task runs in this build only, with `n_jobs=1`
and `n_jobs=2` (or `--n-jobs`) in turn, and the ratios of their times are
printed: the whole fit (names, vectors) or CV (breast cancer), the shared
training distances, the rest (growth, walks), and the prediction (names,
vectors); goal <= 0.6 for `n_jobs=2`, <= 1 for `n_jobs=-1` (never slower
than one job). The task `vectors` (ratio only) is 4,000 training and 2,000
test vectors of 64 normal features, the class the sign of the first plus
noise, under scikit-learn's `pairwise_distances`, which computes on BLAS's
own threads: with `n_jobs=-1` they must not oversubscribe the CPUs.

`--set NAME=VALUE` (repeatable) gives this build's forests a parameter
other than its default, to weigh a change of defaults (the baseline's keep
theirs).

python benchmarks/bench_forest_defaults.py --baseline-python build/base-venv/bin/python
    [--repeats 3] [--baseline-repeats 3] [--tasks names breast_cancer]
    [--set dimension_sampling=candidate --set n_candidates=3]
python benchmarks/bench_forest_defaults.py --n-jobs-ratio [--n-jobs -1] [--repeats 3]
    [--tasks names breast_cancer vectors]
(needs the `examples` extra in both interpreters)
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys

# Child scripts' lines that time the shared training distances (in the list
# ``spent``) apart from the rest of the fit.
TIMED_DISTANCES = """
import time
try:
    from dt_sklearn._forest import SharedMatrices
except ImportError:  # builds that grew forests in a module of their own
    from dt_sklearn._forest_growth import SharedMatrices
spent = []
compute = SharedMatrices.compute.__func__
def timed_compute(cls, *args, **kwargs):
    started = time.perf_counter()
    result = compute(cls, *args, **kwargs)
    spent.append(time.perf_counter() - started)
    return result
SharedMatrices.compute = classmethod(timed_compute)
# --set: parameters of this build's forest other than its defaults.
FOREST_PARAMETERS = json.loads(os.environ.get("BENCH_FOREST_PARAMETERS", "{}"))
"""

NAMES_CHILD = """
import json, os, sys, time
import names
import numpy as np
from rapidfuzz import process
from rapidfuzz.distance import Levenshtein
from sklearn.model_selection import train_test_split
from dt_sklearn import DTForestClassifier, pairwise

folder = os.path.dirname(names.__file__)
def read(file_name):
    with open(os.path.join(folder, file_name)) as lines:
        return {line.split()[0].capitalize() for line in lines if line.strip()}
male, female = read("dist.male.first"), read("dist.female.first")
records = sorted(male | female)
labels = ["male" if name in male else "female" for name in records]
train, test, y_train, y_test = train_test_split(records, labels, test_size=0.25, random_state=0,
                                                stratify=labels)
def suffix(name):
    return name[-2:]
# A function of this module rather than a partial of the scorer, which does
# not pickle: n_jobs=2 sends it to worker processes in builds before threads.
def levenshtein(names_a, names_b):
    return process.cdist(names_a, names_b, scorer=Levenshtein.distance)

TIMED_DISTANCES
n_jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 2
forest = DTForestClassifier([(None, pairwise(levenshtein)), (suffix, pairwise(levenshtein))],
                            n_jobs=n_jobs, random_state=int(sys.argv[1]), **FOREST_PARAMETERS)
started = time.perf_counter()
forest.fit(train, y_train)
fitted = time.perf_counter()
accuracy = forest.score(test, y_test)
print(json.dumps({"fit": fitted - started, "distances": sum(spent),
                  "predict": time.perf_counter() - fitted, "accuracy": accuracy,
                  "train": len(train), "test": len(test)}))
""".replace("TIMED_DISTANCES", TIMED_DISTANCES)

BREAST_CANCER_CHILD = """
import json, operator, os, sys, time
import numpy as np
from sklearn.datasets import load_breast_cancer
from sklearn.ensemble import RandomForestClassifier
from sklearn.model_selection import cross_validate
from dt_sklearn import DTForestClassifier, pairwise

def absolute_differences(a, b):
    return np.abs(np.subtract.outer(np.asarray(a, float), np.asarray(b, float)))

TIMED_DISTANCES
X, y = load_breast_cancer(return_X_y=True)
n_jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 2
if sys.argv[1] == "forest":
    distance = pairwise(absolute_differences)
    model = DTForestClassifier([(operator.itemgetter(i), distance) for i in range(X.shape[1])],
                               n_jobs=n_jobs, random_state=int(sys.argv[2]),
                               **FOREST_PARAMETERS)
else:
    model = RandomForestClassifier(n_jobs=n_jobs, random_state=int(sys.argv[2]))
started = time.perf_counter()
scores = cross_validate(model, X, y, cv=5, scoring=["accuracy", "roc_auc"])
print(json.dumps({"seconds": time.perf_counter() - started, "distances": sum(spent),
                  "accuracy": float(scores["test_accuracy"].mean()),
                  "auc": float(scores["test_roc_auc"].mean())}))
""".replace("TIMED_DISTANCES", TIMED_DISTANCES)

VECTORS_CHILD = """
import json, os, sys, time
import numpy as np
from sklearn.metrics import pairwise_distances
from dt_sklearn import DTForestClassifier, pairwise

TIMED_DISTANCES
generator = np.random.default_rng(0)
X = generator.normal(size=(6000, 64))
y = (X[:, 0] + 0.3 * generator.normal(size=len(X)) > 0).astype(int)
forest = DTForestClassifier([(None, pairwise(pairwise_distances))], n_jobs=int(sys.argv[2]),
                            random_state=int(sys.argv[1]), **FOREST_PARAMETERS)
started = time.perf_counter()
forest.fit(list(X[:4000]), y[:4000])
fitted = time.perf_counter()
accuracy = forest.score(list(X[4000:]), y[4000:])
print(json.dumps({"fit": fitted - started, "distances": sum(spent),
                  "predict": time.perf_counter() - fitted, "accuracy": accuracy}))
""".replace("TIMED_DISTANCES", TIMED_DISTANCES)


# This build's forest parameters (--set), for the child scripts; the
# baseline build's forests keep their defaults.
FOREST_PARAMETERS: dict = {}


def run(python: str, script: str, *arguments: str) -> dict:
    parameters = FOREST_PARAMETERS if python == sys.executable else {}
    output = subprocess.run(
        [python, "-c", script, *arguments],
        check=True,
        capture_output=True,
        text=True,
        env={**os.environ, "BENCH_FOREST_PARAMETERS": json.dumps(parameters)},
    ).stdout
    return json.loads(output.strip().splitlines()[-1])


def median(runs: list[dict], key: str) -> float:
    return statistics.median(r[key] for r in runs)


def interleaved(script, arguments, repeats, baseline, baseline_repeats):
    """Runs of both builds, run i with random_state i."""
    ours, theirs = [], []
    for i in range(max(repeats, baseline_repeats if baseline else 0)):
        if i < repeats:
            ours.append(run(sys.executable, script, *arguments, str(i)))
            print(f"   this build, run {i + 1}: {ours[-1]}", flush=True)
        if baseline and i < baseline_repeats:
            theirs.append(run(baseline, script, *arguments, str(i)))
            print(f"   baseline build, run {i + 1}: {theirs[-1]}", flush=True)
    return ours, theirs


def names(baseline: str | None, repeats: int, baseline_repeats: int) -> None:
    print("1. names forest, defaults, 100 trees, n_jobs=2", flush=True)
    ours, theirs = interleaved(NAMES_CHILD, (), repeats, baseline, baseline_repeats)
    fit, distances = median(ours, "fit"), median(ours, "distances")
    growth = statistics.median(r["fit"] - r["distances"] for r in ours)
    print(
        f"   {ours[0]['train']} / {ours[0]['test']} names; this build: fit {fit:.2f} s "
        f"(shared distances {distances:.2f} s, the rest, growth, {growth:.2f} s: growth / "
        f"distances {growth / distances:.2f}, goal <= 1), predict "
        f"{median(ours, 'predict'):.2f} s, accuracy {median(ours, 'accuracy'):.4f} "
        f"(goal >= 0.865)"
    )
    if theirs:
        before = median(theirs, "fit")
        print(
            f"   baseline build: fit {before:.1f} s (shared distances "
            f"{median(theirs, 'distances'):.2f} s), predict {median(theirs, 'predict'):.2f} s, "
            f"accuracy {median(theirs, 'accuracy'):.4f}; fit ratio {fit / before:.3f} "
            f"(goal <= 0.1)"
        )


def breast_cancer(baseline: str | None, repeats: int, baseline_repeats: int) -> None:
    print("2. breast cancer, 5-fold CV, defaults, 100 trees, n_jobs=2", flush=True)
    ours, theirs = interleaved(
        BREAST_CANCER_CHILD, ("forest",), repeats, baseline, baseline_repeats
    )
    peer = [
        run(sys.executable, BREAST_CANCER_CHILD, "random_forest", str(i)) for i in range(repeats)
    ]
    seconds = median(ours, "seconds")
    print(
        f"   this build: {seconds:.2f} s, accuracy {median(ours, 'accuracy'):.4f}, ROC AUC "
        f"{median(ours, 'auc'):.4f} (goal >= 0.99)"
    )
    print(
        f"   scikit-learn RandomForestClassifier: {median(peer, 'seconds'):.2f} s, accuracy "
        f"{median(peer, 'accuracy'):.4f}, ROC AUC {median(peer, 'auc'):.4f}"
    )
    if theirs:
        before = median(theirs, "seconds")
        print(
            f"   baseline build: {before:.1f} s, accuracy {median(theirs, 'accuracy'):.4f}, "
            f"ROC AUC {median(theirs, 'auc'):.4f}; time ratio {seconds / before:.3f} "
            f"(goal <= 0.1)"
        )


def n_jobs_ratios(task: str, repeats: int, jobs: int) -> None:
    """n_jobs=jobs against n_jobs=1 in this build, the runs interleaved (run
    i of both with random_state i)."""
    script, arguments, total = {
        "names": (NAMES_CHILD, (), "fit"),
        "breast_cancer": (BREAST_CANCER_CHILD, ("forest",), "seconds"),
        "vectors": (VECTORS_CHILD, (), "fit"),
    }[task]
    print(f"{task}: n_jobs={jobs} against n_jobs=1, load {os.getloadavg()[0]:.1f}", flush=True)
    runs: dict[int, list[dict]] = {1: [], jobs: []}
    for i in range(repeats):
        for n_jobs in runs:
            runs[n_jobs].append(run(sys.executable, script, *arguments, str(i), str(n_jobs)))
            print(f"   n_jobs={n_jobs}, run {i + 1}: {runs[n_jobs][-1]}", flush=True)
    for part in (total, "distances", "rest", "predict"):
        if part not in runs[1][0] and part != "rest":
            continue
        one, other = (
            statistics.median(r[total] - r["distances"] if part == "rest" else r[part] for r in rs)
            for rs in runs.values()
        )
        print(
            f"   {part}: n_jobs=1 {one:.2f} s, n_jobs={jobs} {other:.2f} s, ratio {other / one:.2f}"
        )
    goal = "<= 0.6" if jobs == 2 else "<= 1"
    print(f"   (load after: {os.getloadavg()[0]:.1f}; goal: ratio {goal})", flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument(
        "--baseline-python", help="an interpreter with another build of the package"
    )
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument(
        "--baseline-repeats", type=int, default=3, help="runs of the baseline build"
    )
    parser.add_argument(
        "--n-jobs-ratio",
        action="store_true",
        help="time n_jobs=2 against n_jobs=1 in this build instead",
    )
    parser.add_argument(
        "--n-jobs", type=int, default=2, help="the n_jobs timed against 1 (--n-jobs-ratio)"
    )
    parser.add_argument(
        "--tasks",
        nargs="+",
        choices=["names", "breast_cancer", "vectors"],
        default=["names", "breast_cancer"],
        help="vectors: --n-jobs-ratio only",
    )
    parser.add_argument(
        "--set",
        action="append",
        default=[],
        metavar="NAME=VALUE",
        help="a parameter of this build's forests other than its default, the value read as "
        "JSON where it parses (e.g. --set dimension_sampling=candidate --set n_candidates=3)",
    )
    arguments = parser.parse_args()
    for entry in arguments.set:
        name, _, value = entry.partition("=")
        try:
            FOREST_PARAMETERS[name] = json.loads(value)
        except json.JSONDecodeError:
            FOREST_PARAMETERS[name] = value
    if FOREST_PARAMETERS:
        print(f"this build's forests: {FOREST_PARAMETERS}", flush=True)
    if arguments.n_jobs_ratio:
        for task in arguments.tasks:
            n_jobs_ratios(task, arguments.repeats, arguments.n_jobs)
        return
    if "vectors" in arguments.tasks:
        parser.error("the task vectors is timed with --n-jobs-ratio only")
    for task in arguments.tasks:
        {"names": names, "breast_cancer": breast_cancer}[task](
            arguments.baseline_python, arguments.repeats, arguments.baseline_repeats
        )


if __name__ == "__main__":
    main()
