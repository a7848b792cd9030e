"""Fuzzes DT.train and DT.predict with the hostile callables of tests/python/hostile.py.

Plays random cases, a batch per seed, until the hostile calls (training and
prediction with attacked callables) reach --calls; every case is checked for
the invariants that hostile.py lists. Prints, per kind of call, how the calls
ended, and every broken invariant with its shrunk case. Exits 1 if an
invariant broke.

Run after installing the module (pytest does not collect this file):

    python tests/fuzz/fuzz_hostile.py [--calls 12000] [--seed 0]

and under the sanitizers, in the environment that tests/run_sanitized.sh
builds, with the same runtime preloaded:

    LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \\
      ASAN_OPTIONS=detect_leaks=0 PYTHONMALLOC=malloc \\
      build/venv-sanitized/bin/python tests/fuzz/fuzz_hostile.py

A sanitizer report ends the process; the last "seed" line on stderr names the
batch to replay with --seed.
"""

from __future__ import annotations

import argparse
import collections
import faulthandler
import sys
import textwrap
import time
from pathlib import Path
from typing import Counter

from hypothesis import HealthCheck, given, seed, settings

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import hostile  # found through the path above

CASES_PER_SEED = 250
HOSTILE_KINDS = ("train", "predict")


class Tally:
    """Outcomes of every call, by kind, and the broken invariants."""

    def __init__(self):
        self.outcomes: Counter[tuple[str, str]] = collections.Counter()
        self.cases = 0
        self.struck = 0
        self.strikes: Counter[str] = collections.Counter()
        self.findings: list[str] = []

    def add(self, played: hostile.Played) -> None:
        self.cases += 1
        self.struck += bool(played.strikes)
        self.strikes.update(played.strikes)
        self.outcomes.update(played.outcomes)

    def calls(self, kinds=None) -> int:
        return sum(
            count for (kind, _), count in self.outcomes.items() if kinds is None or kind in kinds
        )


def play_seed(batch_seed: int, groups: list[str], tally: Tally) -> None:
    @seed(batch_seed)
    @settings(
        max_examples=CASES_PER_SEED,
        deadline=None,
        database=None,
        suppress_health_check=list(HealthCheck),
    )
    @given(hostile.cases(groups))
    def batch(case):
        tally.add(hostile.run_case(case))

    try:
        batch()
    except Exception as broken:  # noqa: BLE001 (an invariant, or a flaky failure)
        # The notes hold the shrunk case.
        notes = " ".join(" ".join(getattr(broken, "__notes__", [])).split())
        tally.findings.append(
            f"seed {batch_seed} ({', '.join(groups)}): {type(broken).__name__}: {broken} {notes}"
        )


def summary(tally: Tally, seconds: float) -> str:
    lines = [
        (
            f"{tally.calls()} train/predict calls, {tally.calls(HOSTILE_KINDS)} of them hostile, "
            f"in {tally.cases} cases ({tally.struck} struck by their attacks), {seconds:.1f} s"
        ),
    ]
    kinds = sorted(
        {kind for kind, _ in tally.outcomes}, key=lambda kind: (kind not in HOSTILE_KINDS, kind)
    )
    for kind in kinds:
        ends = sorted(
            ((count, outcome) for (k, outcome), count in tally.outcomes.items() if k == kind),
            reverse=True,
        )
        lines.append(
            f"  {kind + ':':<19} " + ", ".join(f"{outcome} {count}" for count, outcome in ends)
        )
    strikes = ", ".join(f"{name} {count}" for name, count in sorted(tally.strikes.items()))
    lines.append(textwrap.fill("strikes: " + strikes, width=100, subsequent_indent="  "))
    lines.append(f"broken invariants: {len(tally.findings)}")
    lines.extend("  " + finding for finding in tally.findings)
    return "\n".join(lines)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=12000, help="hostile calls to make, at least")
    parser.add_argument("--seed", type=int, default=0, help="seed of the first batch of cases")
    arguments = parser.parse_args()

    faulthandler.enable()  # a crash still shows where it happened
    tally = Tally()
    started = time.perf_counter()
    # Hypothesis favours the first hostilities of a list: each group gets
    # batches of its own, between batches that mix all groups.
    rotation = [[group] for group in hostile.GROUPS] + [hostile.GROUPS]
    batch_seed = arguments.seed
    while tally.calls(HOSTILE_KINDS) < arguments.calls:
        groups = rotation[batch_seed % len(rotation)]  # so --seed replays a batch
        print(
            f"seed {batch_seed} ({', '.join(groups)}), "
            f"{tally.calls(HOSTILE_KINDS)} hostile calls so far",
            file=sys.stderr,
            flush=True,
        )
        play_seed(batch_seed, groups, tally)
        batch_seed += 1
    print(summary(tally, time.perf_counter() - started))
    return 1 if tally.findings else 0


if __name__ == "__main__":
    sys.exit(main())
