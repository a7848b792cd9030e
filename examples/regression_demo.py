"""Regression over time series
===========================

Regression over time series: a forest of medoid trees predicts a
country's COVID-19 death rate on 1 April 2020 from its daily confirmed
cases over the three months before (aeon's Covid3Month), beside aeon's
nearest-neighbour regressors.

Each series is one record. The dimensions are aeon's DTW and Euclidean
distance, each called on blocks of series through `dt_sklearn.pairwise`.
The forest predicts the mean of its trees, each the mean target of the leaf
a series reaches; it scores itself out of bag, tells which distance its
trees split along most, shows the top of its first tree and draws the
test predictions of the forest and of 5-NN against the targets. See
benchmarks/bench_regression.py for CardanoSentiment and scikit-learn's
diabetes data.

python examples/regression_demo.py   (needs the `examples` extra: aeon)
"""

import argparse
import time

import matplotlib.pyplot as plt
import numpy as np
from aeon.datasets import load_regression
from aeon.distances import dtw_pairwise_distance, euclidean_pairwise_distance
from aeon.regression.distance_based import KNeighborsTimeSeriesRegressor
from sklearn.dummy import DummyRegressor
from sklearn.metrics import root_mean_squared_error

from dt_sklearn import DTForestRegressor, DTRegressor, export_text, pairwise


def dtw(series_a, series_b):
    return dtw_pairwise_distance(np.stack(series_a), np.stack(series_b))


def euclidean(series_a, series_b):
    return euclidean_pairwise_distance(np.stack(series_a), np.stack(series_b))


def main():
    parser = argparse.ArgumentParser(description="Regressors over the Covid3Month series.")
    parser.add_argument("--trees", type=int, default=100, help="trees in the forest (100)")
    trees = parser.parse_args().trees
    (X_train, y_train), (X_test, y_test) = (
        load_regression("Covid3Month", split=s) for s in ("train", "test")
    )
    print(
        f"Covid3Month: {len(X_train)} training series, {len(X_test)} test series, "
        f"length {X_train.shape[2]}; targets {y_train.min():.3f} to {y_train.max():.3f}"
    )
    names = ["DTW", "Euclidean"]
    dimensions = [(None, pairwise(dtw)), (None, pairwise(euclidean))]
    dtw(list(X_train[:2]), list(X_train[:2]))  # compile aeon's code before the timings

    forest = DTForestRegressor(dimensions, n_estimators=trees, oob_score=True, random_state=0)
    models = [
        (f"forest of {trees} trees", forest, list),
        ("one tree, 5 records a leaf", DTRegressor(dimensions, min_samples_leaf=5), list),
        ("1-NN DTW (aeon)", KNeighborsTimeSeriesRegressor(n_neighbors=1, distance="dtw"), None),
        ("5-NN DTW (aeon)", KNeighborsTimeSeriesRegressor(n_neighbors=5, distance="dtw"), None),
        ("the training mean", DummyRegressor(), None),
    ]
    predictions = {}
    for name, model, records in models:
        started = time.perf_counter()
        train, test = (X_train, X_test) if records is None else (records(X_train), records(X_test))
        predicted = predictions[name] = model.fit(train, y_train).predict(test)
        print(
            f"{name:>27}: test RMSE {root_mean_squared_error(y_test, predicted):.4f}, "
            f"fit and predict {time.perf_counter() - started:.2f} s"
        )
    print(f"the forest's out-of-bag R²: {forest.oob_score_:.3f}")
    importances = ", ".join(
        f"{name} {share:.2f}" for name, share in zip(names, forest.feature_importances_)
    )
    print(f"importances: {importances}")

    first = forest.estimators_[0]
    print(
        f"the first tree: {first.get_n_leaves()} leaves, depth {first.get_depth()}; "
        f"its top two levels:"
    )
    print(
        export_text(
            first,
            dimension_names=names,
            max_depth=2,
            decimals=3,
            value_repr=lambda series, dimension: f"cases {series.sum():.0f}",
        ),
        end="",
    )

    fig, ax = plt.subplots(figsize=(4.5, 4), layout="constrained")
    for name in (f"forest of {trees} trees", "5-NN DTW (aeon)"):
        ax.scatter(y_test, predictions[name], s=12, label=name)
    ax.axline((0, 0), slope=1, color="gray", linewidth=0.8)
    top = 1.05 * max(y_test.max(), *(predictions[name].max() for name in predictions))
    ax.set(xlim=(0, top), ylim=(0, top), aspect="equal")
    ax.set_xlabel("test target")
    ax.set_ylabel("predicted")
    ax.legend(frameon=False)
    plt.show()


if __name__ == "__main__":
    main()
