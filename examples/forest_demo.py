"""A forest on time series
=======================

A forest of medoid trees on ItalyPowerDemand, with three of aeon's elastic
distances as dimensions, beside 1-nearest-neighbour DTW.

Each series is one record. The dimensions are aeon's DTW, MSM and LCSS, each
called on blocks of series through `dt_sklearn.pairwise`. Each node splits by
random exemplars of its classes. The forest scores itself out of bag, tells which
distances its trees split along most, and shows the top of its first tree;
the figure draws a test series of each class and the distances' shares.
See benchmarks/bench_forest_ucr.py for more data sets and aeon's
ProximityForest.

python examples/forest_demo.py   (needs the `examples` extra: aeon)
"""

import argparse
import time

import matplotlib.pyplot as plt
import numpy as np
from aeon.classification.distance_based import KNeighborsTimeSeriesClassifier
from aeon.datasets import load_italy_power_demand
from aeon.distances import dtw_pairwise_distance, lcss_pairwise_distance, msm_pairwise_distance

from dt_sklearn import DTForestClassifier, export_text, pairwise


def dtw(series_a, series_b):
    return dtw_pairwise_distance(np.stack(series_a), np.stack(series_b))


def msm(series_a, series_b):
    return msm_pairwise_distance(np.stack(series_a), np.stack(series_b))


def lcss(series_a, series_b):
    return lcss_pairwise_distance(np.stack(series_a), np.stack(series_b), epsilon=0.2)


def main():
    parser = argparse.ArgumentParser(description="A forest of medoid trees on ItalyPowerDemand.")
    parser.add_argument("--trees", type=int, default=100, help="trees in the forest (100)")
    trees = parser.parse_args().trees
    (X_train, y_train), (X_test, y_test) = (
        load_italy_power_demand(split=s) for s in ("train", "test")
    )
    train, test = list(X_train[:, 0]), list(X_test[:, 0])
    print(
        f"ItalyPowerDemand: {len(train)} training series, {len(test)} test series, "
        f"length {len(train[0])}"
    )
    names = ["DTW", "MSM", "LCSS"]
    # Nodes split by random exemplars of their classes, the default; each
    # tree on a bootstrap sample, so that the series it left out score it.
    forest = DTForestClassifier(
        [(None, pairwise(f)) for f in (dtw, msm, lcss)],
        n_estimators=trees,
        bootstrap=True,
        oob_score=True,
        random_state=0,
    )
    started = time.perf_counter()
    forest.fit(train, y_train)
    fitted = time.perf_counter()
    accuracy = forest.score(test, y_test)
    print(
        f"forest of {trees} trees: accuracy {accuracy:.3f} (out of bag {forest.oob_score_:.3f}), "
        f"fit {fitted - started:.2f} s, predict {time.perf_counter() - fitted:.2f} s"
    )
    importances = ", ".join(
        f"{name} {share:.2f}" for name, share in zip(names, forest.feature_importances_)
    )
    print(f"importances: {importances}")

    started = time.perf_counter()
    peer = KNeighborsTimeSeriesClassifier(distance="dtw", n_neighbors=1).fit(X_train, y_train)
    print(
        f"1-NN DTW (aeon): accuracy {peer.score(X_test, y_test):.3f}, "
        f"{time.perf_counter() - started:.2f} s"
    )

    first = forest.estimators_[0]
    sample = forest.estimators_samples_[0]
    print(
        f"the first tree: {first.get_n_leaves()} leaves, depth {first.get_depth()}, grown on "
        f"{len(set(sample.tolist()))} distinct training series; its top two levels:"
    )
    print(
        export_text(
            first,
            dimension_names=[names[d] for d in forest.estimators_dimensions_[0]],
            max_depth=1,
            record_repr=lambda day: f"a day peaking at hour {day.argmax()}",
        )
    )

    fig, (left, right) = plt.subplots(
        1, 2, figsize=(8, 3), width_ratios=(2, 1), layout="constrained"
    )
    predicted = forest.predict(test)
    for label in forest.classes_:
        first_of_class = list(y_test).index(label)
        left.plot(
            test[first_of_class],
            label=f"class {label}, predicted {predicted[first_of_class]}",
        )
    left.set_xlabel("hour")
    left.legend(frameon=False, fontsize=8)
    left.set_title("a test series of each class")
    right.bar(names, forest.feature_importances_)
    right.set_title("importances")
    plt.show()


if __name__ == "__main__":
    main()
