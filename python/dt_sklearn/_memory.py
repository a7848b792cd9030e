"""How much memory the estimators may take for their distance matrices."""

from __future__ import annotations


def available_bytes() -> int | None:
    """The bytes this process can still get (available physical memory), or
    None where the system does not tell."""
    try:
        with open("/proc/meminfo") as meminfo:
            for line in meminfo:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None
