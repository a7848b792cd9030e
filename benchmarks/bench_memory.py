"""Prints the memory guards' estimates of a fit's peak against the peak measured.

Each fit runs in a fresh interpreter. Its peak is how far its memory rises
above what the child held just before it (the interpreter, the modules and
the data): the peak resident set size, reset just before the fit (through
/proc/self/clear_refs), or, where a memory cgroup (v1) can be made (as root), the
cgroup's peak usage, which also counts the worker processes that joblib
starts. Rows whose fit starts worker processes are measured in a cgroup only.

- ``dt.DT``: a training, estimated by the C++ guard (the ``memory_guard``
  program).
- ``DTClassifier``: a fit on a pairwise distance per dimension, serial and
  with ``n_jobs=2`` (the distances then computed by two worker processes);
  the estimate is the need the estimator weighs before its first distance.
- ``DTForestClassifier``: four k-medoids trees on bootstrap samples
  (``random_state=0``), the trees whose growth holds most, from precomputed
  distances or a pairwise distance, serial and with ``n_jobs=2``, from the
  distances shared by all trees or from each tree's own
  (``memory_budget=1``); then four trees with the forest's defaults
  (exemplar splits, every record), and the same for ``DTForestRegressor``
  (the labels as targets). The estimate is the peak of the layout the fit
  chose.

- Trees side by side on threads: 32 k-medoids trees on samples of 1500 of
  3000 precomputed records, with 1 (one at a time, on all cores), 2, 4, 8
  and 16 threads; the estimates of the layout, resident and as an
  address-space and a data limit count it (with the threads' stacks and
  allocator arenas), against the peaks of the resident memory, the address
  space (VmSize) and the data (VmData).

Two kinds of data:

- ``balanced``: points around three centres, as in bench_goals.py; the root's
  children are about a third of the records each, so the root's clustering
  is the peak.
- ``one apart``: one record far from all others (for a forest, one in a
  hundred, so that every sample holds some); the root sets it apart, and the
  child holding the other records is clustered next with a copy of its
  table: the largest node a tree can have below the root, which the
  estimates are made for.

Every figure is the median of ``--repeats`` runs. Also prints the median time
of reading the limits, which every training does before it starts, with and
without an address-space limit. Needs the C++ benchmarks built::

    cmake -S . -B build/bench -DDT_BUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF
    cmake --build build/bench
    python benchmarks/bench_memory.py --memory-guard build/bench/benchmarks/memory_guard
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import resource
import statistics
import subprocess
import sys
import time
from typing import Iterator

# What every child runs first: `rise()` gives how far its memory rose since
# `start()` (argv[1]: a cgroup's folder, or "" for the process alone).
MEASURE = """
import sys

def _field(name):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(name):
                return int(line.split()[1]) * 1024

def _cgroup(name, value=None):
    with open(sys.argv[1] + "/" + name, "r" if value is None else "w") as file:
        return int(file.read()) if value is None else file.write(value)

def start():
    global _before
    if sys.argv[1]:
        _cgroup("memory.max_usage_in_bytes", "0")
        _before = _cgroup("memory.usage_in_bytes")
    else:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")  # resets the peak resident set size
        _before = _field("VmRSS:")

def rise():
    if sys.argv[1]:
        return _cgroup("memory.max_usage_in_bytes") - _before
    return _field("VmHWM:") - _before
"""

# Trains once on the data of argv[2] (n = argv[3], D = argv[4]); prints how
# far its memory rose.
TRAIN_CHILD = (
    MEASURE
    + """
import math, operator, random
import dt
kind, n, D = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(n)
if kind == "balanced":
    payments = [((rng.gauss(i % 3, 1.0),), (rng.gauss(i % 2, 1.0),), i % 3) for i in range(n)]
else:
    payments = [((10.0 * (i % 2) + rng.random(),), (rng.random(),), i % 2) for i in range(n - 1)]
    payments.append(((1e9,), (1e9,), 1))
dimensions = [dt.Dimension(operator.itemgetter(0), math.dist),
              dt.Dimension(operator.itemgetter(1), math.dist)][:D]
start()
dt.DT().train(payments, dimensions, operator.itemgetter(2))
print(rise())
"""
)

# Fits the estimator that argv[2] describes (JSON); prints the estimate it
# weighed and how far its memory rose, as JSON.
FIT_CHILD = (
    MEASURE
    + """
import json
import numpy as np
import dt_sklearn._distances, dt_sklearn._forest, dt_sklearn._single_tree
from dt_sklearn import DTClassifier, DTForestClassifier, DTForestRegressor, pairwise

row = json.loads(sys.argv[2])
n, D = row["n"], row["D"]
rng = np.random.default_rng(n)
if row["data"] == "balanced":
    labels = np.arange(n) % 3
    points = rng.normal(size=(n, 2)) + np.stack([labels, labels % 2], axis=1)
else:
    labels = np.arange(n) % 2
    points = rng.random((n, 2)) + 10.0 * np.stack([labels, 0 * labels], axis=1)
    points[(np.arange(n) % 100 == 99) if row["estimator"] != "classifier" else n - 1] = 1e9
gaps = pairwise(lambda a, b: np.abs(np.subtract.outer(np.asarray(a), np.asarray(b))))
if row["precomputed"]:
    X = np.stack([np.abs(np.subtract.outer(points[:, d], points[:, d])) for d in range(D)])
    dimensions = "precomputed"
else:
    X = [tuple(point) for point in points]
    dimensions = [((lambda point, d=d: point[d]), gaps) for d in range(D)]

estimates = []

def noting(function, position):
    def noted(*arguments, **keywords):
        result = function(*arguments, **keywords)
        estimates.append(arguments[position] if position is not None else result.peak_bytes)
        return result
    return noted

if row["estimator"] != "classifier":
    forest = DTForestRegressor if row["estimator"] == "regressor" else DTForestClassifier
    model = forest(dimensions, n_estimators=4, random_state=0, n_jobs=row["n_jobs"],
                   memory_budget=1 if row["own"] else 0.5, **row["parameters"])
    labels = labels.astype(float) if row["estimator"] == "regressor" else labels
    dt_sklearn._forest.forest_layout = noting(dt_sklearn._forest.forest_layout, None)
else:
    model = DTClassifier(dimensions, n_jobs=row["n_jobs"])
    for module in (dt_sklearn._single_tree, dt_sklearn._distances):
        module.refuse_unless_fits = noting(module.refuse_unless_fits, 0)
start()
model.fit(X, labels)
print(json.dumps({"estimate": max(estimates), "peak": rise()}))
"""
)

# Grows the forest of trees side by side (argv[2]: the threads,
# n_jobs, None for 1): 32 k-medoids trees on samples of 1500 of 3000
# precomputed records, one in a hundred far from the others. Prints the
# layout's estimates and how far the memory rose: resident (as `rise()`),
# and the address space and data (VmSize, VmData), read every half
# millisecond by a thread started before.
THREADS_CHILD = (
    MEASURE
    + """
import json, threading, time
import numpy as np
import dt_sklearn._forest
from dt_sklearn import DTForestClassifier
from dt_sklearn._memory import ADDRESS_SPACE, DATA, RESIDENT

threads, n = int(sys.argv[2]), 3000
labels = np.arange(n) % 2
points = np.random.default_rng(0).normal(size=n) + 3.0 * labels
points[::100] += 1e6
X = np.abs(np.subtract.outer(points, points))
layouts = []

def noted(*arguments):
    layout = chosen(*arguments)
    layouts.append(layout)
    return layout

chosen, dt_sklearn._forest.forest_layout = dt_sklearn._forest.forest_layout, noted
model = DTForestClassifier(
    "precomputed", n_estimators=32, max_samples=1500, bootstrap=False, split="kmedoids",
    random_state=0, n_jobs=None if threads == 1 else threads,
)

def mapped():
    with open("/proc/self/status") as status:
        return {line.split(":")[0]: int(line.split()[1]) * 1024 for line in status
                if line.startswith(("VmSize:", "VmData:"))}

peaks, growing = {}, True

def watch():
    while growing:
        for name, value in mapped().items():
            peaks[name] = max(peaks.get(name, 0), value)
        time.sleep(0.0005)

watcher = threading.Thread(target=watch)
watcher.start()
time.sleep(0.05)
before = mapped()
start()
model.fit(X, labels)
resident = rise()
growing = False
watcher.join()
layout = layouts[0]
kinds = (RESIDENT, ADDRESS_SPACE, DATA)
print(json.dumps({
    "estimates": [layout.peak_bytes + layout.threads.bytes(kind) for kind in kinds],
    "peaks": [resident, peaks["VmSize"] - before["VmSize"], peaks["VmData"] - before["VmData"]],
}))
"""
)

MIB = 2**20
THREAD_COUNTS = (1, 2, 4, 8, 16)


@contextlib.contextmanager
def memory_cgroup() -> Iterator[str]:
    """A new cgroup v1 memory cgroup below this process's own (its folder),
    removed afterwards, or "" where none can be made."""
    with open("/proc/self/cgroup") as membership:
        paths = [
            line.rstrip("\n").split(":", 2)[2]
            for line in membership
            if "memory" in line.split(":")[1].split(",")
        ]
    folder = f"/sys/fs/cgroup/memory{paths[0] if paths else ''}/bench-memory-{os.getpid()}"
    try:
        os.mkdir(folder)
    except OSError:
        yield ""
        return
    try:
        yield folder
    finally:
        for _ in range(100):  # worker processes may take a moment to go
            with contextlib.suppress(OSError):
                os.rmdir(folder)
                break
            time.sleep(0.1)


def run_child(script: str, cgroup: str, arguments: list[str]) -> str:
    def join() -> None:
        if cgroup:
            with open(f"{cgroup}/cgroup.procs", "w") as members:
                members.write(str(os.getpid()))

    return subprocess.run(
        [sys.executable, "-c", script, cgroup, *arguments],
        check=True,
        capture_output=True,
        text=True,
        preexec_fn=join,
    ).stdout


def guard_figures(
    program: str, pairs: list[tuple[int, int]], repeats: int, address_space: int | None = None
) -> list[str]:
    def limit() -> None:
        if address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    arguments = [program, str(repeats)] + [f"{n}:{d}" for n, d in pairs]
    return subprocess.run(
        arguments, check=True, capture_output=True, text=True, preexec_fn=limit
    ).stdout.splitlines()


def print_row(name: str, data: str, n: int, d: int, peak: float, estimate: float) -> None:
    print(
        f"{name:<40} {data:<10} {n:>6} {d:>2} {peak / MIB:>13.1f} {estimate / MIB:>13.1f} "
        f"{peak / estimate:>18.3f}"
    )


def training_rows(program: str, cgroup: str, pairs: list[tuple[int, int]], repeats: int) -> None:
    estimates = {}
    for line in guard_figures(program, pairs, 1):
        if line.startswith("estimate "):
            _, n, d, estimate = line.split()
            estimates[int(n), int(d)] = float(estimate)
    for kind in ("balanced", "one apart"):
        for n, d in pairs:
            peak = statistics.median(
                int(run_child(TRAIN_CHILD, cgroup, [kind, str(n), str(d)])) for _ in range(repeats)
            )
            print_row("dt.DT", kind, n, d, peak, estimates[n, d])


# The estimators' fits: name, and what the child reads besides data, n and D
# (a forest: "estimator" "forest" or "regressor", its "parameters").
HEAVIEST = {"split": "kmedoids", "bootstrap": True}
DEFAULTS: dict[str, object] = {}
FITS = [
    ("DTClassifier", {"estimator": "classifier", "n_jobs": None, "precomputed": False}),
    ("DTClassifier, n_jobs=2", {"estimator": "classifier", "n_jobs": 2, "precomputed": False}),
    ("forest, precomputed", {"n_jobs": None, "precomputed": True, "own": False}),
    ("forest, precomputed, n_jobs=2", {"n_jobs": 2, "precomputed": True, "own": False}),
    ("forest, pairwise", {"n_jobs": None, "precomputed": False, "own": False}),
    ("forest, pairwise, n_jobs=2", {"n_jobs": 2, "precomputed": False, "own": False}),
    ("forest, pairwise, own distances", {"n_jobs": None, "precomputed": False, "own": True}),
    ("forest, pairwise, own, n_jobs=2", {"n_jobs": 2, "precomputed": False, "own": True}),
    (
        "forest defaults, pairwise",
        {"n_jobs": None, "precomputed": False, "own": False, "parameters": DEFAULTS},
    ),
    (
        "forest defaults, pairwise, n_jobs=2",
        {"n_jobs": 2, "precomputed": False, "own": False, "parameters": DEFAULTS},
    ),
    (
        "regressor forest, pairwise",
        {"estimator": "regressor", "n_jobs": None, "precomputed": False, "own": False},
    ),
    (
        "regressor forest, pairwise, n_jobs=2",
        {"estimator": "regressor", "n_jobs": 2, "precomputed": False, "own": False},
    ),
]


def estimator_rows(
    cgroup: str,
    classifier_pairs: list[tuple[int, int]],
    forest_sizes: list[int],
    repeats: int,
    only: str,
) -> None:
    for name, fit in FITS:
        if only not in name:
            continue
        fit = {"estimator": "forest", "parameters": HEAVIEST, **fit}
        # With n_jobs=2 the distances, or the trees with their own, are
        # computed by worker processes, except for precomputed forests.
        if fit["n_jobs"] and not fit["precomputed"] and not cgroup:
            print(f"{name}: skipped, its worker processes are measured in a cgroup only")
            continue
        pairs = (
            classifier_pairs if fit["estimator"] == "classifier" else [(n, 1) for n in forest_sizes]
        )
        for data in ("balanced", "one apart"):
            for n, d in pairs:
                row = json.dumps({**fit, "data": data, "n": n, "D": d})
                runs = [json.loads(run_child(FIT_CHILD, cgroup, [row])) for _ in range(repeats)]
                peak = statistics.median(run["peak"] for run in runs)
                estimate = statistics.median(run["estimate"] for run in runs)
                print_row(name, data, n, d, peak, estimate)


def thread_rows(cgroup: str, repeats: int) -> None:
    print(
        "\ntrees side by side on threads: 32 k-medoids trees on samples of 1500 of 3000 "
        "precomputed records; MiB, measured/estimate"
    )
    kinds = ("resident", "address space", "data")
    print(f"{'threads':>7} " + " ".join(f"{kind:>30}" for kind in kinds))
    for threads in THREAD_COUNTS:
        runs = [
            json.loads(run_child(THREADS_CHILD, cgroup, [str(threads)])) for _ in range(repeats)
        ]
        cells = []
        for k in range(len(kinds)):
            peak = statistics.median(run["peaks"][k] for run in runs)
            estimate = statistics.median(run["estimates"][k] for run in runs)
            cells.append(f"{peak / MIB:>9.1f} / {estimate / MIB:>9.1f} = {peak / estimate:>5.2f}")
        print(f"{threads:>7} " + " ".join(f"{cell:>30}" for cell in cells))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument(
        "--memory-guard",
        default="build/bench/benchmarks/memory_guard",
        help="the memory_guard program of the C++ benchmarks",
    )
    parser.add_argument("--sizes", default="1000,2000,4000", help="record counts n of dt.DT")
    parser.add_argument("--dimensions", default="1,2", help="dimension counts D")
    parser.add_argument(
        "--classifier-sizes", default="2000,4000", help="record counts n of DTClassifier"
    )
    parser.add_argument("--forest-sizes", default="3000", help="record counts n of the forests")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument(
        "--only",
        default="",
        help="measure only the estimators' rows whose name holds this "
        '("threads": only the trees side by side on threads)',
    )
    arguments = parser.parse_args()

    dimension_counts = [int(d) for d in arguments.dimensions.split(",")]

    def pairs(sizes: str) -> list[tuple[int, int]]:
        return [(int(n), d) for n in sizes.split(",") for d in dimension_counts]

    with memory_cgroup() as cgroup:
        where = "the peak usage of a cgroup" if cgroup else "the peak resident set size"
        print(f"measured: {where}, less the child's before the fit; medians of {arguments.repeats}")
        print(
            f"{'fit':<40} {'data':<10} {'n':>6} {'D':>2} {'measured MiB':>13} "
            f"{'estimate MiB':>13} {'measured/estimate':>18}"
        )
        if not arguments.only:
            training_rows(arguments.memory_guard, cgroup, pairs(arguments.sizes), arguments.repeats)
        estimator_rows(
            cgroup,
            pairs(arguments.classifier_sizes),
            [int(n) for n in arguments.forest_sizes.split(",")],
            arguments.repeats,
            arguments.only,
        )
        if not arguments.only or arguments.only == "threads":
            thread_rows(cgroup, arguments.repeats)

    if arguments.only:
        return
    for label, address_space in (
        ("no address-space limit", None),
        ("an address-space limit", 4 << 30),
    ):
        lines = guard_figures(arguments.memory_guard, [], 2001, address_space)
        seconds = float(
            next(line for line in lines if line.startswith("limits_seconds")).split()[1]
        )
        tightest = next(line for line in lines if line.startswith("tightest")).split(" ", 2)
        left = (
            f"{float(tightest[1]) / 1e9:.1f} GB under {tightest[2]}"
            if len(tightest) == 3
            else "none"
        )
        print(
            f"reading the limits, {label}: {seconds * 1e6:.1f} us (median of 2001); "
            f"tightest: {left}"
        )


if __name__ == "__main__":
    main()
