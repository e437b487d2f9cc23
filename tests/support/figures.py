"""Figures taken of a run: memory from /proc, the libraries the program loads, the time.

    memory_kib(pid)              {"VmRSS": KiB, "VmHWM": KiB}
    linked_library(program, stem) -> path
    ldd_paths(listing) -> {soname: path}   ldd's listing read, the loader's line too
    stopwatch() -> a function giving the seconds since
"""

import os
import re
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
    for name, path in ldd_paths(listing).items():
        if name.startswith(stem):
            return path
    raise RuntimeError("%s does not load %s" % (program, stem))


def ldd_paths(listing):
    """{soname: path} of ldd's listing: `name => path (address)` for each library found, and
    the loader by its path alone, `path (address)`, under the name of its file. An arm64
    program needs the loader by name (it holds the stack protector's guard there), so its line
    counts as well; a library not found, and the kernel's vDSO, have no path."""
    paths = dict(re.findall(r"^\s*(\S+) => (/\S+) \(0x[0-9a-f]+\)$", listing, re.M))
    for path in re.findall(r"^\s*(/\S+) \(0x[0-9a-f]+\)$", listing, re.M):
        paths.setdefault(os.path.basename(path), path)
    return paths


def stopwatch():
    start = time.monotonic()
    return lambda: time.monotonic() - start
