"""Properties of training and prediction under hostile callables, on random small data sets.

The hostilities, the cases and the invariants live in hostile.py, which the
longer fuzz driver (tests/fuzz/fuzz_hostile.py) shares.
"""

import hostile
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

# Deterministic and bounded; no example database in the working directory.
LEAN = settings(
    max_examples=100,
    derandomize=True,
    deadline=None,
    database=None,
    suppress_health_check=[HealthCheck.too_slow],
)


@pytest.mark.parametrize("group", hostile.GROUPS)
@LEAN
@given(data=st.data())
def test_hostile_callables_keep_every_invariant(group, data):
    # Raises InvariantBroken, saying which invariant and how, when one breaks.
    hostile.run_case(data.draw(hostile.cases([group]), label="case"))
