"""A short session of the program under valgrind's memcheck, with Mesa's llvmpipe rendering.

    python3 memcheck_session.py --program build/tolvane --out build/reliability

Fails on any invalid read or write, use of uninitialised memory or bad free, and on any block
definitely lost, except those that valgrind.supp traces to the GL driver and the X libraries.
"""

import os
import re
import sys

# The shared test support beside this folder; importing it leaves no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from support.session import play, program_and_out, stopwatch  # noqa: E402
from support.x11 import Game, Xvfb  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPRESSIONS = os.path.join(HERE, "valgrind.supp")
ERROR_STATUS = 99
# The head of one error in the report, with its first frames.
ERROR_BLOCK = re.compile(r"==\d+== (?:Invalid|Conditional|Use of|Mismatched|Syscall|Source and"
                         r"|Argument|[\d,]+ (?:\([^)]*\) )?bytes in [\d,]+ blocks are definitely)"
                         r"[^\n]*\n(?:==\d+==    [^\n]*\n){0,6}")


def main():
    program, out = program_and_out(__doc__, "the tolvane to check", "memcheck")
    os.makedirs(out, exist_ok=True)
    log = os.path.join(out, "memcheck.log")
    elapsed = stopwatch()

    valgrind = [
        "--tool=memcheck", "--error-exitcode=%d" % ERROR_STATUS,
        "--leak-check=full", "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
        "--suppressions=" + SUPPRESSIONS, "--num-callers=40",
        # Mesa unloads its driver before the leak check; keep its symbols to suppress by.
        "--keep-debuginfo=yes",
        "--log-file=" + log, program,
    ]
    with Xvfb(log_dir=out) as xvfb:
        # llvmpipe is both faster under valgrind and free of the loader's false reports that
        # softpipe brings.
        os.environ["GALLIUM_DRIVER"] = "llvmpipe"
        with Game("valgrind", xvfb, out, name="memcheck", args=valgrind, timeout=120) as game:
            status = play(game, patience=10)
            stderr = game.stderr()

    with open(log, errors="replace") as f:
        report = f.read()
    errors = re.search(r"ERROR SUMMARY: (\d+) errors", report)
    lost = re.search(r"definitely lost: ([\d,]+) bytes in ([\d,]+) blocks", report)
    print("memcheck session: exit status %d, %s errors, definitely lost (unsuppressed): %s, "
          "%.1f s" % (status, errors.group(1) if errors else "?",
                      "%s bytes in %s blocks" % lost.groups() if lost else "nothing",
                      elapsed()))
    failed = False
    if status != 0 or not errors or errors.group(1) != "0":
        print("FAIL: memcheck found errors (exit status %d); the report: %s" % (status, log))
        # Each error's first lines name the kind and where it happened.
        for block in re.findall(ERROR_BLOCK, report)[:8]:
            print(block, end="")
        failed = True
    if stderr:
        print("FAIL: standard error was not empty: %s" % game.stderr_path)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
