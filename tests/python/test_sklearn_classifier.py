"""DTClassifier: the same tree as dt.DT, its input kinds, parallel and
precomputed distances, pickling and scikit-learn's tools."""

import pickle
from collections import Counter

import numpy as np
import pytest

pytest.importorskip("sklearn")

import joblib
from dt_sklearn import DTClassifier
from dt_sklearn._distances import row_blocks
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer

import dt


def first_letter(word):
    return word[0]


def differs(a, b):
    return float(a != b)


def gap(a, b):
    return float(abs(a - b))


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


def direct_predictions(records, labels, new_records, pairs):
    """What dt.DT predicts when trained on the records themselves."""
    classes = sorted(set(labels))
    code = {record: classes.index(label) for record, label in zip(records, labels)}
    dimensions = [dt.Dimension(accessor or (lambda r: r), distance) for accessor, distance in pairs]
    tree = dt.DT()
    tree.train(records, dimensions, code.__getitem__)
    return [classes[c] for c in tree.predict(new_records, dimensions)]


def matrix(pairs, rows, columns):
    """Distances (D, len(rows), len(columns)) along each (accessor, distance) pair."""
    return np.array([
        [[distance(get(a), get(b)) for b in columns] for a in rows]
        for get, distance in ((accessor or (lambda r: r), d) for accessor, d in pairs)
    ])


@pytest.mark.parametrize(("records", "labels", "new_records", "pairs"), CASES)
def test_predicts_what_dt_predicts_when_trained_directly(records, labels, new_records, pairs):
    model = DTClassifier(pairs).fit(records, labels)
    assert model.classes_.tolist() == sorted(set(labels))
    assert model.predict(new_records).tolist() == direct_predictions(
        records, labels, new_records, pairs
    )
    assert model.score(records, labels) == 1.0


@pytest.mark.parametrize(("records", "labels", "new_records", "pairs"), CASES)
@pytest.mark.parametrize(
    "variant",
    ["n_jobs=1", "n_jobs=2", "precomputed", "precomputed, 2-D per dimension"],
)
def test_parallel_and_precomputed_distances_give_the_callable_predictions(
    records, labels, new_records, pairs, variant
):
    expected = DTClassifier(pairs).fit(records, labels).predict(new_records)
    if variant.startswith("n_jobs"):
        model = DTClassifier(pairs, n_jobs=int(variant[-1])).fit(records, labels)
        predicted = model.predict(new_records)
    elif variant == "precomputed":
        model = DTClassifier("precomputed").fit(matrix(pairs, records, records), labels)
        predicted = model.predict(matrix(pairs, new_records, records))
    elif len(pairs) == 1:
        model = DTClassifier("precomputed").fit(matrix(pairs, records, records)[0], labels)
        predicted = model.predict(matrix(pairs, new_records, records)[0])
    else:
        pytest.skip("a 2-D matrix holds one dimension")
    assert predicted.tolist() == expected.tolist()


@pytest.mark.parametrize(
    ("bad_result", "message"),
    [
        (float("nan"), "between records 2 and 4 along dimension 0 is not finite"),
        (None, "distance of dimension 0 returned None for records 2 and 4; expected a real number"),
        ("1.5", "distance of dimension 0 returned '1.5' \\(str\\) for records 2 and 4"),
    ],
)
def test_parallel_distances_fail_as_training_does(bad_result, message):
    def broken(a, b):
        return bad_result if {a, b} == {2.0, 5.5} else gap(a, b)

    messages = []
    for n_jobs in (None, 2):
        with pytest.raises(RuntimeError, match=message) as error:
            DTClassifier([(None, broken)], n_jobs=n_jobs).fit(POINTS, POINT_LABELS)
        messages.append(str(error.value))
    assert messages[0] == messages[1]


def test_parallel_distances_raise_the_error_serial_training_meets_first():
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


def test_dask_backend_runs_the_parallel_distances():
    distributed = pytest.importorskip("distributed")
    expected = DTClassifier(WORD_DIMENSIONS).fit(WORDS, ANIMALS).predict(NEW_WORDS)
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster), joblib.parallel_config(backend="dask"):
        model = DTClassifier(WORD_DIMENSIONS, n_jobs=-1).fit(WORDS, ANIMALS)
    assert model.predict(NEW_WORDS).tolist() == expected.tolist()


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
    assert calls == Counter({(name, word): 1 for name in ("letter", "length") for word in NEW_WORDS})


def test_any_sequence_of_records():
    pandas = pytest.importorskip("pandas")
    rows = np.array([[p, p * 2] for p in POINTS])
    expected = DTClassifier(POINT_DIMENSIONS).fit(POINTS, POINT_LABELS).predict(NEW_POINTS)
    index = list(range(100, 100 + len(POINTS)))
    for records in (
        POINTS, tuple(POINTS), np.array(POINTS), pandas.Series(POINTS, index=index)
    ):
        model = DTClassifier(POINT_DIMENSIONS).fit(records, pandas.Series(POINT_LABELS, index))
        assert model.predict(NEW_POINTS).tolist() == expected.tolist()
    by_row = [(lambda row: row[0], gap)]
    frame = pandas.DataFrame(rows, columns=["x", "double"], index=index)
    for records, accessor in ((rows, by_row), (frame, [(lambda row: row["x"], gap)])):
        model = DTClassifier(accessor).fit(records, POINT_LABELS)
        new = [[p, 0.0] for p in NEW_POINTS]
        new = pandas.DataFrame(new, columns=["x", "double"]) if records is frame else new
        assert model.predict(new).tolist() == expected.tolist()


LENGTH_DISTANCE_CALLS = Counter()


def counted_gap(a, b):
    """gap, counting its calls in this process; module-level so that it pickles."""
    LENGTH_DISTANCE_CALLS["calls"] += 1
    return gap(a, b)


@pytest.mark.parametrize(
    ("variant", "calls_on_load"),
    # Loading trains again: the 11 words ask 11 * 12 / 2 length distances
    # (in worker processes with n_jobs), none when precomputed.
    [("callable", 66), ("n_jobs", 0), ("precomputed", 0)],
)
def test_pickle_and_joblib_round_trips_rebuild_the_tree(tmp_path, variant, calls_on_load):
    pairs = [(first_letter, differs), (len, counted_gap)]
    if variant == "precomputed":
        model = DTClassifier("precomputed")
        train, new = matrix(pairs, WORDS, WORDS), matrix(pairs, NEW_WORDS, WORDS)
    else:
        model = DTClassifier(pairs, n_jobs=2 if variant == "n_jobs" else None)
        train, new = WORDS, NEW_WORDS
    expected = model.fit(train, ANIMALS).predict(new)
    LENGTH_DISTANCE_CALLS.clear()
    loaded = pickle.loads(pickle.dumps(model))
    assert LENGTH_DISTANCE_CALLS["calls"] == calls_on_load
    assert loaded.predict(new).tolist() == expected.tolist()
    assert loaded.get_params() == model.get_params()
    joblib.dump(model, tmp_path / "model.joblib")
    assert joblib.load(tmp_path / "model.joblib").predict(new).tolist() == expected.tolist()


def test_unfitted_estimator_pickles_and_refuses_to_predict():
    from sklearn.exceptions import NotFittedError

    model = pickle.loads(pickle.dumps(DTClassifier(WORD_DIMENSIONS)))
    with pytest.raises(NotFittedError, match="DTClassifier instance is not fitted yet"):
        model.predict(NEW_WORDS)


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


@pytest.mark.parametrize(
    ("params", "message"),
    [
        ({"entropy_threshold": "0.5"}, "entropy_threshold must be a real number, got '0.5'"),
        ({"gain_threshold": None}, "gain_threshold must be a real number"),
        ({"n_jobs": 0}, "n_jobs must be None or a non-zero int, got 0"),
        ({"n_jobs": 1.5}, "n_jobs must be None or a non-zero int"),
    ],
)
def test_fit_refuses_bad_parameters(params, message):
    with pytest.raises(ValueError, match=message):
        DTClassifier(WORD_DIMENSIONS, **params).fit(WORDS, ANIMALS)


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
    assert cross_val_score(model, records, labels, cv=3).tolist() == [1.0, 1.0, 1.0]
    search = GridSearchCV(model, {"entropy_threshold": [0.0, 0.5]}, cv=3).fit(records, labels)
    assert search.best_score_ == 1.0
    # One (n, n) matrix: cross-validation cuts rows and columns, as the
    # estimator declares itself pairwise.
    distances = matrix(POINT_DIMENSIONS, POINTS * 3, POINTS * 3)[0]
    assert cross_val_score(DTClassifier("precomputed"), distances, POINT_LABELS * 3, cv=3).tolist() \
        == cross_val_score(DTClassifier(POINT_DIMENSIONS), POINTS * 3, POINT_LABELS * 3,
                           cv=3).tolist()
    lower = FunctionTransformer(lambda words: [w.lower() for w in words])
    pipeline = make_pipeline(lower, DTClassifier(WORD_DIMENSIONS)).fit(records, labels)
    assert pipeline.predict(["CAB", "DO"]).tolist() == ["feline", "canine"]


@pytest.mark.parametrize(("n", "count"), [(1, 8), (5, 1), (10, 4), (100, 8), (3, 50)])
def test_row_blocks_cover_the_triangle_in_order_and_evenly(n, count):
    blocks = row_blocks(n, count)
    assert blocks[0][0] == 0 and blocks[-1][1] == n
    assert all(stop == start for (_, stop), (start, _) in zip(blocks, blocks[1:]))
    assert all(start < stop for start, stop in blocks) and len(blocks) <= count
    pairs = [sum(n - j for j in range(start, stop)) for start, stop in blocks]
    assert max(pairs) <= n * (n + 1) / 2 / count + n
