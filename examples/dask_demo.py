"""Distances on a Dask cluster
===========================

Compute DTClassifier's training distances on a local Dask cluster.

With n_jobs set, DTClassifier computes each dimension's pairwise distances
through joblib before training; under joblib.parallel_config(backend="dask")
they run on the Dask cluster. This script pools the ArrowHead series that
aeon's wheel ships, splits them three to one, and fits under DTW serially and
on a LocalCluster of two worker processes: the same tree, so the same
predictions. 1-nearest-neighbour DTW (aeon) on the same split is the peer.
"""

import time

import joblib
import numpy as np
from aeon.classification.distance_based import KNeighborsTimeSeriesClassifier
from aeon.datasets import load_arrow_head
from aeon.distances import dtw_distance
from distributed import Client, LocalCluster
from sklearn.model_selection import train_test_split

from dt_sklearn import DTClassifier


def warm_up():
    """Compile the numba DTW code in this process (done once per process)."""
    series = np.linspace(0.0, 1.0, 8)
    dtw_distance(series, series * 2.0)


def fit_and_score(model, train, y_train, test, y_test):
    started = time.perf_counter()
    model.fit(train, y_train)
    fitted = time.perf_counter()
    predicted = model.predict(test)
    return predicted, float(np.mean(predicted == y_test)), fitted - started


def main():
    (X_a, y_a), (X_b, y_b) = (load_arrow_head(split=s) for s in ("train", "test"))
    series = list(np.concatenate([X_a, X_b])[:, 0])
    labels = np.concatenate([y_a, y_b])
    train, test, y_train, y_test = train_test_split(
        series, labels, test_size=0.25, random_state=0, stratify=labels
    )
    print(
        f"ArrowHead pooled: {len(train)} training series, {len(test)} test series, "
        f"length {len(train[0])}"
    )
    warm_up()
    KNeighborsTimeSeriesClassifier(distance="dtw").fit(X_a[:6], y_a[:6]).predict(X_a[:1])

    serial, accuracy, seconds = fit_and_score(
        DTClassifier([(None, dtw_distance)]), train, y_train, test, y_test
    )
    print(f"DTClassifier, serial:           accuracy {accuracy:.3f}, fit {seconds:.2f} s")

    with LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, Client(cluster) as client:
        client.run(warm_up)
        with joblib.parallel_config(backend="dask"):
            on_dask, accuracy, seconds = fit_and_score(
                DTClassifier([(None, dtw_distance)], n_jobs=-1), train, y_train, test, y_test
            )
        print(f"DTClassifier, Dask (2 workers): accuracy {accuracy:.3f}, fit {seconds:.2f} s")
    # The same tree, so the same answers.
    print(f"predictions agreeing: {int((serial == on_dask).sum())}/{len(test)}")

    started = time.perf_counter()
    peer = KNeighborsTimeSeriesClassifier(distance="dtw", n_neighbors=1)
    peer.fit(np.asarray(train)[:, np.newaxis], y_train)
    accuracy = peer.score(np.asarray(test)[:, np.newaxis], y_test)
    print(
        f"1-NN DTW (aeon):                accuracy {accuracy:.3f}, "
        f"{time.perf_counter() - started:.2f} s"
    )


if __name__ == "__main__":
    main()
