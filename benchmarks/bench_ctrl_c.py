"""Prints how late Ctrl-C is heard during training, against the 10 ms the README promises.

An alarm (SIGALRM, whose handler raises KeyboardInterrupt as Ctrl-C's does)
goes off at points spread over the start of a training, and the delay from
the alarm to the KeyboardInterrupt reaching the caller is measured; each
point is run ``--repeats`` times in one fresh interpreter, and its median is
taken. The trainings:

1. ``precomputed``: ``DTClassifier("precomputed").fit`` on an exactly
   symmetric n x n matrix (n = 16,000 by default: 2 GB): the checks of the
   matrix, then the start of the growth (the root's clustering).
2. ``mirrored``: the same matrix with one pair that differs by rounding, so
   that the fit also copies the matrix and mirrors its upper triangle.
3. ``dt.DT``: ``dt.DT().train`` of ``--dt-records`` records along one
   dimension with C-level callables; the alarm is armed by the last label
   of the preparation, so its points fall in the mirror of the table and
   the growth.
4. ``dt.DT start``: the same training of n records, the alarm armed at
   the call: its points fall in the set-up of the table and the first
   distances.

With ``--baseline-python`` (an interpreter with another build of the
package, e.g. that of an older commit) every figure is measured there too,
in the same run, and the ratio printed. Run the whole script under the
sanitizers' environment (see tests/run_sanitized.sh) to measure their build.

    python benchmarks/bench_ctrl_c.py --repeats 5 --baseline-python /tmp/base/bin/python
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys

PROMISE = 0.010  # seconds: "Ctrl-C is heard within about 10 ms"

# Runs one training per alarm point and repeat; prints {point: [delays]}.
CHILD = """
import json, math, operator, signal, sys, time
import numpy as np

scenario, n, repeats = sys.argv[1], int(sys.argv[2]), int(sys.argv[4])
points = json.loads(sys.argv[3])

def interrupt(signum, frame):
    raise KeyboardInterrupt

signal.signal(signal.SIGALRM, interrupt)
due = [0.0]

def arm(seconds):
    due[0] = time.perf_counter() + seconds
    signal.setitimer(signal.ITIMER_REAL, seconds)

if scenario in ("precomputed", "mirrored"):
    from dt_sklearn import DTClassifier
    rng = np.random.default_rng(1)
    labels = rng.integers(0, 3, n)
    x = rng.normal(size=n) + labels
    matrix = np.subtract(x[:, None], x[None, :])
    np.abs(matrix, out=matrix)
    if scenario == "mirrored":  # apart by rounding only: the fit mirrors a copy
        matrix[0, 1] *= 1 + 1e-15

    def train(point):
        arm(point)
        DTClassifier("precomputed").fit(matrix, labels)
else:
    import dt
    rng = np.random.default_rng(1)
    records = [(float(value) + i % 3,) for i, value in enumerate(rng.normal(size=n))]
    dimension = dt.Dimension(tuple, math.dist)

    def train(point):
        asked = [0]

        def response(record):
            asked[0] += 1
            if asked[0] == n and scenario == "dt.DT":  # the preparation's last label
                arm(point)
            return int(record[0]) % 3

        if scenario == "dt.DT start":
            arm(point)
        dt.DT().train(records, [dimension], response)

delays = {}
for point in points:
    for _ in range(repeats):
        try:
            train(point)
        except KeyboardInterrupt:
            delays.setdefault(point, []).append(time.perf_counter() - due[0])
        else:
            sys.exit(f"{scenario}: the training ended before the alarm at {point} s")
print(json.dumps(delays))
"""


def delays(
    python: str, scenario: str, n: int, points: list[float], repeats: int
) -> dict[float, float]:
    """The median delay at each alarm point, measured by `python`."""
    child = subprocess.run(
        [python, "-c", CHILD, scenario, str(n), json.dumps(points), str(repeats)],
        capture_output=True,
        text=True,
        check=False,
    )
    if child.returncode != 0:
        raise SystemExit(f"{python} failed in {scenario}:\n{child.stderr}")
    return {
        float(point): statistics.median(runs) for point, runs in json.loads(child.stdout).items()
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--records", type=int, default=16_000, help="n of the precomputed matrix and of dt.DT start"
    )
    parser.add_argument("--dt-records", type=int, default=4_000, help="n of dt.DT's training")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument(
        "--baseline-python", help="an interpreter with another build of the package"
    )
    parser.add_argument(
        "--scenarios", nargs="+", default=["precomputed", "mirrored", "dt.DT", "dt.DT start"]
    )
    arguments = parser.parse_args()
    # Alarm points in seconds from the call (from the preparation's end for dt.DT).
    points = {
        "precomputed": [0.05 + 0.1 * i for i in range(25)],
        "mirrored": [0.05 + 0.1 * i for i in range(30)],
        "dt.DT": [0.002 + 0.02 * i for i in range(20)],
        "dt.DT start": [0.05 + 0.1 * i for i in range(10)],
    }
    sizes = {
        "precomputed": arguments.records,
        "mirrored": arguments.records,
        "dt.DT": arguments.dt_records,
        "dt.DT start": arguments.records,
    }
    builds = {"this build": sys.executable}
    if arguments.baseline_python:
        builds["baseline"] = arguments.baseline_python
    for scenario in arguments.scenarios:
        measured = {
            name: delays(
                python,
                scenario,
                sizes[scenario],
                [round(p, 3) for p in points[scenario]],
                arguments.repeats,
            )
            for name, python in builds.items()
        }
        print(
            f"\n{scenario} (n = {sizes[scenario]}), delay until KeyboardInterrupt, "
            f"medians of {arguments.repeats}:"
        )
        print("  alarm at s  " + "  ".join(f"{name:>12}" for name in builds))
        for point in measured["this build"]:
            print(
                f"  {point:10.3f}  "
                + "  ".join(f"{measured[name][point] * 1e3:9.1f} ms" for name in builds)
            )
        for name in builds:
            worst = max(measured[name].values())
            typical = statistics.median(measured[name].values())
            print(
                f"  {name}: worst {worst * 1e3:.1f} ms ({worst / PROMISE:.1f}x the promise), "
                f"median {typical * 1e3:.1f} ms ({typical / PROMISE:.1f}x)"
            )
        if "baseline" in builds:
            ratio = max(measured["this build"].values()) / max(measured["baseline"].values())
            print(f"  worst delay, this build / baseline: {ratio:.2f}")


if __name__ == "__main__":
    main()
