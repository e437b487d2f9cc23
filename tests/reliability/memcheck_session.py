"""A short session of the program under valgrind's memcheck, with Mesa's llvmpipe rendering.

    PYTHONPATH=tests python3 tests/reliability/memcheck_session.py --program build/tolvane \
        --out build/reliability

Fails on any invalid read or write, use of uninitialised memory or bad free, and on any block
definitely lost, except those that valgrind.supp traces to the GL driver and the X libraries.
"""

import os
import re
import unittest

from support import runner
from support.figures import stopwatch
from support.session import play
from support.x11 import Game, Xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPRESSIONS = os.path.join(HERE, "valgrind.supp")
ERROR_STATUS = 99
# The head of one error in the report, with its first frames.
ERROR_BLOCK = re.compile(r"==\d+== (?:Invalid|Conditional|Use of|Mismatched|Syscall|Source and"
                         r"|Argument|[\d,]+ (?:\([^)]*\) )?bytes in [\d,]+ blocks are definitely)"
                         r"[^\n]*\n(?:==\d+==    [^\n]*\n){0,6}")
PROGRAM = None
OUT = None


class MemcheckTest(runner.Checks, unittest.TestCase):
    def test_memcheck_session(self):
        """The short session under memcheck: no error, nothing definitely lost, nothing on
        standard error."""
        out = os.path.join(OUT, "memcheck")
        os.makedirs(out, exist_ok=True)
        log = os.path.join(out, "memcheck.log")
        elapsed = stopwatch()

        valgrind = [
            "--tool=memcheck", "--error-exitcode=%d" % ERROR_STATUS,
            "--leak-check=full", "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
            "--suppressions=" + SUPPRESSIONS, "--num-callers=40",
            # Mesa unloads its driver before the leak check; keep its symbols to suppress by.
            "--keep-debuginfo=yes",
            "--log-file=" + log, PROGRAM,
        ]
        # llvmpipe is both faster under valgrind and free of the loader's false reports that
        # softpipe brings.
        with Xvfb(log_dir=out) as xvfb, \
                Game("valgrind", xvfb, out, name="memcheck", args=valgrind, timeout=120,
                     env={"GALLIUM_DRIVER": "llvmpipe"}) as game:
            status, broken = play(game, patience=10)
            stderr = game.stderr()

        with open(log, errors="replace") as f:
            report = f.read()
        errors = re.search(r"ERROR SUMMARY: (\d+) errors", report)
        lost = re.search(r"definitely lost: ([\d,]+) bytes in ([\d,]+) blocks", report)
        print("memcheck session: exit status %d, %s errors, definitely lost (unsuppressed): %s, "
              "%.1f s" % (status, errors.group(1) if errors else "?",
                          "%s bytes in %s blocks" % lost.groups() if lost else "nothing",
                          elapsed()))
        self.check(broken is None, "the session broke off: %s" % broken)
        # Each error's first lines name the kind and where it happened.
        self.check(status == 0 and errors and errors.group(1) == "0",
                   "memcheck found errors (exit status %d); the report: %s\n%s"
                   % (status, log, "".join(re.findall(ERROR_BLOCK, report)[:8])))
        self.check(not stderr, "standard error was not empty: %s" % game.stderr_path)


def arguments(parser):
    parser.add_argument("--program", required=True, help="the tolvane to check")
    parser.add_argument("--out", required=True, help="folder for logs")


def setup(options):
    global PROGRAM, OUT
    PROGRAM, OUT = os.path.abspath(options.program), os.path.abspath(options.out)


if __name__ == "__main__":
    runner.main(arguments, setup)
