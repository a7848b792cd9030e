"""The estimators' native growth: the interpreter lock given up, Ctrl-C
heard, every thread of a fit stopped by it, and a daemon thread's fit that
the exiting interpreter can end."""

import json
import os
import signal
import time
import traceback

import numpy as np
import pytest
from limited_child import UNDER_SANITIZERS, run_limited
from meanwhile import interrupt_after, stop_interrupting, ticking
from sklearn_data import gap, gaps, noisy_points

pytest.importorskip("sklearn")

from dt_sklearn import DTClassifier, DTForestClassifier, DTForestRegressor, DTRegressor

# How soon a fit must stop once interrupted: milliseconds on an idle machine;
# the bound leaves room for a loaded one and for the sanitizers' slower code.
STOP_WITHIN = 1.0 if UNDER_SANITIZERS else 0.5


def line_matrix(count, seed):
    rng = np.random.default_rng(seed)
    labels = rng.integers(0, 3, count)
    x = rng.normal(size=count) + labels
    return np.abs(x[:, None] - x[None, :]), labels


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
def test_ctrl_c_stops_the_growth_within_milliseconds():
    distances, labels = line_matrix(4000, 1)
    raised_at = []
    started = time.perf_counter()
    previous = interrupt_after(0.3, lambda frame: raised_at.append(time.perf_counter()))
    try:
        with pytest.raises(KeyboardInterrupt):
            DTClassifier("precomputed").fit(distances, labels)
    finally:
        stop_interrupting(previous)
    stopped = time.perf_counter()
    assert raised_at, "the growth ended before the alarm: make it longer"
    assert stopped - raised_at[0] < STOP_WITHIN
    assert raised_at[0] - started >= 0.3


def test_other_threads_run_while_the_tree_grows():
    distances, labels = line_matrix(2000, 2)
    with ticking() as ticks:
        started = time.perf_counter()
        DTClassifier("precomputed").fit(distances, labels)
        finished = time.perf_counter()
    during = [tick for tick in ticks if started < tick < finished]
    assert len(during) > 0.25 * (finished - started) / 0.001


# Ctrl-C 0.3 s into a fit whose work runs on other threads than the main one:
# how long the caller waits for its KeyboardInterrupt, and the threads left
# half a second later.
CTRL_C_DURING_THREADED_FIT = """
import json, signal, sys, threading, time
import numpy as np
from joblib import parallel_config
from dt_sklearn import DTClassifier, DTForestClassifier

def slow_gap(a, b):  # a few microseconds, as a distance in Python takes
    return float(sum(abs(a - b) for _ in range(10)) / 10)

rng = np.random.default_rng(1)
labels = rng.integers(0, 3, 3000)
x = rng.normal(size=3000) + labels
scenario = sys.argv[1]
if scenario == "forest, shared matrices":  # trees grown natively on joblib's threads
    matrix = np.abs(x[:, None] - x[None, :])
    # k-medoids trees: their growth takes seconds, as the test needs.
    fit = lambda: DTForestClassifier(
        "precomputed", n_estimators=4, split="kmedoids", n_jobs=2, random_state=0
    ).fit(matrix, labels)
elif scenario == "forest, a task per tree":  # each computes its distances, then grows
    fit = lambda: DTForestClassifier(
        [(None, slow_gap)], n_estimators=2, memory_budget=1, distances="shared", n_jobs=2,
        random_state=0,
    ).fit(x[:1500].tolist(), labels[:1500])
elif scenario == "forest, asked":  # the trees ask their nodes' distances step by step
    fit = lambda: DTForestClassifier(
        [(None, slow_gap)], n_estimators=20, distances="asked", n_jobs=2, random_state=0
    ).fit(x.tolist(), labels)
else:  # the classifier's training distances, in blocks on joblib's threads
    fit = lambda: DTClassifier([(None, slow_gap)], n_jobs=2).fit(x.tolist(), labels)

def interrupt(signum, frame):
    raise KeyboardInterrupt

signal.signal(signal.SIGALRM, interrupt)
with parallel_config(backend="threading"):
    due = time.perf_counter() + 0.3
    signal.setitimer(signal.ITIMER_REAL, 0.3)
    try:
        fit()
    except KeyboardInterrupt:
        caught = time.perf_counter()
    else:
        sys.exit("the fit ended before the interrupt: make it longer")
time.sleep(0.5)
print(json.dumps({"wait": caught - due, "threads": [t.name for t in threading.enumerate()]}))
"""


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
@pytest.mark.parametrize(
    "scenario",
    ["forest, shared matrices", "forest, a task per tree", "forest, asked", "classifier, n_jobs"],
)
def test_ctrl_c_stops_every_thread_of_the_fit(scenario):
    child = run_limited(CTRL_C_DURING_THREADED_FIT, {}, [scenario])
    assert child.returncode == 0, child.stderr
    measured = json.loads(child.stdout)
    assert measured["wait"] < STOP_WITHIN, measured
    assert measured["threads"] == ["MainThread"], measured


# Ctrl-C 0.3 s into a call, in a fresh interpreter: how late the
# KeyboardInterrupt comes. A fit in a process forked from a thread other
# than the main one (which is the child's main thread), during its growth:
FORKED_FROM_ANOTHER_THREAD = """
import json, os, threading, warnings
import numpy as np
from dt_sklearn import DTClassifier
from meanwhile import lateness_of_interrupt

warnings.simplefilter("ignore", DeprecationWarning)  # fork() with threads running
rng = np.random.default_rng(1)
labels = rng.integers(0, 3, 4000)
x = rng.normal(size=4000) + labels
matrix = np.abs(x[:, None] - x[None, :])
reading, writing = os.pipe()

def fork():
    child = os.fork()
    if child == 0:
        late = lateness_of_interrupt(lambda: DTClassifier("precomputed").fit(matrix, labels))
        os.write(writing, json.dumps(late).encode())
        os._exit(0)
    os.waitpid(child, 0)

thread = threading.Thread(target=fork)
thread.start()
thread.join()
print(os.read(reading, 100).decode())
"""
# The checks of a precomputed X: a stack of distance matrices (one matrix,
# many times over, without a copy) whose values take seconds to check.
DURING_THE_CHECKS = """
import json
import numpy as np
from dt_sklearn import DTClassifier
from meanwhile import lateness_of_interrupt

rng = np.random.default_rng(1)
labels = rng.integers(0, 3, 2000)
x = rng.normal(size=2000) + labels
stack = np.broadcast_to(np.abs(x[:, None] - x[None, :]), (300, 2000, 2000))
print(json.dumps(lateness_of_interrupt(lambda: DTClassifier("precomputed").fit(stack, labels))))
"""


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
@pytest.mark.parametrize(
    "script",
    [
        pytest.param(
            FORKED_FROM_ANOTHER_THREAD,
            id="growth, forked from another thread",
            marks=pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork"),
        ),
        pytest.param(DURING_THE_CHECKS, id="checks of a precomputed X"),
    ],
)
def test_a_fresh_interpreter_hears_ctrl_c_at_once(script):
    child = run_limited(script, {})
    assert child.returncode == 0, child.stderr
    late = json.loads(child.stdout)
    assert late is not None, "the call ended before the alarm: make it longer"
    assert late < STOP_WITHIN


# The private module's growth, asked for more threads than it shares work
# among: refused before any buffer is sized by the count.
HUGE_THREAD_COUNTS = """
import numpy as np
from dt_sklearn import _native
from dt_sklearn._parameters import GrowthSettings

x = np.arange(300.0)
matrix = np.abs(x[:, None] - x[None, :])
classes = [i % 2 for i in range(300)]
for threads in (2**63, 2**63 + 1, 1025):
    try:
        _native.grow([matrix], classes, None, 2, GrowthSettings(threads=threads))
    except ValueError as error:
        print(error)
"""


def test_a_thread_count_beyond_the_bound_is_refused():
    child = run_limited(HUGE_THREAD_COUNTS, {})
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == [
        f"growth setting threads must be a whole number in 0 .. 1024, got {threads}"
        for threads in (2**63, 2**63 + 1, 1025)
    ]


@pytest.mark.parametrize(
    ("fields", "error", "message"),
    [
        ({"split": "ward"}, ValueError, "split must be 'kmedoids', 'class_medoids' or 'exemplars'"),
        ({"min_samples_leaf": 0}, ValueError, "min_samples_leaf must be a whole number in 1 .. "),
        ({"max_depth": 2.0}, ValueError, r"max_depth must be a whole number in -1 .. \d+, got 2.0"),
        ({"gain_threshold": "0"}, ValueError, "gain_threshold must be a real number, got '0'"),
        ({"max_dept": 3}, TypeError, "unexpected keyword argument 'max_dept'"),
        ({"dimension_draw": "tree"}, ValueError, "dimension_draw must be 'node' or 'candidate'"),
        ({"dimension_weights": [1, -1]}, ValueError, r"dimension_weights\[1\] must be a finite"),
        ({"dimension_weights": [0.0, 0.0]}, ValueError, "must hold some positive weight"),
        ({"dimension_weights": 2.0}, ValueError, "dimension_weights must be a sequence"),
    ],
)
def test_growth_settings_refuse_a_field_out_of_its_range_when_set(fields, error, message):
    from dt_sklearn._native import GrowthSettings

    with pytest.raises(error, match=message):
        GrowthSettings(**fields)
    settings = GrowthSettings(max_depth=-1, seed=2**63 - 1, split="exemplars")
    assert (settings.max_depth, settings.seed, settings.split) == (-1, 2**63 - 1, "exemplars")
    if error is ValueError:
        with pytest.raises(error, match=message):
            setattr(settings, *fields.popitem())


# numpy's np.unique finds the distinct integers or strings of an array in a
# hash table, with the interpreter lock given up, and takes the lock back in a
# C++ destructor: a daemon thread that the exiting interpreter ends there
# aborts the process (the exit test of the native growth, once in a hundred
# runs or so). Fitting and predicting find their distinct values otherwise.
@pytest.mark.parametrize(
    ("estimator", "on_records", "labels_as"),
    [
        (DTClassifier, False, int),
        (DTClassifier, True, str),
        (DTRegressor, False, float),
        (DTForestClassifier, False, int),
        (DTForestClassifier, True, str),
        (DTForestRegressor, True, float),
    ],
)
def test_fitting_and_predicting_keep_out_of_numpys_hash_table(
    estimator, on_records, labels_as, monkeypatch
):
    arraysetops = pytest.importorskip("numpy.lib._arraysetops_impl")
    if not hasattr(arraysetops, "_unique_hash"):
        pytest.skip("this numpy finds distinct values by sorting only")
    hash_unique = arraysetops._unique_hash
    hashed = []

    def watched(values, **kwargs):
        found = hash_unique(values, **kwargs)
        if found is not NotImplemented:
            hashed.append("".join(traceback.format_stack(limit=7)[:-1]))
        return found

    points, labels = noisy_points(150, 3)
    x = np.array([point[0] for point in points])
    y = [labels_as(label) for label in labels]
    kwargs = {"n_estimators": 3, "random_state": 0} if "Forest" in estimator.__name__ else {}
    monkeypatch.setattr(arraysetops, "_unique_hash", watched)
    if on_records:
        model = estimator([(None, gap)], **kwargs).fit(x[:100].tolist(), y[:100])
        model.predict(x[100:].tolist())
    else:
        model = estimator("precomputed", **kwargs).fit(gaps(x[:100], x[:100]), y[:100])
        model.predict(gaps(x[100:], x[:100]))
    assert not hashed, hashed[0]
