"""Figures taken of a run: memory from /proc, the libraries the program loads, the time.

    memory_kib(pid)              {"VmRSS": KiB, "VmHWM": KiB}
    linked_library(program, stem) -> path
    stopwatch() -> a function giving the seconds since
"""

import subprocess
import time


def memory_kib(pid):
    """VmRSS and VmHWM of a process in KiB, from /proc/PID/status."""
    figures = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                figures[key] = int(value.split()[0])
    return figures


def linked_library(program, stem):
    """The path of the shared library `stem` (such as "libasan.so") that the program loads."""
    listing = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        name, _, rest = line.strip().partition(" => ")
        if name.startswith(stem) and rest:
            return rest.split(" (")[0]
    raise RuntimeError("%s does not load %s" % (program, stem))


def stopwatch():
    start = time.monotonic()
    return lambda: time.monotonic() - start
