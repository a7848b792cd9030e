"""mypy checks a user's script that uses dt and dt_sklearn through their
installed types (the dt-stubs package and dt_sklearn's py.typed)."""

import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("mypy")
pytest.importorskip("sklearn")

SCRIPT = """
import dt
from dt_sklearn import DTClassifier

labels = {"cat": 0, "dog": 1}
letter = dt.Dimension(lambda w: w[0], lambda a, b: float(a != b))
tree = dt.DT(entropy_threshold=0.0)
tree.train(["cat", "dog"], [letter], labels.__getitem__)
answers: list[int] = tree.predict(["cab"], [letter])

model = DTClassifier([(None, lambda a, b: float(a != b))], n_jobs=2)
model.fit(["cat", "dog"], ["feline", "canine"])
"""

MISTAKES = """
import dt

tree = dt.DT(entropy_threshold="high")
tree.train(["cat"], [dt.Dimension(len, abs)], str)
wrong: str = tree.predict(["cab"], [])
tree.fit(["cat"])
"""


def run_mypy(tmp_path, source):
    script = tmp_path / "script.py"
    script.write_text(textwrap.dedent(source))
    return subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--no-incremental",
            "--cache-dir",
            str(tmp_path / "cache"),
            "--python-executable",
            sys.executable,
            str(script),
        ],
        capture_output=True,
        text=True,
        check=False,
        cwd=tmp_path,
    )


def test_a_correct_script_type_checks(tmp_path):
    result = run_mypy(tmp_path, SCRIPT)
    assert result.returncode == 0, result.stdout + result.stderr


def test_mistakes_against_dt_are_reported(tmp_path):
    result = run_mypy(tmp_path, MISTAKES)
    assert result.returncode == 1
    reported_lines = sorted(
        {line.split(":")[1] for line in result.stdout.splitlines() if ": error:" in line}
    )
    # The string threshold, the response returning str, the list assigned to
    # a str, and the missing method.
    assert reported_lines == ["4", "5", "6", "7"], result.stdout
