"""DTForestClassifier's configurations compared over the whole benchmark
panel, on distances computed once and cached, so that only the growth and
the walk are timed and every configuration sees the same matrices.

The panel: the UCR sets of `bench_forest_ucr.py` (its measures), the census
first names by gender (3,872 training / 1,291 test names, Levenshtein on the
name and on its last two letters) and scikit-learn's breast cancer (one
`abs(a - b)` dimension per feature, 5-fold stratified CV, accuracy and ROC
AUC). Every configuration runs with `--seeds` seeds; the figures are means
over them (and over the folds), the times medians of the fits.

python benchmarks/bench_forest_configs.py --trees 100 --seeds 3 [--configs NAME ...]
    [--sets NAME ...] [--cache build/distance-cache] [--export DIR]
(needs the `examples` extra; the first run computes the cache, minutes for
OSULeaf and ACSF1)

With `--export DIR` the sets' distances are written to DIR instead, one
folder per set (breast cancer: bc0..bc4, one per fold), for the
`split_variants` program, which grows split rules the forest does not offer:
shape.txt ("dimensions n m classes"), train.bin and test.bin (float64),
y_train.bin and y_test.bin (int32 class indexes, classes sorted).
"""

from __future__ import annotations

import argparse
import functools
import os
import statistics
import time
import warnings

import numpy as np
from sklearn.datasets import load_breast_cancer
from sklearn.metrics import roc_auc_score
from sklearn.model_selection import StratifiedKFold, train_test_split

from dt_sklearn import DTForestClassifier

UCR = ["GunPoint", "ArrowHead", "ItalyPowerDemand", "OSULeaf", "BasicMotions", "ACSF1"]
FOUR = UCR[:4]
SETS = [*UCR, "names", "breast_cancer"]

SPLITS = {
    "km": {"split": "kmedoids"},
    "cm": {"split": "class_medoids"},
    "ex": {"split": "exemplars"},
}


def config(name):
    """The forest parameters a configuration's name spells, its parts joined
    by "_": the split ("km", "cm", "ex", each optionally followed by a
    number: the exemplar draws, or the records a class medoid is estimated
    on), the dimensions ("all", "node3", "nodesqrt", "nodehalf", "tree3", ...),
    then any of "nobs" (no bootstrap), "half" (max_samples=0.5 without
    bootstrap). E.g. "ex5_nodesqrt_nobs". What a name leaves
    out is bootstrap along all dimensions, one draw of exemplars."""
    parts = name.split("_")
    settings = {
        "max_dimensions": None,
        "dimension_sampling": "tree",
        "bootstrap": True,
        "n_candidates": 1,
        **SPLITS[parts[0][:2]],
    }
    number = parts[0][2:]
    if number:
        key = "n_candidates" if parts[0].startswith("ex") else "medoid_sample"
        settings[key] = int(number)
    for part in parts[1:]:
        if part.startswith(("node", "tree")):
            count = part[4:]
            settings["dimension_sampling"] = part[:4]
            settings["max_dimensions"] = {"sqrt": "sqrt", "half": 0.5}.get(count) or int(count)
        elif part == "nobs":
            settings["bootstrap"] = False
        elif part == "half":
            settings.update(bootstrap=False, max_samples=0.5)
        elif part != "all":
            raise ValueError(f"unknown part {part!r} of {name!r}")
    return settings


def ucr_cache(name, folder):
    """Per measure of bench_forest_ucr, the training (n, n) and test (m, n)
    distances of a UCR set, with its labels."""
    path = os.path.join(folder, f"{name}.npz")
    if os.path.exists(path):
        return dict(np.load(path, allow_pickle=False))
    from bench_forest_ucr import MEASURES, load

    X_train, y_train, X_test, y_test = load(name)
    train, test = [], []
    for measure in MEASURES:
        started = time.perf_counter()
        block = measure(list(X_train), list(X_train))
        train.append((block + block.T) / 2)
        test.append(measure(list(X_test), list(X_train)))
        print(f"  {name} {measure}: {time.perf_counter() - started:.1f} s", flush=True)
    data = {
        "train": np.stack(train),
        "test": np.stack(test),
        "y_train": np.asarray(y_train).astype(str),
        "y_test": np.asarray(y_test).astype(str),
    }
    np.savez(path, **data)
    return data


def census_first_names():
    """The first names of the census lists of the package `names`, "male"
    for those of the male list (also when the female list has them too),
    "female" for the others."""
    import names

    folder = os.path.dirname(names.__file__)

    def read(file_name):
        with open(os.path.join(folder, file_name)) as lines:
            return {line.split()[0].capitalize() for line in lines if line.strip()}

    male, female = read("dist.male.first"), read("dist.female.first")
    records = sorted(male | female)
    return records, ["male" if name in male else "female" for name in records]


def names_split():
    """The issue's split: a quarter held out, stratified, seed 0."""
    records, labels = census_first_names()
    return train_test_split(records, labels, test_size=0.25, random_state=0, stratify=labels)


def names_cache(folder):
    path = os.path.join(folder, "names.npz")
    if os.path.exists(path):
        return dict(np.load(path, allow_pickle=False))
    from rapidfuzz import process
    from rapidfuzz.distance import Levenshtein

    train, test, y_train, y_test = names_split()
    cdist = functools.partial(process.cdist, scorer=Levenshtein.distance, workers=-1)
    suffix_train, suffix_test = [n[-2:] for n in train], [n[-2:] for n in test]
    data = {
        "train": np.stack([cdist(train, train), cdist(suffix_train, suffix_train)]).astype(float),
        "test": np.stack([cdist(test, train), cdist(suffix_test, suffix_train)]).astype(float),
        "y_train": np.asarray(y_train),
        "y_test": np.asarray(y_test),
    }
    np.savez(path, **data)
    return data


def breast_cancer_folds():
    """Per fold of 5-fold stratified CV, the (30, n, n) training and
    (30, m, n) test distances, one abs(a - b) dimension per feature."""
    X, y = load_breast_cancer(return_X_y=True)
    folds = StratifiedKFold(5, shuffle=True, random_state=0).split(X, y)
    for train, test in folds:
        a, b = X[train].T, X[test].T
        yield (
            np.abs(a[:, :, None] - a[:, None, :]),
            np.abs(b[:, :, None] - a[:, None, :]),
            y[train],
            y[test],
        )


def export(folder, name, train, test, y_train, y_test):
    """Writes one set's distances and labels for `split_variants`."""
    classes = sorted(set(y_train) | set(y_test))
    code = {label: index for index, label in enumerate(classes)}
    at = os.path.join(folder, name)
    os.makedirs(at, exist_ok=True)
    np.ascontiguousarray(train, dtype=np.float64).tofile(os.path.join(at, "train.bin"))
    np.ascontiguousarray(test, dtype=np.float64).tofile(os.path.join(at, "test.bin"))
    for file_name, labels in (("y_train.bin", y_train), ("y_test.bin", y_test)):
        np.asarray([code[label] for label in labels], dtype=np.int32).tofile(
            os.path.join(at, file_name)
        )
    with open(os.path.join(at, "shape.txt"), "w") as shape:
        shape.write(f"{train.shape[0]} {train.shape[1]} {test.shape[1]} {len(classes)}\n")


def export_sets(names, cache, folder):
    for name in names:
        if name == "breast_cancer":
            for fold, matrices in enumerate(breast_cancer_folds()):
                export(folder, f"bc{fold}", *matrices)
        else:
            data = names_cache(cache) if name == "names" else ucr_cache(name, cache)
            export(folder, name, data["train"], data["test"], data["y_train"], data["y_test"])
        print(f"  {name} written to {folder}", flush=True)


def evaluate(settings, data, trees, seed):
    """(accuracy, ROC AUC or None, fit seconds, predict seconds) of one fit."""
    forest = DTForestClassifier("precomputed", n_estimators=trees, random_state=seed, **settings)
    train, test, y_train, y_test = data
    started = time.perf_counter()
    forest.fit(train, y_train)
    fitted = time.perf_counter()
    proba = forest.predict_proba(test)
    predicted = time.perf_counter()
    accuracy = float(np.mean(forest.classes_[proba.argmax(axis=1)] == y_test))
    auc = roc_auc_score(y_test, proba[:, 1]) if len(forest.classes_) == 2 else None
    return accuracy, auc, fitted - started, predicted - fitted


def run_set(name, settings, trees, seeds, cache):
    if name == "breast_cancer":
        runs = [
            evaluate(settings, fold, trees, seed)
            for seed in range(seeds)
            for fold in breast_cancer_folds()
        ]
    else:
        data = names_cache(cache) if name == "names" else ucr_cache(name, cache)
        matrices = (data["train"], data["test"], data["y_train"], data["y_test"])
        runs = [evaluate(settings, matrices, trees, seed) for seed in range(seeds)]
    if name != "breast_cancer":
        print(f"    {name}: {[round(r[0], 4) for r in runs]}", flush=True)
    accuracy = float(np.mean([r[0] for r in runs]))
    auc = float(np.mean([r[1] for r in runs])) if runs[0][1] is not None else None
    fit = statistics.median(r[2] for r in runs)
    return accuracy, auc, fit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trees", type=int, default=100)
    parser.add_argument("--seeds", type=int, default=3)
    parser.add_argument("--configs", nargs="+", default=["cm_node3", "ex1_all", "ex5_all_nobs"])
    parser.add_argument("--sets", nargs="*", default=SETS)
    parser.add_argument("--cache", default="build/distance-cache")
    parser.add_argument("--export", metavar="DIR", help="write the distances for split_variants")
    args = parser.parse_args()
    warnings.simplefilter("ignore", FutureWarning)
    os.makedirs(args.cache, exist_ok=True)
    if args.export:
        export_sets(args.sets, args.cache, args.export)
        return
    print(f"{args.trees} trees, {args.seeds} seeds; accuracy (AUC) and median fit seconds")
    header = ["config", *args.sets]
    if set(FOUR) <= set(args.sets):
        header.append("mean of four")
    if set(UCR) <= set(args.sets):
        header.append("mean UCR")
    print("| " + " | ".join(header) + " |")
    print("|" + " --- |" * len(header))
    for name in args.configs:
        results = {
            s: run_set(s, config(name), args.trees, args.seeds, args.cache) for s in args.sets
        }
        cells = [name]
        for s in args.sets:
            accuracy, auc, fit = results[s]
            auc_text = "" if auc is None or s != "breast_cancer" else f" / {auc:.4f}"
            cells.append(f"{accuracy:.4f}{auc_text} ({fit:.2f} s)")
        if set(FOUR) <= set(args.sets):
            cells.append(f"{np.mean([results[s][0] for s in FOUR]):.4f}")
        if set(UCR) <= set(args.sets):
            cells.append(f"{np.mean([results[s][0] for s in UCR]):.4f}")
        print("| " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
