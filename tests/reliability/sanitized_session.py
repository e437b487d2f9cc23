"""A short session of the program built with AddressSanitizer and UndefinedBehaviorSanitizer.

    ASAN_OPTIONS=... UBSAN_OPTIONS=... python3 sanitized_session.py --program build-asan/tolvane \
        --out build-asan/reliability

Fails on a sanitizer report, a non-zero exit status or any other output on standard error.
The sanitizers' options come from the environment, where CTest puts those of every sanitized
test (CMakeLists.txt); this script adds the leak suppressions. Leaks made inside the GL driver and
the X libraries are suppressed (lsan.supp); the program's own are not.
"""

import os
import sys

# The shared test support beside this folder; importing it leaves no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from support.session import linked_library, play, program_and_out, stopwatch  # noqa: E402
from support.x11 import Game, Xvfb  # noqa: E402

SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")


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


def main():
    program, out = program_and_out(__doc__, "the tolvane built with sanitizers", "sanitized")
    elapsed = stopwatch()

    with Xvfb(log_dir=out) as xvfb, \
            Game("/usr/bin/env", xvfb, out, name="sanitized",
                 args=sanitizer_environment(program) + [program], timeout=60) as game:
        status = play(game, patience=3)
        stderr = game.stderr()

    print("sanitized session: exit status %d, %d bytes on stderr, %.1f s"
          % (status, len(stderr), elapsed()))
    failed = False
    if status != 0:
        print("FAIL: exit status %d (66: AddressSanitizer or a leak, 67: undefined behaviour)"
              % status)
        failed = True
    if stderr:
        # Its first lines, where CTest finds a sanitizer's report by its markers.
        print("FAIL: standard error was not empty; %s" % game.stderr_path)
        for line in stderr.splitlines()[:40]:
            print("  " + line.decode(errors="replace"))
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
