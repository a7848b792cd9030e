"""Prints the speed and memory figures of training as ratios, all measured in this run.

1. Host calls: training n = 1000 records along D = 2 dimensions with Python
   callables, against a pure-Python double loop making exactly the same
   preparation calls (``distance(accessor(a), accessor(b))`` per pair, the
   label once per record).
2. Clustering: one node's clustering (m = 2000, k = 2 and 5) by the
   ``cluster_table`` program, against scipy's ``pdist`` + the ``kmedoids``
   package's PAM (BUILD initialisation) on the same table; the medoids must
   be identical.
3. Memory and wall time: training n = 4000 records along D = 2 dimensions with
   C-level callables; peak RSS against (D + 1) * 8 n^2 bytes and, when
   ``--baseline-python`` names an interpreter with another build of ``dt``,
   wall time and peak RSS against that build.

Every figure is the median of ``--repeats`` runs. Needs the ``bench`` extra
(numpy, scipy, kmedoids) and the C++ benchmarks built::

    cmake -S . -B build/bench -DDT_BUILD_BENCHMARKS=ON && cmake --build build/bench
    python benchmarks/bench_goals.py --cluster-table build/bench/benchmarks/cluster_table
"""

from __future__ import annotations

import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile

from timing import median_seconds

import dt

# The child run of goal 3: trains once, prints seconds and peak RSS in bytes.
TRAIN_CHILD = """
import math, operator, random, resource, sys, time
import dt
n = int(sys.argv[1])
rng = random.Random(n)
payments = [((rng.gauss(i % 3, 1.0),), (rng.gauss(i % 2, 1.0),), i % 3) for i in range(n)]
dimensions = [dt.Dimension(operator.itemgetter(0), math.dist),
              dt.Dimension(operator.itemgetter(1), math.dist)]
started = time.perf_counter()
dt.DT().train(payments, dimensions, operator.itemgetter(2))
elapsed = time.perf_counter() - started
print(elapsed, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
"""


def plane_records(count: int, seed: int) -> list[tuple[float, float, int]]:
    rng = random.Random(seed)
    return [(rng.gauss(i % 3, 1.2), rng.gauss(i % 2, 1.2), i % 3) for i in range(count)]


def same_calls(payments, dimensions, response) -> None:
    """The preparation's host calls, in its order, as a plain Python loop."""
    count = len(payments)
    for accessor, distance in dimensions:
        for j in range(count):
            a = payments[j]
            for k in range(j, count):
                b = payments[k]
                value_b = accessor(b)
                value_a = accessor(a)
                distance(value_a, value_b)
            response(a)


def host_calls(repeats: int) -> None:
    payments = plane_records(1000, 1)
    pairs = [(lambda r: r[0], lambda a, b: abs(a - b)), (lambda r: r[1], lambda a, b: abs(a - b))]
    dimensions = [dt.Dimension(accessor, distance) for accessor, distance in pairs]

    def response(record):
        return record[2]

    train = median_seconds(lambda: dt.DT().train(payments, dimensions, response), repeats)
    loop = median_seconds(lambda: same_calls(payments, pairs, response), repeats)
    print(
        f"1. host calls, n = 1000, D = 2, Python callables: training {train:.3f} s, "
        f"same calls in a Python loop {loop:.3f} s, ratio {train / loop:.2f} (goal <= 1.0)"
    )


def node_table(m: int):
    """A node's distance table: |x_a - x_b| between points in noisy groups."""
    import numpy as np

    rng = np.random.default_rng(m)
    points = np.floor(rng.random(m) * 5) * 10 + rng.random(m) * 8
    return np.abs(points[:, None] - points[None, :])


def peer_clustering(table, k: int):
    import kmedoids
    from scipy.spatial.distance import pdist, squareform

    dissimilarities = squareform(pdist(table))
    return kmedoids.pam(dissimilarities, k, init="build", max_iter=1000).medoids


def run_cluster_table(program: str, path: str, k: int, threads: int, repeats: int):
    """Median seconds and the medoids of the cluster_table program."""
    lines = subprocess.run(
        [program, path, str(k), str(threads), str(repeats)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.split("\n")
    return float(lines[0].split()[1]), [int(value) for value in lines[1].split()[1:]]


def clustering(program: str, repeats: int, threads: int) -> None:
    table = node_table(2000)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "table.bin")
        table.astype("=f8").tofile(path)
        for k in (2, 5):
            alone, _ = run_cluster_table(program, path, k, 1, repeats)
            ours, medoids = run_cluster_table(program, path, k, threads, repeats)
            peer_medoids: list[int] = []

            def peer(k: int = k, found: list[int] = peer_medoids) -> None:
                found[:] = [int(value) for value in peer_clustering(table, k)]

            theirs = median_seconds(peer, repeats)
            same = (
                "identical medoids"
                if medoids == peer_medoids
                else (f"MEDOIDS DIFFER: {medoids} vs {peer_medoids}")
            )
            print(
                f"2. one node's clustering, m = 2000, k = {k}: {ours:.3f} s on {threads} thread(s) "
                f"({alone:.3f} s on 1), pdist + kmedoids.pam {theirs:.3f} s, "
                f"ratio {ours / theirs:.3f} (goal <= 0.12), {same}"
            )


def train_in_child(python: str, n: int) -> tuple[float, float]:
    """Seconds and peak RSS (bytes) of one training in a fresh interpreter."""
    output = subprocess.run(
        [python, "-c", TRAIN_CHILD, str(n)], check=True, capture_output=True, text=True
    ).stdout.split()
    return float(output[0]), float(output[1])


def memory_and_time(baseline: str | None, repeats: int) -> None:
    n, dimensions = 4000, 2
    tables = (dimensions + 1) * 8 * n * n
    interpreters = [sys.executable] + ([baseline] if baseline is not None else [])
    runs: dict[str, list[tuple[float, float]]] = {python: [] for python in interpreters}
    for _ in range(repeats):  # interleaved, so that both see the same load
        for python in interpreters:
            runs[python].append(train_in_child(python, n))
    seconds = statistics.median(run[0] for run in runs[sys.executable])
    peak = statistics.median(run[1] for run in runs[sys.executable])
    print(
        f"3. n = {n}, D = {dimensions}, C-level callables: training {seconds:.2f} s, peak RSS "
        f"{peak / 2**20:.0f} MiB = {peak / tables:.2f} x (D+1)*8n^2 (goal <= 0.95)"
    )
    if baseline is not None:
        base_seconds = statistics.median(run[0] for run in runs[baseline])
        base_peak = statistics.median(run[1] for run in runs[baseline])
        print(
            f"   baseline build: training {base_seconds:.2f} s, "
            f"peak RSS {base_peak / 2**20:.0f} MiB = {base_peak / tables:.2f} x (D+1)*8n^2; "
            f"wall time ratio {seconds / base_seconds:.2f} (goal <= 0.55)"
        )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument(
        "--cluster-table",
        default="build/bench/benchmarks/cluster_table",
        help="the cluster_table program of the C++ benchmarks",
    )
    parser.add_argument(
        "--threads",
        type=int,
        default=len(os.sched_getaffinity(0)),
        help="threads for the clustering (default: the usable CPUs)",
    )
    parser.add_argument("--baseline-python", help="an interpreter with another build of dt")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--goals", default="123", help="which goals to measure, e.g. 13")
    arguments = parser.parse_args()
    if "1" in arguments.goals:
        host_calls(arguments.repeats)
    if "2" in arguments.goals:
        clustering(arguments.cluster_table, arguments.repeats, arguments.threads)
    if "3" in arguments.goals:
        memory_and_time(arguments.baseline_python, arguments.repeats)


if __name__ == "__main__":
    main()
