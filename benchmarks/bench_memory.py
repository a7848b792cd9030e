"""Prints the memory guard's estimate of a training's peak against the peak measured.

Each training runs in a fresh interpreter; its peak is the peak resident set
size (``ru_maxrss``) less what the child held just before training (the
interpreter, ``dt`` and the records). Two kinds of data, at a few n and D:

- ``balanced``: points around three centres, as in bench_goals.py; the root's
  children are about a third of the records each, so the root's clustering
  is the peak.
- ``one apart``: one record far from all others; the root sets it apart, and
  the child holding the other n - 1 records is clustered next with a copy of
  its table: the largest node a tree can have below the root, which the
  estimate is made for.

Every figure is the median of ``--repeats`` runs. Also prints the median time
of reading the limits, which every training does before it starts, with and
without an address-space limit. Needs the C++ benchmarks built::

    cmake -S . -B build/bench -DDT_BUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF
    cmake --build build/bench
    python benchmarks/bench_memory.py --memory-guard build/bench/benchmarks/memory_guard
"""

from __future__ import annotations

import argparse
import resource
import statistics
import subprocess
import sys

# Trains once on the data of argv[1] (n = argv[2], D = argv[3]); prints the
# peak RSS before and after, in bytes.
TRAIN_CHILD = """
import math, operator, random, resource, sys
import dt
kind, n, D = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(n)
if kind == "balanced":
    payments = [((rng.gauss(i % 3, 1.0),), (rng.gauss(i % 2, 1.0),), i % 3) for i in range(n)]
else:
    payments = [((10.0 * (i % 2) + rng.random(),), (rng.random(),), i % 2) for i in range(n - 1)]
    payments.append(((1e9,), (1e9,), 1))
dimensions = [dt.Dimension(operator.itemgetter(0), math.dist),
              dt.Dimension(operator.itemgetter(1), math.dist)][:D]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
dt.DT().train(payments, dimensions, operator.itemgetter(2))
print(before, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
"""


def measured_peak(kind: str, n: int, dimensions: int) -> int:
    """Bytes a training's peak RSS rises above the child's RSS before it."""
    before, after = subprocess.run(
        [sys.executable, "-c", TRAIN_CHILD, kind, str(n), str(dimensions)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.split()
    return int(after) - int(before)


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


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument(
        "--memory-guard",
        default="build/bench/benchmarks/memory_guard",
        help="the memory_guard program of the C++ benchmarks",
    )
    parser.add_argument("--sizes", default="1000,2000,4000", help="record counts n")
    parser.add_argument("--dimensions", default="1,2", help="dimension counts D")
    parser.add_argument("--repeats", type=int, default=3)
    arguments = parser.parse_args()

    sizes = [int(n) for n in arguments.sizes.split(",")]
    dimension_counts = [int(d) for d in arguments.dimensions.split(",")]
    pairs = [(n, d) for n in sizes for d in dimension_counts]
    estimates = {}
    for line in guard_figures(arguments.memory_guard, pairs, 1):
        if line.startswith("estimate "):
            _, n, d, estimate = line.split()
            estimates[int(n), int(d)] = float(estimate)

    print(
        f"{'data':<10} {'n':>6} {'D':>2} {'measured MiB':>13} {'estimate MiB':>13} "
        f"{'estimate/measured':>18} {'measured/(D+1)8n^2':>19}"
    )
    for kind in ("balanced", "one apart"):
        for n, d in pairs:
            peak = statistics.median(measured_peak(kind, n, d) for _ in range(arguments.repeats))
            estimate = estimates[n, d]
            print(
                f"{kind:<10} {n:>6} {d:>2} {peak / 2**20:>13.1f} {estimate / 2**20:>13.1f} "
                f"{estimate / peak:>18.3f} {peak / ((d + 1) * 8 * n * n):>19.3f}"
            )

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
