"""Time series by elastic distances
=================================

Classify UCR time series with a forest over the ready elastic dimensions,
against 1-nearest-neighbour DTW, on data sets that aeon's wheel ships.

Each series is one record. :func:`dt_sklearn.elastic_dimensions` measures it
by aeon's DTW, ADTW and LCSS, on the series and on their derivatives, each
over a small grid of its parameters (warping windows, ADTW's penalty, LCSS's
matching threshold) scaled to the training series: 70 dimensions, each a
block function over aeon's pairwise distances. The forest's nodes choose
among them. The peer is aeon's 1-NN DTW classifier. Both see the data set's
own train/test split; the script prints accuracy and time for each, and
draws the accuracies. benchmarks/bench_forest_ucr.py runs more data sets
beside aeon's ProximityForest.

python examples/ucr_dtw_demo.py [--trees N] [SETS...]   (needs the `examples` extra: aeon)
"""

import argparse
import time
import warnings

import matplotlib.pyplot as plt
import numpy as np
from aeon.classification.distance_based import KNeighborsTimeSeriesClassifier
from aeon.datasets import (
    load_arrow_head,
    load_basic_motions,
    load_gunpoint,
    load_italy_power_demand,
)

from dt_sklearn import DTForestClassifier, elastic_dimensions

LOADERS = {
    "GunPoint": load_gunpoint,
    "ArrowHead": load_arrow_head,
    "ItalyPowerDemand": load_italy_power_demand,
    "BasicMotions": load_basic_motions,
}


def load(name):
    """The shipped train and test splits, each series a (channels, length) array."""
    (X_train, y_train), (X_test, y_test) = (
        LOADERS[name](split=split) for split in ("train", "test")
    )
    return X_train, y_train, X_test, y_test


def main():
    parser = argparse.ArgumentParser(
        description="UCR time series by a forest of elastic distances."
    )
    parser.add_argument(
        "datasets",
        nargs="*",
        default=list(LOADERS),
        help=f"data sets among {', '.join(LOADERS)} (default: all)",
    )
    parser.add_argument("--trees", type=int, default=100, help="trees of the forest (default 100)")
    args = parser.parse_args()
    unknown = sorted(set(args.datasets) - set(LOADERS))
    if unknown:
        parser.error(f"unknown data sets {unknown}: choose among {sorted(LOADERS)}")

    # aeon's compiled DTW warns of an integer cast it makes on its own.
    warnings.filterwarnings("ignore", message="unsafe cast from uint64 to int64")
    # Both sides compile their numba code on first use, apart for one and
    # several channels: once, untimed.
    for name in ("GunPoint", "BasicMotions"):
        X_warm, y_warm, _, _ = load(name)
        X_warm, y_warm = X_warm[::5], y_warm[::5]
        dimensions, _ = elastic_dimensions(X_warm)
        DTForestClassifier(dimensions, n_estimators=2).fit(X_warm, y_warm).predict(X_warm)
        KNeighborsTimeSeriesClassifier(distance="dtw").fit(X_warm, y_warm).predict(X_warm)
    accuracies = {}
    for name in args.datasets:
        X_train, y_train, X_test, y_test = load(name)
        print(
            f"{name}: {len(X_train)} training series, {len(X_test)} test series, "
            f"{X_train.shape[1]} channel(s) of length {X_train.shape[-1]}"
        )

        started = time.perf_counter()
        dimensions, _ = elastic_dimensions(X_train)
        forest = DTForestClassifier(dimensions, n_estimators=args.trees, random_state=0)
        accuracy = forest.fit(X_train, y_train).score(X_test, y_test)
        accuracies[name] = [accuracy]
        print(
            f"  forest of {args.trees} trees, {len(dimensions)} elastic dimensions: "
            f"accuracy {accuracy:.3f}, {time.perf_counter() - started:.2f} s"
        )

        started = time.perf_counter()
        peer = KNeighborsTimeSeriesClassifier(distance="dtw", n_neighbors=1)
        accuracy = peer.fit(X_train, y_train).score(X_test, y_test)
        accuracies[name].append(accuracy)
        print(f"  1-NN DTW (aeon): accuracy {accuracy:.3f}, {time.perf_counter() - started:.2f} s")

    at = np.arange(len(accuracies))
    fig, ax = plt.subplots(figsize=(1.6 + 1.4 * len(at), 3), layout="constrained")
    for side, (offset, label) in enumerate(((-0.2, "DTForestClassifier"), (0.2, "1-NN DTW"))):
        ax.bar(at + offset, [pair[side] for pair in accuracies.values()], 0.4, label=label)
    ax.set_xticks(at, list(accuracies))
    ax.set_ylim(0.5, 1)
    ax.set_ylabel("test accuracy")
    ax.legend(frameon=False, loc="lower right")
    plt.show()


if __name__ == "__main__":
    main()
