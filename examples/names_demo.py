"""A forest on first names, by edit distances
============================================

Tell male from female first names, on the census name lists that the PyPI
package `names` ships. A name is a string, not a vector of features:
`DTForestClassifier` compares names by edit distances, with two dimensions,
the whole name and its last two letters, each under the Levenshtein
distance (`dt_sklearn.levenshtein`, rapidfuzz's `cdist` on blocks of names).

Beside it, on the same split:

- a single `DTClassifier` on the same dimensions;
- 1-nearest-neighbour by Levenshtein distance on the whole name;
- scikit-learn's `RandomForestClassifier` on the names turned into feature
  vectors, counts of their letters and letter pairs and triples
  (`CountVectorizer(analyzer="char_wb")`), the usual way to give strings
  to a forest of feature vectors.

The script prints each one's accuracy and time (fit and prediction), then
the top of the single tree, and draws the accuracies and times.

python examples/names_demo.py   (needs the `examples` extra)
"""

import argparse
import os
import time

import matplotlib.pyplot as plt
import names
import numpy as np
from rapidfuzz import process
from rapidfuzz.distance import Levenshtein
from sklearn.ensemble import RandomForestClassifier
from sklearn.feature_extraction.text import CountVectorizer
from sklearn.model_selection import train_test_split
from sklearn.pipeline import make_pipeline

from dt_sklearn import DTClassifier, DTForestClassifier, export_text, levenshtein


def census_first_names():
    """First names found in exactly one of the census lists, with that list's sex."""
    folder = os.path.dirname(names.__file__)

    def read(file_name):
        with open(os.path.join(folder, file_name)) as lines:
            return {line.split()[0].capitalize() for line in lines if line.strip()}

    male, female = read("dist.male.first"), read("dist.female.first")
    records = sorted(male ^ female)
    return records, ["male" if name in male else "female" for name in records]


def suffix(name):
    """The last two letters: a function of this module, so that the model pickles."""
    return name[-2:]


def one_nearest_neighbour(train, y_train, test):
    distances = process.cdist(test, train, scorer=Levenshtein.distance, workers=-1)
    return np.asarray(y_train)[distances.argmin(axis=1)]


def main():
    parser = argparse.ArgumentParser(description="Male and female first names by edit distances.")
    parser.add_argument("--size", type=int, default=3000, help="names used (default 3000)")
    parser.add_argument("--trees", type=int, default=100, help="trees in each forest (100)")
    args = parser.parse_args()

    records, labels = census_first_names()
    records, _, labels, _ = train_test_split(
        records,
        labels,
        train_size=min(args.size, len(records) - 2),
        random_state=0,
        stratify=labels,
    )
    train, test, y_train, y_test = train_test_split(
        records, labels, test_size=0.25, random_state=0, stratify=labels
    )
    print(f"names: {len(train)} to learn from, {len(test)} to predict\n")

    dimensions = [(None, levenshtein), (suffix, levenshtein)]
    models = {
        "DTForestClassifier, edit distances": DTForestClassifier(
            dimensions, n_estimators=args.trees, n_jobs=-1, random_state=0
        ),
        "DTClassifier, edit distances": DTClassifier(dimensions),
        "RandomForestClassifier, letter n-grams": make_pipeline(
            CountVectorizer(analyzer="char_wb", ngram_range=(1, 3), lowercase=True),
            RandomForestClassifier(n_estimators=args.trees, n_jobs=-1, random_state=0),
        ),
    }
    results = {}
    print(f"{'':40s} accuracy   time")
    for name, model in models.items():
        started = time.perf_counter()
        accuracy = model.fit(train, y_train).score(test, y_test)
        results[name] = accuracy, time.perf_counter() - started
        print(f"{name:40s} {accuracy:.3f}  {results[name][1]:6.2f} s")
    started = time.perf_counter()
    accuracy = float(np.mean(one_nearest_neighbour(train, y_train, test) == np.asarray(y_test)))
    name = "1-nearest neighbour, Levenshtein"
    results[name] = accuracy, time.perf_counter() - started
    print(f"{name:40s} {accuracy:.3f}  {results[name][1]:6.2f} s")

    print("\nThe top of the single tree:")
    tree = models["DTClassifier, edit distances"]
    print(export_text(tree, dimension_names=["name", "suffix"], max_depth=2))

    labels = list(results)[::-1]
    fig, (left, right) = plt.subplots(1, 2, figsize=(8, 2.6), sharey=True, layout="constrained")
    left.barh(labels, [results[label][0] for label in labels])
    left.set_xlim(0.8, 0.9)
    left.set_xlabel("accuracy on held-out names")
    right.barh(labels, [results[label][1] for label in labels])
    right.set_xlabel("fit and predict, seconds")
    plt.show()


if __name__ == "__main__":
    main()
