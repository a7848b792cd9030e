"""Python code run in a fresh interpreter under resource limits, which the test
process itself must not take on."""

import os
import resource
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# The limits need the address space that the sanitizers' runtimes reserve.
UNDER_SANITIZERS = os.environ.get("DT_TESTS_SANITIZED") == "1"


def run_limited(script, limits, arguments=(), environment=None, timeout=300):
    """Runs `script` with `arguments` and with each of `limits`
    ({resource.RLIMIT_...: bytes}) set before the interpreter starts; the test
    modules are importable. Returns the completed process, its output as text."""

    def set_limits():
        for kind, value in limits.items():
            resource.setrlimit(kind, (value, value))

    environment = dict(os.environ if environment is None else environment)
    environment["PYTHONPATH"] = os.pathsep.join(
        [HERE] + ([environment["PYTHONPATH"]] if environment.get("PYTHONPATH") else [])
    )
    return subprocess.run(
        [sys.executable, "-c", script, *arguments],
        preexec_fn=set_limits,
        env=environment,
        capture_output=True,
        text=True,
        timeout=timeout,
    )
