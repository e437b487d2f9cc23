"""A short session of the program built with AddressSanitizer and UndefinedBehaviorSanitizer.

    ASAN_OPTIONS=... UBSAN_OPTIONS=... PYTHONPATH=tests python3 \
        tests/reliability/sanitized_session.py --program build-asan/tolvane \
        --out build-asan/reliability

Fails on a sanitizer report, a non-zero exit status or any other output on standard error.
The sanitizers' options come from the environment, where CTest puts those of every sanitized
test (CMakeLists.txt); this script adds the leak suppressions. Leaks made inside the GL driver and
the X libraries are suppressed (lsan.supp); the program's own are not.
"""

import os
import unittest

from support import runner
from support.figures import linked_library, stopwatch
from support.session import play
from support.x11 import Game, Xvfb

SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
PROGRAM = None
OUT = None


def sanitizer_environment(program):
    """`NAME=value` settings for env(1): the sanitizers' options, the leak suppressions, and Mesa
    kept nameable."""
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name not in os.environ:
            raise RuntimeError("%s is not set; ctest sets it (see CMakeLists.txt)" % name)
    asan = linked_library(program, "libasan.so")
    # Mesa's driver sits in dri/ beside the GL libraries.
    driver = os.path.join(os.path.dirname(linked_library(program, "libGL.so")), "dri",
                          "swrast_dri.so")
    if not os.path.exists(driver):
        raise RuntimeError("no Mesa software driver at %s" % driver)
    return [
        "ASAN_OPTIONS=" + os.environ["ASAN_OPTIONS"],
        "UBSAN_OPTIONS=" + os.environ["UBSAN_OPTIONS"],
        "LSAN_OPTIONS=suppressions=%s:print_suppressions=0" % SUPPRESSIONS,
        # Mesa unloads its driver before the leak check runs, which leaves its frames without a
        # name to suppress by; loaded up front it stays. The ASan runtime has to come first.
        "LD_PRELOAD=%s %s" % (asan, driver),
    ]


class SanitizedTest(runner.Checks, unittest.TestCase):
    def test_sanitized_session(self):
        """The short session of the sanitized program: status 0 and nothing on standard error."""
        out = os.path.join(OUT, "sanitized")
        elapsed = stopwatch()
        with Xvfb(log_dir=out) as xvfb, \
                Game("/usr/bin/env", xvfb, out, name="sanitized",
                     args=sanitizer_environment(PROGRAM) + [PROGRAM], timeout=60) as game:
            status, broken = play(game, patience=3)
            stderr = game.stderr()

        print("sanitized session: exit status %d, %d bytes on stderr, %.1f s"
              % (status, len(stderr), elapsed()))
        self.check(broken is None, "the session broke off: %s" % broken)
        self.check(status == 0, "exit status %d (66: AddressSanitizer or a leak, 67: undefined "
                   "behaviour)" % status)
        # Its first lines, where CTest finds a sanitizer's report by its markers.
        self.check(not stderr, "standard error was not empty; %s\n%s" % (
            game.stderr_path, "\n".join("  " + line.decode(errors="replace")
                                         for line in stderr.splitlines()[:40])))


def arguments(parser):
    parser.add_argument("--program", required=True, help="the tolvane built with sanitizers")
    parser.add_argument("--out", required=True, help="folder for logs")


def setup(options):
    global PROGRAM, OUT
    PROGRAM, OUT = os.path.abspath(options.program), os.path.abspath(options.out)


if __name__ == "__main__":
    runner.main(arguments, setup)
