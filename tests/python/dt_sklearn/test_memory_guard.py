"""Trainings that need more memory than the process can get are refused up
front; forests grow the way that fits."""

import contextlib
import json
import resource
import sys

import pytest
from limited_child import UNDER_SANITIZERS, memory_cgroup, run_limited

pytestmark = [
    pytest.mark.skipif(sys.platform != "linux", reason="reads Linux's /proc and limits"),
    pytest.mark.skipif(UNDER_SANITIZERS, reason="the sanitizers need more address space"),
]

# Trains a small tree, then asks for a training of `count` records along two
# dimensions, then (when `fitting` is set) one of 4000 records; prints what
# happened as JSON.
TRAINING_TOO_LARGE = """
import json, math, operator, sys
import dt

count, fitting = int(sys.argv[1]), sys.argv[2] == "fitting"
calls = []

def logged(name, function):
    def call(*arguments):
        calls.append(name)
        return function(*arguments)
    return call

line = dt.Dimension(logged("accessor", float), logged("distance", lambda a, b: abs(a - b)))
tree = dt.DT()
tree.train([0, 10], [line], {0: 0, 10: 1}.get)
calls.clear()
outcome = {}
try:
    tree.train(list(range(count)), [line, line], logged("response", lambda record: record % 2))
except MemoryError as refusal:
    outcome["refusal"] = str(refusal)
outcome["calls"] = len(calls)
outcome["previous tree"] = tree.predict([2, 9], [line])
if fitting:
    payments = [((float(i % 97),), (float(i % 13),), i % 3) for i in range(4000)]
    dimensions = [dt.Dimension(operator.itemgetter(0), math.dist),
                  dt.Dimension(operator.itemgetter(1), math.dist)]
    tree.train(payments, dimensions, operator.itemgetter(2))
    outcome["fitting training"] = len(tree.predict(payments[:10], dimensions))
print(json.dumps(outcome))
"""

GIB = 1 << 30


def train_too_large(count, limits, fitting):
    child = run_limited(
        TRAINING_TOO_LARGE, limits, arguments=[str(count), "fitting" if fitting else ""]
    )
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout)


@pytest.mark.parametrize(
    ("limit", "named"),
    [
        pytest.param(resource.RLIMIT_AS, "(RLIMIT_AS, ulimit -v)", id="address space"),
        pytest.param(resource.RLIMIT_DATA, "(RLIMIT_DATA, ulimit -d)", id="data"),
    ],
)
def test_a_training_past_a_process_limit_is_refused_and_one_that_fits_is_not(limit, named):
    # 25,000 records: one table alone (5 GB) is past the limit, so without the
    # guard the first allocation fails, with another message.
    outcome = train_too_large(25000, {limit: 4 * GIB}, fitting=True)
    refusal = outcome.get("refusal", "")
    assert refusal.startswith("Training on 25000 records along 2 dimensions needs about 17.5 GB"), (
        refusal
    )
    assert named in refusal
    assert "Train on fewer records" in refusal
    assert "dt_sklearn.DTForestClassifier(max_samples=...)" in refusal
    assert outcome["calls"] == 0
    assert outcome["previous tree"] == [0, 1]
    assert outcome["fitting training"] == 10  # about 0.45 GB: accepted under the same limit


# The estimator refuses before it computes or copies a matrix; prints what
# happened as JSON.
ESTIMATOR_TOO_LARGE = """
import json, sys
import numpy as np
from dt_sklearn import DTClassifier

count, kind = int(sys.argv[1]), sys.argv[2]
calls = []

def distance(a, b):
    calls.append(1)
    return abs(a - b)

outcome = {}
try:
    if kind == "callable":
        DTClassifier([(None, distance)]).fit(list(range(count)), [i % 2 for i in range(count)])
    else:
        # float32, so that the estimator needs float64 copies of its own.
        x = np.arange(count, dtype=np.float32)
        distances = np.abs(x[:, None] - x[None, :])
        DTClassifier("precomputed").fit(distances, np.arange(count) % 2)
except MemoryError as refusal:
    outcome["refusal"] = str(refusal)
outcome["calls"] = len(calls)
print(json.dumps(outcome))
"""


@pytest.mark.parametrize(
    ("kind", "count", "need"),
    [("callable", 25000, "needs about 12.5 GB"), ("precomputed", 14000, "needs about 3.9 GB")],
)
def test_the_estimator_refuses_before_it_computes_or_copies_a_matrix(kind, count, need):
    pytest.importorskip("sklearn")
    child = run_limited(
        ESTIMATOR_TOO_LARGE, {resource.RLIMIT_AS: 3 * GIB}, arguments=[str(count), kind]
    )
    assert child.returncode == 0, child.stderr
    outcome = json.loads(child.stdout)
    refusal = outcome.get("refusal", "")
    assert refusal.startswith(f"Training on {count} records along 1 dimension {need}"), refusal
    assert "RLIMIT_AS" in refusal
    assert outcome["calls"] == 0


# Fits a forest, on precomputed distances or on a pairwise distance that
# counts its calls, with `margin` bytes more than the child holds once its
# data is ready, under `limit` ("address space" or a cgroup's folder); prints
# what happened as JSON. The records: two classes along a line, and one in a
# hundred far from all others, so that every tree's root sets those apart and
# clusters its other child, of nearly all its records, with a copy of their
# distances.
FOREST_UNDER_A_LIMIT = """
import json, sys
import numpy as np
from limited_child import leave_only
from dt_sklearn import DTForestClassifier, pairwise

limit, margin, parameters = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])
n = parameters.pop("n")
points = np.random.default_rng(0).normal(size=n) + 3.0 * (np.arange(n) % 2)
points[::100] += 1e6
calls = []

def gaps(a, b):
    calls.append(1)
    return np.abs(np.subtract.outer(a, b))

if parameters.pop("precomputed"):
    X, dimensions = np.abs(np.subtract.outer(points, points)), "precomputed"
else:
    X, dimensions = points.tolist(), [(None, pairwise(gaps))]
forest = DTForestClassifier(dimensions, random_state=0, **parameters)
leave_only(margin, limit)
outcome = {}
try:
    outcome["trees"] = len(forest.fit(X, np.arange(n) % 2).estimators_)
except MemoryError as refusal:
    outcome["refusal"] = str(refusal)
outcome["calls"] = len(calls)
print(json.dumps(outcome))
"""

MB = 10**6


def fit_forest_under_a_limit(limit, margin, **parameters):
    with contextlib.ExitStack() as stack:
        cgroup = None if limit == "address space" else stack.enter_context(memory_cgroup())
        child = run_limited(
            FOREST_UNDER_A_LIMIT,
            {},
            arguments=[cgroup or limit, str(margin), json.dumps(parameters)],
            cgroup=cgroup,
        )
    assert child.returncode == 0, f"exit status {child.returncode}: {child.stderr}"
    return json.loads(child.stdout)


@pytest.mark.parametrize("limit", ["address space", "cgroup"])
def test_trees_that_cannot_all_grow_at_once_grow_one_after_another(limit):
    # 2000 precomputed records, bootstrap samples of 2000, k-medoids: each
    # tree reads its sample's rows in place but clusters its root, and a child
    # of nearly all of them, with a copy of their distances (48 MB). Two at
    # once need 105 MB with overheads, one 52 MB.
    pytest.importorskip("sklearn")
    outcome = fit_forest_under_a_limit(
        limit,
        75 * MB,
        n=2000,
        precomputed=True,
        n_estimators=4,
        n_jobs=2,
        split="kmedoids",
        bootstrap=True,
    )
    assert outcome == {"trees": 4, "calls": 0}


@pytest.mark.parametrize(
    ("margin", "memory_budget", "outcome"),
    [
        # The distances among all records (32 MB: twenty samples of 1000 hold
        # them all) fit the budget, and so does one tree of 1000 records
        # growing from them besides, its root clustered on a copy of its
        # rows (8 + 4 MB; 48 MB in all with overheads). A tree over all 2000
        # records would need 80 MB.
        pytest.param(66 * MB, 0.5, {"trees": 20}, id="shared distances"),
        # They fit the budget but not with a tree: each tree computes its own
        # (24 MB with overheads).
        pytest.param(42 * MB, 1.0, {"trees": 20}, id="each tree its own distances"),
        pytest.param(
            15 * MB,
            1.0,
            {"refusal": "Training on 1000 records along 1 dimension needs about 24 MB", "calls": 0},
            id="refused before any distance",
        ),
    ],
)
def test_a_forest_of_samples_grows_the_way_that_fits(margin, memory_budget, outcome):
    pytest.importorskip("sklearn")
    found = fit_forest_under_a_limit(
        "address space",
        margin,
        n=2000,
        precomputed=False,
        n_estimators=20,
        max_samples=0.5,
        split="kmedoids",
        memory_budget=memory_budget,
    )
    if "refusal" in outcome:
        assert found["refusal"].startswith(outcome["refusal"]), found
        assert "RLIMIT_AS" in found["refusal"]
        assert found["calls"] == 0
    else:
        assert found.get("trees") == outcome["trees"], found


@pytest.mark.parametrize(
    ("limit", "n_jobs", "margin"),
    [
        # The trees side by side grow on joblib's threads, each with a stack
        # and an allocator arena of its own (64 MiB of address space), and
        # each arena kept what its tree freed.
        pytest.param("address space", 2, 70 * MB, id="address space, n_jobs=2"),
        pytest.param("address space", 16, 300 * MB, id="address space, n_jobs=16"),
        pytest.param("cgroup", 2, 66 * MB, id="cgroup, n_jobs=2"),
        pytest.param("cgroup", 16, 200 * MB, id="cgroup, n_jobs=16"),
    ],
)
def test_trees_grow_on_as_many_threads_as_fit(limit, n_jobs, margin):
    # k-medoids trees on samples of 1500 of 3000 precomputed records (27 MB
    # each besides the matrix), where not all can grow at once: they grow
    # fewer at once, never killed, aborted or out of threads part way.
    pytest.importorskip("sklearn")
    trees = max(8, n_jobs)
    outcome = fit_forest_under_a_limit(
        limit,
        margin,
        n=3000,
        precomputed=True,
        n_estimators=trees,
        max_samples=1500,
        bootstrap=False,
        split="kmedoids",
        n_jobs=n_jobs,
    )
    assert outcome == {"trees": trees, "calls": 0}


# Fits a forest of two trees on 3000 records, each computing its own
# distances in its task, on a local Dask cluster of two worker processes,
# warmed up, with `margin` bytes more than the child and its workers hold
# then under the memory limit of the cgroup argv[1]; prints what happened as
# JSON, with the distances computed ("calls", counted across the processes).
FOREST_ON_DASK_WORKERS = """
import json, os, sys, tempfile
import distributed, joblib
import numpy as np
from limited_child import leave_only
from dt_sklearn import DTForestClassifier, pairwise

cgroup, margin, n = sys.argv[1], int(sys.argv[2]), 3000
calls = tempfile.NamedTemporaryFile(delete=False).name

def gaps(a, b):
    with open(calls, "a") as log:
        log.write(".")
    return np.abs(np.subtract.outer(a, b))

points = np.random.default_rng(0).normal(size=n) + 3.0 * (np.arange(n) % 2)
labels = np.arange(n) % 2
# A budget of one byte for the shared distances: each tree computes its own.
forest = DTForestClassifier([(None, pairwise(gaps))], n_estimators=2, bootstrap=False,
                            memory_budget=1, distances="shared", n_jobs=2, random_state=0)
cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                   memory_limit=0, dashboard_address=":0")
with cluster, distributed.Client(cluster), joblib.parallel_config(backend="dask"):
    forest.fit(points[:50].tolist(), labels[:50])
    open(calls, "w").close()
    leave_only(margin, cgroup)
    outcome = {}
    try:
        outcome["trees"] = len(forest.fit(points.tolist(), labels).estimators_)
    except MemoryError as refusal:
        outcome["refusal"] = str(refusal)
    outcome["calls"] = os.path.getsize(calls)
os.unlink(calls)
print(json.dumps(outcome))
"""


@pytest.mark.parametrize(
    ("margin", "refusal"),
    [
        # Room for one tree (90 MB with its distances), not two: the second
        # task waits for the first, where both counted the same free memory
        # and one was refused after the other computed its distances, or
        # its worker was killed.
        pytest.param(120 * MB, None, id="one tree after the other"),
        pytest.param(
            60 * MB,
            "Training on 3000 records along 1 dimension needs about 90 MB",
            id="refused before any distance",
        ),
    ],
)
def test_tasks_on_one_machine_do_not_count_the_same_free_memory(margin, refusal):
    pytest.importorskip("sklearn")
    pytest.importorskip("distributed")
    with memory_cgroup() as cgroup:
        child = run_limited(
            FOREST_ON_DASK_WORKERS, {}, arguments=[cgroup, str(margin)], cgroup=cgroup
        )
    assert child.returncode == 0, f"exit status {child.returncode}: {child.stderr}"
    assert "Restarting worker" not in child.stderr  # its nanny's word for a killed worker
    outcome = json.loads(child.stdout)
    if refusal is None:
        assert outcome.get("trees") == 2, outcome
    else:
        assert outcome["refusal"].startswith(refusal), outcome
        assert outcome["calls"] == 0
