"""Time series under DTW
=====================

Classify UCR time series with DTClassifier under dynamic time warping,
against 1-nearest-neighbour DTW, on the data sets that aeon's wheel ships.

Each series is one record. Two dimensions measure it: aeon's DTW and the
Euclidean distance, both through aeon's pairwise functions on blocks of
series (pairwise dimensions). The peer is aeon's 1-NN DTW classifier. Both
see the data set's own train/test split; the script prints accuracy and time
for each, and draws the accuracies. A forest of such trees does better: see examples/forest_demo.py.
"""

import argparse
import functools
import os
import time
import warnings

import matplotlib.pyplot as plt
import numpy as np
from aeon.classification.distance_based import KNeighborsTimeSeriesClassifier
from aeon.datasets import load_arrow_head, load_gunpoint, load_italy_power_demand
from aeon.distances import dtw_pairwise_distance, euclidean_pairwise_distance

from dt_sklearn import DTClassifier, pairwise

LOADERS = {
    "GunPoint": load_gunpoint,
    "ArrowHead": load_arrow_head,
    "ItalyPowerDemand": load_italy_power_demand,
}
# Every CPU this process may use: aeon reads n_jobs=-1 as the machine's CPU
# count, which its compiled code refuses where the process may use fewer
# (under taskset, or in a container).
CPUS = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else -1
DTW = pairwise(functools.partial(dtw_pairwise_distance, n_jobs=CPUS))
EUCLIDEAN = pairwise(euclidean_pairwise_distance)


def load(name):
    """The shipped train and test splits, each series as a 1-D array."""
    (X_train, y_train), (X_test, y_test) = (
        LOADERS[name](split=split) for split in ("train", "test")
    )
    return X_train, y_train, X_test, y_test


def main():
    parser = argparse.ArgumentParser(description="UCR time series by DTClassifier under DTW.")
    parser.add_argument(
        "datasets",
        nargs="*",
        default=list(LOADERS),
        help=f"UCR data sets among {', '.join(LOADERS)} (default: all)",
    )
    args = parser.parse_args()
    unknown = sorted(set(args.datasets) - set(LOADERS))
    if unknown:
        parser.error(f"unknown data sets {unknown}: choose among {sorted(LOADERS)}")

    # aeon's compiled DTW warns of an integer cast it makes on its own.
    warnings.filterwarnings("ignore", message="unsafe cast from uint64 to int64")
    # Both sides compile their DTW code with numba on first use: once, untimed.
    X_warm, y_warm, _, _ = load("GunPoint")
    DTClassifier([(None, DTW), (None, EUCLIDEAN)]).fit(list(X_warm[:8, 0]), y_warm[:8]).predict(
        list(X_warm[:8, 0])
    )
    KNeighborsTimeSeriesClassifier(distance="dtw", n_neighbors=1).fit(
        X_warm[:4], y_warm[:4]
    ).predict(X_warm[:1])
    accuracies = {}
    for name in args.datasets:
        X_train, y_train, X_test, y_test = load(name)
        print(
            f"{name}: {len(X_train)} training series, {len(X_test)} test series, "
            f"length {X_train.shape[-1]}"
        )

        started = time.perf_counter()
        model = DTClassifier([(None, DTW), (None, EUCLIDEAN)])
        model.fit(list(X_train[:, 0]), y_train)
        accuracy = model.score(list(X_test[:, 0]), y_test)
        accuracies[name] = [accuracy]
        print(
            f"  DTClassifier (DTW + Euclidean): accuracy {accuracy:.3f}, "
            f"{time.perf_counter() - started:.2f} s"
        )

        started = time.perf_counter()
        peer = KNeighborsTimeSeriesClassifier(distance="dtw", n_neighbors=1)
        accuracy = peer.fit(X_train, y_train).score(X_test, y_test)
        accuracies[name].append(accuracy)
        print(
            f"  1-NN DTW (aeon):                accuracy {accuracy:.3f}, "
            f"{time.perf_counter() - started:.2f} s"
        )

    at = np.arange(len(accuracies))
    fig, ax = plt.subplots(figsize=(1.6 + 1.4 * len(at), 3), layout="constrained")
    for side, (offset, label) in enumerate(((-0.2, "DTClassifier"), (0.2, "1-NN DTW"))):
        ax.bar(at + offset, [pair[side] for pair in accuracies.values()], 0.4, label=label)
    ax.set_xticks(at, list(accuracies))
    ax.set_ylim(0.5, 1)
    ax.set_ylabel("test accuracy")
    ax.legend(frameon=False, loc="lower right")
    plt.show()


if __name__ == "__main__":
    main()
