"""The estimators' native growth: the interpreter lock given up, Ctrl-C
heard, and every thread of a fit stopped by it."""

import json
import os
import signal
import time

import numpy as np
import pytest
from limited_child import UNDER_SANITIZERS, run_limited
from meanwhile import interrupt_after, stop_interrupting, ticking

pytest.importorskip("sklearn")

from dt_sklearn import DTClassifier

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
        [(None, slow_gap)], n_estimators=2, memory_budget=1, n_jobs=2, random_state=0
    ).fit(x[:1500].tolist(), labels[:1500])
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
    "scenario", ["forest, shared matrices", "forest, a task per tree", "classifier, n_jobs"]
)
def test_ctrl_c_stops_every_thread_of_the_fit(scenario):
    child = run_limited(CTRL_C_DURING_THREADED_FIT, {}, [scenario])
    assert child.returncode == 0, child.stderr
    measured = json.loads(child.stdout)
    assert measured["wait"] < STOP_WITHIN, measured
    assert measured["threads"] == ["MainThread"], measured


# A fit in a process forked from a thread other than the main one, which is
# the child's main thread: an alarm 0.3 s into the growth, as Ctrl-C.
FORKED_FROM_ANOTHER_THREAD = """
import json, os, signal, threading, time, warnings
import numpy as np
from dt_sklearn import DTClassifier

warnings.simplefilter("ignore", DeprecationWarning)  # fork() with threads running
rng = np.random.default_rng(1)
labels = rng.integers(0, 3, 4000)
x = rng.normal(size=4000) + labels
matrix = np.abs(x[:, None] - x[None, :])
reading, writing = os.pipe()

def interrupt(signum, frame):
    raise KeyboardInterrupt

def fit_in_child():
    signal.signal(signal.SIGALRM, interrupt)
    due = time.perf_counter() + 0.3
    signal.setitimer(signal.ITIMER_REAL, 0.3)
    try:
        DTClassifier("precomputed").fit(matrix, labels)
        late = None
    except KeyboardInterrupt:
        late = time.perf_counter() - due
    os.write(writing, json.dumps(late).encode())

def fork():
    child = os.fork()
    if child == 0:
        fit_in_child()
        os._exit(0)
    os.waitpid(child, 0)

thread = threading.Thread(target=fork)
thread.start()
thread.join()
print(os.read(reading, 100).decode())
"""


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_process_forked_from_another_thread_hears_ctrl_c_during_the_growth():
    child = run_limited(FORKED_FROM_ANOTHER_THREAD, {})
    assert child.returncode == 0, child.stderr
    late = json.loads(child.stdout)
    assert late is not None, "the growth ended before the alarm: make it longer"
    assert late < STOP_WITHIN


# The private module's growth, asked for more threads than it shares work
# among: refused before any buffer is sized by the count.
HUGE_THREAD_COUNTS = """
import numpy as np
from dt_sklearn import _native
from dt_sklearn._growth_settings import GrowthSettings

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
