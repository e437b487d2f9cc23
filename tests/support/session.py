"""A short scripted session of the game on an X server, and the figures taken of a run: memory
from /proc, the libraries the program loads, the time.

    short_session(game, patience) -> exit status
                                 a few seconds of play that reach every handler, then q
    play(game, patience) -> exit status
                                 the same, saying FAIL on standard output when it breaks off
    memory_kib(pid)              {"VmRSS": KiB, "VmHWM": KiB}
    linked_library(program, stem) -> path
    ldd_paths(listing) -> {soname: path}   ldd's listing read, the loader's line too
    stopwatch() -> a function giving the seconds since
    program_and_out(doc, what, name) -> (program, folder)
                                 a script's --program and --out, as absolute paths; its logs
                                 go to <out>/<name>
"""

import argparse
import os
import re
import subprocess
import time

from .picture import ball, ball_fault, distance

# The ball is 0.1 canvas units in radius, and the canvas is as high as the window.
BALL_RADIUS_800x600 = 60


def memory_kib(pid):
    """VmRSS and VmHWM of a process in KiB, from /proc/PID/status."""
    figures = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                figures[key] = int(value.split()[0])
    return figures


def short_session(game, patience):
    """A few seconds of play that reach every handler and both window changes, then q.

    `patience` scales the deadlines for slow runs (valgrind). Returns the exit status."""
    start = game.wait_until(lambda: ball(game.screenshot()), 10 * patience,
                            what="a first frame")
    w = str(game.window)
    # Shots up at the ball, and the world left to run until the ball has clearly moved.
    game.xdotool("mousemove", "--window", w, "320", "250", "click", "--delay", "0", "1",
                 "click", "--delay", "0", "1", "click", "--delay", "0", "1")
    game.wait_until(lambda: (lambda b: b and distance(b, start) > 40)(ball(game.screenshot())),
                    10 * patience, what="the ball to move")
    # Aim and fire, other buttons, a drag with the left button held, and the keys of the table
    # (and outside it) but the quitting ones.
    game.xdotool("mousemove", "--window", w, "600", "150", "click", "--delay", "0", "1",
                 "click", "--delay", "0", "2", "click", "--delay", "0", "3",
                 "mousemove", "--window", w, "200", "200", "click", "--delay", "0", "1",
                 "mousedown", "1", "mousemove", "--window", w, "250", "250",
                 "mousemove", "1270", "1010", "mouseup", "1")
    game.key("plus", "plus", "minus", "z", "z", "x", "Q", "F", "a", "space", delay_ms=20)
    # Pause, fire while paused, reset while paused, resume.
    game.key("p", delay_ms=20)
    game.xdotool("mousemove", "--window", w, "500", "300", "click", "--delay", "0", "1")
    game.key("r", "p", delay_ms=20)
    # A window one pixel high, then its size back; full screen and back.
    game.windowsize(400, 1)
    game.wait_until(lambda: game.geometry()[3] == 1, 10 * patience, what="a 1-pixel window")
    game.windowsize(800, 600)
    game.wait_until(lambda: game.geometry()[2:] == (800, 600), 10 * patience,
                    what="the window back at 800 x 600")
    game.key("f")
    game.wait_until(lambda: game.geometry()[2:] != (800, 600), 10 * patience,
                    what="full screen")
    game.key("f")
    game.wait_until(lambda: game.geometry()[2:] == (800, 600), 10 * patience,
                    what="the window back from full screen")
    game.key("r")
    game.wait_until(lambda: not ball_fault(game.screenshot(), BALL_RADIUS_800x600),
                    10 * patience, what="the ball drawn whole after the session")
    return game.quit(timeout=30 * patience)


def play(game, patience):
    """The short session; when it breaks off (the program died, or a deadline passed), says so
    and returns the exit status of the program, which is ended if it still runs."""
    try:
        return short_session(game, patience)
    except (RuntimeError, TimeoutError) as broken:
        print("FAIL: the session broke off: %s" % str(broken).splitlines()[0][:300])
        status = game.stop()
        return status if status else -1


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


def program_and_out(doc, what, name):
    """Reads a script's command line, --program (`what`) and --out, described by the first
    line of its `doc`; returns the program's absolute path and the script's own log folder."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--program", required=True, help=what)
    parser.add_argument("--out", required=True, help="folder for logs")
    args = parser.parse_args()
    return os.path.abspath(args.program), os.path.join(os.path.abspath(args.out), name)
