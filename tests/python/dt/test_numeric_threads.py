"""The clustering's numeric work on several threads, with the lock given up."""

import json
import math
import operator
import os
import random
import resource
import sys
import time

import pytest
from limited_child import UNDER_SANITIZERS, run_limited
from meanwhile import ticking

import dt


def plane_records(count, seed):
    """Points in the plane around three centres: (x, y, label, index)."""
    rng = random.Random(seed)
    centres = [(0.0, 0.0), (3.0, 1.0), (1.5, 3.0)]
    return [
        (rng.gauss(centres[i % 3][0], 1.3), rng.gauss(centres[i % 3][1], 1.3), i % 3, i)
        for i in range(count)
    ]


def plane_dimensions(log=None):
    def coordinate(position):
        def accessor(record):
            if log is not None:
                log.append(("accessor", position, record[3]))
            return record[position]

        return accessor

    def distance(a, b):
        return abs(a - b)

    return [dt.Dimension(coordinate(0), distance), dt.Dimension(coordinate(1), distance)]


def host_calls_of_a_tree():
    """The label calls of training on 1500 points and the accessor calls of
    predicting 200 more: the records of every node, and the medoids met on the
    way down (leaves may answer at random)."""
    calls = []

    def response(record):
        calls.append(("response", record[3]))
        return record[2]

    tree = dt.DT()
    tree.train(plane_records(1500, 1), plane_dimensions(), response)
    tree.predict(plane_records(200, 2), plane_dimensions(calls))
    return [list(call) for call in calls]  # as JSON gives them back


def test_the_tree_is_the_same_on_any_thread_count(monkeypatch):
    # 700 records make a root large enough to be shared among threads, and
    # nodes small enough to stay on the calling thread. Leaves may answer at
    # random, so the trees are compared by what they ask the host: the label
    # calls of the growth follow every node's records, and the accessor calls
    # of a prediction name the medoids met on the way down.
    train = plane_records(700, 1)
    probes = plane_records(200, 2)
    logs = {}
    for threads in ("1", "2", "3"):
        monkeypatch.setenv("DT_NUM_THREADS", threads)
        log = []

        def response(record, log=log):
            log.append(("response", record[3]))
            return record[2]

        tree = dt.DT()
        tree.train(train, plane_dimensions(), response)
        tree.predict(probes, plane_dimensions(log))
        logs[threads] = log
    assert len(logs["1"]) > 10 * len(train)
    assert logs["2"] == logs["1"]
    assert logs["3"] == logs["1"]


@pytest.mark.parametrize("value", ["0", "-2", "two", "1.5"])
def test_a_thread_count_that_is_no_positive_number_is_refused_before_any_host_call(
    monkeypatch, value
):
    monkeypatch.setenv("DT_NUM_THREADS", value)
    calls = []

    def response(record):
        calls.append(("response", record[3]))
        return record[2]

    tree = dt.DT()
    with pytest.raises(ValueError, match=f"DT_NUM_THREADS is '{value}'; expected a positive whole"):
        tree.train([(0.0, 0.0, 0, 0), (1.0, 1.0, 1, 1)], plane_dimensions(calls), response)
    assert calls == []


@pytest.mark.parametrize("threads", ["1", "2"])
def test_another_thread_runs_while_the_root_is_clustered(monkeypatch, threads):
    monkeypatch.setenv("DT_NUM_THREADS", threads)
    # One dimension of C-level callables: the distances are asked quickly, and
    # the root's clustering (1500 rows of 1500) takes a good part of a second.
    count = 1500
    payments = [(float(i % 97), i % 2) for i in range(count)]
    # The label calls of the preparation end just before the root's clustering,
    # and the first label call of its split comes right after it.
    label_calls = []

    def response(record):
        label_calls.append(time.perf_counter())
        return record[1]

    with ticking() as ticks:
        dt.DT().train(
            payments, [dt.Dimension(operator.itemgetter(slice(0, 1)), math.dist)], response
        )
    clustering_started, clustering_ended = label_calls[count - 1], label_calls[count]
    during = [t for t in ticks if clustering_started < t < clustering_ended]
    assert len(during) >= 5, (len(during), clustering_ended - clustering_started)


# Run where no thread can start: a thread's stack is as large as the stack
# limit, here the whole address space.
WITHOUT_THREADS = """
import json, sys, threading
import test_numeric_threads

try:
    threading.Thread(target=len, args=((),)).start()
except RuntimeError:
    print(json.dumps(test_numeric_threads.host_calls_of_a_tree()))
else:
    sys.exit("a thread started: the limits leave room for its stack")
"""


@pytest.mark.skipif(
    sys.platform != "linux" or len(os.sched_getaffinity(0)) < 2,
    reason="needs Linux's address-space limit, and two CPUs to ask for a worker",
)
@pytest.mark.skipif(UNDER_SANITIZERS, reason="the sanitizers need more address space")
def test_training_goes_on_on_the_threads_that_could_start(monkeypatch):
    monkeypatch.delenv("DT_NUM_THREADS", raising=False)
    limit = 3_000_000 * 1024
    child = run_limited(WITHOUT_THREADS, {resource.RLIMIT_AS: limit, resource.RLIMIT_STACK: limit})
    assert child.returncode == 0, child.stderr
    monkeypatch.setenv("DT_NUM_THREADS", "1")
    assert json.loads(child.stdout) == host_calls_of_a_tree()
