"""The sources keep the project's formatting and lint rules (pyproject.toml,
.clang-format), checked by the versions the style extra pins."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from limited_child import UNDER_SANITIZERS

ROOT = Path(__file__).resolve().parents[3]

# The sanitized runs preload the sanitizer runtimes into every child process;
# the sources are the same there.
pytestmark = pytest.mark.skipif(UNDER_SANITIZERS, reason="checked in the plain run")
CPP_FOLDERS = ("bindings", "clustering", "dt", "tests/cpp", "benchmarks")


def run_tool(arguments):
    return subprocess.run(arguments, cwd=ROOT, capture_output=True, text=True)


@pytest.mark.parametrize(
    "arguments", [["check", "."], ["format", "--check", "."]], ids=["lint", "format"]
)
def test_python_follows_ruff(arguments):
    pytest.importorskip("ruff")
    result = run_tool([sys.executable, "-m", "ruff", *arguments])
    assert result.returncode == 0, result.stdout + result.stderr


def test_python_type_checks(tmp_path):
    pytest.importorskip("mypy")
    # pyproject.toml says what mypy reads and which libraries lack types.
    result = run_tool([sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache")])
    assert result.returncode == 0, result.stdout + result.stderr


def test_cpp_follows_clang_format():
    tool = shutil.which("clang-format", path=str(Path(sys.executable).parent))
    if tool is None:
        pytest.skip("clang-format is not installed beside this interpreter")
    sources = sorted(
        str(path.relative_to(ROOT))
        for folder in CPP_FOLDERS
        for path in (ROOT / folder).rglob("*")
        if path.suffix in (".hpp", ".cpp")
    )
    result = run_tool([tool, "--dry-run", "-Werror", *sources])
    assert result.returncode == 0, result.stderr[:4000]
