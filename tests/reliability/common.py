"""Pieces shared by the reliability checks: the end-to-end harness, a short scripted session,
the ball in a screenshot, memory figures from /proc, and the sanitizers' report markers."""

import ctypes
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from harness import BLUE, Game, Xvfb  # noqa: E402,F401

# Lines that any sanitizer report contains.
SANITIZER_MARKERS = (b"runtime error", b"ERROR: AddressSanitizer", b"LeakSanitizer",
                     b"UndefinedBehaviorSanitizer")

# The ball is 0.1 canvas units in radius, and the canvas is as high as the window.
BALL_DIAMETER_800x600 = 120


class HeldServer:
    """Keeps one connection to the X server open for the length of a `with` block.

    Xvfb resets whenever its last client leaves, and turns away whoever connects meanwhile; a
    program slowed down by valgrind or the sanitizers connects late enough to meet a reset left
    by the harness's window search. With a connection held there is no reset."""

    def __init__(self, xvfb):
        self.xvfb = xvfb
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = None

    def __enter__(self):
        self.display = self.x11.XOpenDisplay(self.xvfb.display.encode())
        if not self.display:
            raise RuntimeError("cannot connect to the X server at %s" % self.xvfb.display)
        return self

    def __exit__(self, *exc):
        self.x11.XCloseDisplay(self.display)
        return False


def ball_box(image):
    """(left, top, right, bottom) of the blue disc, or None when no blue pixel shows."""
    return image.bbox(BLUE)


def ball_whole(image, diameter, slack=3):
    """The blue disc shows whole: its box is as wide and as high as the ball, which a disc cut
    by an edge of the picture, or lost to a non-finite position, is not. (It may touch an edge:
    a fast ball lies against a wall in every frame.)"""
    box = ball_box(image)
    if box is None:
        return False
    left, top, right, bottom = box
    return abs(right - left - diameter) <= slack and abs(bottom - top - diameter) <= slack


def moved(box, start, pixels):
    """The box is there and its corner lies more than `pixels` away from that of `start`."""
    return box is not None and max(abs(box[0] - start[0]), abs(box[1] - start[1])) > pixels


def memory_kib(pid):
    """VmRSS and VmHWM of a process in KiB, from /proc/PID/status."""
    figures = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                figures[key] = int(value.split()[0])
    return figures


def sanitizer_lines(text):
    """The lines of `text` (bytes) that belong to a sanitizer report."""
    return [line for line in text.splitlines() if any(m in line for m in SANITIZER_MARKERS)]


def short_session(game, patience):
    """A few seconds of play that reach every handler and both window changes, then q.

    `patience` scales the deadlines for slow runs (valgrind). Returns the exit status."""
    start = game.wait_until(lambda: ball_box(game.screenshot()), 10 * patience,
                            what="a first frame")
    w = str(game.window)
    # Shots up at the ball, and the world left to run until the ball has clearly moved.
    game.xdotool("mousemove", "--window", w, "320", "250", "click", "--delay", "0", "1",
                 "click", "--delay", "0", "1", "click", "--delay", "0", "1")
    game.wait_until(lambda: moved(ball_box(game.screenshot()), start, 40), 10 * patience,
                    what="the ball to move")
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
    game.wait_until(lambda: ball_whole(game.screenshot(), BALL_DIAMETER_800x600),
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
    for line in listing.splitlines():
        name, _, rest = line.strip().partition(" => ")
        if name.startswith(stem) and rest:
            return rest.split(" (")[0]
    raise RuntimeError("%s does not load %s" % (program, stem))


def stopwatch():
    start = time.monotonic()
    return lambda: time.monotonic() - start
