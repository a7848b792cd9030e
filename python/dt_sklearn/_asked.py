"""Trees that grow without distance matrices: at each step the native growth
asks the distances from its nodes' records to the exemplars their splits
drew, and the host computes them in as few calls as pay."""

from __future__ import annotations

import math
import sys
import time
from dataclasses import dataclass
from typing import Any, Iterator, Mapping, Sequence

import numpy as np
from joblib import delayed, effective_n_jobs

from dt_sklearn._distances import (
    between_training,
    checked,
    checked_entries,
    first_bad,
    not_a_distance,
    returned_matrix,
)
from dt_sklearn._native import packed_calls
from dt_sklearn._parallel import (
    TaskGroup,
    preferred_workers,
    spread_in_order,
    stop_check,
)
from dt_sklearn._records import Pairwise, distinct_values

# A pairwise call over the union of several small blocks' rows and columns
# computes at most this many times the entries the blocks ask, and a block
# joins the call only where the entries it adds beyond its own cost less
# than the call it saves:
PACKED_WASTE = 4
# what a call costs besides its entries (its checks and placing included;
# 10-20 microseconds measured), and an entry until a call of at least
# MEASURED_ENTRIES along its dimension has told (a compiled string distance
# takes some 10-100 nanoseconds an entry).
CALL_SECONDS = 15e-6
ENTRY_SECONDS = 1e-6
MEASURED_ENTRIES = 4096
# A packed call computes at most this many entries.
PACKED_ENTRIES = 1 << 16
# A block of more entries is asked in pieces of about this many, which
# threads share.
PIECE_ENTRIES = 1 << 16
# Distinct pairs of a per-pair distance per task.
PAIR_TASK = 1 << 14
# A pairwise dimension of at most this many distinct (hashable) values has
# the distances among them computed once, as soon as a step asks along it
# at least as many entries as that matrix holds; its asks are then read
# from it.
VALUE_MATRIX_VALUES = 2048


@dataclass(frozen=True)
class StepAsks:
    """A step's asks, read in place from the native growth's buffers."""

    dimension: np.ndarray  #: per block, the forest dimension
    record_offsets: np.ndarray  #: per block, where its rows start in ``records`` (and one past)
    records: np.ndarray  #: the blocks' rows, block after block
    exemplar_offsets: np.ndarray
    exemplars: np.ndarray  #: the blocks' columns, block after block
    size: int  #: the answer's length: rows times columns, summed over the blocks

    @classmethod
    def of(cls, asks: Any) -> StepAsks:
        return cls(
            np.asarray(asks.dimension),
            np.asarray(asks.record_offsets, dtype=np.int64),
            np.asarray(asks.records, dtype=np.int64),
            np.asarray(asks.exemplar_offsets, dtype=np.int64),
            np.asarray(asks.exemplars, dtype=np.int64),
            int(asks.size),
        )

    def answer_offsets(self) -> np.ndarray:
        """Where each block's answer starts (and one past the last)."""
        sizes = np.diff(self.record_offsets) * np.diff(self.exemplar_offsets)
        return np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64)


@dataclass(frozen=True)
class PairwiseCall:
    """One call of a pairwise distance: ``rows`` against ``columns`` (host
    records, ascending)."""

    dimension: int
    rows: np.ndarray
    columns: np.ndarray


@dataclass(frozen=True)
class PairCall:
    """Distinct pairs ``low`` < ``high`` (host records) of a per-pair distance."""

    dimension: int
    low: np.ndarray
    high: np.ndarray


@dataclass(frozen=True)
class PackedCalls:
    """A dimension's pairwise calls of a step: the answer's ``positions``
    take the entries ``taken`` of the calls' results raveled end to end."""

    calls: list[PairwiseCall]
    positions: np.ndarray
    taken: np.ndarray


class HostDistances:
    """Answers the asks of a growth from the records' values.

    ``values[d]`` and ``distances[d]``: along forest dimension ``d``, the
    value of each host record and the user's distance. ``numbers``: the
    forest record of each host record, for messages (None: the same).
    ``n_jobs``: the calls of a step spread over that many threads when every
    distance is pairwise (whose blocks most compute with the interpreter lock
    given up); per-pair distances run here.
    """

    def __init__(
        self,
        values: Mapping[int, Sequence[Any]],
        distances: Mapping[int, Any],
        numbers: np.ndarray | None = None,
        n_jobs: int | None = None,
    ) -> None:
        self.values = values
        self.distances = distances
        self.numbers = numbers
        # A pairwise distance's values as arrays, which a call's rows index at once.
        self.arrays = {
            d: np.fromiter(values[d], dtype=object, count=len(values[d]))
            for d, distance in distances.items()
            if isinstance(distance, Pairwise)
        }
        #: per pairwise dimension of few distinct values: each record's
        #: value number, and the first record of each value
        self.value_numbers = {
            d: numbered
            for d in self.arrays
            if (numbered := _value_numbers(values[d], VALUE_MATRIX_VALUES)) is not None
        }
        #: per such dimension, once computed, the distances among its values
        self.value_matrices: dict[int, np.ndarray] = {}
        in_threads = preferred_workers(list(distances.values())) == "threads"
        self.n_jobs = n_jobs if in_threads and effective_n_jobs(n_jobs) > 1 else None
        self.calls = 0  #: the calls of the distances so far
        self.computed = 0  #: the distances they computed
        #: per dimension, the seconds and entries of its calls of
        #: MEASURED_ENTRIES or more
        self.timed: dict[int, list[float]] = {}

    def answer(self, asks: StepAsks) -> np.ndarray:
        """The answer to a step's asks: block after block, row-major; an
        entry of a record against itself is 0.

        Raises
        ------
        TypeError, ValueError
            For a result that is no distance, naming the dimension and the
            training records: the first of a per-pair distance, or the
            first of a pairwise one in the answer's order.
        Exception
            The first exception raised by a distance, unchanged.
        """
        out = np.zeros(asks.size)
        offsets = asks.answer_offsets()
        calls: list[PairwiseCall | PairCall] = []
        # Per run of calls from its first on: a dimension's packed pairwise
        # calls, or a per-pair call's answer positions and its pairs.
        places: list[tuple[int, PackedCalls | tuple[np.ndarray, np.ndarray]]] = []
        for d in distinct_values(asks.dimension).tolist():
            blocks = np.flatnonzero(asks.dimension == d)
            among_values = self._value_matrix(d, asks, blocks)
            if among_values is not None:
                record, exemplar, position = block_entries(asks, offsets, blocks)
                numbers = self.value_numbers[d][0]
                out[position] = among_values[numbers[record], numbers[exemplar]]
                continue
            if isinstance(self.distances[d], Pairwise):
                packed = pairwise_calls(d, asks, blocks, offsets, self.entry_seconds(d))
                places.append((len(calls), packed))
                calls += packed.calls
                continue
            for call, positions, pairs in pair_calls(d, asks, blocks, offsets):
                places.append((len(calls), (positions, pairs)))
                calls.append(call)
        results = list(self._run(calls))
        for first, place in places:
            if isinstance(place, PackedCalls):
                laid = results[first : first + len(place.calls)]
                out[place.positions] = np.concatenate([r.ravel() for r in laid])[place.taken]
            else:
                out[place[0]] = results[first][place[1]]
        bad = first_bad(out)
        if bad is not None:
            block = int(np.searchsorted(offsets, bad, side="right")) - 1
            row, column = divmod(
                bad - int(offsets[block]), int(np.diff(asks.exemplar_offsets)[block])
            )
            record = asks.records[asks.record_offsets[block] + row]
            exemplar = asks.exemplars[asks.exemplar_offsets[block] + column]
            raise not_a_distance(
                float(out[bad]),
                int(asks.dimension[block]),
                between_training(self._named(record), self._named(exemplar)),
                pairwise=True,
            )
        return out

    def _value_matrix(self, d: int, asks: StepAsks, blocks: np.ndarray) -> np.ndarray | None:
        """The distances among the values of dimension ``d``, computed now
        if this step asks along it (in ``blocks``) at least as many; None
        while they are not."""
        if d in self.value_matrices or d not in self.value_numbers:
            return self.value_matrices.get(d)
        first = self.value_numbers[d][1]
        count = len(first)
        asked = np.diff(asks.record_offsets)[blocks] @ np.diff(asks.exemplar_offsets)[blocks]
        if count * count > asked:
            return None
        height = max(1, PIECE_ENTRIES // count)
        pieces = [
            PairwiseCall(d, first[start : start + height], first)
            for start in range(0, count, height)
        ]
        self.value_matrices[d] = np.concatenate(list(self._run(pieces)))
        return self.value_matrices[d]

    def _run(self, calls: Sequence[PairwiseCall | PairCall]) -> Iterator[np.ndarray]:
        """The calls' results in order; the first error is raised."""
        self.calls += len(calls)
        self.computed += sum(_entries(call) for call in calls)
        if self.n_jobs is None:
            for call in calls:
                result = self._compute(call)
                if isinstance(result, BaseException):
                    raise result
                yield result
            return
        tasks = [delayed(self._compute)(call) for call in calls]
        with TaskGroup() as group:
            results = spread_in_order(
                group,
                tasks,
                [_entries(call) for call in calls],
                self.n_jobs,
                {f"the distance of dimension {d}": f for d, f in self.distances.items()},
                prefer="threads",
            )
            taken = list(results)  # every result, so that no task is left running
        for result in taken:
            if isinstance(result, BaseException):
                raise result
            yield result

    def entry_seconds(self, dimension: int) -> float:
        """What an entry of a pairwise call along ``dimension`` costs, as
        measured (``ENTRY_SECONDS`` until then)."""
        seconds, entries = self.timed.get(dimension, (0.0, 0.0))
        return seconds / entries if entries else ENTRY_SECONDS

    def _compute(self, call: PairwiseCall | PairCall) -> np.ndarray | BaseException:
        """A call's distances, checked; the error instead, handed back."""
        try:
            if isinstance(call, PairCall):
                return self._pairs(call)
            started = time.perf_counter()
            matrix = self._matrix(call)
            if matrix.size >= MEASURED_ENTRIES:
                timed = self.timed.setdefault(call.dimension, [0.0, 0.0])
                timed[0] += time.perf_counter() - started
                timed[1] += matrix.size
            return matrix
        except Exception as error:  # raised by the caller, in the calls' order
            return error

    def _named(self, record: int) -> int:
        return record if self.numbers is None else int(self.numbers[record])

    def _pairs(self, call: PairCall) -> np.ndarray:
        d = call.dimension
        distance, values = self.distances[d], self.values[d]
        out = np.empty(len(call.low))
        check_stop = stop_check()
        inf = math.inf
        for position, (a, b) in enumerate(zip(call.low.tolist(), call.high.tolist())):
            if position % 64 == 0:
                check_stop()
            result = distance(values[a], values[b])
            if type(result) is not float or not 0.0 <= result < inf:
                result = checked(result, d, between_training(self._named(a), self._named(b)))
            out[position] = result
        return out

    def _matrix(self, call: PairwiseCall) -> np.ndarray:
        """A call's block as float64; entries of other types checked here,
        float64 ones with the step's answer."""
        d = call.dimension
        values = self.arrays[d]
        block = returned_matrix(
            self.distances[d], values[call.rows].tolist(), values[call.columns].tolist(), d
        )
        if block.dtype != object:
            return block

        def where(position: int) -> str:
            i, j = divmod(position, block.shape[1])
            return between_training(self._named(call.rows[i]), self._named(call.columns[j]))

        return checked_entries(block.ravel(), d, where).reshape(block.shape)


def _value_numbers(values: Sequence[Any], most: int) -> tuple[np.ndarray, np.ndarray] | None:
    """Per record, the number of its value among the distinct ones (in the
    order of their first records), and the first record of each; None for
    values that are not hashable, or of more than ``most`` distinct ones.
    Values of different types are told apart (1 and 1.0 may lie at a
    distance)."""
    numbers: dict[tuple[type, Any], int] = {}
    first: list[int] = []
    of_records = np.empty(len(values), dtype=np.int64)
    try:
        for record, value in enumerate(values):
            number = numbers.setdefault((type(value), value), len(first))
            if number == len(first):
                if number == most:
                    return None
                first.append(record)
            of_records[record] = number
    except TypeError:  # unhashable
        return None
    return of_records, np.array(first, dtype=np.int64)


def _entries(call: PairwiseCall | PairCall) -> int:
    if isinstance(call, PairCall):
        return len(call.low)
    return len(call.rows) * len(call.columns)


def block_entries(
    asks: StepAsks, offsets: np.ndarray, blocks: np.ndarray
) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Per entry of ``blocks``, in order, each row-major: its record, its
    exemplar and its position in the answer."""
    columns = np.diff(asks.exemplar_offsets)[blocks]
    sizes = np.diff(asks.record_offsets)[blocks] * columns
    block = np.repeat(np.arange(len(blocks)), sizes)
    local = _counting(sizes)
    width = columns[block]
    owner = blocks[block]
    row, column = local // width, local % width
    record = asks.records[asks.record_offsets[owner] + row]
    exemplar = asks.exemplars[asks.exemplar_offsets[owner] + column]
    return record, exemplar, offsets[owner] + row * width + column


def pair_calls(
    dimension: int, asks: StepAsks, blocks: np.ndarray, offsets: np.ndarray
) -> Iterator[tuple[PairCall, np.ndarray, np.ndarray]]:
    """The calls of a per-pair distance for ``blocks``: each distinct pair
    once (distances are symmetric, and the lower record comes first, as in
    the shared matrices), none of a record against itself; with each call,
    the answer's positions that its pairs fill and, per position, its pair."""
    record, exemplar, position = block_entries(asks, offsets, blocks)
    low, high = np.minimum(record, exemplar), np.maximum(record, exemplar)
    apart = low != high
    if not apart.any():
        return
    span = int(high.max(initial=0)) + 1
    keys, inverse = np.unique(low[apart] * span + high[apart], return_inverse=True)
    position = position[apart]
    # Positions grouped by the call of their pair.
    order = np.argsort(inverse, kind="stable")
    ends = np.searchsorted(inverse[order], np.arange(PAIR_TASK, len(keys), PAIR_TASK))
    starts = np.concatenate([[0], ends])
    stops = np.concatenate([ends, [len(order)]])
    for call, (start, stop) in enumerate(zip(starts.tolist(), stops.tolist())):
        first = call * PAIR_TASK
        chunk = keys[first : first + PAIR_TASK]
        taken = order[start:stop]
        yield (
            PairCall(dimension, chunk // span, chunk % span),
            position[taken],
            inverse[taken] - first,
        )


def pairwise_calls(
    dimension: int,
    asks: StepAsks,
    blocks: np.ndarray,
    offsets: np.ndarray,
    entry_seconds: float = ENTRY_SECONDS,
) -> PackedCalls:
    """The calls of a pairwise distance for ``blocks``: a block of more
    than ``PACKED_ENTRIES`` entries in pieces of rows; smaller ones packed
    with the blocks before them, over the union of their rows and columns,
    while the entries a block adds beyond its own cost (``entry_seconds``
    each) less than a call (``CALL_SECONDS``), the call computes at most
    ``PACKED_WASTE`` times the entries they ask, and at most
    ``PACKED_ENTRIES``; and where their results, laid end to end, fill the
    answer."""
    rows = np.diff(asks.record_offsets)[blocks]
    columns = np.diff(asks.exemplar_offsets)[blocks]
    # Pieces of rows: a block of few entries is one.
    cuts = np.maximum(1, -(-(rows * columns) // PIECE_ENTRIES))
    cuts[rows * columns <= PACKED_ENTRIES] = 1
    height = -(-rows // cuts)
    piece_block = np.repeat(np.arange(len(blocks)), cuts)
    first_row = _counting(cuts) * height[piece_block]
    piece_rows = np.minimum(height[piece_block], rows[piece_block] - first_row)
    piece_columns = columns[piece_block]
    # Consecutive pieces packed into calls, bounding the rows and columns
    # of a call by their sums.
    affordable = CALL_SECONDS / max(entry_seconds, 1e-12)  # the added entries a call is worth
    call_of = np.asarray(
        packed_calls(piece_rows, piece_columns, affordable, PACKED_WASTE, PACKED_ENTRIES)
    )
    # The calls' rows and columns, found among the pieces' rows and columns
    # (an entry's are its piece's).
    owner = blocks[piece_block]
    row_piece = np.repeat(np.arange(len(owner)), piece_rows)
    row = first_row[row_piece] + _counting(piece_rows)
    row_record = asks.records[asks.record_offsets[owner][row_piece] + row]
    column_piece = np.repeat(np.arange(len(owner)), piece_columns)
    column_record = asks.exemplars[
        asks.exemplar_offsets[owner][column_piece] + _counting(piece_columns)
    ]
    span = max(int(row_record.max(initial=0)), int(column_record.max(initial=0))) + 1
    call_rows, row_of = np.unique(call_of[row_piece] * span + row_record, return_inverse=True)
    call_columns, column_of = np.unique(
        call_of[column_piece] * span + column_record, return_inverse=True
    )
    calls = int(call_of[-1]) + 1 if len(call_of) else 0
    row_starts = np.searchsorted(call_rows, np.arange(calls + 1) * span)
    column_starts = np.searchsorted(call_columns, np.arange(calls + 1) * span)
    row_of -= row_starts[call_of[row_piece]]
    column_of -= column_starts[call_of[column_piece]]
    call_rows %= span
    call_columns %= span
    # Every entry, row after row of each piece: its position in the answer
    # and its row and column in its call's result.
    width = piece_columns[row_piece]
    entry_row = np.repeat(np.arange(len(row)), width)
    column = _counting(width)
    position = (offsets[owner][row_piece] + row * width)[entry_row] + column
    first_column = (np.cumsum(piece_columns) - piece_columns)[row_piece]
    entry_row_of = row_of[entry_row]
    entry_column_of = column_of[first_column[entry_row] + column]
    row_starts, column_starts = row_starts.tolist(), column_starts.tolist()
    made = [
        PairwiseCall(
            dimension,
            call_rows[row_starts[c] : row_starts[c + 1]],
            call_columns[column_starts[c] : column_starts[c + 1]],
        )
        for c in range(calls)
    ]
    # Each entry's place in the calls' results laid end to end, row-major.
    widths = np.diff(column_starts)
    starts = np.cumsum(np.diff(row_starts) * widths) - np.diff(row_starts) * widths
    entry_call = call_of[row_piece][entry_row]
    taken = starts[entry_call] + entry_row_of * widths[entry_call] + entry_column_of
    return PackedCalls(made, position, taken)


def _counting(lengths: np.ndarray) -> np.ndarray:
    """0, 1, ..., lengths[0] - 1, 0, 1, ..., lengths[1] - 1, ..."""
    return np.arange(int(lengths.sum())) - np.repeat(np.cumsum(lengths) - lengths, lengths)


@dataclass(frozen=True)
class AskedTree:
    """What one tree grown by asking grows on."""

    sample: np.ndarray  #: host records, sorted, repeats included
    weights: np.ndarray | None  #: per record of ``sample``; None: 1 each
    dimensions: np.ndarray  #: forest dimensions, ascending
    settings: Any  #: its GrowthSettings


def grow_in_groups(
    learning: Any,
    host: HostDistances,
    trees: Sequence[AskedTree],
    per_growth: int,
    step: int,
    verbose: int = 0,
    name: str = "",
) -> list[dict[str, Any]]:
    """The ``trees``, ``per_growth`` at a time in one native growth of
    ``learning`` (a ClassGrowth or TargetGrowth, ``asked``), about ``step``
    distances a step, as the estimator keeps them."""
    grown: list[dict[str, Any]] = []
    for start in range(0, len(trees), per_growth):
        group = trees[start : start + per_growth]
        growth = learning.asked(
            [tree.sample for tree in group],
            [tree.weights for tree in group],
            [tree.dimensions for tree in group],
            [tree.settings for tree in group],
            step,
        )
        grown += [learning.finished(tree) for tree in grow_asked(growth, host, verbose, name)]
    return grown


def grow_asked(
    growth: Any,
    host: HostDistances,
    verbose: int = 0,
    name: str = "",
) -> list[dict[str, Any]]:
    """Run a native asked growth to its end, each step's asks answered by
    ``host``, and return its trees; ``verbose``: its progress on stderr
    (steps, nodes done, distances asked and computed), about every second."""
    steps = 0
    started = shown = time.perf_counter()
    check_stop = stop_check()
    while not growth.done:
        check_stop()
        asks = StepAsks.of(growth.asks())
        growth.answer(host.answer(asks))
        steps += 1
        now = time.perf_counter()
        if verbose and (now - shown >= 1.0 or growth.done):
            shown = now
            nodes, answered = growth.progress
            print(
                f"[{name}] asked growth: {steps} steps, {nodes} nodes, {answered} distances "
                f"answered from {host.computed} computed in {host.calls} calls, "
                f"{now - started:.1f} s",
                file=sys.stderr,
            )
    trees: list[dict[str, Any]] = growth.trees()
    return trees
