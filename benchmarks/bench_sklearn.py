"""Times DTClassifier's fit against dt.DT trained directly, and its parallel
distances (n_jobs=2) against serial ones.

Prints medians of several runs and their ratios:
- cheap distances: the estimator calls each accessor once per record, where
  dt.DT given the records calls it twice per pair;
- a costly pure-Python distance: n_jobs=2 computes the pairwise distances in
  two processes before training.
Run after installing the package with its sklearn extra:
python benchmarks/bench_sklearn.py
"""

import random

from timing import median_seconds

import dt
from dt_sklearn import DTClassifier

RUNS = 5


def gap(a, b):
    return abs(a - b)


def manhattan(a, b):
    """A deliberately slow distance: a Python loop over two lists."""
    total = 0.0
    for x, y in zip(a, b):
        total += abs(x - y)
    return total


def first(record):
    return record[0]


def second(record):
    return record[1]


def compare_fit(kind, records, labels, pairs):
    """Prints dt.DT's training time on the records and DTClassifier's."""
    dimensions = [dt.Dimension(accessor, distance) for accessor, distance in pairs]
    label_of = dict(zip(records, labels))
    direct = median_seconds(lambda: dt.DT().train(records, dimensions, label_of.__getitem__), RUNS)
    estimator = median_seconds(lambda: DTClassifier(pairs).fit(records, labels), RUNS)
    print(
        f"  accessor {kind}: dt.DT.train {direct:.3f} s, DTClassifier.fit "
        f"{estimator:.3f} s, ratio estimator/direct {estimator / direct:.2f}"
    )


def main():
    rng = random.Random(0)
    count = 1200
    points = [(rng.gauss(i % 3, 1.0), rng.gauss(i % 2, 1.0)) for i in range(count)]
    labels = [i % 3 for i in range(count)]
    pairs = [(first, gap), (second, gap)]

    texts = [f"{x!r},{y!r}" for x, y in points]
    parsed = [(lambda t: float(t.split(",")[0]), gap), (lambda t: float(t.split(",")[1]), gap)]
    print(f"cheap distances, {count} records, 2 dimensions (median of {RUNS} runs)")
    compare_fit("tuple item", points, labels, pairs)
    compare_fit("parsed from text", texts, labels, parsed)

    count = 500
    series = [[rng.random() for _ in range(200)] for _ in range(count)]
    labels = [i % 2 for i in range(count)]
    DTClassifier([(None, manhattan)], n_jobs=2).fit(series[:20], labels[:20])  # start workers
    serial = median_seconds(lambda: DTClassifier([(None, manhattan)]).fit(series, labels), RUNS)
    parallel = median_seconds(
        lambda: DTClassifier([(None, manhattan)], n_jobs=2).fit(series, labels), RUNS
    )
    print(f"costly distance, {count} records of 200 values (median of {RUNS} runs)")
    print(
        f"  serial {serial:.3f} s, n_jobs=2 {parallel:.3f} s, "
        f"ratio parallel/serial {parallel / serial:.2f}"
    )


if __name__ == "__main__":
    main()
