"""Draws docs/plot_tree.png, the README's picture of plot_tree: a tree on
scikit-learn's breast cancer data, one dimension per column, to depth 3."""

import io
from pathlib import Path

from PIL import Image
from sklearn.datasets import load_breast_cancer

from dt_sklearn import DTClassifier, plot_tree


def column(position):
    return lambda row: row[position]


def absolute_difference(a, b):
    return abs(a - b)


def main():
    data = load_breast_cancer()
    dimensions = [(column(j), absolute_difference) for j in range(data.data.shape[1])]
    labels = data.target_names[data.target]
    model = DTClassifier(dimensions).fit(list(data.data), labels)
    annotations = plot_tree(
        model, dimension_names=list(data.feature_names), max_depth=3, filled=True
    )
    drawn = io.BytesIO()
    annotations[0].figure.savefig(drawn, dpi=80)
    # A few colours suffice: a quarter of the bytes, no visible change.
    small = Image.open(drawn).convert("RGB").quantize(colors=64)
    small.save(Path(__file__).with_name("plot_tree.png"), optimize=True)


if __name__ == "__main__":
    main()
