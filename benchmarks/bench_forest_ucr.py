"""DTForestClassifier on UCR/UEA time series against aeon's ProximityForest
and 1-NN DTW, measured in one run.

Each series is one record; each dimension is one of aeon's elastic distances,
its `pairwise_distance` function called on blocks of series through
`dt_sklearn.pairwise`. Data sets: GunPoint, ArrowHead, ItalyPowerDemand,
OSULeaf, BasicMotions (multivariate) and ACSF1 (series of 1,460 points), all
shipped in aeon's wheel, on their standard train/test splits. The forest
runs with its defaults unless told otherwise. Prints per set the accuracies
of the forest, of ProximityForest with the same number of trees, of 1-NN DTW
and the published Proximity Forest figures (100 trees), the fit times
(medians of `--repeats` runs) and their ratio forest / ProximityForest, and
the test series each forest predicts per second, with the ratio.

python benchmarks/bench_forest_ucr.py --trees 100 --jobs 2 [--repeats 3] [SETS...]
(needs the `examples` extra: aeon)
"""

from __future__ import annotations

import argparse
import statistics
import time
import warnings

import numpy as np
from aeon import datasets
from aeon import distances as aeon_distances
from aeon.classification.distance_based import KNeighborsTimeSeriesClassifier, ProximityForest

from dt_sklearn import DTForestClassifier, pairwise

LOADERS = {
    "GunPoint": datasets.load_gunpoint,
    "ArrowHead": datasets.load_arrow_head,
    "ItalyPowerDemand": datasets.load_italy_power_demand,
    "OSULeaf": datasets.load_osuleaf,
    "BasicMotions": datasets.load_basic_motions,
    "ACSF1": datasets.load_acsf1,
}
# Lucas et al. (2019), Proximity Forest, 100 trees: mean test accuracy.
PUBLISHED = {"GunPoint": 0.997, "ArrowHead": 0.875, "ItalyPowerDemand": 0.967, "OSULeaf": 0.827}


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


def warm_up(jobs):
    """Compile the numba code of every measure, in this process and in the
    worker processes, and of the peers, untimed: on a univariate and a
    multivariate set, as each compiles apart."""
    for name in ("GunPoint", "BasicMotions"):
        X, y, _, _ = load(name)
        picked = np.concatenate([np.flatnonzero(y == label)[:3] for label in np.unique(y)])
        X, y = X[picked], y[picked]
        dimensions = [(None, pairwise(m)) for m in MEASURES]
        for n_jobs in (None, jobs):
            DTForestClassifier(dimensions, n_estimators=2, n_jobs=n_jobs).fit(list(X), y).predict(
                list(X)
            )
        ProximityForest(n_trees=2, n_jobs=jobs).fit(X, y).predict(X)
        KNeighborsTimeSeriesClassifier(distance="dtw").fit(X, y).predict(X)


def timed(work):
    started = time.perf_counter()
    result = work()
    return result, time.perf_counter() - started


def run_forest(X_train, y_train, X_test, y_test, trees, jobs, seed, settings):
    forest = DTForestClassifier(
        [(None, pairwise(m)) for m in MEASURES],
        n_estimators=trees,
        n_jobs=jobs,
        random_state=seed,
        **settings,
    )
    _, fit = timed(lambda: forest.fit(list(X_train), y_train))
    accuracy, predict = timed(lambda: forest.score(list(X_test), y_test))
    return accuracy, fit, predict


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
    parser.add_argument("--jobs", type=int, default=2, help="n_jobs of both forests (default 2)")
    parser.add_argument(
        "--repeats", type=int, default=1, help="runs per figure; medians are printed"
    )
    parser.add_argument(
        "--max-dimensions",
        type=max_dimensions,
        default=3,
        help="the forest's max_dimensions (default 3)",
    )
    parser.add_argument(
        "--sampling",
        choices=["tree", "node"],
        default="node",
        help="the forest's dimension_sampling (default node)",
    )
    parser.add_argument(
        "--split",
        choices=["kmedoids", "class_medoids"],
        default="class_medoids",
        help="the forest's split (default class_medoids)",
    )
    parser.add_argument("--no-peer", action="store_true", help="skip ProximityForest")
    args = parser.parse_args()
    # aeon 1.6 deprecates its shipped OSULeaf; the peers' own notices are noise here.
    warnings.simplefilter("ignore", FutureWarning)
    unknown = sorted(set(args.datasets) - set(LOADERS))
    if unknown:
        parser.error(f"unknown data sets {unknown}: choose among {sorted(LOADERS)}")
    settings = {
        "max_dimensions": args.max_dimensions,
        "dimension_sampling": args.sampling,
        "split": args.split,
    }

    warm_up(args.jobs)
    print(
        f"{args.trees} trees, n_jobs={args.jobs}, medians of {args.repeats} run(s); forest "
        f"dimensions {MEASURES}, {settings}"
    )
    rows = []
    for name in args.datasets:
        X_train, y_train, X_test, y_test = load(name)
        print(
            f"{name}: {len(X_train)} training and {len(X_test)} test series, "
            f"{X_train.shape[1]} channel(s) of length {X_train.shape[2]}",
            flush=True,
        )
        ours = [
            run_forest(X_train, y_train, X_test, y_test, args.trees, args.jobs, seed, settings)
            for seed in range(args.repeats)
        ]
        print(
            f"  forest: accuracy {[round(r[0], 3) for r in ours]}, "
            f"fit {[round(r[1], 1) for r in ours]} s, predict {[round(r[2], 1) for r in ours]} s",
            flush=True,
        )
        peer = []
        if not args.no_peer:
            peer = [
                run_proximity_forest(X_train, y_train, X_test, y_test, args.trees, args.jobs, seed)
                for seed in range(args.repeats)
            ]
            print(
                f"  ProximityForest: accuracy {[round(r[0], 3) for r in peer]}, "
                f"fit {[round(r[1], 1) for r in peer]} s, "
                f"predict {[round(r[2], 1) for r in peer]} s",
                flush=True,
            )
        one_nn, one_nn_seconds = run_one_nn(X_train, y_train, X_test, y_test)
        print(f"  1-NN DTW: accuracy {one_nn:.3f}, {one_nn_seconds:.1f} s", flush=True)
        rows.append((name, ours, peer, one_nn))

    def median(results, column):
        return statistics.median(r[column] for r in results) if results else float("nan")

    print()
    print(
        "| set | forest | ProximityForest | 1-NN DTW | published PF (100 trees) "
        "| forest fit s | PF fit s | fit ratio forest/PF |"
    )
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    for name, ours, peer, one_nn in rows:
        published = PUBLISHED.get(name)
        print(
            f"| {name} | {median(ours, 0):.3f} | {median(peer, 0):.3f} | {one_nn:.3f} | "
            f"{'' if published is None else f'{published:.3f}'} | {median(ours, 1):.1f} | "
            f"{median(peer, 1):.1f} | {median(ours, 1) / median(peer, 1):.2f} |"
        )
    four = [row for row in rows if row[0] in PUBLISHED]
    if len(four) == len(PUBLISHED):
        ours_mean = np.mean([median(r[1], 0) for r in four])
        peer_mean = np.mean([median(r[2], 0) for r in four])
        one_nn_mean = np.mean([r[3] for r in four])
        print(
            f"| mean of the four | {ours_mean:.4f} | {peer_mean:.4f} | {one_nn_mean:.4f} | "
            f"{np.mean(list(PUBLISHED.values())):.4f} | | | |"
        )


if __name__ == "__main__":
    main()
