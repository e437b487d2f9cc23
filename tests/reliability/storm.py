"""An input storm: tens of thousands of random X events against the real program, then q.

    PYTHONPATH=tests python3 tests/reliability/storm.py --program build/tolvane \
        --out build/reliability

The storm is drawn from a seed, printed first: a fixed one by default, so that every run sends
the same storm; TOLVANE_STORM_SEED=N replays storm N (the events, not their timing) and
TOLVANE_STORM_SEED=random draws a new one. TOLVANE_STORM_EVENTS caps the number of events
(30000 by default) and TOLVANE_STORM_SECONDS the time spent sending them (150 by default),
whichever comes first.

Keys come from the whole table except q and ESC, and from outside it (upper case, digits,
control and function keys); the pointer moves over and outside the window; every button
clicks; buttons are held through drags; the window is resized, down to 1 pixel high; full
screen, pause, reset and both speed keys come up many times. Checked: the program stays alive
(polled between batches), prints nothing on standard error, draws the ball whole inside the
restored window after r, keeps its memory within a bound, and exits with status 0 on q.
"""

import os
import random
import sys
import unittest

from support import runner
from support.figures import memory_kib, stopwatch
from support.picture import ball, ball_fault
from support.session import BALL_RADIUS_800x600
from support.x11 import Game, Xvfb

SCREEN = (1280, 1024)
BATCH = 250  # events per xdotool run
PACE = 10  # events between pauses of 10 ms, so that frames come between the events

# The table's keys but q and ESC; KP_Add and KP_Subtract type + and - too.
TABLE_KEYS = {"plus": 8, "minus": 8, "KP_Add": 1, "KP_Subtract": 1, "z": 10, "x": 10, "r": 3,
              "p": 4, "f": 1}
# Keys outside the table. None of them types q or ESC: the control key turns only letters
# into control codes here, and no modifier comes with a digit or a bracket.
OTHER_KEYS = ["Q", "P", "R", "Z", "X", "F", "A", "a", "b", "w", "0", "1", "9", "space",
              "Return", "Tab", "BackSpace", "Delete", "comma", "period", "slash", "equal",
              "underscore", "asterisk", "F1", "F11", "Left", "Up", "Home", "Page_Down",
              "Insert", "Shift_L", "Control_R", "ctrl+a", "ctrl+z", "ctrl+p", "shift+z",
              "shift+f"]
PROGRAM = None
OUT = None
KINDS = {"table key": 30, "other key": 12, "move over": 25, "move anywhere": 10, "click": 12,
         "drag": 3, "resize": 2}


def random_size(rng):
    w, h = SCREEN
    return rng.choice([
        (rng.randint(1, w), 1), (1, 1), (1, rng.randint(1, h)), (rng.randint(2, w), 2),
        (rng.randint(1, w), rng.randint(1, h)), (800, 600), (w, h),
    ])


class Storm:
    """Draws the events and keeps count of what was sent."""

    def __init__(self, seed, window):
        self.rng = random.Random(seed)
        self.window = str(window)
        self.kinds = list(KINDS)
        self.weights = [KINDS[k] for k in self.kinds]
        self.table = list(TABLE_KEYS)
        self.table_weights = [TABLE_KEYS[k] for k in self.table]
        self.counts = dict.fromkeys(["events", "resizes", "left presses", "pauses",
                                     "full-screen toggles", "resets", "faster", "slower"], 0)

    def key(self, name):
        self.counts["events"] += 1
        counted = {"p": "pauses", "f": "full-screen toggles", "r": "resets", "plus": "faster",
                   "KP_Add": "faster", "minus": "slower", "KP_Subtract": "slower"}
        if name in counted:
            self.counts[counted[name]] += 1
        return ["key", "--delay", "0", name]

    def event(self):
        """The xdotool arguments of one random event (a drag is several)."""
        rng = self.rng
        kind = rng.choices(self.kinds, self.weights)[0]
        w, h = SCREEN
        if kind == "table key":
            return self.key(rng.choices(self.table, self.table_weights)[0])
        if kind == "other key":
            return self.key(rng.choice(OTHER_KEYS))
        if kind == "move over":
            self.counts["events"] += 1
            return ["mousemove", "--window", self.window, str(rng.randrange(820)),
                    str(rng.randrange(620))]
        if kind == "move anywhere":
            self.counts["events"] += 1
            return ["mousemove", str(rng.randrange(w)), str(rng.randrange(h))]
        if kind == "click":
            button = rng.choice([1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9])
            self.counts["events"] += 1
            self.counts["left presses"] += button == 1
            return ["click", "--delay", "0", str(button)]
        if kind == "drag":
            button = rng.choice([1, 1, 2, 3])
            args = ["mousedown", str(button)]
            moves = rng.randint(1, 4)
            for _ in range(moves):
                args += ["mousemove", "--window", self.window, str(rng.randrange(820)),
                         str(rng.randrange(620))]
            self.counts["events"] += moves + 2
            self.counts["left presses"] += button == 1
            return args + ["mouseup", str(button)]
        self.counts["events"] += 1
        self.counts["resizes"] += 1
        return ["windowsize", self.window] + [str(v) for v in random_size(rng)]

    def batch(self, size):
        """One xdotool run: the window gets the keyboard back first, in case a change of size
        took it away, and short pauses let the program draw between the events."""
        args = ["windowfocus", self.window]
        goal = self.counts["events"] + size
        since_pause = 0
        while self.counts["events"] < goal:
            args += self.event()
            since_pause += 1
            if since_pause == PACE:
                args += ["sleep", "0.01"]
                since_pause = 0
        return args


def catch_up(game, attempts=4):
    """Waits until the program has handled every event sent so far: a fresh size of its own
    is drawn only once the program has read the events queued before it. A full-screen toggle
    still queued may undo the size; then the size is asked for again."""
    for _ in range(attempts):
        game.windowsize(777, 555)
        try:
            game.wait_until(lambda: game.geometry()[2:] == (777, 555)
                            and not ball_fault(game.screenshot(), 55.5), 10,
                            what="a frame drawn at 777 x 555")
            return
        except TimeoutError:
            continue
    raise TimeoutError("the program did not catch up with the storm")


class StormTest(unittest.TestCase):
    def test_storm(self):
        """The storm, then r and q: alive, quiet, the ball whole, memory bounded, status 0."""
        out = os.path.join(OUT, "storm")
        seed = os.environ.get("TOLVANE_STORM_SEED") or "20261222"
        seed = random.SystemRandom().randrange(2 ** 32) if seed == "random" else int(seed)
        limit = int(os.environ.get("TOLVANE_STORM_EVENTS", "30000"))
        seconds = float(os.environ.get("TOLVANE_STORM_SECONDS", "150"))
        print("input storm: seed %d (TOLVANE_STORM_SEED=%d replays it), %d events or %.0f s, "
              "whichever comes first" % (seed, seed, limit, seconds))
        sys.stdout.flush()

        failures = []
        with Xvfb(*SCREEN, log_dir=out) as xvfb, \
                Game(PROGRAM, xvfb, out, name="storm") as game:
            pid = game.process.pid
            game.wait_until(lambda: ball(game.screenshot()), 10, what="a first frame")
            start = memory_kib(pid)
            storm = Storm(seed, game.window)
            samples = [start["VmRSS"]]
            elapsed = stopwatch()
            batches = 0
            while storm.counts["events"] < limit and elapsed() < seconds:
                batch = storm.batch(min(BATCH, limit - storm.counts["events"]))
                batches += 1
                try:
                    game.xdotool(*batch)
                except RuntimeError as refused:
                    # xdotool fails when the window goes away; anything else is the storm's fault.
                    if game.running():
                        raise RuntimeError("xdotool failed in batch %d: %s"
                                           % (batches, str(refused).rpartition(" failed ")[2]))
                if not game.running():
                    failures.append("the program died in batch %d with status %s"
                                    % (batches, game.process.returncode))
                    break
                samples.append(memory_kib(pid)["VmRSS"])
            sent = elapsed()

            if not failures:
                catch_up(game)
                game.windowsize(800, 600)
                game.wait_until(lambda: game.geometry()[2:] == (800, 600), 10,
                                what="the window back at 800 x 600")
                game.key("r")
                game.wait_until(lambda: not ball_fault(game.screenshot(), BALL_RADIUS_800x600), 10,
                                what="the ball drawn whole in the restored window after r")
                end = memory_kib(pid)
                samples.append(end["VmRSS"])
                status = game.quit()
                if status != 0:
                    failures.append("q ended the program with status %d" % status)
            stderr = game.stderr()

        counts = storm.counts
        print("storm: %d events in %d batches in %.1f s (%d resizes, %d left presses, %d pauses, "
              "%d full-screen toggles, %d resets, %d faster, %d slower)"
              % (counts["events"], batches, sent, counts["resizes"], counts["left presses"],
                 counts["pauses"], counts["full-screen toggles"], counts["resets"],
                 counts["faster"], counts["slower"]))
        if stderr:
            failures.append("standard error was not empty: %r" % stderr[:500])
        if not failures:
            # What may grow: one list node per pellet, and pellets pile up only while the game
            # is paused or slowed down, so never more than one per left press. The GL driver's
            # buffers follow the window, at most the screen's size, and go when it shrinks.
            pellets_kib = counts["left presses"] * 256 // 1024
            peak = max(end["VmHWM"], max(samples))
            peak_bound = start["VmRSS"] + 32 * 1024 + pellets_kib
            end_bound = start["VmRSS"] + 8 * 1024 + pellets_kib
            print("memory: VmRSS %d KiB at start and %d KiB at the end (bound %d KiB); peak %d KiB "
                  "(bound %d KiB); %d KiB of the bounds for pellets"
                  % (start["VmRSS"], end["VmRSS"], end_bound, peak, peak_bound, pellets_kib))
            if peak > peak_bound:
                failures.append("peak memory %d KiB is above its bound" % peak)
            if end["VmRSS"] > end_bound:
                failures.append("memory at the end %d KiB is above its bound" % end["VmRSS"])
        if failures:
            self.fail("seed %d:\n  %s" % (seed, "\n  ".join(failures)))


def arguments(parser):
    parser.add_argument("--program", required=True, help="the Release tolvane")
    parser.add_argument("--out", required=True, help="folder for logs")


def setup(options):
    global PROGRAM, OUT
    PROGRAM, OUT = os.path.abspath(options.program), os.path.abspath(options.out)


if __name__ == "__main__":
    runner.main(arguments, setup)
