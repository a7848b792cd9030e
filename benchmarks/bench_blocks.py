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
    """Wall-clock and CPU seconds of one fit, and the fitted model."""
    started, started_cpu = time.perf_counter(), time.process_time()
    model = DTClassifier(dimensions, n_jobs=n_jobs).fit(series, labels)
    return time.perf_counter() - started, time.process_time() - started_cpu, model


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
        times: dict[str, list[tuple[float, float]]] = {name: [] for name in forms}
        models = {}
        for _ in range(arguments.repeats):
            for name, dimensions in forms.items():
                wall, cpu, models[name] = fit_seconds(dimensions, series, labels, n_jobs)
                times[name].append((wall, cpu))
        assert same_tree(models["per pair"], models["block"]), "the forms grew different trees"
        kinds = ("wall", "CPU") if n_jobs is None else ("wall",)
        for index, kind in enumerate(kinds):
            pair, block = (statistics.median(t[index] for t in times[name]) for name in forms)
            print(
                f"  n_jobs={n_jobs}, {kind}: per pair {pair:.2f} s, block {block:.2f} s, "
                f"ratio block / per pair {block / pair:.3f} (medians of {arguments.repeats})"
            )


if __name__ == "__main__":
    main()
