"""DTForestClassifier on 100,000 names with typos, on a local Dask cluster.

Each record is a (first name, surname) pair typed with up to three typos
(a letter dropped, doubled, swapped with the next or replaced); its label is
the family of spellings its first name comes from. Two dimensions, both
through rapidfuzz's `process.cdist` on blocks of values: the Levenshtein
distance between first names, and the normalised Jaro-Winkler distance between
whole names. The forest grows 100 trees of 2,000 records each
(`max_samples=2000`): the distances among all records would take
8 * 2 * 100,000**2 bytes, far over any memory budget, so each tree's task
computes its own sample's on a Dask worker and grows the tree there, each
node split by its classes' medoids. Then
10,000 new records are predicted. Prints the times and the peak resident
memory of every process: this one (which also runs the cluster's scheduler
and the workers' nannies) and each worker.

python benchmarks/bench_forest_scale.py [--records 100000] [--trees 100]
(needs the `examples` extra: rapidfuzz, dask[distributed])
"""

from __future__ import annotations

import argparse
import time

import joblib
import numpy as np
from distributed import Client, LocalCluster
from rapidfuzz import process
from rapidfuzz.distance import JaroWinkler, Levenshtein

from dt_sklearn import DTForestClassifier, pairwise

# Families of spellings: a record's label is the family of its first name.
FAMILIES = [
    ["katherine", "catherine", "kathryn", "katarina", "caitlin"],
    ["jonathan", "johnathan", "jon", "john", "jonah"],
    ["alexander", "aleksandr", "alejandro", "alessandro", "sasha"],
    ["elizabeth", "elisabeth", "elspeth", "lisbeth", "isabel"],
    ["mohammed", "muhammad", "mohamed", "mehmet", "mahmoud"],
    ["stephen", "steven", "stefan", "esteban", "etienne"],
    ["margaret", "margarita", "marguerite", "margot", "greta"],
    ["christopher", "kristoffer", "cristobal", "christoph", "kit"],
]
SURNAMES = [
    "smith",
    "garcia",
    "muller",
    "rossi",
    "kowalski",
    "nguyen",
    "okafor",
    "johansson",
    "dubois",
    "tanaka",
    "silva",
    "ivanova",
    "murphy",
    "cohen",
    "singh",
    "lopez",
]
LETTERS = "abcdefghijklmnopqrstuvwxyz"


def with_typos(word: str, rng: np.random.Generator) -> str:
    letters = list(word)
    for _ in range(rng.integers(0, 4)):
        position = int(rng.integers(0, len(letters)))
        kind = rng.integers(0, 4)
        if kind == 0 and len(letters) > 2:
            del letters[position]
        elif kind == 1:
            letters.insert(position, letters[position])
        elif kind == 2 and position + 1 < len(letters):
            letters[position], letters[position + 1] = letters[position + 1], letters[position]
        else:
            letters[position] = LETTERS[int(rng.integers(0, 26))]
    return "".join(letters)


def names(count: int, seed: int) -> tuple[list[tuple[str, str]], np.ndarray]:
    rng = np.random.default_rng(seed)
    families = rng.integers(0, len(FAMILIES), count)
    records = []
    for family in families:
        first = FAMILIES[family][int(rng.integers(0, len(FAMILIES[family])))]
        surname = SURNAMES[int(rng.integers(0, len(SURNAMES)))]
        records.append((with_typos(first, rng), with_typos(surname, rng)))
    return records, families


def first_name(record: tuple[str, str]) -> str:
    return record[0]


def whole_name(record: tuple[str, str]) -> str:
    return f"{record[0]} {record[1]}"


def levenshtein(values_a: list[str], values_b: list[str]) -> np.ndarray:
    return process.cdist(values_a, values_b, scorer=Levenshtein.distance, workers=1)


def jaro_winkler(values_a: list[str], values_b: list[str]) -> np.ndarray:
    return process.cdist(values_a, values_b, scorer=JaroWinkler.normalized_distance, workers=1)


def peak_megabytes() -> float:
    """This process's peak resident memory, VmHWM (getrusage's maxrss would
    carry a spawning parent's peak over into its children)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=100_000)
    parser.add_argument("--trees", type=int, default=100)
    parser.add_argument("--samples", type=int, default=2000, help="max_samples (default 2000)")
    parser.add_argument("--predict", type=int, default=10_000, help="records to predict")
    args = parser.parse_args()

    records, labels = names(args.records, 0)
    probes, truth = names(args.predict, 1)
    forest = DTForestClassifier(
        [(first_name, pairwise(levenshtein)), (whole_name, pairwise(jaro_winkler))],
        n_estimators=args.trees,
        max_samples=args.samples,
        split="class_medoids",
        n_jobs=-1,
        random_state=0,
    )
    print(
        f"{args.records} records, {len(FAMILIES)} classes, {args.trees} trees of "
        f"{args.samples} records; predicting {args.predict}",
        flush=True,
    )
    # ":0": a free port; None still serves the dashboard on 8787, which
    # concurrent runs on one machine would contend for.
    with LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0"
    ) as cluster, Client(cluster) as client:
        with joblib.parallel_config(backend="dask"):
            started = time.perf_counter()
            forest.fit(records, labels)
            fitted = time.perf_counter()
            predicted = forest.predict(probes)
            done = time.perf_counter()
        workers = client.run(peak_megabytes)
    print(
        f"fit {fitted - started:.1f} s, predict {done - fitted:.1f} s, "
        f"accuracy {np.mean(predicted == truth):.3f}"
    )
    print(
        f"peak memory: this process {peak_megabytes():.0f} MB (the scheduler and the nannies "
        f"run here too); workers {', '.join(f'{mb:.0f}' for mb in workers.values())} MB"
    )


if __name__ == "__main__":
    main()
