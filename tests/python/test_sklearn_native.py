"""The estimators' native growth: the interpreter lock given up, Ctrl-C heard."""

import signal
import time

import numpy as np
import pytest
from meanwhile import interrupt_after, stop_interrupting, ticking

pytest.importorskip("sklearn")

from dt_sklearn import DTClassifier


def line_matrix(count, seed):
    rng = np.random.default_rng(seed)
    labels = rng.integers(0, 3, count)
    x = rng.normal(size=count) + labels
    return np.abs(x[:, None] - x[None, :]), labels


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
def test_ctrl_c_stops_the_growth_within_milliseconds():
    distances, labels = line_matrix(3000, 1)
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
    assert stopped - raised_at[0] < 0.25
    assert raised_at[0] - started >= 0.3


def test_other_threads_run_while_the_tree_grows():
    distances, labels = line_matrix(2000, 2)
    with ticking() as ticks:
        started = time.perf_counter()
        DTClassifier("precomputed").fit(distances, labels)
        finished = time.perf_counter()
    during = [tick for tick in ticks if started < tick < finished]
    assert len(during) > 0.25 * (finished - started) / 0.001
