"""DTForestClassifier on UCR/UEA time series against aeon's ProximityForest
and 1-NN DTW, measured in one run.

Each series is one record; each dimension is one of aeon's elastic distances,
its `pairwise_distance` function called on blocks of series through
`dt_sklearn.pairwise`: eight or sixteen hand-picked measures (`--measures
eight`, `wide`), or `elastic`, the ready set `dt_sklearn.elastic_dimensions`
(DTW, ADTW and LCSS on the series and their derivatives, over grids of their
parameters), whose weights go to the forest with `--sampling candidate`.
Data sets: GunPoint, ArrowHead, ItalyPowerDemand, OSULeaf, BasicMotions
(multivariate) and ACSF1 (series of 1,460 points), all shipped in aeon's
wheel, on their standard train/test splits. The forest runs with its
defaults unless told otherwise. Prints per set the accuracies of the forest,
of ProximityForest with the same number of trees, of 1-NN DTW and the
published Proximity Forest 1.0 and 2.0 figures (100 trees, standard split),
the fit times (medians of `--repeats` runs) beside ProximityForest's and
Proximity Forest 2.0's published single-core ones, and the test series each
forest predicts per second, with the ratio. `--skip-peers` measures the
forest alone.

python benchmarks/bench_forest_ucr.py --trees 100 --jobs 2 [--repeats 3] [SETS...]
(needs the `examples` extra: aeon)
"""

from __future__ import annotations

import argparse
import os
import statistics
import time
import warnings

import numpy as np
from aeon import datasets
from aeon import distances as aeon_distances
from aeon.classification.distance_based import KNeighborsTimeSeriesClassifier, ProximityForest

from dt_sklearn import DTForestClassifier, elastic_dimensions, pairwise

LOADERS = {
    "GunPoint": datasets.load_gunpoint,
    "ArrowHead": datasets.load_arrow_head,
    "ItalyPowerDemand": datasets.load_italy_power_demand,
    "OSULeaf": datasets.load_osuleaf,
    "BasicMotions": datasets.load_basic_motions,
    "ACSF1": datasets.load_acsf1,
}
# Proximity Forest 1.0 (Lucas et al., 2019) and 2.0 (Herrmann et al., 2023),
# 100 trees, test accuracy on the standard split as the 2.0 paper reports
# both, and 2.0's fit time on one core.
PUBLISHED_PF1 = {
    "GunPoint": 1.000,
    "ArrowHead": 0.874,
    "ItalyPowerDemand": 0.966,
    "OSULeaf": 0.831,
    "ACSF1": 0.69,
}
PUBLISHED_PF2 = {
    "GunPoint": 1.000,
    "ArrowHead": 0.874,
    "ItalyPowerDemand": 0.968,
    "OSULeaf": 0.872,
    "ACSF1": 0.83,
}
PUBLISHED_PF2_FIT = {
    "GunPoint": 2.0,
    "ArrowHead": 4.7,
    "ItalyPowerDemand": 0.28,
    "OSULeaf": 111.0,
    "ACSF1": 280.0,
}


class Measure:
    """One of aeon's distances between two lists of series, with parameters;
    a module-level class so that it pickles for worker processes."""

    def __init__(self, name: str, **parameters: float) -> None:
        self.name = name
        self.parameters = parameters

    def __call__(self, series_a: list[np.ndarray], series_b: list[np.ndarray]) -> np.ndarray:
        function = getattr(aeon_distances, f"{self.name}_pairwise_distance")
        return function(np.stack(series_a), np.stack(series_b), **self.parameters)

    def __repr__(self) -> str:
        return f"{self.name}{self.parameters or ''}"


# The forest's dimensions: aeon's defaults, on the series and, for DTW and
# WDTW, on their derivatives (DDTW, WDDTW), with warping windows that keep
# the costliest measures affordable: a tenth of the length for DTW, a fifth
# for LCSS (matching within a fifth of a standard deviation: the series are
# z-normalised), ERP, MSM and TWE.
MEASURES = [
    Measure("euclidean"),
    Measure("dtw", window=0.1),
    Measure("ddtw"),
    Measure("wddtw"),
    Measure("lcss", epsilon=0.2, window=0.2),
    Measure("erp", window=0.2),
    Measure("msm", window=0.2),
    Measure("twe", window=0.2),
]


def load(name):
    """The shipped train and test splits, (n, channels, length) and labels."""
    (X_train, y_train), (X_test, y_test) = (
        LOADERS[name](split=split) for split in ("train", "test")
    )
    return X_train, y_train, X_test, y_test


def warm_up(jobs, measures, settings, peers):
    """Compile the numba code of every measure, in this process and in the
    worker processes, and of the peers (when measured), untimed: on a
    univariate and a multivariate set, as each compiles apart."""
    for name in ("GunPoint", "BasicMotions"):
        X, y, _, _ = load(name)
        picked = np.concatenate([np.flatnonzero(y == label)[:3] for label in np.unique(y)])
        X, y = X[picked], y[picked]
        for n_jobs in (None, jobs):
            forest = make_forest(measures(X, n_jobs or -1), 2, n_jobs, None, settings)
            forest.fit(list(X), y).predict(list(X))
        if peers:
            ProximityForest(n_trees=2, n_jobs=jobs).fit(X, y).predict(X)
            KNeighborsTimeSeriesClassifier(distance="dtw").fit(X, y).predict(X)


def wake_workers(jobs, measures, settings):
    """Compile the measures again in the worker processes, untimed: joblib
    replaces workers left idle for minutes (as while a peer fits)."""
    for name in ("GunPoint", "BasicMotions"):
        X, y, _, _ = load(name)
        picked = np.concatenate([np.flatnonzero(y == label)[:3] for label in np.unique(y)])
        make_forest(measures(X[picked], jobs), 2, jobs, None, settings).fit(
            list(X[picked]), y[picked]
        )


def dimensions(measures):
    return [(None, pairwise(m)) for m in measures]


def eight_measures(X_train, jobs=-1):
    return dimensions(MEASURES), None


def wide_measures(X_train, jobs=-1):
    """MEASURES and more of the same with other parameters, those in units
    of the series scaled by their standard deviation (PF draws them so)."""
    sd = float(X_train.std())
    return dimensions([*MEASURES, *[Measure(name, **p) for name, p in more_parameters(sd)]]), None


def elastic_measures(X_train, jobs=-1):
    """The ready set: aeon's DTW, ADTW and LCSS over grids of their
    parameters, and the weights that draw a measure, then a parameter,
    uniformly; each block on aeon's threads, one with ``--jobs 1``."""
    return elastic_dimensions(X_train, n_jobs=1 if jobs == 1 else -1)


def more_parameters(sd):
    return [
        ("dtw", {"window": 0.05}),
        ("dtw", {"window": 0.2}),
        ("dtw", {}),
        ("ddtw", {"window": 0.1}),
        ("wdtw", {"g": 0.05}),
        ("lcss", {"epsilon": 0.5 * sd, "window": 0.2}),
        ("erp", {"window": 0.2, "g": 0.5 * sd}),
        ("msm", {"window": 0.2, "c": 0.1}),
    ]


MEASURE_SETS = {"eight": eight_measures, "wide": wide_measures, "elastic": elastic_measures}


def make_forest(measured, trees, jobs, seed, settings):
    """The forest on ``measured`` (dimensions, weights): the weights go to a
    forest that draws a dimension per candidate."""
    forest_dimensions, weights = measured
    if settings.get("dimension_sampling") == "candidate" and weights is not None:
        settings = {**settings, "dimension_weights": weights}
    return DTForestClassifier(
        forest_dimensions, n_estimators=trees, n_jobs=jobs, random_state=seed, **settings
    )


def describe(measured):
    forest_dimensions, weights = measured
    shown = [repr(distance.function) for _, distance in forest_dimensions]
    if len(shown) > 16:
        shown = [*shown[:3], f"... {len(shown) - 6} more ...", *shown[-3:]]
    return f"{len(forest_dimensions)} dimensions {shown}" + (
        "" if weights is None else " with weights"
    )


def timed(work):
    started = time.perf_counter()
    result = work()
    return result, time.perf_counter() - started


def run_forest(X_train, y_train, X_test, y_test, trees, jobs, seed, settings, measures):
    """Accuracy, fit and predict seconds, and the CPU seconds of the fit and
    the prediction (all the process's threads): with ``--jobs 1`` the work
    one core does, which a loaded machine inflates less than the wall
    clock."""
    forest = make_forest(measures(X_train, jobs), trees, jobs, seed, settings)
    cpu = time.process_time()
    _, fit = timed(lambda: forest.fit(list(X_train), y_train))
    fit_cpu, cpu = time.process_time() - cpu, time.process_time()
    accuracy, predict = timed(lambda: forest.score(list(X_test), y_test))
    return accuracy, fit, predict, fit_cpu, time.process_time() - cpu


def run_proximity_forest(X_train, y_train, X_test, y_test, trees, jobs, seed):
    peer = ProximityForest(n_trees=trees, n_jobs=jobs, random_state=seed)
    _, fit = timed(lambda: peer.fit(X_train, y_train))
    accuracy, predict = timed(lambda: peer.score(X_test, y_test))
    return accuracy, fit, predict


def run_one_nn(X_train, y_train, X_test, y_test):
    peer = KNeighborsTimeSeriesClassifier(distance="dtw", n_neighbors=1)
    accuracy, seconds = timed(lambda: peer.fit(X_train, y_train).score(X_test, y_test))
    return accuracy, seconds


def max_dimensions(text):
    """--max-dimensions as the forest takes it: an int, a fraction, "sqrt" or None."""
    if text in ("sqrt", "None"):
        return None if text == "None" else text
    return float(text) if "." in text else int(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("datasets", nargs="*", default=list(LOADERS))
    parser.add_argument(
        "--trees", type=int, default=100, help="trees of both forests (default 100)"
    )
    parser.add_argument(
        "--jobs",
        type=int,
        default=2,
        help="n_jobs of both forests (default 2; -1 for the CPUs of the process); with 1, the "
        "elastic set's distances also run on one thread",
    )
    parser.add_argument(
        "--repeats", type=int, default=1, help="runs per figure; medians are printed"
    )
    parser.add_argument(
        "--peer-trees",
        action="append",
        default=[],
        metavar="SET=N",
        help="ProximityForest's trees on a set where --trees would take too long (e.g. ACSF1=5); "
        "its fit time is then scaled to --trees",
    )
    parser.add_argument("--measures", choices=list(MEASURE_SETS), default="wide")
    # The forest's parameters; its defaults unless given.
    parser.add_argument("--max-dimensions", type=max_dimensions)
    parser.add_argument(
        "--sampling",
        choices=["tree", "node", "candidate"],
        help="dimension_sampling; candidate: one dimension per candidate, by the set's weights",
    )
    parser.add_argument("--split", choices=["exemplars", "class_medoids", "kmedoids"])
    parser.add_argument("--candidates", type=int)
    parser.add_argument("--bootstrap", choices=["True", "False"])
    parser.add_argument("--distances", choices=["auto", "shared", "asked"])
    parser.add_argument("--no-peer", action="store_true", help="skip ProximityForest")
    parser.add_argument(
        "--skip-peers", action="store_true", help="skip ProximityForest and 1-NN DTW"
    )
    args = parser.parse_args()
    # aeon 1.6 deprecates its shipped OSULeaf; the peers' own notices are noise here.
    warnings.simplefilter("ignore", FutureWarning)
    unknown = sorted(set(args.datasets) - set(LOADERS))
    if unknown:
        parser.error(f"unknown data sets {unknown}: choose among {sorted(LOADERS)}")
    given = {
        "max_dimensions": args.max_dimensions,
        "dimension_sampling": args.sampling,
        "split": args.split,
        "n_candidates": args.candidates,
        "bootstrap": None if args.bootstrap is None else args.bootstrap == "True",
        "distances": args.distances,
    }
    settings = {key: value for key, value in given.items() if value is not None}
    measures = MEASURE_SETS[args.measures]
    peer_trees = {name: args.trees for name in args.datasets}
    for entry in args.peer_trees:
        name, _, count = entry.partition("=")
        peer_trees[name] = int(count)

    skip_peer = args.no_peer or args.skip_peers
    warm_up(args.jobs, measures, settings, not args.skip_peers)
    print(
        f"{args.trees} trees (ProximityForest: {'skipped' if skip_peer else peer_trees}), "
        f"n_jobs={args.jobs}, medians of {args.repeats} run(s); forest: "
        f"{describe(measures(load('GunPoint')[0]))} (scaled per set), {settings or 'defaults'}"
    )
    rows = []
    for name in args.datasets:
        X_train, y_train, X_test, y_test = load(name)
        print(
            f"{name}: {len(X_train)} training and {len(X_test)} test series, "
            f"{X_train.shape[1]} channel(s) of length {X_train.shape[2]}",
            flush=True,
        )
        ours = []
        for seed in range(args.repeats):
            wake_workers(args.jobs, measures, settings)
            ours.append(
                run_forest(
                    X_train,
                    y_train,
                    X_test,
                    y_test,
                    args.trees,
                    args.jobs,
                    seed,
                    settings,
                    measures,
                )
            )
        print(
            f"  forest: accuracy {[round(r[0], 3) for r in ours]}, "
            f"fit {[round(r[1], 1) for r in ours]} s, predict {[round(r[2], 1) for r in ours]} s; "
            f"CPU: fit {[round(r[3], 1) for r in ours]} s, "
            f"predict {[round(r[4], 1) for r in ours]} s (load {os.getloadavg()[0]:.0f})",
            flush=True,
        )
        peer = []
        if not skip_peer:
            peer = [
                run_proximity_forest(
                    X_train, y_train, X_test, y_test, peer_trees[name], args.jobs, seed
                )
                for seed in range(args.repeats)
            ]
            # Fewer trees: the fit and prediction times as they would be with --trees.
            scale = args.trees / peer_trees[name]
            peer = [(accuracy, fit * scale, predict * scale) for accuracy, fit, predict in peer]
            print(
                f"  ProximityForest: accuracy {[round(r[0], 3) for r in peer]}, "
                f"fit {[round(r[1], 1) for r in peer]} s, "
                f"predict {[round(r[2], 1) for r in peer]} s",
                flush=True,
            )
        one_nn = float("nan")
        if not args.skip_peers:
            one_nn, one_nn_seconds = run_one_nn(X_train, y_train, X_test, y_test)
            print(f"  1-NN DTW: accuracy {one_nn:.3f}, {one_nn_seconds:.1f} s", flush=True)
        rows.append((name, ours, peer, one_nn, len(X_test)))
    report(rows, args.trees, peer_trees)


def median(results, column):
    return statistics.median(r[column] for r in results) if results else float("nan")


def published(table, name, digits=3):
    return f"{table[name]:.{digits}f}" if name in table else ""


def report(rows, trees, peer_trees):
    print()
    fewer = {name: count for name, count in peer_trees.items() if count != trees}
    if fewer:
        print(
            f"ProximityForest grew fewer trees on {fewer}: its accuracy there is with those "
            f"trees, its times scaled to {trees} trees"
        )
    print(
        f"| set | forest | ProximityForest ({trees} trees) | 1-NN DTW | published PF 1.0 | "
        "published PF 2.0 | forest fit s | PF fit s | published PF 2.0 fit s (1 core) | "
        "fit ratio forest/PF | forest predicts series/s | PF series/s | predict ratio |"
    )
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for name, ours, peer, one_nn, tests in rows:
        ours_rate, peer_rate = tests / median(ours, 2), tests / median(peer, 2)
        print(
            f"| {name} | {median(ours, 0):.3f} | {median(peer, 0):.3f} | {one_nn:.3f} | "
            f"{published(PUBLISHED_PF1, name)} | {published(PUBLISHED_PF2, name)} | "
            f"{median(ours, 1):.1f} | {median(peer, 1):.1f} | "
            f"{published(PUBLISHED_PF2_FIT, name, 1)} | "
            f"{median(ours, 1) / median(peer, 1):.2f} | "
            f"{ours_rate:.1f} | {peer_rate:.1f} | {ours_rate / peer_rate:.1f} |"
        )
    five = [row for row in rows if row[0] in PUBLISHED_PF2]
    if len(five) == len(PUBLISHED_PF2):
        print(
            f"| mean of the {len(five)} | {np.mean([median(r[1], 0) for r in five]):.4f} | "
            f"{np.mean([median(r[2], 0) for r in five]):.4f} | "
            f"{np.mean([r[3] for r in five]):.4f} | "
            f"{np.mean(list(PUBLISHED_PF1.values())):.4f} | "
            f"{np.mean(list(PUBLISHED_PF2.values())):.4f} | | | | | | | |"
        )
    print(
        f"| mean of all | {np.mean([median(r[1], 0) for r in rows]):.4f} | "
        f"{np.mean([median(r[2], 0) for r in rows]):.4f} | "
        f"{np.mean([r[3] for r in rows]):.4f} | | | "
        f"{sum(median(r[1], 1) for r in rows):.1f} | {sum(median(r[2], 1) for r in rows):.1f} | | "
        f"{sum(median(r[1], 1) for r in rows) / sum(median(r[2], 1) for r in rows):.2f} | | | |"
    )
    below = [r[0] for r in rows if median(r[1], 0) <= r[3]]
    print(f"sets where the forest is not above 1-NN DTW: {below or 'none'}")


if __name__ == "__main__":
    main()
