"""Host calls on threads: native thread pools held to a share of the CPUs and
put back, progress reported through verbose, the same predictions whatever
n_jobs."""

import threading
import time

import numpy as np
import pytest
import threadpoolctl

pytest.importorskip("sklearn")

from dt_sklearn import DTForestClassifier, pairwise
from dt_sklearn._parallel import thread_share, usable_cpus

SEEN = []


def pool_sizes():
    return {lib["filepath"]: lib["num_threads"] for lib in threadpoolctl.threadpool_info()}


@pairwise
def noted_gaps(a, b):
    """Gaps between numbers, noting on which thread and with which pool sizes
    each call ran; slow enough that the calls spread over the workers."""
    time.sleep(0.002)
    SEEN.append((threading.current_thread() is threading.main_thread(), pool_sizes()))
    return np.abs(np.subtract.outer(np.asarray(a, float), np.asarray(b, float)))


@pairwise
def slow_gaps(a, b):
    time.sleep(0.001)
    return np.abs(np.subtract.outer(np.asarray(a, float), np.asarray(b, float)))


def points(count, seed):
    generator = np.random.default_rng(seed)
    values = generator.normal(size=count)
    return list(values), (values + 0.3 * generator.normal(size=count) > 0).astype(int)


@pytest.mark.parametrize("caller_limit", [None, 1], ids=["no limit", "the caller's limit of 1"])
def test_workers_hold_native_pools_to_their_share_and_put_them_back(caller_limit):

    before = pool_sizes()
    if usable_cpus() < 2 or not before or max(before.values()) < 2:
        pytest.skip("no native pool of more than one thread to limit")
    records, labels = points(400, 0)
    forest = DTForestClassifier([(None, noted_gaps)], n_estimators=4, n_jobs=2, random_state=0)
    SEEN.clear()
    with threadpoolctl.threadpool_limits(limits=caller_limit):
        outside = pool_sizes()
        forest.fit(records, labels).predict(records[:200])
        assert pool_sizes() == outside, "put back after the calls"
    assert pool_sizes() == before
    in_workers = [sizes for on_main, sizes in SEEN if not on_main]
    assert in_workers, "some calls ran on worker threads"
    share = max(1, usable_cpus() // 2)
    for sizes in in_workers:
        for path, threads in sizes.items():
            assert threads <= min(outside[path], share), path
    if caller_limit is None:  # the calls run here, before the workers start, keep every thread
        assert any(sizes == before for on_main, sizes in SEEN if on_main)


SHARES = []


@pairwise
def shared_gaps(a, b):
    """Gaps between numbers, noting the share of the CPUs the call was given."""
    time.sleep(0.002)
    SHARES.append((threading.current_thread() is threading.main_thread(), thread_share()))
    return np.abs(np.subtract.outer(np.asarray(a, float), np.asarray(b, float)))


def test_calls_on_workers_are_told_their_share_for_pools_of_their_own():
    # numba's threads (the elastic set's) are not seen by threadpoolctl: a
    # call reads its share instead, and only while the workers run.
    if usable_cpus() < 2:
        pytest.skip("one CPU: the workers share nothing")
    records, labels = points(400, 1)
    SHARES.clear()
    DTForestClassifier([(None, shared_gaps)], n_estimators=4, n_jobs=2, random_state=0).fit(
        records, labels
    )
    on_workers = {share for on_main, share in SHARES if not on_main}
    assert on_workers == {max(1, usable_cpus() // 2)}
    assert thread_share() is None


@pytest.mark.parametrize("n_jobs", [None, 2])
def test_verbose_reports_distances_and_walks_and_zero_is_silent(capfd, n_jobs):
    records, labels = points(120, 1)
    forest = DTForestClassifier([(None, slow_gaps)], n_estimators=5, n_jobs=n_jobs, random_state=0)
    forest.fit(records, labels).predict_proba(records[:50])
    assert capfd.readouterr() == ("", "")
    forest.set_params(verbose=1).fit(records, labels)
    fitted = capfd.readouterr().err
    assert "[DTForestClassifier] training distances: " in fitted
    forest.predict_proba(records[:50])
    reported = capfd.readouterr().err.splitlines()
    assert any("distances to medoids: " in line for line in reported)
    # Every walk of the 50 records down the 5 trees ends, and the last line says so.
    walks = [line for line in reported if "walks of the records down 5 trees" in line]
    assert walks and walks[-1].split(": ")[1].startswith("250 of 250 ended")


def test_predictions_are_the_same_whatever_n_jobs():
    records, labels = points(300, 2)
    probes = list(np.random.default_rng(3).normal(size=400))
    dimensions = [(None, slow_gaps), (lambda v: v * v, slow_gaps)]
    results = []
    for n_jobs in (None, 1, 2, -1):
        forest = DTForestClassifier(dimensions, n_estimators=12, n_jobs=n_jobs, random_state=0)
        forest.fit(records, labels)
        results.append((forest.predict_proba(probes), forest.apply(probes)))
    for shares, leaves in results[1:]:
        assert np.array_equal(shares, results[0][0])
        assert np.array_equal(leaves, results[0][1])
