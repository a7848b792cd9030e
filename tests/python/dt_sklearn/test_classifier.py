"""DTClassifier: the same tree as dt.DT, its input kinds, parallel, pairwise
and precomputed distances, and scikit-learn's tools."""

import os
import re
import threading
import time
from collections import Counter

import numpy as np
import pytest
from dask_backend import dask_backend
from sklearn_data import NODE_ARRAYS, gap, gaps, noisy_points

pytest.importorskip("sklearn")

from sklearn.base import clone
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer

import dt
from dt_sklearn import DTClassifier, DTForestClassifier, pairwise
from dt_sklearn._distances import row_blocks


def first_letter(word):
    return word[0]


def differs(a, b):
    return float(a != b)


WORDS = ["cat", "cart", "card", "cap", "dog", "dot", "door", "dove", "bee", "bead", "bean"]
ANIMALS = ["feline"] * 4 + ["canine"] * 4 + ["insect"] * 3
NEW_WORDS = ["cab", "do", "beak", "dorm", "c", "abc"]
WORD_DIMENSIONS = [(first_letter, differs), (len, gap)]

# Points on a line, labelled by thirds: every leaf is pure.
POINTS = [0.0, 1.5, 2.0, 4.0, 5.5, 6.0, 9.0, 10.0, 12.5]
POINT_LABELS = [1.0, 1.0, 1.0, 7.0, 7.0, 7.0, 3.0, 3.0, 3.0]
NEW_POINTS = [-1.0, 3.0, 5.0, 7.5, 11.0, 20.0]
POINT_DIMENSIONS = [(None, gap)]

CASES = [
    pytest.param(WORDS, ANIMALS, NEW_WORDS, WORD_DIMENSIONS, id="words"),
    pytest.param(POINTS, POINT_LABELS, NEW_POINTS, POINT_DIMENSIONS, id="points"),
]


PLANE_DIMENSIONS = [(lambda p: p[0], gap), (lambda p: p[1], gap)]


def direct_predictions(records, codes, new_records, pairs):
    """What dt.DT, trained on `records` with the class `codes`, predicts for
    `new_records`. dt.DT takes records by index: the new ones follow the
    training ones in one list."""
    everything = list(records) + list(new_records)
    indexed = [
        dt.Dimension(lambda i, get=accessor or (lambda r: r): get(everything[i]), distance)
        for accessor, distance in pairs
    ]
    tree = dt.DT()
    tree.train(list(range(len(records))), indexed, codes.__getitem__)
    return tree.predict(list(range(len(records), len(everything))), indexed)


def matrix(pairs, rows, columns):
    """Distances (D, len(rows), len(columns)) along each (accessor, distance) pair."""
    return np.array(
        [
            [[distance(get(a), get(b)) for b in columns] for a in rows]
            for get, distance in ((accessor or (lambda r: r), d) for accessor, d in pairs)
        ]
    )


def tree_arrays(model):
    tree = model.tree_
    return {name: getattr(tree, name).tolist() for name in NODE_ARRAYS}


@pytest.mark.parametrize(("records", "labels", "new_records", "pairs"), CASES)
def test_predicts_what_dt_predicts_when_every_leaf_is_pure(records, labels, new_records, pairs):
    model = DTClassifier(pairs).fit(records, labels)
    classes = sorted(set(labels))
    codes = [classes.index(label) for label in labels]
    expected = direct_predictions(records, codes, new_records, pairs)
    assert model.classes_.tolist() == classes
    assert model.predict(new_records).tolist() == [classes[c] for c in expected]
    assert model.score(records, labels) == 1.0


def test_the_tree_is_dt_s_tree_where_dt_answers_for_sure():
    # At a pure leaf dt.DT answers its one label; at a counting leaf it draws.
    # Every record that the estimator sends to a leaf of one class must get
    # that class from dt.DT too, and over many records both trees must meet
    # the same leaves.
    records, labels = noisy_points(400, 3)
    probes, _ = noisy_points(300, 4)
    model = DTClassifier(PLANE_DIMENSIONS).fit(records, labels)
    assert model.get_n_leaves() > 20
    answers = direct_predictions(records, labels, probes, PLANE_DIMENSIONS)
    proba = model.predict_proba(probes)
    sure = proba.max(axis=1) == 1.0
    assert sure.sum() > 100
    assert np.array_equal(np.asarray(answers)[sure], model.predict(probes)[sure])


@pytest.mark.parametrize(
    "variant",
    ["n_jobs=1", "n_jobs=2", "pairwise", "pairwise, n_jobs=2", "precomputed", "precomputed, 2-D"],
)
def test_every_way_to_give_the_distances_grows_the_same_tree(variant):
    records, labels = noisy_points(120, 5)
    pairs = [(lambda p: p[0], gap)]
    expected = DTClassifier(pairs).fit(records, labels)
    probes, _ = noisy_points(50, 6)
    train, new = records, probes
    if variant.startswith("n_jobs"):
        model = DTClassifier(pairs, n_jobs=int(variant[-1]))
    elif variant.startswith("pairwise"):
        n_jobs = 2 if variant.endswith("2") else None
        model = DTClassifier([(lambda p: p[0], pairwise(gaps))], n_jobs=n_jobs)
    else:
        model = DTClassifier("precomputed")
        train, new = matrix(pairs, records, records), matrix(pairs, probes, records)
        if variant.endswith("2-D"):
            train, new = train[0], new[0]
    model.fit(train, labels)
    assert tree_arrays(model) == tree_arrays(expected)
    assert np.array_equal(model.predict_proba(new), expected.predict_proba(probes))


CALLERS = []


def first_coordinate(point):
    return point[0]


def sleepy_gaps(values_a, values_b):
    """gaps, slow enough that n_jobs spreads its blocks, noting where it ran."""
    time.sleep(0.002)
    CALLERS.append((os.getpid(), threading.get_ident()))
    return gaps(values_a, values_b)


def test_n_jobs_runs_pairwise_functions_on_threads_of_this_process():
    # Tens of calls of 2 ms: more than the first 20 ms that run here.
    records, labels = noisy_points(100, 9)
    CALLERS.clear()
    DTClassifier([(first_coordinate, pairwise(sleepy_gaps))], n_jobs=2).fit(records, labels)
    assert len(CALLERS) > 20
    assert {pid for pid, _ in CALLERS} == {os.getpid()}
    assert len({thread for _, thread in CALLERS}) > 1


def test_probabilities_are_the_shares_of_the_leaf_and_predict_their_first_largest():
    records, labels = noisy_points(300, 7)
    model = DTClassifier(PLANE_DIMENSIONS, entropy_threshold=0.9).fit(records, labels)
    probes, _ = noisy_points(200, 8)
    proba = model.predict_proba(probes)
    leaves = model.apply(probes)
    tree = model.tree_
    assert np.allclose(proba.sum(axis=1), 1.0)
    assert (tree.n_children[leaves] == 0).all()
    reached = tree.n_node_samples[leaves] > 0
    assert np.array_equal(
        proba[reached],
        tree.value[leaves[reached]] / tree.n_node_samples[leaves[reached], np.newaxis],
    )
    assert (proba.max(axis=1) < 1.0).any(), "the threshold leaves counting leaves"
    assert np.array_equal(model.predict(probes), model.classes_[np.argmax(proba, axis=1)])
    assert np.array_equal(model.predict(probes), model.predict(probes))
    assert np.allclose(np.exp(model.predict_log_proba(probes)), proba)


def grown_arrays(**changed):
    """A root (3 records: 2 of class 0, 1 of class 1) with a reached leaf and
    an empty one, as the native growth hands it over; ``changed`` replaces
    arrays."""

    def as_bytes(values, dtype):
        return np.asarray(values, dtype=dtype).tobytes()

    arrays = {
        "first_child": [1, -1, -1],
        "n_children": [2, 0, 0],
        "split_dimension": [0, -1, -1],
        "medoid": [-1, 0, 2],
        "n_node_samples": [3, 3, 0],
        "weighted_n_node_samples": [3, 3, 0],
        "value": [[2, 1], [2, 1], [0, 0]],
        "impurity": [0.9, 0.9, 0.0],
    } | changed
    real = ("value", "weighted_n_node_samples", "impurity")
    return {
        name: as_bytes(values, np.float64 if name in real else np.int32)
        for name, values in arrays.items()
    } | {"node_count": 3, "max_depth": 1, "n_classes": 2}


def test_a_leaf_no_training_record_reached_answers_with_its_parent_s_shares():
    from dt_sklearn import MedoidTree

    tree = MedoidTree(grown_arrays())
    assert np.allclose(tree.class_shares(), [[2 / 3, 1 / 3]] * 3)
    assert tree.parents().tolist() == [-1, 0, 0]
    assert tree.feature_importances(2).tolist() == [0.0, 0.0]


def test_a_tree_built_from_arrays_is_checked_as_a_loaded_one():
    from dt_sklearn import MedoidTree

    with pytest.raises(ValueError, match=r"first_child\[0\] is 0, expected 1"):
        MedoidTree(grown_arrays(first_child=[0, -1, -1]))


def test_inspection_agrees_with_the_walk():
    records, labels = noisy_points(200, 9)
    model = DTClassifier(PLANE_DIMENSIONS).fit(records, labels)
    tree = model.tree_
    probes = records[:40]
    leaves = model.apply(probes)
    path = model.decision_path(probes).toarray()
    depths = tree.depths()
    assert path[np.arange(40), leaves].all() and path[:, 0].all()
    assert (path.sum(axis=1) == depths[leaves] + 1).all()
    assert model.get_depth() == tree.max_depth == depths.max()
    assert model.get_n_leaves() == int((tree.n_children == 0).sum())
    children = tree.first_child[tree.n_children > 0]
    assert (children > np.flatnonzero(tree.n_children > 0)).all(), "numbered breadth first"
    importances = model.feature_importances_
    assert importances.shape == (2,) and np.isclose(importances.sum(), 1.0)
    assert set(model.medoid_records_) == set(tree.medoid[1:].tolist())
    assert all(model.medoid_records_[i] == records[i] for i in model.medoid_records_)


@pytest.mark.parametrize(
    ("params", "check"),
    [
        ({"max_depth": 2}, lambda tree: tree.max_depth == 2),
        ({"max_depth": 1}, lambda tree: tree.node_count == 1 + tree.n_children[0]),
        (
            {"min_samples_split": 60},
            lambda tree: (tree.n_node_samples[tree.n_children > 0] >= 60).all(),
        ),
        (
            {"min_samples_split": 0.5},
            lambda tree: (tree.n_node_samples[tree.n_children > 0] >= 100).all(),
        ),
    ],
)
def test_growth_limits(params, check):
    records, labels = noisy_points(200, 10)
    full = DTClassifier(PLANE_DIMENSIONS).fit(records, labels)
    limited = DTClassifier(PLANE_DIMENSIONS, **params).fit(records, labels)
    assert check(limited.tree_)
    assert limited.tree_.node_count < full.tree_.node_count


@pytest.mark.parametrize(
    ("bad_result", "error", "message"),
    [
        (
            float("nan"),
            ValueError,
            r"distance of dimension 0 returned nan for training records 2 and 4; expected a "
            r"finite number, not NaN or inf$",
        ),
        (-1.0, ValueError, "returned -1.0 for training records 2 and 4; expected a non-negative"),
        (
            10**400,
            ValueError,
            r"returned 1000.*\(int\) for training records 2 and 4; expected a "
            r"real number",
        ),
        (None, TypeError, "returned None for training records 2 and 4; expected a real number"),
        ("1.5", TypeError, r"returned '1.5' \(str\) for training records 2 and 4"),
        (1 + 0j, TypeError, r"returned \(1\+0j\) \(complex\) for training records 2 and 4"),
    ],
)
def test_a_bad_distance_fails_the_same_way_serially_in_parallel_and_on_blocks(
    bad_result, error, message
):
    def broken(a, b):
        # A later pair raises: the bad result comes first in training order.
        if {a, b} == {9.0, 10.0}:
            raise KeyError("a later pair")
        return bad_result if {a, b} == {2.0, 5.5} else gap(a, b)

    def broken_blocks(values_a, values_b):
        # NumPy reads these rows as strings, complex numbers or objects.
        return [
            [broken(a, b) if {a, b} == {2.0, 5.5} else gap(a, b) for b in values_b]
            for a in values_a
        ]

    messages = []
    for distance in (broken, pairwise(broken_blocks)):
        for n_jobs in (None, 2):
            with pytest.raises(error, match=message) as raised:
                DTClassifier([(None, distance)], n_jobs=n_jobs).fit(POINTS, POINT_LABELS)
            messages.append(str(raised.value))
    assert messages == [messages[0]] * 2 + ["pairwise " + messages[0]] * 2


def test_the_first_failing_pair_in_training_order_is_the_one_raised():
    def failing(a, b):
        # Dimension 1 fails at its first pair; dimension 0 at row 7 and row 1:
        # training asks dimension 0 row by row before dimension 1.
        if a in (1.5, 10.0) and b >= 10.0:
            raise ValueError(f"no distance between {a} and {b}")
        return gap(a, b)

    def always_failing(a, b):
        raise ValueError("dimension 1 fails")

    pairs = [(None, failing), (None, always_failing)]
    for n_jobs in (None, 2):
        with pytest.raises(ValueError, match=r"^no distance between 1\.5 and 10\.0$"):
            DTClassifier(pairs, n_jobs=n_jobs).fit(POINTS, POINT_LABELS)


@pytest.mark.parametrize(
    ("function", "error", "message"),
    [
        (
            lambda a, b: gaps(a, b)[:, :1],
            ValueError,
            r"pairwise distance of dimension 0 returned shape \(\d+, 1\) for \d+ and \d+ values; "
            r"expected shape",
        ),
        (
            lambda a, b: gaps(a, b).astype(str),
            TypeError,
            r"^pairwise distance of dimension 0 returned '0.0' \(str\) for training records 0 "
            r"and 0; expected a real number$",
        ),
        (
            lambda a, b: None,
            TypeError,
            r"returned None for \d+ and \d+ values; expected an array of numbers of shape",
        ),
        (
            lambda a, b: np.where(gaps(a, b) == 3.5, np.inf, gaps(a, b)),
            ValueError,
            r"pairwise distance of dimension 0 returned inf for training records 2 and 4; "
            r"expected a finite number",
        ),
    ],
)
def test_pairwise_results_are_checked(function, error, message):
    with pytest.raises(error, match=message):
        DTClassifier([(None, pairwise(function))]).fit(POINTS, POINT_LABELS)


class Unconvertible:
    """A distance result whose conversion to float raises ``error``."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error

    def __repr__(self):
        return "Unconvertible()"


@pytest.mark.parametrize("form", ["per pair", "pairwise"])
@pytest.mark.parametrize(
    ("error", "raised", "chained"),
    [
        # The conversion's error decides: a bad value, or no number at all.
        (ValueError("no number today"), ValueError, True),
        (TypeError("no number today"), TypeError, True),
        (LookupError("no number today"), TypeError, True),
        # The distance's own exception is no result: it goes on as it is.
        (ZeroDivisionError("the distance's own"), ZeroDivisionError, False),
    ],
    ids=["conversion ValueError", "conversion TypeError", "conversion LookupError", "own"],
)
def test_a_result_is_refused_by_what_its_conversion_raised(form, error, raised, chained):
    def distance(a, b):
        if {a, b} != {2.0, 5.5}:
            return gap(a, b)
        if not chained:
            raise error
        return Unconvertible(error)

    def blocks(values_a, values_b):
        return [[distance(a, b) for b in values_b] for a in values_a]

    function = distance if form == "per pair" else pairwise(blocks)
    with pytest.raises(raised) as caught:
        DTClassifier([(None, function)]).fit(POINTS, POINT_LABELS)
    if chained:
        assert str(caught.value).endswith(
            "returned Unconvertible() (Unconvertible) for training records 2 and 4; "
            "expected a real number"
        )
        assert caught.value.__cause__ is error
    else:
        assert caught.value is error


def wrong_against_one(values_a, values_b):
    """Right, except for many values against one, as some libraries' elastic
    distances are on series of unequal lengths."""
    block = gaps(values_a, values_b)
    return block + 1.0 if len(values_b) == 1 < len(values_a) else block


def asymmetric(values_a, values_b):
    """Twice the gap from a larger value down to a smaller one."""
    a = np.asarray(values_a, float)[:, np.newaxis]
    return np.where(a > np.asarray(values_b, float), 2.0, 1.0) * gaps(values_a, values_b)


@pytest.mark.parametrize("function", [wrong_against_one, asymmetric])
@pytest.mark.parametrize(
    "estimator",
    [DTClassifier, lambda dimensions: DTForestClassifier(dimensions, random_state=0)],
    ids=["classifier", "forest"],
)
def test_a_pairwise_distance_whose_answers_depend_on_the_order_is_refused_at_fit(
    function, estimator
):
    with pytest.raises(
        ValueError,
        match=r"^pairwise distance of dimension 1 gave \S+ for training records (\d+) and "
        r"(\d+) \(asked among \d+ values against 1\) but \S+ when fit asked records \d+ and "
        r"\d+; the distance between two records must not depend on their order",
    ):
        estimator([(None, gap), (None, pairwise(function))]).fit(POINTS, POINT_LABELS)


def test_a_pairwise_distance_is_asked_almost_no_pair_twice():
    asked = []

    def counted(values_a, values_b):
        asked.append(len(values_a) * len(values_b))
        return gaps(values_a, values_b)

    records, labels = noisy_points(320, 14)
    DTClassifier([(lambda p: p[0], pairwise(counted))]).fit(records, labels)
    # Squares along the diagonal ask under 1% of the pairs twice; the order
    # check asks a few more.
    assert sum(asked) <= 1.02 * 320 * 321 / 2


def test_prediction_checks_distances_and_names_the_medoid():
    predicting = []

    def distance(a, b):
        return -1.0 if predicting and a == 3.0 else gap(a, b)

    model = DTClassifier([(None, distance)]).fit(POINTS, POINT_LABELS)
    predicting.append(True)
    with pytest.raises(
        ValueError,
        match=r"^distance of dimension 0 returned -1.0 for record 1 and "
        r"the medoid \(training record (\d+)\); expected a "
        r"non-negative number$",
    ) as raised:
        model.predict(NEW_POINTS)
    medoid = int(re.search(r"training record (\d+)", str(raised.value)).group(1))
    assert medoid == model.tree_.medoid[1], "the root's first child's medoid is asked first"


def test_prediction_asks_only_the_distances_to_the_medoids_on_each_path():
    calls = []

    def logged(a, b):
        calls.append((a, b))
        return gap(a, b)

    records, labels = noisy_points(150, 11)
    xs = [p[0] for p in records]
    model = DTClassifier([(None, logged)]).fit(xs, labels)
    calls.clear()
    probes = [p[0] for p in noisy_points(30, 12)[0]]
    path = model.decision_path(probes).toarray()
    calls.clear()
    model.predict(probes)
    tree = model.tree_
    asked = Counter(calls)
    expected = Counter()
    for i, probe in enumerate(probes):
        for node in np.flatnonzero(path[i]):
            if tree.n_children[node]:
                for child in range(
                    tree.first_child[node], tree.first_child[node] + tree.n_children[node]
                ):
                    expected[probe, xs[tree.medoid[child]]] += 1
    assert asked == expected


@pytest.mark.parametrize("n_jobs", [None, 2])
def test_accessors_run_once_per_record_and_dimension(n_jobs):
    calls = Counter()

    def counted(name, accessor):
        def access(record):
            calls[name, record] += 1
            return accessor(record)

        return access

    pairs = [(counted("letter", first_letter), differs), (counted("length", len), gap)]
    model = DTClassifier(pairs, n_jobs=n_jobs).fit(WORDS, ANIMALS)
    assert calls == Counter({(name, word): 1 for name in ("letter", "length") for word in WORDS})
    calls.clear()
    model.predict(NEW_WORDS)
    assert calls == Counter(
        {(name, word): 1 for name in ("letter", "length") for word in NEW_WORDS}
    )


@pytest.mark.parametrize("stage", ["fit", "predict"])
def test_an_accessor_s_exception_keeps_its_type_with_a_note_naming_dimension_and_record(stage):
    def third_letter(word):
        return word[2]

    model = DTClassifier([(first_letter, differs), (third_letter, differs)])
    with pytest.raises(IndexError) as raised:
        if stage == "fit":
            model.fit(["cat", "dog", "ox", "bee"], ANIMALS[2:6])
        else:
            model.fit(WORDS, ANIMALS).predict(NEW_WORDS)  # "do" is record 1
    record = 2 if stage == "fit" else 1
    assert str(raised.value) == "string index out of range"
    assert len(raised.value.__notes__) == 1
    assert re.fullmatch(
        rf"raised by the accessor of dimension 1, \S+third_letter, on record {record} of X",
        raised.value.__notes__[0],
    )


def test_dask_backend_runs_the_parallel_distances():
    expected = DTClassifier(WORD_DIMENSIONS).fit(WORDS, ANIMALS)
    with dask_backend(n_workers=1, threads_per_worker=2):
        model = DTClassifier(WORD_DIMENSIONS, n_jobs=-1).fit(WORDS, ANIMALS)
    assert tree_arrays(model) == tree_arrays(expected)


def test_any_sequence_of_records():
    pandas = pytest.importorskip("pandas")
    rows = np.array([[p, p * 2] for p in POINTS])
    expected = DTClassifier(POINT_DIMENSIONS).fit(POINTS, POINT_LABELS).predict(NEW_POINTS)
    index = list(range(100, 100 + len(POINTS)))
    for records in (POINTS, tuple(POINTS), np.array(POINTS), pandas.Series(POINTS, index=index)):
        model = DTClassifier(POINT_DIMENSIONS).fit(records, pandas.Series(POINT_LABELS, index))
        assert model.predict(NEW_POINTS).tolist() == expected.tolist()
    by_row = [(lambda row: row[0], gap)]
    frame = pandas.DataFrame(rows, columns=["x", "double"], index=index)
    for records, accessor in ((rows, by_row), (frame, [(lambda row: row["x"], gap)])):
        model = DTClassifier(accessor).fit(records, POINT_LABELS)
        new = [[p, 0.0] for p in NEW_POINTS]
        new = pandas.DataFrame(new, columns=["x", "double"]) if records is frame else new
        assert model.predict(new).tolist() == expected.tolist()


def test_precomputed_training_distances_must_be_symmetric_up_to_rounding():
    train = matrix(POINT_DIMENSIONS, POINTS, POINTS)[0]
    asymmetric = train.copy()
    asymmetric[5, 2] += 0.5
    with pytest.raises(
        ValueError,
        match=r"not symmetric: \[dimension, row, column\] = \[0, 2, 5\] "
        r"holds 4.0 but \[0, 5, 2\] holds 4.5",
    ):
        DTClassifier("precomputed").fit(asymmetric, POINT_LABELS)
    rounded = train.copy()
    rounded[5, 2] = np.nextafter(rounded[5, 2], 10.0)
    expected = DTClassifier("precomputed").fit(train, POINT_LABELS)
    assert tree_arrays(DTClassifier("precomputed").fit(rounded, POINT_LABELS)) == tree_arrays(
        expected
    )
    assert rounded[5, 2] != rounded[2, 5], "the caller's matrix is left as it is"


SQUARE = np.zeros((3, 3))


@pytest.mark.parametrize(
    ("dimensions", "X", "y", "message"),
    [
        (WORD_DIMENSIONS, WORDS, ANIMALS[:-1], r"X has 11 records, y has 10 labels"),
        (WORD_DIMENSIONS, [], [], r"X holds no records \(shape \(0,\)\)"),
        (WORD_DIMENSIONS, np.empty((0, 3)), [], r"X holds no records \(shape \(0, 3\)\)"),
        ([], WORDS, ANIMALS, "dimensions is empty"),
        ("euclidean", WORDS, ANIMALS, "got the string 'euclidean'"),
        ([(first_letter,)], WORDS, ANIMALS, r"dimensions\[0\] must be an \(accessor, distance\)"),
        ([(len, gap), ("w", gap)], WORDS, ANIMALS, r"dimensions\[1\]: the accessor must be"),
        ([(len, 3)], WORDS, ANIMALS, r"dimensions\[0\]: the distance must be callable"),
        (
            [(len, differs), (gap, len)],
            WORDS,
            ANIMALS,
            r"^dimensions\[1\]: the accessor sklearn_data\.gap takes two arguments and the "
            r"distance builtins\.len one, .* did you mean \(builtins\.len, sklearn_data\.gap\)\?$",
        ),
        ([(gap, None)], WORDS, ANIMALS, r"did you mean \(None, sklearn_data\.gap\)\?$"),
        (
            [(pairwise(gaps), None)],
            WORDS,
            ANIMALS,
            r"\(pairwise\(sklearn_data\.gaps\), None\) is no dimension: a pair is \(accessor, "
            r"distance\)",
        ),
        (WORD_DIMENSIONS, WORDS, [0.5] * 11, "Unknown label type: continuous"),
        (WORD_DIMENSIONS, WORDS, None, "requires y to be passed"),
        ("precomputed", np.zeros((3, 4)), [0, 1, 1], r"square .* got shape \(3, 4\)"),
        ("precomputed", np.zeros((2, 3, 4)), [0, 1, 1], r"got shape \(2, 3, 4\)"),
        ("precomputed", np.zeros((0, 0)), [], r"holds no records .* \(shape \(0, 0\)\)"),
        ("precomputed", SQUARE, [0, 1], "X has 3 records, y has 2 labels"),
        ("precomputed", SQUARE - np.eye(3), [0, 1, 1], r"Negative values .* \[0, 0, 0\]"),
        ("precomputed", SQUARE + [0, 0, np.inf], [0, 1, 1], r"non-finite .* \[0, 2\]"),
    ],
)
def test_fit_refuses_bad_input(dimensions, X, y, message):
    with pytest.raises(ValueError, match=message):
        DTClassifier(dimensions).fit(X, y)


@pytest.mark.parametrize(("entry", "error"), [("far", ValueError), ({}, TypeError)])
def test_precomputed_entries_that_are_no_numbers_are_refused_by_kind(entry, error):
    X = np.zeros((3, 3), dtype=object)
    X[0, 2] = X[2, 0] = entry
    with pytest.raises(error, match=r"^precomputed X must be an array of numbers, got ndarray: "):
        DTClassifier("precomputed").fit(X, [0, 1, 1])


@pytest.mark.parametrize(
    ("X", "message"),
    [
        (np.zeros((2, 11)), r"shape \(2, m, 11\) expected, got \(2, 11\)"),
        (np.zeros((2, 4, 10)), r"shape \(2, m, 11\) expected, got \(2, 4, 10\)"),
        (np.zeros((3, 4, 11)), r"shape \(2, m, 11\) expected, got \(3, 4, 11\)"),
        (np.full((2, 1, 11), -1.0), "Negative values"),
    ],
)
def test_precomputed_predict_names_the_expected_shape(X, message):
    train = matrix(WORD_DIMENSIONS, WORDS, WORDS)
    model = DTClassifier("precomputed").fit(train, ANIMALS)
    with pytest.raises(ValueError, match=message):
        model.predict(X)


@pytest.mark.parametrize(
    ("X", "error", "message"),
    [
        ("cab", TypeError, "X must be a sequence of records .* got str"),
        ({"cab": 1}, TypeError, "got dict"),
        (iter(NEW_WORDS), TypeError, "got list_iterator"),
        ([], ValueError, "X holds no records"),
    ],
)
def test_predict_refuses_what_is_not_records(X, error, message):
    model = DTClassifier(WORD_DIMENSIONS).fit(WORDS, ANIMALS)
    with pytest.raises(error, match=message):
        model.predict(X)


def test_works_in_scikit_learn_tools():
    records = WORDS * 3
    labels = ANIMALS * 3
    model = DTClassifier(WORD_DIMENSIONS)
    assert clone(model).get_params() == model.get_params()
    assert clone(DTClassifier([(None, pairwise(gaps))])).get_params()["dimensions"] == [
        (None, pairwise(gaps))
    ]
    assert cross_val_score(model, records, labels, cv=3).tolist() == [1.0, 1.0, 1.0]
    search = GridSearchCV(model, {"entropy_threshold": [0.0, 0.5]}, cv=3).fit(records, labels)
    assert search.best_score_ == 1.0
    # One (n, n) matrix: cross-validation cuts rows and columns, as the
    # estimator declares itself pairwise.
    distances = matrix(POINT_DIMENSIONS, POINTS * 3, POINTS * 3)[0]
    assert (
        cross_val_score(DTClassifier("precomputed"), distances, POINT_LABELS * 3, cv=3).tolist()
        == cross_val_score(
            DTClassifier(POINT_DIMENSIONS), POINTS * 3, POINT_LABELS * 3, cv=3
        ).tolist()
    )
    lower = FunctionTransformer(lambda words: [w.lower() for w in words])
    pipeline = make_pipeline(lower, DTClassifier(WORD_DIMENSIONS)).fit(records, labels)
    assert pipeline.predict(["CAB", "DO"]).tolist() == ["feline", "canine"]


def test_probabilistic_scores_work_in_cross_validation():
    records, labels = noisy_points(150, 13)
    binary = [label % 2 for label in labels]
    model = DTClassifier(PLANE_DIMENSIONS, max_depth=3)
    for scoring, y in (("roc_auc", binary), ("neg_log_loss", labels)):
        scores = cross_val_score(model, records, y, cv=3, scoring=scoring)
        assert np.isfinite(scores).all(), scoring


@pytest.mark.parametrize(("n", "count"), [(1, 8), (5, 1), (10, 4), (100, 8), (3, 50)])
def test_row_blocks_cover_the_triangle_in_order_and_evenly(n, count):
    blocks = row_blocks(n, count)
    assert blocks[0][0] == 0 and blocks[-1][1] == n
    assert all(stop == start for (_, stop), (start, _) in zip(blocks, blocks[1:]))
    assert all(start < stop for start, stop in blocks) and len(blocks) <= count
    pairs = [sum(n - j for j in range(start, stop)) for start, stop in blocks]
    assert max(pairs) <= n * (n + 1) / 2 / count + n
