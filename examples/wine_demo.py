"""Wines with the module dt
========================

Classify wines by cultivar with dt, on the wine data that scikit-learn ships.

Each wine is a plain Python object; dt only sees it through one Dimension per
chemical measurement. Prints the accuracy on a held-out quarter of the data
and the time taken, beside scikit-learn's DecisionTreeClassifier on the same
measurements as a feature matrix, the same split, and draws the two
confusion matrices.
"""

import operator
import time
from dataclasses import dataclass

import matplotlib.pyplot as plt
from sklearn.datasets import load_wine
from sklearn.metrics import ConfusionMatrixDisplay
from sklearn.model_selection import train_test_split
from sklearn.tree import DecisionTreeClassifier

import dt


@dataclass(frozen=True)
class Wine:
    measurements: dict
    cultivar: int


def load_wines():
    data = load_wine()
    wines = [
        Wine(dict(zip(data.feature_names, map(float, row))), int(label))
        for row, label in zip(data.data, data.target)
    ]
    return wines, list(data.feature_names)


def measurement_dimension(name):
    by_name = operator.itemgetter(name)
    return dt.Dimension(
        accessor=lambda wine: by_name(wine.measurements),
        distance=lambda a, b: abs(a - b),
    )


def main():
    wines, names = load_wines()
    train, test = train_test_split(
        wines, test_size=0.25, random_state=0, stratify=[w.cultivar for w in wines]
    )
    dimensions = [measurement_dimension(name) for name in names]

    tree = dt.DT(entropy_threshold=0.0, gain_threshold=0.0)
    started = time.perf_counter()
    tree.train(train, dimensions, lambda wine: wine.cultivar)
    trained = time.perf_counter()
    predicted = tree.predict(test, dimensions)
    finished = time.perf_counter()

    correct = sum(p == w.cultivar for p, w in zip(predicted, test))
    print(
        f"wine: {len(train)} training records, {len(test)} test records, "
        f"{len(dimensions)} dimensions"
    )
    print(f"accuracy on held-out records: {correct}/{len(test)} = {correct / len(test):.3f}")
    print(f"training took {trained - started:.3f} s, prediction {finished - trained:.3f} s")

    started = time.perf_counter()
    features = [[wine.measurements[name] for name in names] for wine in train]
    peer = DecisionTreeClassifier(random_state=0).fit(features, [w.cultivar for w in train])
    peer_accuracy = peer.score(
        [[wine.measurements[name] for name in names] for wine in test], [w.cultivar for w in test]
    )
    print(
        f"peer, scikit-learn's DecisionTreeClassifier on the measurements: accuracy "
        f"{peer_accuracy:.3f}, {time.perf_counter() - started:.3f} s"
    )

    truth = [w.cultivar for w in test]
    peer_predicted = peer.predict([[wine.measurements[name] for name in names] for wine in test])
    fig, axes = plt.subplots(1, 2, figsize=(8, 3.4), layout="constrained")
    for ax, answers, title in zip(
        axes, (predicted, peer_predicted), ("dt.DT", "DecisionTreeClassifier")
    ):
        ConfusionMatrixDisplay.from_predictions(truth, answers, ax=ax, colorbar=False)
        ax.set_title(title)
    plt.show()


if __name__ == "__main__":
    main()
