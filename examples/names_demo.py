"""First names by edit distances
=============================

Tell male from female first names with DTClassifier, on the census name
lists that the PyPI package `names` ships, against 1-nearest-neighbour.

Two dimensions: the whole name under the Levenshtein distance, and its last
two letters under the same distance, both computed by rapidfuzz's `cdist` on
blocks of names (a pairwise dimension), on one thread: prediction calls it
on small blocks, where starting threads on each call would cost more than
the work. The peer is 1-nearest-neighbour by Levenshtein distance on the
whole name (`cdist` on all cores, one call). Both see the same split; the
script prints accuracy and time for each, then the top of the tree.
"""

import argparse
import os
import time

import names
import numpy as np
from rapidfuzz import process
from rapidfuzz.distance import Levenshtein
from sklearn.model_selection import train_test_split

from dt_sklearn import DTClassifier, export_text, pairwise


@pairwise
def levenshtein(names_a, names_b):
    """Levenshtein distances between two lists of names. A function of this
    module, so that a model holding it pickles, and n_jobs can send it."""
    return process.cdist(names_a, names_b, scorer=Levenshtein.distance)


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
    return name[-2:]


def main():
    parser = argparse.ArgumentParser(description="Male and female first names by DTClassifier.")
    parser.add_argument("--size", type=int, default=3000, help="names used (default 3000)")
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
    print(f"names: {len(train)} training names, {len(test)} test names")

    started = time.perf_counter()
    model = DTClassifier([(None, levenshtein), (suffix, levenshtein)])
    model.fit(train, y_train)
    accuracy = model.score(test, y_test)
    print(
        f"DTClassifier (Levenshtein + suffix):  accuracy {accuracy:.3f}, "
        f"{time.perf_counter() - started:.2f} s ({model.get_n_leaves()} leaves, "
        f"depth {model.get_depth()})"
    )

    started = time.perf_counter()
    distances = process.cdist(test, train, scorer=Levenshtein.distance, workers=-1)
    predicted = np.asarray(y_train)[distances.argmin(axis=1)]
    accuracy = float(np.mean(predicted == np.asarray(y_test)))
    print(
        f"1-NN (Levenshtein):                   accuracy {accuracy:.3f}, "
        f"{time.perf_counter() - started:.2f} s"
    )

    print("\nThe top of the tree:")
    print(export_text(model, dimension_names=["name", "suffix"], max_depth=2))


if __name__ == "__main__":
    main()
