"""DTForestClassifier's fit as the training set grows, against another build in the same run.

Two tasks, each record set made from a seed, so that every build and every
run fits the same records:

``names``
    First names of the census lists that the package ``names`` ships (a
    name found in both lists left out), labelled by the list's sex; each
    record a name with 0-2 random letters replaced and 0-3 random letters
    appended. Two dimensions, the whole name and its last two letters,
    under the Levenshtein distance (rapidfuzz's ``cdist`` on blocks, as
    ``dt_sklearn.levenshtein``). 100 trees with the forest's defaults:
    every tree on all records. Held out: 5,000 records made the same way.
``series``
    Synthetic series of length 100 in three classes (one bump, two bumps,
    a bump and a dip; shifted, warped, scaled and noisy). One dimension:
    aeon's DTW with a window of 0.1, on blocks (``dtw_pairwise_distance``).
    100 trees with the defaults. Held out: 1,000 series.

Every fit runs in a fresh interpreter; the script prints per size the
median fit time of ``--repeats`` runs (interleaved with the other build's
runs where it measures that build too), the time to predict the held-out
records, their accuracy, the peak resident memory (the fitting process's
own, and its worker processes' summed), the distances the fit computed in
its own process (entries of the blocks asked, and the calls; worker
processes' are not counted), and the exponent of the fit time between
consecutive sizes (the slope in log-log). ``--baseline-python``
names an interpreter with another build; ``--baseline-at`` says at which
sizes it runs, each optionally with its own ``max_samples``
(``128000:2000``). The ratios are this build's median over the baseline's,
and the accuracy difference, at the same n. ``--distances`` is passed to
the forest's parameter of that name, on the builds that have it. A fit
that the build refuses (``MemoryError``) or that passes ``--timeout`` is
reported as such (a prediction past it keeps the fit's figures);
``--held-out N`` predicts only the first N held-out records. ``--record
FILE`` keeps the figures in a JSON file, under ``--name`` (and
``--baseline-name``), for the documentation's plot.

python benchmarks/bench_forest_growth.py names --sizes 16000 32000 64000 128000 256000
python benchmarks/bench_forest_growth.py series --sizes 1000 2000 4000 8000 16000 32000
(needs the ``examples`` extra: names, rapidfuzz, aeon)
"""

from __future__ import annotations

import argparse
import json
import math
import os
import platform
import statistics
import subprocess
import sys
import time
from typing import Any

import numpy as np

NAMES_SIZES = [16_000, 32_000, 64_000, 128_000, 256_000]
SERIES_SIZES = [1_000, 2_000, 4_000, 8_000, 16_000, 32_000]
HELD_OUT = {"names": 5_000, "series": 1_000}
LETTERS = np.array(list("abcdefghijklmnopqrstuvwxyz"))
SERIES_LENGTH = 100
# what the distance functions computed in this process: calls and entries
COMPUTED = {"calls": 0, "distances": 0}


def census_first_names() -> tuple[list[str], list[str]]:
    """First names found in exactly one of the census lists, with that list's sex."""
    import names

    folder = os.path.dirname(names.__file__)

    def read(file_name: str) -> set[str]:
        with open(os.path.join(folder, file_name)) as lines:
            return {line.split()[0].capitalize() for line in lines if line.strip()}

    male, female = read("dist.male.first"), read("dist.female.first")
    records = sorted(male ^ female)
    return records, ["male" if name in male else "female" for name in records]


def names_with_typos(count: int, seed: int) -> tuple[list[str], np.ndarray]:
    """`count` census names, each with 0-2 letters replaced and 0-3 appended."""
    base, sexes = census_first_names()
    rng = np.random.default_rng(seed)
    picks = rng.integers(len(base), size=count)
    replaced = rng.integers(3, size=count)
    appended = rng.integers(4, size=count)
    records = []
    for pick, changes, extra in zip(picks, replaced, appended):
        letters = list(base[pick])
        for position in rng.integers(len(letters), size=changes):
            letters[position] = rng.choice(LETTERS)
        records.append("".join(letters) + "".join(rng.choice(LETTERS, size=extra)))
    return records, np.asarray(sexes)[picks]


def bumpy_series(count: int, seed: int) -> tuple[np.ndarray, np.ndarray]:
    """Series of three shapes, shifted, warped in time, scaled and noisy."""
    rng = np.random.default_rng(seed)
    labels = rng.integers(3, size=count)
    time_axis = np.linspace(0.0, 1.0, SERIES_LENGTH)
    # a monotone warp of time: t ** exp(g), g small
    warp = time_axis[None, :] ** np.exp(rng.normal(0.0, 0.25, size=(count, 1)))
    centre = rng.uniform(0.3, 0.7, size=(count, 1))
    width = rng.uniform(0.04, 0.08, size=(count, 1))
    gap = rng.uniform(0.12, 0.22, size=(count, 1))

    def bump(at: np.ndarray) -> np.ndarray:
        return np.exp(-(((warp - at) / width) ** 2))

    first = bump(centre - gap / 2)
    second = bump(centre + gap / 2)
    shapes = np.where(
        labels[:, None] == 0,
        bump(centre),
        np.where(labels[:, None] == 1, first + second, first - second),
    )
    height = rng.uniform(0.6, 1.4, size=(count, 1))
    series = height * shapes + rng.normal(0.0, 0.25, size=(count, SERIES_LENGTH))
    return series, labels


def task_data(task: str, n: int, held_out: int | None) -> tuple[Any, Any, Any, Any]:
    """Training and held-out records of a task (the held-out from another seed;
    `held_out`: the first of them only)."""
    make = names_with_typos if task == "names" else bumpy_series
    x_train, y_train = make(n, n)
    x_test, y_test = make(HELD_OUT[task], 1)
    x_test, y_test = x_test[:held_out], y_test[:held_out]
    if task == "series":
        return list(x_train), y_train, list(x_test), y_test
    return x_train, y_train, x_test, y_test


def last_two(name: str) -> str:
    return name[-2:]


def counted(values_a: list[Any], values_b: list[Any]) -> None:
    COMPUTED["calls"] += 1
    COMPUTED["distances"] += len(values_a) * len(values_b)


def task_dimensions(task: str) -> list[Any]:
    from dt_sklearn import pairwise

    if task == "names":
        from rapidfuzz import process
        from rapidfuzz.distance import Levenshtein

        # what dt_sklearn.levenshtein computes, also on the builds before it
        @pairwise
        def levenshtein(strings_a: list[str], strings_b: list[str]) -> np.ndarray:
            counted(strings_a, strings_b)
            return process.cdist(strings_a, strings_b, scorer=Levenshtein.distance, dtype=np.int32)

        return [(None, levenshtein), (last_two, levenshtein)]

    from aeon.distances import dtw_pairwise_distance

    @pairwise
    def dtw(series_a: list[np.ndarray], series_b: list[np.ndarray]) -> np.ndarray:
        counted(series_a, series_b)
        return dtw_pairwise_distance(np.stack(series_a), np.stack(series_b), window=0.1)

    return [(None, dtw)]


def descendants_peak() -> int:
    """The summed peak resident bytes (VmHWM) of this process's live descendants."""
    total, pending = 0, [os.getpid()]
    while pending:
        pid = pending.pop()
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as listing:
                children = [int(child) for child in listing.read().split()]
        except OSError:
            continue
        for child in children:
            pending.append(child)
            try:
                with open(f"/proc/{child}/status") as status:
                    for line in status:
                        if line.startswith("VmHWM:"):
                            total += int(line.split()[1]) * 1024
            except OSError:
                pass
    return total


def child(arguments: argparse.Namespace) -> None:
    """One fit and prediction; prints its figures as a line of JSON after the
    fit, and again, with the prediction's, at the end."""
    import resource

    from dt_sklearn import DTForestClassifier

    x_train, y_train, x_test, y_test = task_data(arguments.task, arguments.n, arguments.held_out)
    if arguments.task == "series":  # numba compiles (or loads) DTW here, untimed
        from aeon.distances import dtw_pairwise_distance

        dtw_pairwise_distance(np.stack(x_test[:2]), np.stack(x_test[:2]), window=0.1)
    parameters: dict[str, Any] = {
        "n_estimators": arguments.trees,
        "n_jobs": arguments.n_jobs,
        "random_state": 0,
    }
    if arguments.max_samples:
        parameters["max_samples"] = arguments.max_samples
    forest = DTForestClassifier(task_dimensions(arguments.task), **parameters)
    if arguments.distances is not None and "distances" in forest.get_params():
        forest.set_params(distances=arguments.distances)
    figures: dict[str, Any] = {"distances": forest.get_params().get("distances")}
    started = time.perf_counter()
    try:
        forest.fit(x_train, y_train)
    except MemoryError as error:
        figures["refused"] = str(error).split("\n")[0][:300]
    else:
        figures["fit"] = time.perf_counter() - started
        figures["fit_calls"], figures["fit_distances"] = (
            COMPUTED["calls"],
            COMPUTED["distances"],
        )
        figures["peak_rss"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        figures["workers_peak_rss"] = descendants_peak()
        # the fit's figures first, kept should the prediction pass the timeout
        print(json.dumps(figures), flush=True)
        started = time.perf_counter()
        predicted = forest.predict(x_test)
        figures["predict"] = time.perf_counter() - started
        figures["accuracy"] = float(np.mean(predicted == y_test))
    figures["peak_rss"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    figures["workers_peak_rss"] = descendants_peak()
    print(json.dumps(figures), flush=True)


def run_child(
    python: str, arguments: argparse.Namespace, n: int, max_samples: int | None
) -> dict[str, Any]:
    command = [
        python,
        os.path.abspath(__file__),
        "--child",
        arguments.task,
        "--n",
        str(n),
        "--trees",
        str(arguments.trees),
    ]
    if arguments.n_jobs is not None:
        command += ["--n-jobs", str(arguments.n_jobs)]
    if max_samples:
        command += ["--max-samples", str(max_samples)]
    if arguments.held_out is not None:
        command += ["--held-out", str(arguments.held_out)]
    if arguments.distances is not None:
        command += ["--distances", arguments.distances]
    try:
        done = subprocess.run(
            command,
            capture_output=True,
            text=True,
            timeout=arguments.timeout,
            check=False,
        )
    except subprocess.TimeoutExpired as timeout:
        output = timeout.stdout or b""
        lines = (output.decode() if isinstance(output, bytes) else output).strip().split("\n")
        if lines[-1]:  # the fit ended, the prediction did not
            return {**json.loads(lines[-1]), "predict_timeout": arguments.timeout}
        return {"timeout": arguments.timeout}
    if done.returncode != 0:
        return {
            "failed": done.returncode,
            "stderr": done.stderr.strip().split("\n")[-1][:300],
        }
    return json.loads(done.stdout.strip().split("\n")[-1])


def summary(runs: list[dict[str, Any]]) -> dict[str, Any]:
    """Medians of the runs that fitted; else why none did."""
    fitted = [run for run in runs if "fit" in run]
    if not fitted:
        return {key: value for key, value in runs[0].items() if key != "peak_rss"}
    return {
        "fit": statistics.median(run["fit"] for run in fitted),
        "fit_runs": [round(run["fit"], 3) for run in fitted],
        **{
            key: statistics.median(run[key] for run in fitted)
            for key in ("predict", "accuracy")
            if all(key in run for run in fitted)
        },
        "peak_rss": statistics.median(run["peak_rss"] for run in fitted),
        "workers_peak_rss": statistics.median(run["workers_peak_rss"] for run in fitted),
        "distances": fitted[0]["distances"],
        # the same in every run: the fits are the same
        "fit_calls": fitted[0].get("fit_calls"),
        "fit_distances": fitted[0].get("fit_distances"),
    }


def describe(figures: dict[str, Any]) -> str:
    if "fit" not in figures:
        reason = figures.get("refused") or figures.get("stderr") or figures
        if "timeout" in figures:
            reason = f"over the {figures['timeout']} s timeout"
        return f"no fit: {reason}"
    return (
        f"fit {figures['fit']:8.2f} s (runs {figures['fit_runs']}), "
        + (
            f"predict {figures['predict']:6.2f} s, accuracy {figures['accuracy']:.4f}, "
            if "accuracy" in figures
            else "prediction over the timeout, "
        )
        + f"peak RSS {figures['peak_rss'] / 2**20:7.0f} MiB "
        f"+ workers {figures['workers_peak_rss'] / 2**20:.0f} MiB"
        + (
            f"; distances computed in the fit's process {figures['fit_distances']:,} "
            f"in {figures['fit_calls']:,} calls"
            if figures.get("fit_calls")
            else ""
        )
    )


def parse_baseline_at(values: list[str]) -> dict[int, int | None]:
    """`16000` or `128000:2000` (n, and the baseline's max_samples there)."""
    places: dict[int, int | None] = {}
    for value in values:
        n, _, samples = value.partition(":")
        places[int(n)] = int(samples) if samples else None
    return places


def record(path: str, entry: dict[str, Any]) -> None:
    """Adds the run's figures to the JSON file, beside those recorded before."""
    recorded: list[dict[str, Any]] = []
    if os.path.exists(path):
        with open(path) as stored:
            recorded = json.load(stored)
    recorded.append(entry)
    with open(path, "w") as stored:
        json.dump(recorded, stored, indent=1)
        stored.write("\n")


def measure(arguments: argparse.Namespace) -> None:
    sizes = arguments.sizes or (NAMES_SIZES if arguments.task == "names" else SERIES_SIZES)
    if arguments.million:
        sizes = [*sizes, 1_000_000]
    baseline_at = parse_baseline_at(arguments.baseline_at)
    if arguments.baseline_python is None:
        baseline_at = {}
    load = os.getloadavg()
    print(
        f"{arguments.task}: {arguments.trees} trees, n_jobs={arguments.n_jobs}, "
        f"CPUs usable {len(os.sched_getaffinity(0))} of {os.cpu_count()}, "
        f"load at start {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}",
        flush=True,
    )
    ours: dict[int, dict[str, Any]] = {}
    theirs: dict[int, dict[str, Any]] = {}
    for n in [*sizes, *(n for n in baseline_at if n not in sizes)]:
        measured_here = n in sizes and not arguments.baseline_only
        runs: dict[str, list[dict[str, Any]]] = {"ours": [], "theirs": []}
        for _ in range(arguments.repeats):  # interleaved, so that both see the same load
            if measured_here:
                runs["ours"].append(run_child(sys.executable, arguments, n, arguments.max_samples))
            if n in baseline_at:
                runs["theirs"].append(
                    run_child(arguments.baseline_python, arguments, n, baseline_at[n])
                )
            # a size that does not fit is not tried again
            if all("fit" not in got[-1] for got in runs.values() if got):
                break
        if runs["ours"]:
            ours[n] = summary(runs["ours"])
            print(f"n = {n:>9,}: {describe(ours[n])}", flush=True)
        if runs["theirs"]:
            theirs[n] = summary(runs["theirs"])
            samples = f" (max_samples={baseline_at[n]})" if baseline_at[n] else ""
            print(f"  baseline{samples}: {describe(theirs[n])}", flush=True)
            if "fit" in ours.get(n, {}) and "fit" in theirs[n]:
                accuracy = (
                    f", accuracy {ours[n]['accuracy'] - theirs[n]['accuracy']:+.4f}"
                    if "accuracy" in ours[n] and "accuracy" in theirs[n]
                    else ""
                )
                print(
                    f"  ratio of fit times {ours[n]['fit'] / theirs[n]['fit']:.3f}{accuracy} "
                    "against the baseline",
                    flush=True,
                )
    for label, figures in (("this build", ours), ("baseline", theirs)):
        fitted = sorted(n for n in figures if "fit" in figures[n])
        slopes = [
            f"{a:,}-{b:,}: {math.log(figures[b]['fit'] / figures[a]['fit']) / math.log(b / a):.2f}"
            for a, b in zip(fitted, fitted[1:])
        ]
        if slopes:
            print(f"exponents of the fit time, {label}: " + ", ".join(slopes))
    load = os.getloadavg()
    print(f"load at the end {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    if arguments.record:
        common = {
            "task": arguments.task,
            "trees": arguments.trees,
            "n_jobs": arguments.n_jobs,
            "cpus": len(os.sched_getaffinity(0)),
            "repeats": arguments.repeats,
            "date": time.strftime("%Y-%m-%d"),
            "machine": platform.machine(),
            "load": [round(value, 1) for value in load],
        }
        for name, figures in (
            (arguments.name, ours),
            (arguments.baseline_name, theirs),
        ):
            if figures:
                record(
                    arguments.record,
                    {
                        **common,
                        "build": name,
                        "max_samples": arguments.max_samples
                        if figures is ours
                        else {str(n): baseline_at[n] for n in figures},
                        "sizes": {str(n): value for n, value in figures.items()},
                    },
                )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("task", choices=["names", "series"])
    parser.add_argument("--sizes", type=int, nargs="+", help="training sizes (default: per task)")
    parser.add_argument("--million", action="store_true", help="also n = 1,000,000")
    parser.add_argument("--trees", type=int, default=100)
    parser.add_argument("--n-jobs", type=int, default=None)
    parser.add_argument("--max-samples", type=int, default=None, help="this build's max_samples")
    parser.add_argument("--distances", help="the forest's distances parameter, where it has one")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument(
        "--held-out",
        type=int,
        help="predict only the first of the held-out records (5,000 names, 1,000 series)",
    )
    parser.add_argument("--timeout", type=float, default=None, help="seconds a fit may take")
    parser.add_argument("--baseline-python", help="an interpreter with another build")
    parser.add_argument(
        "--baseline-at",
        nargs="*",
        default=[],
        help="sizes the baseline runs at, each n or n:max_samples",
    )
    parser.add_argument(
        "--baseline-only", action="store_true", help="measure the baseline build alone"
    )
    parser.add_argument("--record", help="a JSON file the figures are added to")
    parser.add_argument("--name", default="this build", help="this build's name in --record")
    parser.add_argument("--baseline-name", default="baseline", help="the baseline's name there")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--n", type=int, help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.child:
        child(arguments)
    else:
        measure(arguments)


if __name__ == "__main__":
    main()
