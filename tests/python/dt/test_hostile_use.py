"""Legal but hostile use: re-entrant training, odd results, cycles, pickling, signals, exit."""

import copy
import gc
import math
import os
import pickle
import signal
import subprocess
import sys
import textwrap
import weakref

import pytest
from meanwhile import interrupt_after, stop_interrupting

import dt

NEGATIVE_LABEL = "Error in input dataset: negative labels are not allowed. Learning cancelled"


def line():
    return dt.Dimension(lambda record: record, lambda a, b: float(abs(a - b)))


def two_point_tree():
    tree = dt.DT()
    tree.train([0, 10], [line()], {0: 0, 10: 1}.get)
    return tree


def test_a_label_added_by_reentrant_training_is_unknown_to_the_running_one():
    tree = dt.DT()
    calls = 0

    def response(record):
        nonlocal calls
        calls += 1
        if calls == 5:  # the first label asked while the root is split
            tree.train([100], [line()], lambda record: 7)
        return record % 2 if calls < 5 else 7

    tree.train([0, 1, 2, 3], [line()], response)
    assert set(tree.predict([0, 1, 2, 3], [line()])) <= {0, 1, 7}


@pytest.mark.parametrize("phase_call", [3, 5], ids=["preparation", "growth"])
def test_a_negative_label_at_any_point_stops_training_and_keeps_the_old_tree(phase_call):
    tree = two_point_tree()
    calls = 0

    def response(record):
        nonlocal calls
        calls += 1
        return -5 if calls >= phase_call else record % 2

    with pytest.raises(RuntimeError, match="^" + NEGATIVE_LABEL + "$"):
        tree.train([0, 1, 2, 3], [line()], response)
    assert tree.predict([2, 9], [line()]) == [0, 1]


class Raising:
    """A number whose conversion raises `error`."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error

    def __index__(self):
        raise self.error


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3), GeneratorExit()])
@pytest.mark.parametrize("where", ["distance", "response"])
def test_exceptions_that_are_not_errors_leave_conversions_unchanged(where, error):
    distance = (lambda a, b: Raising(error)) if where == "distance" else (lambda a, b: 1.0)
    response = (lambda record: Raising(error)) if where == "response" else (lambda record: 0)
    with pytest.raises(type(error)) as raised:
        dt.DT().train([0, 1], [dt.Dimension(abs, distance)], response)
    assert raised.value is error


@pytest.mark.parametrize(
    ("where", "message"),
    [
        (
            "distance",
            (
                r"^distance of dimension 1 returned <.*Raising.*> \(Raising\) "
                r"for records 0 and 0; expected a real number$"
            ),
        ),
        (
            "response",
            (
                r"^response returned <.*Raising.*> \(Raising\) for record 0; "
                r"expected a non-negative int$"
            ),
        ),
    ],
)
def test_errors_of_conversions_become_runtime_errors_with_their_cause(where, message):
    error = ValueError("no number today")
    broken = dt.Dimension(abs, (lambda a, b: Raising(error)) if where == "distance" else max)
    response = (lambda record: Raising(error)) if where == "response" else (lambda record: 0)
    with pytest.raises(RuntimeError, match=message) as raised:
        dt.DT().train([0, 1], [line(), broken], response)
    assert raised.value.__cause__ is error


def test_prediction_names_the_record_and_the_medoid():
    tree = two_point_tree()
    broken = dt.Dimension(lambda record: record, lambda a, b: None if a == 5 else 1.0)
    with pytest.raises(
        RuntimeError,
        match=r"^distance of dimension 0 returned None for record 1 and a medoid of the tree; "
        r"expected a real number$",
    ):
        tree.predict([0, 5], [broken])


@pytest.mark.parametrize("make", [dt.DT, lambda: line()], ids=["DT", "Dimension"])
def test_no_pickle_protocol_and_no_copy_is_offered(make):
    instance = make()
    message = f"^cannot pickle '{type(instance).__module__}.{type(instance).__name__}' object$"
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        with pytest.raises(TypeError, match=message):
            pickle.dumps(instance, protocol=protocol)
        with pytest.raises(TypeError, match=message):
            instance.__reduce_ex__(protocol)
    with pytest.raises(TypeError, match=message):
        instance.__reduce__()
    for copier in (copy.copy, copy.deepcopy):
        with pytest.raises(TypeError, match=message):
            copier(instance)


class Record:
    def __init__(self, value):
        self.value = value
        self.tree = None


def test_cycles_through_a_tree_are_collected():
    tree = dt.DT()
    records = [Record(0), Record(10)]
    for record in records:
        record.tree = tree
    dimension = dt.Dimension(lambda record: record.value, lambda a, b: abs(a - b))
    tree.train(records, [dimension], lambda record: record.value // 10)
    tree_alive, record_alive = weakref.ref(tree), weakref.ref(records[0])
    del tree, records, record
    gc.collect()
    assert tree_alive() is None and record_alive() is None


def test_cycles_through_a_dimension_are_collected():
    owner = Record(0)
    owner.tree = dt.Dimension(owner.__init__, max)  # the bound method refers back to owner
    owner_alive = weakref.ref(owner)
    del owner
    gc.collect()
    assert owner_alive() is None


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
def test_ctrl_c_stops_training_with_builtin_callables_and_keeps_the_old_tree():
    tree = two_point_tree()
    records = [(float(i),) for i in range(1500)]
    labels = {record: i % 3 for i, record in enumerate(records)}
    builtin = dt.Dimension(tuple, math.dist)
    previous = interrupt_after(0.05)
    try:
        with pytest.raises(KeyboardInterrupt):
            tree.train(records, [builtin], labels.__getitem__)
    finally:
        stop_interrupting(previous)
    assert tree.predict([2, 9], [line()]) == [0, 1]


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
def test_ctrl_c_stops_the_clustering_of_a_node():
    # The alarm is armed by the last label of the preparation and fires while
    # the root is clustered, where no host code runs: the handler runs in this
    # function's frame (called from within train), not in a later response.
    tree = two_point_tree()
    count = 1500
    records = [(float(i),) for i in range(count)]
    asked, handled_in = [], []
    previous = signal.getsignal(signal.SIGALRM)

    def response(record):
        asked.append(record)
        if len(asked) == count:
            interrupt_after(0.005, lambda frame: handled_in.append(frame.f_code.co_name))
        return int(record[0]) % 3

    try:
        with pytest.raises(KeyboardInterrupt):
            tree.train(records, [dt.Dimension(tuple, math.dist)], response)
    finally:
        stop_interrupting(previous)
    assert handled_in == ["test_ctrl_c_stops_the_clustering_of_a_node"]
    assert tree.predict([2, 9], [line()]) == [0, 1]


EXIT_DURING_TRAINING = textwrap.dedent(
    """
    import sys, threading, time
    import dt

    def train():
        dimension = dt.Dimension(lambda record: record, lambda a, b: abs(a - b))
        while True:
            tree = dt.DT()
            tree.train(list(range(400)), [dimension], lambda record: record % 3)
            tree.predict(list(range(400)), [dimension])

    threading.Thread(target=train, daemon=True).start()
    time.sleep(0.2)
    sys.exit(3)
    """
)


EXIT_DURING_CLUSTERING = """
import math, operator, threading, time
import dt

count = 1500
payments = [((float(i % 89),), i % 2) for i in range(count)]
label_calls = []

def response(record):
    label_calls.append(1)
    return record[1]

dimension = dt.Dimension(operator.itemgetter(0), math.dist)
threading.Thread(target=dt.DT().train, args=(payments, [dimension], response), daemon=True).start()
while len(label_calls) < count:  # the preparation's last label: the clustering starts
    time.sleep(0.001)
time.sleep(0.05)
"""


# The records' last references are held by the training alone: the thread
# drops them all when the interpreter ends it.
EXIT_HOLDING_THE_LAST_REFERENCES = """
import sys, threading, time, random
import dt

def train():
    rng = random.Random(1)
    while True:
        records = [(rng.random(), [rng.random()], i % 3) for i in range(1500)]

        def response(record):
            records.clear()
            return record[2]

        dimensions = [dt.Dimension(lambda record: record[0], lambda a, b: abs(a - b))]
        dt.DT().train(records, dimensions, response)

for _ in range(2):
    threading.Thread(target=train, daemon=True).start()
time.sleep(0.9)
sys.exit(0)
"""


# The estimator's native growth gives up the lock for a whole tree and takes
# it back only to hear Ctrl-C; the matrices are the thread's own.
EXIT_DURING_NATIVE_GROWTH = """
import sys, threading, time
import numpy as np
from dt_sklearn import DTClassifier

def fit():
    rng = np.random.default_rng(1)
    while True:
        x = rng.normal(size=1200)
        labels = (x > 0).astype(int) + (x > 1)
        DTClassifier("precomputed").fit(np.abs(x[:, None] - x[None, :]), labels)

for _ in range(2):
    threading.Thread(target=fit, daemon=True).start()
time.sleep(0.5)
sys.exit(0)
"""


def exit_statuses(script, runs):
    """(return code, standard error) of `runs` runs of `script`, two at a time."""
    outcomes = []
    for _ in range(0, runs, 2):
        running = [
            subprocess.Popen(
                [sys.executable, "-c", script], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE
            )
            for _ in range(2)
        ]
        for process in running:
            _, stderr = process.communicate(timeout=120)
            outcomes.append((process.returncode, stderr))
    return outcomes


@pytest.mark.skipif(
    os.environ.get("DT_TESTS_SANITIZED") == "1",
    reason="the sanitizer runtimes do not follow the forced unwinding that ends a daemon "
    "thread at exit (false stack-buffer-overflow and null-reference reports)",
)
@pytest.mark.parametrize(
    ("script", "status", "runs"),
    [
        (EXIT_DURING_TRAINING, 3, 6),
        (EXIT_DURING_CLUSTERING, 0, 6),
        # One run in forty or so crashed when the handles took the lock's
        # absence for granted; under ThreadSanitizer every one did.
        (EXIT_HOLDING_THE_LAST_REFERENCES, 0, 6 if os.environ.get("DT_TESTS_TSAN") else 100),
        (EXIT_DURING_NATIVE_GROWTH, 0, 6),
    ],
    ids=["host-calls", "clustering", "last-references", "native-growth"],
)
def test_interpreter_exit_while_a_daemon_thread_trains(script, status, runs):
    # The exiting interpreter ends the daemon thread when it next asks for the
    # lock: inside a host callable, or between slices of the clustering.
    outcomes = exit_statuses(script, runs)
    failures = [outcome for outcome in outcomes if outcome != (status, b"")]
    assert not failures, f"{len(failures)} of {runs} runs failed, the first: {failures[0]}"
