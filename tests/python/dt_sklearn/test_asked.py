"""Trees grown by asking the distances their nodes need: the host's answers
to a step's asks, the same forests as from matrices, and the choice between
the two."""

import functools
from types import SimpleNamespace

import numpy as np
import pytest
import sklearn_data
from dask_backend import dask_backend
from sklearn_data import (
    ALL_NODE_ARRAYS,
    forest_arrays,
    gap,
    gaps,
    marked_between_3_and_7,
    negative_between_3_and_7,
)

pytest.importorskip("sklearn")

from dt_sklearn import DTClassifier, DTForestClassifier, _asked, _memory, pairwise
from dt_sklearn._asked import HostDistances, StepAsks
from dt_sklearn._memory import AskedSize, SharedSize, TreeSize, choose_layout

noisy_points = functools.partial(sklearn_data.noisy_points, spread=1.2)

CALLS = []


def counted_gap(a, b):
    CALLS.append((a, b))
    return gap(a, b)


def counted_gaps(values_a, values_b):
    CALLS.append((len(values_a), len(values_b)))
    return gaps(values_a, values_b)


def step_of(blocks):
    """A step's asks from (dimension, records, exemplars) blocks."""
    rows = [np.asarray(records, dtype=np.int64) for _, records, _ in blocks]
    columns = [np.asarray(exemplars, dtype=np.int64) for _, _, exemplars in blocks]

    def offsets(parts):
        return np.concatenate([[0], np.cumsum([len(p) for p in parts])]).astype(np.int64)

    return StepAsks.of(
        SimpleNamespace(
            dimension=np.array([d for d, _, _ in blocks], dtype=np.int32),
            record_offsets=offsets(rows),
            records=np.concatenate(rows),
            exemplar_offsets=offsets(columns),
            exemplars=np.concatenate(columns),
            size=sum(len(r) * len(c) for r, c in zip(rows, columns)),
        )
    )


def expected_answer(blocks, values):
    return np.concatenate(
        [
            np.abs(np.subtract.outer(values[d][records], values[d][exemplars])).ravel()
            for d, records, exemplars in blocks
        ]
    )


def random_blocks(seed, n, count, rows, dimensions=(0, 1)):
    """Blocks of nodes of several trees: records drawn with repeats, each
    block's exemplars among its records (one per class, two classes)."""
    rng = np.random.default_rng(seed)
    blocks = []
    for _ in range(count):
        records = np.sort(rng.integers(0, n, rng.integers(1, rows + 1)))
        exemplars = rng.choice(np.unique(records), min(2, len(np.unique(records))), replace=False)
        blocks.append((int(rng.choice(dimensions)), records, exemplars))
    return blocks


# Along dimension 0 each record's value is its number.
VALUES = np.stack([np.arange(500.0), np.random.default_rng(0).normal(size=500).round(3)])


@pytest.mark.parametrize("n_jobs", [None, 2])
@pytest.mark.parametrize(
    ("count", "rows"),
    [
        pytest.param(300, 6, id="many small blocks"),
        pytest.param(40, 60, id="middling blocks"),
        # Above PACKED_ENTRIES: asked in pieces of rows.
        pytest.param(3, 40000, id="large blocks"),
    ],
)
def test_the_host_answers_each_entry_asking_each_pair_once(count, rows, n_jobs, monkeypatch):
    monkeypatch.setattr(_asked, "PAIR_TASK", 97)  # several tasks a step
    # A cheap distance: a call costs as much as 150 entries.
    monkeypatch.setattr(_asked, "ENTRY_SECONDS", 1e-7)
    monkeypatch.setattr(_asked, "MEASURED_ENTRIES", 1 << 40)
    blocks = random_blocks(1, VALUES.shape[1], count, rows)
    asks = step_of(blocks)
    asked_1 = sum(len(r) * len(e) for d, r, e in blocks if d == 1)
    expected = expected_answer(blocks, VALUES)
    values = {d: VALUES[d].tolist() for d in (0, 1)}

    CALLS.clear()
    host = HostDistances(values, {0: counted_gap, 1: pairwise(counted_gaps)}, n_jobs=n_jobs)
    assert np.array_equal(host.answer(asks), expected)
    pairs = [(a, b) for a, b in CALLS if isinstance(a, float)]
    along_0 = {
        frozenset((int(r), int(e)))
        for d, records, exemplars in blocks
        if d == 0
        for r in records
        for e in exemplars
        if r != e
    }
    assert len(pairs) == len(along_0), "each pair once, none of a record with itself"
    assert all(a < b for a, b in pairs), "the lower record first, as in the matrices"
    calls = [entry for entry in CALLS if not isinstance(entry[0], float)]
    computed = sum(a * b for a, b in calls)
    blocks_1 = sum(d == 1 for d, _, _ in blocks)
    if rows <= 6:
        assert len(calls) < blocks_1 / 2, "small blocks packed"
    assert computed <= _asked.PACKED_WASTE * asked_1

    # All pairwise: the calls spread over threads give the same answer.
    host = HostDistances(values, {0: pairwise(gaps), 1: pairwise(gaps)}, n_jobs=n_jobs)
    assert np.array_equal(host.answer(asks), expected)


@pytest.mark.parametrize("n_jobs", [None, 2])
def test_a_dimension_of_few_values_is_computed_once_among_them(n_jobs):
    # 500 records of 7 values, floats, and the ints 1 and 2 beside 1.0 and 2.0
    # whose gaps the distance tells apart.
    def typed_gaps(values_a, values_b):
        CALLS.append((len(values_a), len(values_b)))
        shift = [
            [0.5 * (type(a) is int) + 0.25 * (type(b) is int) for b in values_b] for a in values_a
        ]
        return gaps([float(a) for a in values_a], [float(b) for b in values_b]) + shift

    values = [float(i % 7) for i in range(500)]
    values[3], values[10] = 1, 2  # ints
    blocks = random_blocks(2, len(values), 40, 60, dimensions=(0,))
    asks = step_of(blocks)
    expected = np.concatenate(
        [
            np.asarray(typed_gaps([values[r] for r in rs], [values[e] for e in es])).ravel()
            for _, rs, es in blocks
        ]
    )
    expected[np.concatenate([np.equal.outer(rs, es).ravel() for _, rs, es in blocks])] = 0.0
    CALLS.clear()
    host = HostDistances({0: values}, {0: pairwise(typed_gaps)}, n_jobs=n_jobs)
    first = host.answer(asks)
    answered = first.copy()
    answered[np.concatenate([np.equal.outer(rs, es).ravel() for _, rs, es in blocks])] = 0.0
    assert np.array_equal(answered, expected)
    assert sum(a * b for a, b in CALLS) == 9 * 9, "the 9 values against each other"
    CALLS.clear()
    assert np.array_equal(host.answer(asks), first)
    assert CALLS == [], "read from the values' distances"


def negative_for_3_and_7(a, b):
    return -1.0 if {a, b} == {3.0, 7.0} else gap(a, b)


def nan_for_3_and_7(values_a, values_b):
    return marked_between_3_and_7(values_a, values_b, np.nan)


@pytest.mark.parametrize(
    ("distance", "message"),
    [
        pytest.param(
            negative_for_3_and_7,
            r"^distance of dimension 1 returned -1\.0 for training records 13 and 17; "
            r"expected a non-negative number$",
            id="per pair",
        ),
        pytest.param(
            pairwise(nan_for_3_and_7),
            r"^pairwise distance of dimension 1 returned nan for training records 1[37] and "
            r"1[37]; expected a finite number, not NaN or inf$",
            id="pairwise",
        ),
    ],
)
def test_a_bad_answer_names_the_dimension_and_the_forest_s_records(distance, message):
    # Host records 0..9 are the forest's records 10..19.
    values = [float(v) for v in range(10)]
    host = HostDistances({1: values}, {1: distance}, numbers=np.arange(10, 20))
    with pytest.raises(ValueError, match=message):
        host.answer(step_of([(1, [1, 3, 4], [1, 4]), (1, [2, 3, 7, 8], [2, 7])]))


def x(point):
    return point[0]


def y(point):
    return point[1]


PER_PAIR = [(x, gap), (y, gap)]
MIXED = [(x, gap), (y, pairwise(gaps))]


@pytest.mark.parametrize(
    ("dimensions", "settings"),
    [
        pytest.param(MIXED, {}, id="all records"),
        pytest.param(
            PER_PAIR,
            {
                "bootstrap": True,
                "max_samples": 0.5,
                "n_candidates": 3,
                "oob_score": True,
                "n_estimators": 8,
            },
            id="bootstrap, per pair, out of bag",
        ),
        pytest.param(
            MIXED,
            {
                "max_samples": 50,
                "dimension_sampling": "candidate",
                "n_candidates": 4,
                "dimension_weights": [1.0, 3.0],
                "class_weight": "balanced",
            },
            id="candidates draw their dimension, weighed records",
        ),
        pytest.param(
            MIXED,
            {"dimension_sampling": "tree", "max_dimensions": 1, "max_depth": 3},
            id="dimensions per tree",
        ),
    ],
)
def test_asked_and_shared_distances_grow_the_same_forest(dimensions, settings):
    records, labels = noisy_points(90, 3)
    probes, _ = noisy_points(20, 4)
    common = {"n_estimators": 5, "random_state": 1, **settings}
    shared = DTForestClassifier(dimensions, distances="shared", **common).fit(records, labels)
    expected = forest_arrays(shared, ALL_NODE_ARRAYS)
    answers = shared.predict_proba(probes)
    for n_jobs in (None, 1, 2):
        asked = DTForestClassifier(dimensions, distances="asked", n_jobs=n_jobs, **common)
        assert forest_arrays(asked.fit(records, labels), ALL_NODE_ARRAYS) == expected, (
            f"n_jobs={n_jobs}"
        )
        assert np.array_equal(asked.predict_proba(probes), answers)
        if "oob_score" in settings:
            assert asked.oob_score_ == shared.oob_score_
    with dask_backend(n_workers=2, threads_per_worker=1):
        asked = DTForestClassifier(dimensions, distances="asked", n_jobs=-1, **common)
        asked.fit(records, labels)
    assert forest_arrays(asked, ALL_NODE_ARRAYS) == expected, "on Dask"


def test_a_tree_grown_by_asking_is_the_tree_of_the_matrices_and_the_one_tree_forest_s():
    records, labels = noisy_points(80, 5)
    settings = {"split": "exemplars", "n_candidates": 2}
    forest = DTForestClassifier(
        MIXED, n_estimators=1, distances="asked", random_state=0, **settings
    )
    tree = forest.fit(records, labels).estimators_[0]
    for distances in ("shared", "asked"):
        single = DTClassifier(
            MIXED, distances=distances, random_state=tree.random_state, **settings
        )
        single.fit(records, labels)
        for name in ALL_NODE_ARRAYS:
            assert np.array_equal(getattr(single.tree_, name), getattr(tree.tree_, name)), name


@pytest.mark.parametrize(
    ("n", "distances", "chosen"),
    [
        pytest.param(30, "auto", "distances of matrices shared", id="auto, few records: shared"),
        pytest.param(3000, "auto", "asked as the nodes need them, 2 trees", id="auto, many: asked"),
        pytest.param(3000, "shared", "distances of matrices shared", id="forced shared"),
        pytest.param(30, "asked", "asked as the nodes need them", id="forced asked"),
    ],
)
def test_the_layout_is_the_one_that_asks_fewer_distances_unless_forced(
    n, distances, chosen, capsys
):
    records = np.random.default_rng(0).normal(size=n).round(4).tolist()
    labels = [int(r > 0) for r in records]
    forest = DTForestClassifier(
        [(None, pairwise(gaps))], n_estimators=2, distances=distances, verbose=1, random_state=0
    ).fit(records, labels)
    error = capsys.readouterr().err
    first = error.splitlines()[0]
    assert first.startswith("[DTForestClassifier] ") and chosen in first, error
    if "asked" in chosen:
        assert "asked growth:" in error and " nodes, " in error, "progress shown"
    assert forest.score(records, labels) > 0.9


def test_a_bad_answer_of_the_asked_growth_names_the_forest_s_records():
    records = [float(v) for v in range(12)]
    labels = [v % 2 for v in range(12)]
    forest = DTForestClassifier(
        [(None, gap), (None, pairwise(negative_between_3_and_7))],
        n_estimators=3,
        distances="asked",
        random_state=0,
    )
    with pytest.raises(
        ValueError,
        match=r"pairwise distance of dimension 1 returned -1\.0 for "
        r"training records [37] and [37]; expected a non-negative number",
    ):
        forest.fit(records, labels)


@pytest.mark.parametrize(
    ("limit", "per_growth", "reason"),
    [
        pytest.param(
            64e9, 100, "about 5e+08 distances asked", id="matrices fit, asking asks fewer"
        ),
        pytest.param(2e9, 100, "the matrices do not fit", id="every tree in one growth"),
        pytest.param(0.5e9, 25, "the matrices do not fit", id="a quarter of them at once"),
        pytest.param(0.2e9, None, "", id="no room for a step"),
    ],
)
def test_the_asked_layout_holds_its_trees_and_a_step_not_the_matrices(
    limit, per_growth, reason, monkeypatch
):
    monkeypatch.setattr(_memory, "memory_limits", lambda: [(limit, "a test's limit", "resident")])
    n = 50_000
    trees = [TreeSize(n, n, 2, "exemplars")] * 100
    shared = SharedSize(n, 2, computed=True)
    asked = AskedSize((n,) * 100, 2, 5e8, 1 << 21)
    if per_growth is None:
        with pytest.raises(MemoryError, match="^Training on 50000 records along 2 dimensions"):
            choose_layout(trees, shared, n, None, limit, asked, "auto")
        return
    layout = choose_layout(trees, shared, n, None, limit, asked, "auto")
    assert layout.asked == per_growth and layout.reason.startswith(reason), layout.reason
