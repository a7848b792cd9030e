"""DT.train and DT.predict from Python: conversions, host calls, errors, references."""

import gc
import math
import sys
import threading
import time

import pytest

import dt

NEGATIVE_LABEL = "Error in input dataset: negative labels are not allowed. Learning cancelled"


def two_point_tree(log):
    """A tree over the records 0 and 10 labelled 0 and 1: one split, two pure leaves."""
    tree = dt.DT()
    tree.train([0, 10], [log.dimension()], log.response({0: 0, 10: 1}))
    log.clear()
    return tree


def test_training_asks_the_host_in_the_documented_order(log):
    tree = dt.DT()
    tree.train([0, 10], [log.dimension()], log.response({0: 0, 10: 1}))
    # Preparation: row j measures k = j.. with the accessor on k before j,
    # then asks j's label. Split of the root: record 0 (class 0) needs one
    # label call, record 10 (class 1) two. Both clusters are pure: one label
    # call each for the two leaves.
    assert log == [
        ("accessor", "d", 0),
        ("accessor", "d", 0),
        ("distance", "d", 0, 0),
        ("accessor", "d", 10),
        ("accessor", "d", 0),
        ("distance", "d", 0, 10),
        ("response", 0),
        ("accessor", "d", 10),
        ("accessor", "d", 10),
        ("distance", "d", 10, 10),
        ("response", 10),
        ("response", 0),
        ("response", 10),
        ("response", 10),
        ("response", 0),
        ("response", 10),
    ]


def test_prediction_measures_from_the_record_to_each_medoid(log):
    tree = two_point_tree(log)
    assert tree.predict([3, 8], [log.dimension()]) == [0, 1]
    assert log == [
        ("accessor", "d", 0),
        ("accessor", "d", 3),
        ("distance", "d", 3, 0),
        ("accessor", "d", 10),
        ("accessor", "d", 3),
        ("distance", "d", 3, 10),
        ("accessor", "d", 0),
        ("accessor", "d", 8),
        ("distance", "d", 8, 0),
        ("accessor", "d", 10),
        ("accessor", "d", 8),
        ("distance", "d", 8, 10),
    ]


class Indexable:
    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        return self.items[index]


@pytest.mark.parametrize(
    "payments",
    [[0, 10], (0, 10), range(0, 11, 10), Indexable([0, 10])],
    ids=["list", "tuple", "range", "getitem"],
)
def test_any_sequence_serves_as_records(log, payments):
    tree = dt.DT()
    tree.train(payments, [log.dimension()], log.response({0: 0, 10: 1}))
    assert tree.predict(payments, [log.dimension()]) == [0, 1]


@pytest.mark.parametrize(
    "payments",
    ["ab", b"ab", None, {0: 1}, {0, 10}, (x for x in [0, 10])],
    ids=["str", "bytes", "None", "dict", "set", "generator"],
)
def test_non_sequences_are_refused_before_any_host_call(log, payments):
    with pytest.raises(TypeError, match=r"^train\(\): incompatible function arguments"):
        dt.DT().train(payments, [log.dimension()], log.response({}))
    with pytest.raises(TypeError, match=r"^predict\(\): incompatible function arguments"):
        two_point_tree(log).predict(payments, [log.dimension()])
    assert log == []


@pytest.mark.parametrize(
    "bad", [1, None, dt.Dimension.__new__(dt.Dimension)], ids=["int", "None", "uninitialised"]
)
def test_dimension_lists_must_hold_initialised_dimensions(log, bad):
    with pytest.raises(TypeError, match=r"^train\(\): incompatible function arguments"):
        dt.DT().train([0, 10], [log.dimension(), bad], log.response({0: 0, 10: 1}))
    assert log == []


def test_response_must_be_callable_or_none(log):
    with pytest.raises(TypeError, match=r"^train\(\): incompatible function arguments"):
        dt.DT().train([0, 10], [log.dimension()], 5)
    assert log == []
    with pytest.raises(RuntimeError):
        dt.DT().train([0, 10], [log.dimension()], None)
    # The missing callable is noticed when the first label is needed.
    assert [call[0] for call in log] == ["accessor", "accessor", "distance"] * 2


def test_an_empty_dimension_list_trains_nothing(log):
    tree = dt.DT()
    tree.train([0, 10], [], log.response({0: 0, 10: 1}))
    assert log == []
    assert tree.predict([0, 10], [log.dimension()]) == []


def test_item_access_errors_reach_the_caller(log):
    class Broken(Indexable):
        def __getitem__(self, index):
            raise KeyError(index)

    with pytest.raises(KeyError):
        dt.DT().train(Broken([0, 10]), [log.dimension()], log.response({}))
    assert log == []


@pytest.mark.parametrize(("label", "expected"), [(3, 3), (True, 1), (2147483647, 2147483647)])
def test_response_results_become_labels(log, label, expected):
    tree = dt.DT()
    tree.train(["a"], [dt.Dimension(len, lambda a, b: 0.0)], lambda record: label)
    assert tree.predict(["a", "bb"], [dt.Dimension(len, lambda a, b: 0.0)]) == [expected] * 2


@pytest.mark.parametrize(
    ("label", "message", "cause"),
    [
        (-1, "^" + NEGATIVE_LABEL + "$", None),
        (
            3.0,
            r"^response returned 3\.0 \(float\) for record 0; expected a non-negative int$",
            None,
        ),
        (
            "3",
            r"^response returned '3' \(str\) for record 0; expected a non-negative int$",
            TypeError,
        ),
        (None, r"^response returned None for record 0; expected a non-negative int$", TypeError),
        (
            2**31,
            r"^response returned 2147483648 \(int\) for record 0; expected a non-negative int$",
            None,
        ),
        (2**70, r"^response returned 1180591620717411303424 \(int\) for record 0", OverflowError),
    ],
)
def test_unusable_labels_raise_runtime_error(label, message, cause):
    with pytest.raises(RuntimeError, match=message) as error:
        dt.DT().train(["a"], [dt.Dimension(len, lambda a, b: 0.0)], lambda record: label)
    assert type(error.value.__cause__) is (cause or type(None))


def test_a_builtin_serves_as_response():
    labels = {"cat": 0, "cow": 0, "dog": 1, "doe": 1}
    first_letter = dt.Dimension(lambda w: w[0], lambda a, b: float(a != b))
    tree = dt.DT()
    tree.train(list(labels), [first_letter], labels.get)
    assert tree.predict(["cod", "dot"], [first_letter]) == [0, 1]


def test_negative_labels_stop_training_and_keep_the_old_tree(log):
    tree = two_point_tree(log)
    labels = dict(zip(range(5), [5, 3, 5, -1, 7]))
    with pytest.raises(RuntimeError, match="^" + NEGATIVE_LABEL + "$"):
        tree.train(list(range(5)), [log.dimension()], log.response(labels))
    # Rows 0..3 were measured; the label of record 3 stopped the run.
    measured = [(call[2], call[3]) for call in log if call[0] == "distance"]
    assert measured == [(j, k) for j in range(4) for k in range(j, 5)]
    assert tree.predict([2, 9], [log.dimension()]) == [0, 1]


@pytest.mark.parametrize(
    ("result", "accepted"),
    [
        (3, True),
        (True, True),
        (-1.0, True),
        (type("Number", (), {"__float__": lambda self: 2.5})(), True),
        (type("Index", (), {"__index__": lambda self: 2})(), True),
        ("3", False),
        (None, False),
        (10**400, False),
    ],
    ids=["int", "bool", "negative", "__float__", "__index__", "str", "None", "huge-int"],
)
def test_distance_results_must_convert_to_float(result, accepted):
    tree = dt.DT()
    dimension = dt.Dimension(lambda record: record, lambda a, b: result)
    if accepted:
        tree.train([0, 1], [dimension], lambda record: record)
    else:
        described = "None" if result is None else f"{repr(result)[:200]}"
        with pytest.raises(RuntimeError) as error:
            tree.train([0, 1], [dimension], lambda record: record)
        message = str(error.value)
        assert message.startswith(f"distance of dimension 0 returned {described}")
        assert message.endswith(" for records 0 and 0; expected a real number")
        assert isinstance(error.value.__cause__, (TypeError, OverflowError))


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf])
def test_non_finite_distances_are_refused(value):
    dimensions = [
        dt.Dimension(len, lambda a, b: 0.0),
        dt.Dimension(len, lambda a, b: value if (a, b) == (1, 2) else 1.0),
    ]
    with pytest.raises(
        RuntimeError,
        match=r"^Error in input dataset: distance between records 0 and 1 along dimension 1 "
        r"is not finite\. Learning cancelled$",
    ):
        dt.DT().train(["a", "bb"], dimensions, len)


def test_an_empty_training_list_is_refused(log):
    with pytest.raises(
        RuntimeError,
        match="^Error in input dataset: no records to learn from. Learning cancelled$",
    ):
        dt.DT().train([], [log.dimension()], log.response({}))
    assert log == []


class Boom(Exception):
    pass


@pytest.mark.parametrize("where", ["accessor", "distance", "response"])
def test_host_exceptions_reach_the_caller_unchanged(where):
    raised = Boom(where)

    def fail(*args):
        raise raised

    accessor = fail if where == "accessor" else (lambda record: record)
    distance = fail if where == "distance" else (lambda a, b: 1.0)
    response = fail if where == "response" else (lambda record: 0)
    with pytest.raises(Boom) as error:
        dt.DT().train([0, 1], [dt.Dimension(accessor, distance)], response)
    assert error.value is raised


def test_a_dimension_of_non_callables_fails_at_its_first_use():
    with pytest.raises(TypeError, match="not callable"):
        dt.DT().train([0], [dt.Dimension(1, 2)], lambda record: 0)


def test_prediction_reports_what_it_cannot_answer(log):
    tree = two_point_tree(log)
    with pytest.raises(IndexError):
        tree.predict([3], [])
    # Record 1 is at NaN distance from both medoids: there is no child to take.
    nowhere_for_4 = dt.Dimension(lambda r: r, lambda a, b: 1.0 if a == 3 else math.nan)
    with pytest.raises(RuntimeError, match="record 1"):
        tree.predict([3, 4], [nowhere_for_4])


def test_predict_on_an_untrained_tree_answers_nothing(log):
    result = dt.DT().predict([1, 2, 3], [log.dimension()])
    assert result == [] and log == []


def test_predict_returns_a_fresh_list_in_record_order(log):
    tree = two_point_tree(log)
    first = tree.predict([9, 1, 9], [log.dimension()])
    second = tree.predict([9, 1, 9], [log.dimension()])
    assert first == second == [1, 0, 1]
    assert first is not second


def test_training_uses_the_records_present_at_entry(log):
    payments = [0, 10]

    def response(record):
        payments.append(record + 1)
        return {0: 0, 10: 1}[record]

    dt.DT().train(payments, [log.dimension()], response)
    assert {call[2] for call in log if call[0] == "accessor"} == {0, 10}


class Record:
    def __init__(self, value, label):
        self.value = value
        self.label = label


def records(values, labels):
    return [Record(value, label) for value, label in zip(values, labels)]


def value_dimension():
    return dt.Dimension(lambda r: r.value, lambda a, b: float(abs(a - b)))


def refcounts(items):
    return [sys.getrefcount(item) for item in items]


def test_references_are_released_after_training_and_deletion():
    payments = records([0, 1, 2, 10, 11, 12, 20, 21, 22], [0, 0, 0, 1, 1, 1, 2, 2, 2])
    before = refcounts(payments)
    tree = dt.DT()
    tree.train(payments, [value_dimension()], lambda r: r.label)
    assert refcounts(payments) != before  # the medoids are held by the tree
    del tree
    gc.collect()
    assert refcounts(payments) == before


def test_retraining_releases_the_old_medoids():
    first = records([0, 1, 10, 11], [0, 0, 1, 1])
    second = records([5, 6, 50, 51], [1, 1, 0, 0])
    before = refcounts(first)
    tree = dt.DT()
    tree.train(first, [value_dimension()], lambda r: r.label)
    tree.train(second, [value_dimension()], lambda r: r.label)
    assert refcounts(first) == before
    assert tree.predict(second, [value_dimension()]) == [1, 1, 0, 0]


@pytest.mark.parametrize("failure", ["negative label", "response raises in growth"])
def test_failed_training_releases_every_reference(failure):
    payments = records([0, 1, 10, 11], [0, 0, 1, 1])
    before = refcounts(payments)
    calls = 0

    def response(record):
        nonlocal calls
        calls += 1
        if failure == "negative label" and record is payments[2]:
            return -1
        if failure == "response raises in growth" and calls > len(payments):
            raise Boom()
        return record.label

    tree = dt.DT()
    with pytest.raises((RuntimeError, Boom)):
        tree.train(payments, [value_dimension()], response)
    gc.collect()
    assert refcounts(payments) == before
    assert tree.predict(payments, [value_dimension()]) == []


def test_prediction_in_another_thread_while_training_waits():
    old = records([0, 1, 10, 11], [0, 0, 1, 1])
    new = records([0, 1, 10, 11, 20, 21], [1, 1, 0, 0, 1, 1])
    tree = dt.DT()
    tree.train(old, [value_dimension()], lambda r: r.label)

    def slow_label(record):
        time.sleep(0.001)  # lets the predicting thread run
        return record.label

    answers = []
    errors = []
    training_done = threading.Event()

    def predict_until_done():
        try:
            while not training_done.is_set():
                answers.append(
                    tree.predict([Record(0.5, None), Record(10.5, None)], [value_dimension()])
                )
        except Exception as error:  # noqa: BLE001 - any failure is reported below
            errors.append(error)

    predictor = threading.Thread(target=predict_until_done)
    predictor.start()
    try:
        tree.train(new, [value_dimension()], slow_label)
    finally:
        training_done.set()
        predictor.join()
    assert errors == []
    # Old tree: [0, 1]; new tree: [1, 0]. The new tree may be installed between
    # the two records of one call, never before the first and after the second.
    assert answers and [a for a in answers if a not in ([0, 1], [0, 0], [1, 0])] == []
    assert [0, 1] in answers  # the old tree answered while the new one grew
