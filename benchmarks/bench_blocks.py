"""DTClassifier's fit with a distance on blocks (`dt_sklearn.pairwise`) against
the same distance per pair, measured in one run.

The distance is aeon's DTW: `dtw_pairwise_distance` on blocks of series,
`dtw_distance` per pair, on the series of GunPoint (train and test, 200
series of length 150, shipped in aeon's wheel). The forms alternate within
each repeat; the script prints the medians of `--repeats` fits of each, and
their ratio block / per pair, serially and with `n_jobs=2`. Both forms must
grow the same tree.

python benchmarks/bench_blocks.py [--repeats 5] [--records 200]
(needs the `examples` extra: aeon)
"""

from __future__ import annotations

import argparse
import statistics
import time
import warnings

import numpy as np
from aeon import datasets
from aeon.distances import dtw_distance, dtw_pairwise_distance

from dt_sklearn import DTClassifier, pairwise


def dtw_blocks(series_a: list[np.ndarray], series_b: list[np.ndarray]) -> np.ndarray:
    """aeon's DTW between two lists of equal-length series."""
    return dtw_pairwise_distance(np.stack(series_a), np.stack(series_b))


def gunpoint(records: int) -> tuple[list[np.ndarray], np.ndarray]:
    train, train_labels = datasets.load_gunpoint(split="train")
    test, test_labels = datasets.load_gunpoint(split="test")
    series = [s[0] for s in np.concatenate([train, test])]
    labels = np.concatenate([train_labels, test_labels])
    return series[:records], labels[:records]


def fit_seconds(dimensions: list, series: list, labels: np.ndarray, n_jobs: int | None):
    started = time.perf_counter()
    model = DTClassifier(dimensions, n_jobs=n_jobs).fit(series, labels)
    return time.perf_counter() - started, model


def same_tree(a: DTClassifier, b: DTClassifier) -> bool:
    return all(
        np.array_equal(getattr(a.tree_, name), getattr(b.tree_, name))
        for name in ("first_child", "n_children", "split_dimension", "medoid", "value")
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--records", type=int, default=200)
    arguments = parser.parse_args()
    warnings.simplefilter("ignore")  # aeon's notices about numba's threading layer
    series, labels = gunpoint(arguments.records)
    forms = {
        "per pair": [(None, dtw_distance)],
        "block": [(None, pairwise(dtw_blocks))],
    }
    for form in forms.values():  # compile aeon's functions before timing
        DTClassifier(form).fit(series[:10], labels[:10])
    print(f"GunPoint, {len(series)} series of length {len(series[0])}, aeon DTW")
    for n_jobs in (None, 2):
        times: dict[str, list[float]] = {name: [] for name in forms}
        models = {}
        for _ in range(arguments.repeats):
            for name, dimensions in forms.items():
                seconds, models[name] = fit_seconds(dimensions, series, labels, n_jobs)
                times[name].append(seconds)
        assert same_tree(models["per pair"], models["block"]), "the forms grew different trees"
        medians = {name: statistics.median(values) for name, values in times.items()}
        print(
            f"  n_jobs={n_jobs}: per pair {medians['per pair']:.2f} s, block "
            f"{medians['block']:.2f} s, ratio block / per pair "
            f"{medians['block'] / medians['per pair']:.3f} (medians of {arguments.repeats})"
        )


if __name__ == "__main__":
    main()
