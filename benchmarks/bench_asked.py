"""A forest grown from shared matrices against one grown by asking, and
how its prediction scales with the records it learnt.

Records are first names of the census lists that the PyPI package `names`
ships (those of one list only, as in examples/names_demo.py), drawn with
repeats and typed with 0-2 random letter substitutions and a random suffix
of 0-3 letters; the label is the list's sex. Two dimensions, the whole name
and its last two letters, both under `dt_sklearn.levenshtein`. A forest of
100 trees (the defaults otherwise) is fitted with distances="shared" and
with distances="asked" at each size, each fit in a process of its own;
prints the median fit time and peak resident memory of the process over
the runs, and their ratios.

With ``--predict``, the forest (its default layout) learns each size and
predicts ``--tests`` other typed names; prints the median prediction time,
its ratio to the smallest size's beside the ratios of the sizes and of
their logarithms (what the walks' distances grow by), and with
``--baseline-python`` naming an interpreter with another build, run in
turn with this one, the ratio this build / that build; both builds must
predict the same classes.

python benchmarks/bench_asked.py [--sizes 4000 16000 64000] [--trees 100] [--runs 3]
    [--predict [--tests 5000] [--baseline-python PATH]]
(needs the `examples` extra)
"""

from __future__ import annotations

import argparse
import hashlib
import json
import math
import os
import statistics
import subprocess
import sys
import time

# The names of the growth benchmark, so that both measure the same records.
from bench_forest_growth import last_two, names_with_typos


def child(count: int, distances: str, trees: int, tests: int = 0) -> None:
    from dt_sklearn import DTForestClassifier, levenshtein

    records, labels = names_with_typos(count, seed=0)
    forest = DTForestClassifier(
        [(None, levenshtein), (last_two, levenshtein)],
        n_estimators=trees,
        random_state=0,
        **({} if distances == "default" else {"distances": distances}),
    )
    if tests:
        forest.fit(records, labels)
        test_records, _ = names_with_typos(tests, seed=1)
        started = time.perf_counter()
        predicted = forest.predict(test_records)
        seconds = time.perf_counter() - started
        digest = hashlib.sha1("\n".join(map(str, predicted)).encode()).hexdigest()
        print(json.dumps({"seconds": seconds, "classes": digest}))
        return
    started = time.perf_counter()
    try:
        forest.fit(records, labels)
        result = {"seconds": time.perf_counter() - started}
    except MemoryError as error:
        result = {"refused": str(error)[:160]}
    with open("/proc/self/status") as status:
        peak = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM"))
    print(json.dumps({**result, "peak_bytes": peak}))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[4000, 16000, 64000])
    parser.add_argument("--trees", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--predict", action="store_true")
    parser.add_argument("--tests", type=int, default=5000)
    parser.add_argument("--baseline-python")
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.child:
        tests = arguments.tests if arguments.predict else 0
        child(int(arguments.child[0]), arguments.child[1], arguments.trees, tests)
        return
    if arguments.predict:
        prediction(arguments)
        return
    print(f"{'records':>8} {'layout':>7} {'fit s':>9} {'peak MB':>9}")
    for count in arguments.sizes:
        medians = {}
        for distances in ("shared", "asked"):
            runs = []
            for _ in range(arguments.runs):
                output = subprocess.run(
                    [sys.executable, __file__, "--trees", str(arguments.trees)]
                    + ["--child", str(count), distances],
                    check=True,
                    capture_output=True,
                    text=True,
                ).stdout
                runs.append(json.loads(output.splitlines()[-1]))
                if "refused" in runs[-1]:
                    break
            if "refused" in runs[-1]:
                print(f"{count:>8} {distances:>7} refused: {runs[-1]['refused']}")
                continue
            seconds = statistics.median(run["seconds"] for run in runs)
            peak = statistics.median(run["peak_bytes"] for run in runs) / 1e6
            medians[distances] = (seconds, peak)
            print(f"{count:>8} {distances:>7} {seconds:>9.2f} {peak:>9.0f}")
        if len(medians) == 2:
            (shared_s, shared_mb), (asked_s, asked_mb) = medians["shared"], medians["asked"]
            print(
                f"{count:>8}   asked/shared: time {asked_s / shared_s:.2f}, "
                f"peak memory {asked_mb / shared_mb:.2f}"
            )


def prediction(arguments: argparse.Namespace) -> None:
    """The prediction's time per size, for this build and the baseline's."""
    builds = {"this build": sys.executable}
    if arguments.baseline_python:
        builds["baseline"] = arguments.baseline_python
    print(
        f"{arguments.tests} names predicted, {arguments.trees} trees; medians of "
        f"{arguments.runs}; load {os.getloadavg()[0]:.1f}"
    )
    print(
        f"{'records':>8} {'build':>10} {'predict s':>10} {'/ first':>8} {'n /':>6} {'log n /':>8}"
    )
    first: dict[str, float] = {}
    smallest = arguments.sizes[0]
    for count in arguments.sizes:
        runs: dict[str, list[dict]] = {name: [] for name in builds}
        for _ in range(arguments.runs):
            for name, python in builds.items():
                output = subprocess.run(
                    [python, __file__, "--predict", "--tests", str(arguments.tests)]
                    + ["--trees", str(arguments.trees), "--child", str(count), "default"],
                    check=True,
                    capture_output=True,
                    text=True,
                ).stdout
                runs[name].append(json.loads(output.splitlines()[-1]))
        seconds = {}
        for name, done in runs.items():
            seconds[name] = statistics.median(run["seconds"] for run in done)
            first.setdefault(name, seconds[name])
            print(
                f"{count:>8} {name:>10} {seconds[name]:>10.2f} "
                f"{seconds[name] / first[name]:>8.2f} {count / smallest:>6.1f} "
                f"{math.log(count) / math.log(smallest):>8.2f}"
            )
        if len(seconds) == 2:
            same = len({run["classes"] for done in runs.values() for run in done}) == 1
            ratio = seconds["this build"] / seconds["baseline"]
            print(f"{count:>8}   this build / baseline: {ratio:.2f}; same classes: {same}")


if __name__ == "__main__":
    main()
