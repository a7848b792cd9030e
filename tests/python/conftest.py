import pytest

import dt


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
