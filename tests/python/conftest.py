import sys
from pathlib import Path

import pytest

# The helpers that tests in every folder share.
sys.path.insert(0, str(Path(__file__).parent / "support"))

import dt  # noqa: E402


class CallLog(list):
    """Records every host call that the classifier makes, in order."""

    def dimension(self, name="d", distance=lambda a, b: float(abs(a - b))):
        def accessor(record):
            self.append(("accessor", name, record))
            return record

        def measure(value_a, value_b):
            self.append(("distance", name, value_a, value_b))
            return distance(value_a, value_b)

        return dt.Dimension(accessor, measure)

    def response(self, labels):
        def response(record):
            self.append(("response", record))
            return labels[record]

        return response


@pytest.fixture
def log():
    return CallLog()
