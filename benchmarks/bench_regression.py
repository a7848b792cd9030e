"""DTForestRegressor and DTRegressor against aeon's and scikit-learn's
regressors, measured in one run.

Time series: aeon's shipped regression sets Covid3Month and
CardanoSentiment (`load_regression`, offline), each series one record, its
dimensions DTW and Euclidean distance (aeon's pairwise functions on blocks
of series, through `dt_sklearn.pairwise`) on the whole series and, when it
has several channels, on each channel. The forest's RMSE on the standard
test split (medians over seeds) against aeon's KNeighborsTimeSeriesRegressor
(1-NN and 5-NN, DTW) and scikit-learn's DummyRegressor (the training mean).

Diabetes: scikit-learn's diabetes data, one `abs(a - b)` dimension per
feature (on blocks of values, through `dt_sklearn.pairwise`). R² of 5-fold
cross-validation, medians over seeds: the forest against
RandomForestRegressor (the same number of trees each), the tree against
DecisionTreeRegressor. Fit times on all 442 records (medians): the forest
against RandomForestRegressor, and against DTForestClassifier on the same
records and dimensions (labels: the target above its median), with its
default split and with split="class_medoids".

python benchmarks/bench_regression.py [--trees 100] [--repeats 5] [--jobs N]
    [--min-samples-leaf K] [--max-dimensions M] [--sampling tree|node]
(needs the `examples` extra: aeon)
"""

from __future__ import annotations

import argparse
import statistics
import time
import warnings
from typing import Any, Callable

import numpy as np
from aeon import distances as aeon_distances
from aeon.datasets import load_regression
from aeon.regression.distance_based import KNeighborsTimeSeriesRegressor
from sklearn.datasets import load_diabetes
from sklearn.dummy import DummyRegressor
from sklearn.ensemble import RandomForestRegressor
from sklearn.metrics import r2_score, root_mean_squared_error
from sklearn.model_selection import KFold
from sklearn.tree import DecisionTreeRegressor

from dt_sklearn import DTForestClassifier, DTForestRegressor, DTRegressor, pairwise

SERIES_SETS = ("Covid3Month", "CardanoSentiment")


class Channels:
    """A series' channels `channels` (all of them when None), as a
    (channels, length) array; a class so that it pickles for n_jobs."""

    def __init__(self, channels: slice | None) -> None:
        self.channels = channels

    def __call__(self, series: np.ndarray) -> np.ndarray:
        return series if self.channels is None else series[self.channels]

    def __repr__(self) -> str:
        return "all channels" if self.channels is None else f"channel {self.channels.start}"


class Measure:
    """aeon's distance `name` between two lists of (channels, length) series."""

    def __init__(self, name: str) -> None:
        self.name = name

    def __call__(self, series_a: list[np.ndarray], series_b: list[np.ndarray]) -> np.ndarray:
        function = getattr(aeon_distances, f"{self.name}_pairwise_distance")
        return function(np.stack(series_a), np.stack(series_b))

    def __repr__(self) -> str:
        return self.name


class Feature:
    """Column `column` of a row of numbers."""

    def __init__(self, column: int) -> None:
        self.column = column

    def __call__(self, row: np.ndarray) -> float:
        return float(row[self.column])


def gaps(values_a: list[float], values_b: list[float]) -> np.ndarray:
    """abs(a - b) between every value of one list and every value of another."""
    return np.abs(np.subtract.outer(np.asarray(values_a), np.asarray(values_b)))


def series_dimensions(channels: int) -> list[tuple[Channels, Any]]:
    """DTW and Euclidean distance on the whole series and on each channel."""
    selections = [None] + ([slice(c, c + 1) for c in range(channels)] if channels > 1 else [])
    return [
        (Channels(selection), pairwise(Measure(name)))
        for name in ("dtw", "euclidean")
        for selection in selections
    ]


def feature_dimensions(features: int) -> list[tuple[Feature, Any]]:
    return [(Feature(column), pairwise(gaps)) for column in range(features)]


def timed(work: Callable[[], Any]) -> tuple[Any, float]:
    started = time.perf_counter()
    result = work()
    return result, time.perf_counter() - started


def run_series_set(name: str, args: argparse.Namespace, settings: dict[str, Any]) -> dict:
    X_train, y_train = load_regression(name, split="train")
    X_test, y_test = load_regression(name, split="test")
    print(
        f"{name}: {len(X_train)} training and {len(X_test)} test series, "
        f"{X_train.shape[1]} channel(s) of length {X_train.shape[2]}",
        flush=True,
    )
    dimensions = series_dimensions(X_train.shape[1])
    forest = []
    for seed in range(args.repeats):
        model = DTForestRegressor(
            dimensions, n_estimators=args.trees, n_jobs=args.jobs, random_state=seed, **settings
        )
        _, seconds = timed(lambda model=model: model.fit(list(X_train), y_train))
        forest.append((root_mean_squared_error(y_test, model.predict(list(X_test))), seconds))
    print(
        f"  forest: RMSE {[round(r[0], 4) for r in forest]}, fit "
        f"{[round(r[1], 2) for r in forest]} s",
        flush=True,
    )
    peers = {}
    for k in (1, 5):
        peer = KNeighborsTimeSeriesRegressor(n_neighbors=k, distance="dtw")
        peers[f"{k}-NN DTW"] = root_mean_squared_error(
            y_test, peer.fit(X_train, y_train).predict(X_test)
        )
    flat_train, flat_test = X_train.reshape(len(X_train), -1), X_test.reshape(len(X_test), -1)
    peers["DummyRegressor"] = root_mean_squared_error(
        y_test, DummyRegressor().fit(flat_train, y_train).predict(flat_test)
    )
    print("  " + ", ".join(f"{peer}: RMSE {rmse:.4f}" for peer, rmse in peers.items()))
    return {
        "name": name,
        "forest": statistics.median(r[0] for r in forest),
        "fit": statistics.median(r[1] for r in forest),
        **peers,
    }


def cross_validated_r2(make: Callable[[], Any], X: Any, y: np.ndarray, folds: list) -> float:
    predicted = np.empty(len(y))
    for train, test in folds:
        model = make().fit([X[i] for i in train], y[train])
        predicted[test] = model.predict([X[i] for i in test])
    return float(r2_score(y, predicted))


def run_diabetes(args: argparse.Namespace, settings: dict[str, Any]) -> dict:
    X, y = load_diabetes(return_X_y=True)
    records = list(X)
    dimensions = feature_dimensions(X.shape[1])
    folds = list(KFold(5, shuffle=True, random_state=0).split(X))
    print(f"diabetes: {len(y)} records, {X.shape[1]} features, 5-fold CV", flush=True)
    figures: dict[str, list[float]] = {
        name: [] for name in ("forest", "RandomForest", "tree", "DecisionTree")
    }
    for seed in range(args.repeats):
        figures["forest"].append(
            cross_validated_r2(
                lambda seed=seed: DTForestRegressor(
                    dimensions,
                    n_estimators=args.trees,
                    n_jobs=args.jobs,
                    random_state=seed,
                    **settings,
                ),
                records,
                y,
                folds,
            )
        )
        figures["RandomForest"].append(
            cross_validated_r2(
                lambda seed=seed: RandomForestRegressor(
                    args.trees, n_jobs=args.jobs, random_state=seed
                ),
                records,
                y,
                folds,
            )
        )
        figures["DecisionTree"].append(
            cross_validated_r2(
                lambda seed=seed: DecisionTreeRegressor(random_state=seed), records, y, folds
            )
        )
        figures["tree"].append(
            cross_validated_r2(
                lambda seed=seed: DTRegressor(dimensions, random_state=seed), records, y, folds
            )
        )
        print(
            "  seed "
            + str(seed)
            + ": "
            + ", ".join(f"{k} {v[-1]:.4f}" for k, v in figures.items()),
            flush=True,
        )
    times: dict[str, float] = {}
    if args.skip_times:
        return {**{n: statistics.median(v) for n, v in figures.items()}, "times": times}
    labels = (y > np.median(y)).astype(int)
    fits = {
        "forest": lambda: DTForestRegressor(
            dimensions, n_estimators=args.trees, n_jobs=args.jobs, random_state=0, **settings
        ).fit(records, y),
        "RandomForest": lambda: RandomForestRegressor(
            args.trees, n_jobs=args.jobs, random_state=0
        ).fit(X, y),
        "classifier forest": lambda: DTForestClassifier(
            dimensions, n_estimators=args.trees, n_jobs=args.jobs, random_state=0
        ).fit(records, labels),
        "classifier forest, class medoids": lambda: DTForestClassifier(
            dimensions,
            n_estimators=args.trees,
            n_jobs=args.jobs,
            random_state=0,
            split="class_medoids",
        ).fit(records, labels),
    }
    for name, fit in fits.items():
        seconds = [timed(fit)[1] for _ in range(args.repeats)]
        times[name] = statistics.median(seconds)
        print(f"  fit {name}: {[round(s, 2) for s in seconds]} s", flush=True)
    medians: dict[str, Any] = {name: statistics.median(values) for name, values in figures.items()}
    return {**medians, "times": times}


def max_dimensions(text: str) -> Any:
    """--max-dimensions as the forest takes it: an int, a fraction, "sqrt" or None."""
    if text in ("sqrt", "None"):
        return None if text == "None" else text
    return float(text) if "." in text else int(text)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trees", type=int, default=100, help="trees of each forest (100)")
    parser.add_argument("--repeats", type=int, default=5, help="seeds and timed runs (5)")
    parser.add_argument("--jobs", type=int, default=None, help="n_jobs of every estimator")
    parser.add_argument("--min-samples-leaf", type=int, default=None, help="the forest's")
    parser.add_argument("--max-dimensions", type=max_dimensions, default=None, help="the forest's")
    parser.add_argument("--sampling", choices=["tree", "node"], default=None, help="the forest's")
    parser.add_argument("--skip-series", action="store_true")
    parser.add_argument("--skip-diabetes", action="store_true")
    parser.add_argument("--skip-times", action="store_true", help="no fit times on diabetes")
    args = parser.parse_args()
    warnings.simplefilter("ignore", FutureWarning)
    settings = {
        name: value
        for name, value in (
            ("min_samples_leaf", args.min_samples_leaf),
            ("max_dimensions", args.max_dimensions),
            ("dimension_sampling", args.sampling),
        )
        if value is not None
    }
    print(
        f"{args.trees} trees, n_jobs={args.jobs}, medians of {args.repeats} seeds or runs; "
        f"forest settings {settings or 'the defaults'}",
        flush=True,
    )
    # Compile aeon's numba code untimed.
    for name in SERIES_SETS:
        X_small, y_small = load_regression(name, split="train")
        DTForestRegressor(series_dimensions(X_small.shape[1]), n_estimators=2).fit(
            list(X_small[:10]), y_small[:10]
        )
        KNeighborsTimeSeriesRegressor(distance="dtw").fit(X_small[:10], y_small[:10])
    series = [] if args.skip_series else [run_series_set(n, args, settings) for n in SERIES_SETS]
    diabetes = None if args.skip_diabetes else run_diabetes(args, settings)

    if series:
        print()
        print(
            "| set | forest RMSE | 1-NN DTW | 5-NN DTW | DummyRegressor "
            "| forest / best peer | forest fit s |"
        )
        print("| --- | --- | --- | --- | --- | --- | --- |")
        for row in series:
            best = min(row["1-NN DTW"], row["5-NN DTW"], row["DummyRegressor"])
            print(
                f"| {row['name']} | {row['forest']:.4f} | {row['1-NN DTW']:.4f} | "
                f"{row['5-NN DTW']:.4f} | {row['DummyRegressor']:.4f} | "
                f"{row['forest'] / best:.3f} | {row['fit']:.2f} |"
            )
    if diabetes:
        times = diabetes["times"]
        print()
        print("| diabetes | ours | peer | ours - peer, or ours / peer |")
        print("| --- | --- | --- | --- |")
        for ours, peer, name in (
            ("forest", "RandomForest", "forest R² / RandomForestRegressor"),
            ("tree", "DecisionTree", "tree R² / DecisionTreeRegressor"),
        ):
            print(
                f"| {name} | {diabetes[ours]:.4f} | {diabetes[peer]:.4f} | "
                f"{diabetes[ours] - diabetes[peer]:+.4f} |"
            )
        for peer in [name for name in times if name != "forest"]:
            print(
                f"| forest fit s / {peer} | {times['forest']:.2f} | {times[peer]:.2f} | "
                f"{times['forest'] / times[peer]:.2f} |"
            )


if __name__ == "__main__":
    main()
