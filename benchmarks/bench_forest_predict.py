"""DTForestClassifier's prediction on time series against its fit, and
against another build of the package, measured in one run.

Synthetic series of three classes (sines of three frequencies, each at a
random phase, plus a random walk), `--records` to learn and as many to
predict, of length `--length`; 100 trees along four of aeon's DTW-family
measures (DTW, DDTW, WDTW, WDDTW, warping windows of a tenth), each either
a `pairwise` function over aeon's `*_pairwise_distance` (block) or aeon's
`*_distance` per pair. Every run is a fresh interpreter that compiles the
numba code untimed first, then fits and predicts once; the script prints
the medians of `--repeats` runs of the fit and the prediction, the series
predicted per second and the ratio predict / fit, serially and with
`n_jobs=--jobs`. With `--baseline-python` naming an interpreter with another
build, its runs are interleaved with this build's and the ratios of the
prediction times this build / that build are printed; both builds must
predict the same class shares.

python benchmarks/bench_forest_predict.py [--records 300] [--length 200] [--jobs 4]
    [--repeats 3] [--forms block per_pair] [--baseline-python PATH]
(needs the `examples` extra: aeon)
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys

CHILD = """
import hashlib, json, sys, time, warnings
import numpy as np
from aeon import distances
from dt_sklearn import DTForestClassifier, pairwise

warnings.simplefilter("ignore")  # aeon's and numba's notices
records, length, form = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
n_jobs = None if sys.argv[4] == "None" else int(sys.argv[4])
MEASURES = [("dtw", {"window": 0.1}), ("ddtw", {"window": 0.1}),
            ("wdtw", {"g": 0.05, "window": 0.1}), ("wddtw", {"window": 0.1})]


class Block:
    def __init__(self, name, parameters):
        self.function = getattr(distances, f"{name}_pairwise_distance")
        self.parameters = parameters

    def __call__(self, series_a, series_b):
        return self.function(np.stack(series_a), np.stack(series_b), **self.parameters)


class PerPair:
    def __init__(self, name, parameters):
        self.function = getattr(distances, f"{name}_distance")
        self.parameters = parameters

    def __call__(self, a, b):
        return self.function(a, b, **self.parameters)


generator = np.random.default_rng(0)
y = generator.integers(0, 3, 2 * records)
t = np.linspace(0, 1, length)
X = [
    (np.sin(2 * np.pi * (c + 1) * (t + generator.uniform(0, 0.3)))
     + 0.5 * generator.normal(size=length).cumsum() / np.sqrt(length))[np.newaxis]
    for c in y
]
if form == "block":
    dimensions = [(None, pairwise(Block(name, p))) for name, p in MEASURES]
else:
    dimensions = [(None, PerPair(name, p)) for name, p in MEASURES]
warm = DTForestClassifier(dimensions, n_estimators=4, n_jobs=n_jobs, random_state=0)
warm.fit(X[:30], y[:30]).predict(X[:30])
forest = DTForestClassifier(dimensions, n_estimators=100, n_jobs=n_jobs, random_state=0)
started = time.perf_counter()
forest.fit(X[:records], y[:records])
fitted = time.perf_counter()
shares = forest.predict_proba(X[records:])
print(json.dumps({"fit": fitted - started, "predict": time.perf_counter() - fitted,
                  "shares": hashlib.sha1(shares.tobytes()).hexdigest()}))
"""


def run(python: str, *arguments: object) -> dict:
    output = subprocess.run(
        [python, "-c", CHILD, *map(str, arguments)], check=True, capture_output=True, text=True
    ).stdout
    return json.loads(output.strip().splitlines()[-1])


def median(runs: list[dict], key: str) -> float:
    return statistics.median(r[key] for r in runs)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=300)
    parser.add_argument("--length", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--forms", nargs="+", choices=["block", "per_pair"], default=["block"])
    parser.add_argument(
        "--baseline-python", help="an interpreter with another build of the package"
    )
    arguments = parser.parse_args()
    print(
        f"{arguments.records} training and {arguments.records} test series of length "
        f"{arguments.length}, 100 trees, 4 DTW-family dimensions; medians of "
        f"{arguments.repeats}; load {os.getloadavg()[0]:.1f}",
        flush=True,
    )
    builds = {"this build": sys.executable}
    if arguments.baseline_python:
        builds["baseline"] = arguments.baseline_python
    for form in arguments.forms:
        for n_jobs in (None, arguments.jobs):
            runs: dict[str, list[dict]] = {name: [] for name in builds}
            for _ in range(arguments.repeats):
                for name, python in builds.items():
                    runs[name].append(
                        run(python, arguments.records, arguments.length, form, n_jobs)
                    )
            for name, done in runs.items():
                fit, predict = median(done, "fit"), median(done, "predict")
                print(
                    f"  {form}, n_jobs={n_jobs}, {name}: fit {fit:.2f} s, predict "
                    f"{predict:.2f} s ({arguments.records / predict:.0f} series/s), "
                    f"ratio predict / fit {predict / fit:.2f}",
                    flush=True,
                )
            if "baseline" in runs:
                ours, theirs = (median(runs[name], "predict") for name in builds)
                same = {r["shares"] for done in runs.values() for r in done}
                print(
                    f"  {form}, n_jobs={n_jobs}: predict ratio this build / baseline "
                    f"{ours / theirs:.2f}; same class shares: {len(same) == 1}",
                    flush=True,
                )


if __name__ == "__main__":
    main()
