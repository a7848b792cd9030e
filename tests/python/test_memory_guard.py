"""Trainings that need more memory than the process can get are refused up front."""

import json
import resource
import sys

import pytest
from limited_child import UNDER_SANITIZERS, run_limited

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


def gigabytes_available():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024 / 1e9
    return 0.0


def test_a_training_past_the_address_space_limit_is_refused_and_one_that_fits_is_not():
    # 25,000 records: one table alone (5 GB) is past the limit, so without the
    # guard the first allocation fails, with another message.
    outcome = train_too_large(25000, {resource.RLIMIT_AS: 4 * GIB}, fitting=True)
    refusal = outcome.get("refusal", "")
    assert refusal.startswith("Training on 25000 records along 2 dimensions needs about 17.5 GB"), (
        refusal
    )
    assert "the address-space limit of this process (RLIMIT_AS, ulimit -v)" in refusal
    assert "Train on fewer records" in refusal
    assert "dt_sklearn.DTForestClassifier(max_samples=...)" in refusal
    assert outcome["calls"] == 0
    assert outcome["previous tree"] == [0, 1]
    assert outcome["fitting training"] == 10  # about 0.45 GB: accepted under the same limit


@pytest.mark.skipif(gigabytes_available() > 100, reason="60,000 records fit into this machine")
def test_sixty_thousand_records_are_refused_at_once_for_the_memory_the_machine_has():
    # About 100 GB needed. The data limit keeps the machine safe should the
    # guard fail; the guard does not read it, so it must refuse for what the
    # machine has (or the cgroup allows).
    outcome = train_too_large(60000, {resource.RLIMIT_DATA: 4 * GIB}, fitting=False)
    refusal = outcome.get("refusal", "")
    assert refusal.startswith(
        "Training on 60000 records along 2 dimensions needs about 100.8 GB"
    ), refusal
    assert "MemAvailable" in refusal or "cgroup" in refusal
    assert outcome["calls"] == 0
    assert outcome["previous tree"] == [0, 1]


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
