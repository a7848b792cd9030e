"""Hostile but legal callers of `dt`, and the invariants every call keeps under them.

A case is a small data set and one or two attacks: a host callable (an
accessor, a distance or the response) that, from its n-th call in training or
in prediction, raises, returns an odd result, mutates the call's lists, trains
or predicts with the same tree again, or starts a thread that trains the same
tree with labels that change. `run_case` plays a case and checks:

- no exception of a callable is swallowed or replaced, except that an
  `Exception` raised by a conversion becomes a RuntimeError chained to it;
- every other failure is one of dt's own RuntimeError, TypeError, ValueError
  or IndexError;
- a failed training leaves the previous tree answering as before;
- every prediction is a label that some response returned;
- no reference to a record, a callable or a dimension is left behind.

The property tests (test_properties.py) and the fuzz driver
(tests/fuzz/fuzz_hostile.py) draw their cases from `cases`.
"""

from __future__ import annotations

import collections
import gc
import math
import sys
import threading
import time
from typing import Callable, Counter, NamedTuple, NoReturn

from hypothesis import strategies as st

import dt

# The errors dt raises itself; a conversion's cause is one of CONVERSION_ERRORS.
DT_ERRORS = (RuntimeError, TypeError, ValueError, IndexError)
CONVERSION_ERRORS = (TypeError, OverflowError, ValueError)

# Each re-entrant training and each thread round brings a new label, and every
# node's work grows with the label count: both are bounded per case.
REENTRIES = 4
THREAD_ROUNDS = 12  # at most; at least 2 even when the case is over
JOIN_SECONDS = 60.0


class InvariantBroken(AssertionError):
    """A call of dt broke one of the invariants of this module."""


class Record:
    """A training or prediction record: one integer per dimension and a label."""

    __slots__ = ("label", "values")

    def __init__(self, values: tuple[int, ...], label: int):
        self.values = values
        self.label = label

    def __repr__(self) -> str:
        return f"Record({self.values}, {self.label})"


class Unconvertible:
    """A number-like result whose `__float__` and `__index__` raise a fresh error."""

    def __init__(self, scene: Scene, make_error: Callable[[], BaseException]):
        self.scene = scene
        self.make_error = make_error

    def _raise(self) -> NoReturn:
        error = self.make_error()
        self.scene.raised.append(error)
        raise error

    def __float__(self) -> float:
        return self._raise()

    def __index__(self) -> int:
        return self._raise()


# A hostility acts on the result of an honest call, as `act(scene, result)`,
# and returns what the callable answers instead (or raises).
Act = Callable[["Scene", object], object]


def raising(make_error: Callable[[], BaseException]) -> Act:
    def act(scene, result):
        raise make_error()

    return act


def returning(value) -> Act:
    return lambda scene, result: value


def returning_unconvertible(make_error: Callable[[], BaseException]) -> Act:
    return lambda scene, result: Unconvertible(scene, make_error)


def mutating(change: Callable[[Scene], None]) -> Act:
    def act(scene, result):
        change(scene)
        return result

    return act


def shift_first_record(scene: Scene) -> None:
    first = scene.records[0]
    first.values = tuple(value + 7 for value in first.values)


def training_again(scene: Scene, result):
    """Trains the same tree from within the call with a label not seen before, and
    answers that label: a response then returns a label that the running training
    did not know when it began the node."""
    if scene.reentries == REENTRIES:
        return scene.newest_label
    scene.tree_replaced = True
    scene.reentries += 1
    scene.newest_label = 4 + scene.reentries
    records = [Record((value,) * scene.dimension_count, scene.newest_label) for value in (-5, 5)]
    error, _ = scene.call(
        "re-entrant train",
        scene.tree.train,
        records,
        scene.honest_dimensions,
        scene.honest_response,
    )
    scene.check_later("re-entrant train", error)
    return scene.newest_label


def predicting_again(scene: Scene, result):
    """Predicts with the same tree from within the call."""
    error, predicted = scene.call(
        "re-entrant predict", scene.tree.predict, scene.probes, scene.honest_dimensions
    )
    scene.check_later("re-entrant predict", error)
    scene.check_predictions("re-entrant predict", predicted, len(scene.probes))
    return result


def starting_a_thread(scene: Scene, result):
    """Starts, once, a thread that trains the same tree with labels that change, and
    answers the newest of them once there is one."""
    if scene.thread is None:
        scene.tree_replaced = True
        scene.thread = threading.Thread(target=scene.train_with_changing_labels, daemon=True)
        scene.thread.start()
    return result if scene.newest_label is None else scene.newest_label


# Grouped so that each group gets its own share of examples in the tests.
HOSTILITIES: dict[str, dict[str, Act]] = {
    "raising": {
        "raises ValueError": raising(lambda: ValueError("hostile")),
        "raises KeyboardInterrupt": raising(KeyboardInterrupt),
        "raises SystemExit": raising(lambda: SystemExit(3)),
    },
    "odd results": {
        "returns None": returning(None),
        "returns a str": returning("spam"),
        "returns a float": returning(0.5),
        "returns NaN": returning(math.nan),
        "returns a huge int": returning(10**30),
        "returns a negative int": returning(-3),
        "returns a bool": returning(True),
    },
    "raising conversions": {
        "conversion raises ValueError": returning_unconvertible(lambda: ValueError("no number")),
        "conversion raises KeyboardInterrupt": returning_unconvertible(KeyboardInterrupt),
        "conversion raises SystemExit": returning_unconvertible(lambda: SystemExit(4)),
    },
    "mutations": {
        "clears the record list": mutating(lambda scene: scene.payments.clear()),
        "appends to the record list": mutating(lambda scene: scene.payments.append(None)),
        "clears the dimension list": mutating(lambda scene: scene.dimensions.clear()),
        "appends to the dimension list": mutating(lambda scene: scene.dimensions.append(1)),
        "changes a record": mutating(shift_first_record),
    },
    "re-entrance": {
        "trains the same tree": training_again,
        "predicts with the same tree": predicting_again,
    },
    "threads": {
        "starts a thread training the same tree": starting_a_thread,
    },
}
GROUPS = list(HOSTILITIES)
ACTS: dict[str, Act] = {name: act for group in HOSTILITIES.values() for name, act in group.items()}


class Attack(NamedTuple):
    hostility: str  #: a name in ACTS
    phase: str  #: "train" or "predict"
    role: str  #: "response", "accessor 0", "distance 1", ...
    first_call: int  #: the role's call in that phase (from 1) at which it strikes first
    repeat: bool  #: strikes again on every later call


class Case(NamedTuple):
    values: tuple[tuple[int, ...], ...]  #: one value per dimension, per record
    labels: tuple[int, ...]  #: one label per record
    attacks: tuple[Attack, ...]
    entropy_threshold: float


@st.composite
def attacks(draw, dimension_count: int, groups: list[str]) -> Attack:
    group = draw(st.sampled_from(groups))
    hostility = draw(st.sampled_from(sorted(HOSTILITIES[group])))
    phase = draw(st.sampled_from(["train", "predict"]))
    kinds = ["accessor", "distance"] + (["response"] if phase == "train" else [])
    kind = draw(st.sampled_from(kinds))
    role = kind if kind == "response" else f"{kind} {draw(st.integers(0, dimension_count - 1))}"
    return Attack(hostility, phase, role, draw(st.integers(1, 24)), draw(st.booleans()))


@st.composite
def cases(draw, groups: list[str] | None = None) -> Case:
    """Up to 8 records of up to 3 dimensions, labels 0-3, one or two attacks."""
    dimension_count = draw(st.integers(1, 3))
    values = draw(
        st.lists(st.tuples(*[st.integers(-50, 50)] * dimension_count), min_size=1, max_size=8)
    )
    labels = draw(st.lists(st.integers(0, 3), min_size=len(values), max_size=len(values)))
    chosen = draw(st.lists(attacks(dimension_count, groups or GROUPS), min_size=1, max_size=2))
    threshold = draw(st.sampled_from([0.0, 0.5]))
    return Case(tuple(values), tuple(labels), tuple(chosen), threshold)


def fail(message: str) -> NoReturn:
    raise InvariantBroken(message)


def check_outcome(kind: str, error: BaseException | None, raised: list[BaseException]) -> None:
    """Checks how a call ended, given the exceptions its callables raised, in order."""
    if raised:
        last = raised[-1]
        if error is last:
            return
        if type(error) is RuntimeError and error.__cause__ is last and isinstance(last, Exception):
            return
        if error is None:
            fail(f"{kind}: {last!r}, raised by a callable, was swallowed")
        fail(
            f"{kind}: {last!r}, raised by a callable, ended as {error!r} "
            f"(cause {error.__cause__!r})"
        )
    if error is None:
        return
    if type(error) not in DT_ERRORS:
        fail(f"{kind}: no callable raised, yet the call raised {error!r}")
    cause = error.__cause__
    if cause is not None and type(cause) not in CONVERSION_ERRORS:
        fail(f"{kind}: {error!r} is chained to {cause!r}, which no conversion raises")


class Scene:
    """One case being played: the records, the callables, the tree and what happened."""

    def __init__(self, case: Case, records: list[Record]):
        self.case = case
        self.records = records
        self.dimension_count = len(case.values[0])
        self.probes = [
            Record((0,) * self.dimension_count, 0),
            Record((100,) * self.dimension_count, 1),
        ]
        self.honest_dimensions = [
            dt.Dimension(self.honest_accessor(d), self.honest_distance)
            for d in range(self.dimension_count)
        ]
        accessors = [
            self.hostile(f"accessor {d}", self.honest_accessor(d))
            for d in range(self.dimension_count)
        ]
        distances = [
            self.hostile(f"distance {d}", self.honest_distance) for d in range(self.dimension_count)
        ]
        self.hostile_dimensions = [dt.Dimension(*pair) for pair in zip(accessors, distances)]
        self.hostile_response = self.hostile("response", self.honest_response)
        # The objects whose references dt must give back.
        self.watched = [
            *records,
            *self.probes,
            *accessors,
            *distances,
            self.hostile_response,
            *self.hostile_dimensions,
            *self.honest_dimensions,
        ]
        self.labels_seen = set()
        self.outcomes: list[tuple[str, str]] = []
        self.strikes: Counter[str] = collections.Counter()
        self.tree: dt.DT | None = None
        self.phase = ""
        self.calls: dict[str, int] = {}
        self.raised: list[BaseException] = []
        self.payments: list[object] = []
        self.dimensions: list[object] = []
        self.deferred: list[tuple[str, BaseException]] = []
        self.tree_replaced = False
        self.reentries = 0
        self.newest_label: int | None = None  # brought by the latest other training
        self.thread: threading.Thread | None = None
        self.stop = threading.Event()

    # Callables -------------------------------------------------------------

    def yield_to_thread(self) -> None:
        if self.thread is not None:
            time.sleep(0)  # lets the other thread train in between

    def honest_accessor(self, position: int) -> Callable[[Record], int]:
        def accessor(record):
            self.yield_to_thread()
            return record.values[position]

        return accessor

    def honest_distance(self, value_a, value_b):
        self.yield_to_thread()
        return abs(value_a - value_b)

    def honest_response(self, record):
        self.yield_to_thread()
        self.labels_seen.add(record.label)
        return record.label

    def hostile(self, role: str, honest: Callable) -> Callable:
        """`honest`, attacked by the case's attacks on `role`; records what it raises."""
        striking = [attack for attack in self.case.attacks if attack.role == role]

        def callable_(*arguments):
            try:
                result = honest(*arguments)
                key = self.phase + " " + role
                count = self.calls[key] = self.calls.get(key, 0) + 1
                for attack in striking:
                    if attack.phase == self.phase and (
                        count == attack.first_call or (attack.repeat and count > attack.first_call)
                    ):
                        self.strikes[attack.hostility] += 1
                        result = ACTS[attack.hostility](self, result)
                if role == "response" and type(result) in (int, bool) and 0 <= result < 2**31:
                    self.labels_seen.add(int(result))
                return result
            except BaseException as error:
                self.raised.append(error)
                raise

        return callable_

    # Calls -----------------------------------------------------------------

    def call(self, kind: str, method: Callable, *arguments):
        """`method(*arguments)` as (error, result); counts the outcome."""
        try:
            result = method(*arguments)
        except BaseException as error:  # noqa: BLE001 (KeyboardInterrupt and SystemExit are outcomes too)
            self.outcomes.append((kind, type(error).__name__))
            return error, None
        self.outcomes.append((kind, "ok"))
        return None, result

    def check_later(self, kind: str, error: BaseException | None) -> None:
        """Keeps the error of a call whose callables are honest, to check in the main thread."""
        if error is not None:
            self.deferred.append((kind, error))

    def check_predictions(self, kind: str, predicted: list[int] | None, count: int) -> None:
        if predicted is None:
            return
        if len(predicted) != count:
            fail(f"{kind}: {len(predicted)} predictions for {count} records")
        unknown = set(predicted) - self.labels_seen
        if unknown:
            fail(
                f"{kind}: predicted {sorted(unknown)}, which no response returned "
                f"(responses returned {sorted(self.labels_seen)})"
            )

    def hostile_call(self, phase: str, method: Callable, *response) -> BaseException | None:
        """Calls `method` on a fresh copy of the records with the hostile callables."""
        self.phase, self.raised = phase, []
        self.payments, self.dimensions = list(self.records), list(self.hostile_dimensions)
        error, predicted = self.call(phase, method, self.payments, self.dimensions, *response)
        check_outcome(phase, error, self.raised)
        self.check_predictions(phase, predicted, len(self.records))
        self.phase = ""
        return error

    def train_with_changing_labels(self) -> None:
        for round_ in range(THREAD_ROUNDS):
            if round_ >= 2 and self.stop.is_set():
                return
            # Each round relabels its records and brings a label not seen before.
            records = [
                Record((10 * i,) * self.dimension_count, (i + round_) % 3 + round_)
                for i in range(4)
            ]
            self.newest_label = 2 + round_
            error, _ = self.call(
                "thread train",
                self.tree.train,
                records,
                self.honest_dimensions,
                self.honest_response,
            )
            self.check_later("thread train", error)

    # The case --------------------------------------------------------------

    def play(self) -> None:
        self.tree = dt.DT(entropy_threshold=self.case.entropy_threshold)
        error, _ = self.call(
            "baseline train",
            self.tree.train,
            self.probes,
            self.honest_dimensions,
            self.honest_response,
        )
        check_outcome("baseline train", error, [])
        error, before = self.call(
            "baseline predict", self.tree.predict, self.probes, self.honest_dimensions
        )
        check_outcome("baseline predict", error, [])
        if before != [0, 1]:
            fail(f"baseline predict: {before} for a tree of two pure leaves 0 and 1")

        failed = self.hostile_call("train", self.tree.train, self.hostile_response) is not None
        if failed and not self.tree_replaced:
            error, after = self.call(
                "check predict", self.tree.predict, self.probes, self.honest_dimensions
            )
            check_outcome("check predict", error, [])
            if after != before:
                fail(f"a failed training changed the predictions from {before} to {after}")
        self.hostile_call("predict", self.tree.predict)

        self.stop.set()
        if self.thread is not None:
            self.thread.join(JOIN_SECONDS)
            if self.thread.is_alive():
                fail(f"the training thread did not end within {JOIN_SECONDS} s")
        for kind, error in self.deferred:
            check_outcome(kind, error, [])

    def clear(self) -> None:
        """Drops the tree and every call's exceptions and lists."""
        self.tree = self.thread = None
        self.raised, self.deferred, self.payments, self.dimensions = [], [], [], []


class Played(NamedTuple):
    outcomes: list[tuple[str, str]]  #: (kind of call, "ok" or the exception's type name)
    strikes: Counter[str]  #: how often each hostility struck


def run_case(case: Case) -> Played:
    """Plays `case`, checks the invariants and says how each call ended.

    Raises
    ------
    InvariantBroken
        When a call broke an invariant.
    """
    records = [Record(values, label) for values, label in zip(case.values, case.labels)]
    scene = Scene(case, records)
    watched = scene.watched
    # The cycles of this case (exceptions, their frames) are collected below;
    # frozen, the interpreter's other objects keep that collection cheap.
    gc.freeze()
    try:
        before = [sys.getrefcount(item) for item in watched]
        try:
            scene.play()
        finally:
            scene.clear()
        gc.collect()
        after = [sys.getrefcount(item) for item in watched]
    finally:
        gc.unfreeze()
    leaked = [(item, a - b) for item, b, a in zip(watched, before, after) if a != b]
    if leaked:
        fail(f"references changed by dt: {leaked}")
    return Played(scene.outcomes, scene.strikes)
