"""Python code run in a fresh interpreter under resource limits, which the test
process itself must not take on."""

import contextlib
import os
import resource
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
# Where the test modules and these helpers are, for a child to import them.
TEST_FOLDERS = [
    os.path.join(os.path.dirname(HERE), folder) for folder in ("support", "dt", "dt_sklearn")
]

# The limits need the address space that the sanitizers' runtimes reserve.
UNDER_SANITIZERS = os.environ.get("DT_TESTS_SANITIZED") == "1"


def run_limited(script, limits, arguments=(), environment=None, timeout=300, cgroup=None):
    """Runs `script` with `arguments` and with each of `limits`
    ({resource.RLIMIT_...: bytes}) set before the interpreter starts, inside
    `cgroup` (a folder of `memory_cgroup`) when given; the test modules are
    importable. Returns the completed process, its output as text."""

    def set_limits():
        for kind, value in limits.items():
            resource.setrlimit(kind, (value, value))
        if cgroup is not None:
            with open(os.path.join(cgroup, "cgroup.procs"), "w") as members:
                members.write(str(os.getpid()))

    environment = dict(os.environ if environment is None else environment)
    environment["PYTHONPATH"] = os.pathsep.join(
        TEST_FOLDERS + ([environment["PYTHONPATH"]] if environment.get("PYTHONPATH") else [])
    )
    return subprocess.run(
        [sys.executable, "-c", script, *arguments],
        preexec_fn=set_limits,
        env=environment,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


# A cgroup's memory limit and what it uses, under cgroup v2 and v1.
CGROUP_FILES = {
    "v2": ("memory.max", "memory.current"),
    "v1": ("memory.limit_in_bytes", "memory.usage_in_bytes"),
}


def _own_memory_cgroups():
    """The folders of this process's cgroup that hold a memory controller."""
    with open("/proc/self/cgroup") as membership:
        for line in membership:
            hierarchy, controllers, path = line.rstrip("\n").split(":", 2)
            if hierarchy == "0" and not controllers:
                yield "v2", "/sys/fs/cgroup" + path
            elif "memory" in controllers.split(","):
                yield "v1", "/sys/fs/cgroup/memory" + path


@contextlib.contextmanager
def memory_cgroup():
    """A new memory cgroup below this process's own, without a limit yet,
    removed afterwards: its folder. Skips the test where none can be made
    (no cgroups, no memory controller there, no right to make one)."""
    for version, parent in _own_memory_cgroups():
        folder = os.path.join(parent, f"dt-test-{os.getpid()}")
        try:
            os.mkdir(folder)
        except OSError:
            continue
        if os.path.exists(os.path.join(folder, CGROUP_FILES[version][0])):
            break
        os.rmdir(folder)
    else:
        pytest.skip("no memory cgroup can be made here (needs root and a memory controller)")
    try:
        yield folder
    finally:
        _remove_when_empty(folder)


def _remove_when_empty(folder):
    # Processes that a killed child started may take a moment to go.
    for _ in range(100):
        try:
            os.rmdir(folder)
            return
        except OSError:
            with open(os.path.join(folder, "cgroup.procs")) as members:
                for pid in members.read().split():
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(int(pid), 9)
            time.sleep(0.1)


def leave_only(margin, limit):
    """Called in a child once it holds what it needs before the part under
    test: limits it to `margin` more bytes than it holds now, under its
    address space (`limit` "address space") or the memory limit of its cgroup
    (`limit` a folder of `memory_cgroup`)."""
    if limit == "address space":
        with open("/proc/self/statm") as statm:
            mapped = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        resource.setrlimit(resource.RLIMIT_AS, (mapped + margin, resource.RLIM_INFINITY))
        return
    limit_file, usage_file = next(
        files for files in CGROUP_FILES.values() if os.path.exists(os.path.join(limit, files[0]))
    )
    with open(os.path.join(limit, usage_file)) as usage:
        used = int(usage.read())
    with open(os.path.join(limit, limit_file), "w") as cap:
        cap.write(str(used + margin))
