#!/usr/bin/env python3
"""The entry scripts themselves: script/play's refusals before it installs or builds anything,
and script/test's stages, table and sum, each run from a copy of script/ with stand-ins for what
they call (script/bootstrap, cmake, ctest), so that nothing is installed or built.

    python3 test_scripts.py --source . [ScriptTest.test_play_refuses_without_a_display]
"""

import argparse
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.runner import run_tests  # noqa: E402
from support.x11 import Xvfb  # noqa: E402

SOURCE = None

# Stand-ins: each records its arguments in $CALLS, one line per call.
BOOTSTRAP = """#!/bin/sh
echo "bootstrap $*" >> "$CALLS"
"""
CMAKE = """#!/bin/sh
echo "cmake $*" >> "$CALLS"
if [ "$1" = --build ]; then
    case " $FAKE_BROKEN " in *" $2 "*) echo "fake build of $2 failed" >&2; exit 1 ;; esac
    exit 0
fi
while [ $# -gt 0 ]; do [ "$1" = -B ] && mkdir -p "$2"; shift; done
echo "-- GLUT: freeglut (stand-in)"
"""
EMCMAKE = """#!/bin/sh
exec "$@"
"""
# ctest: the labels of $FAKE_LABELS, and results per build folder from $FAKE_RESULTS, written
# as CTest writes its JUnit file: "build=3:1:0:0 build-web=2:0:1:0" (passed, failed, skipped
# by the test itself, and not run because a fixture failed).
CTEST = """#!/usr/bin/env python3
import os, sys
args = sys.argv[1:]
if "--print-labels" in args:
    print("All Labels:")
    for label in os.environ["FAKE_LABELS"].split():
        print("  " + label)
    sys.exit(0)
folder = os.path.basename(os.getcwd())
with open(os.environ["CALLS"], "a") as calls:
    calls.write("ctest %s %s\\n" % (folder, " ".join(args)))
counts = dict(item.split("=") for item in os.environ["FAKE_RESULTS"].split())
passed, failed, skipped, unrun = (int(n) for n in counts[folder].split(":"))
cases = (['<testcase name="p%d" status="run"/>' % i for i in range(passed)]
         + ['<testcase name="f%d" status="fail"><failure/></testcase>' % i for i in range(failed)]
         + ['<testcase name="s%d" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/>'
            '</testcase>' % i for i in range(skipped)]
         + ['<testcase name="u%d" status="notrun"><skipped message="Fixture dependency failed"/>'
            '</testcase>' % i for i in range(unrun)])
with open(args[args.index("--output-junit") + 1], "w") as out:
    out.write('<testsuite>%s</testsuite>' % "".join(cases))
sys.exit(8 if failed else 0)
"""
LABELS = ("unit build e2e reliability package lintian package-install bench docs scripts lint "
          "sanitize web web-chromium web-firefox web-webkit web-desktop "
          "windows windows-e2e windows-package")


class ScriptTest(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="tolvane-scripts-")
        self.addCleanup(shutil.rmtree, self.tree)
        shutil.copytree(os.path.join(SOURCE, "script"), os.path.join(self.tree, "script"))
        self.bin = os.path.join(self.tree, "bin")
        os.mkdir(self.bin)
        self.calls = os.path.join(self.tree, "calls")
        open(self.calls, "w").close()
        self.stub(os.path.join(self.tree, "script", "bootstrap"), BOOTSTRAP)
        for name, text in (("cmake", CMAKE), ("emcmake", EMCMAKE), ("ctest", CTEST)):
            self.stub(os.path.join(self.bin, name), text)

    def stub(self, path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, stat.S_IRWXU)

    def run_script(self, *command, env=None, timeout=60):
        environment = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        environment.update(PATH=self.bin + os.pathsep + environment["PATH"], CALLS=self.calls)
        environment.update(env or {})
        started = time.monotonic()
        done = subprocess.run([os.path.join(self.tree, "script", command[0])] + list(command[1:]),
                              env=environment, capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)
        return done, time.monotonic() - started

    def calls_made(self):
        with open(self.calls) as f:
            return f.read().splitlines()

    def test_play_refuses_without_a_display(self):
        """With no X display to play on, script/play says so at once, with how to give one, and
        installs and builds nothing."""
        absent = next(n for n in range(4000, 5000) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        cases = [
            ("no DISPLAY", {}, (), "DISPLAY is not set"),
            ("DISPLAY of no server", {"DISPLAY": ":%d" % absent}, (), "no X server at display"),
            ("-display of no server", {}, ("-display", ":%d.0" % absent),
             "no X server at display"),
            ("-display without its value", {}, ("-display",), "DISPLAY is not set"),
        ]
        for what, env, args, message in cases:
            with self.subTest(what):
                done, seconds = self.run_script("play", *args, env=env)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertIn("-display", done.stderr)  # how to name one
                self.assertEqual(done.stdout, "")
                self.assertEqual(self.calls_made(), [])
                self.assertLess(seconds, 10)

    def test_play_installs_the_program_alone(self):
        """With a display, script/play asks script/bootstrap for the program's packages alone, and
        script/play --web for the web build's, before anything is built."""
        with Xvfb() as x:
            done, _ = self.run_script("play", env={"DISPLAY": x.display,
                                                   "FAKE_BROKEN": "build"})
        self.assertNotEqual(done.returncode, 0)  # the stand-in build fails: nothing to start
        self.assertEqual(self.calls_made()[0], "bootstrap program")
        open(self.calls, "w").close()
        done, _ = self.run_script("play", "--web", env={"FAKE_BROKEN": "build-web"})
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(self.calls_made()[0], "bootstrap web")

    def run_test_script(self, *stages, results, broken="", labels=LABELS):
        return self.run_script("test", *stages, env={
            "FAKE_RESULTS": results, "FAKE_BROKEN": broken, "FAKE_LABELS": labels})[0]

    def table(self, stdout):
        lines = stdout.splitlines()
        start = max(i for i, line in enumerate(lines) if line.split()[:1] == ["stage"])
        rows = {}
        for line in lines[start + 1:]:
            if not line.strip():
                break
            cells = line.split(None, 5)
            rows[cells[0]] = [int(c) for c in cells[1:5]] + [cells[5] if len(cells) > 5 else ""]
        return rows, lines[-1]

    def test_every_stage_runs_and_the_sum_comes_last(self):
        """A failure in the first stage stops no later stage; the table shows each stage, and the
        last line alone is the sum; the status is 1 for a failed test, a stage that did not build
        and a build that lacks a suite, and 0 only when all passed."""
        results = ("build=5:1:0:0 build-asan=3:0:0:0 build-web=4:0:2:0 build-win=6:0:0:0 "
                   "build-arm64=2:0:0:0")
        cases = [
            ("a failed test", {}, {"release": [5, 1, 0, "tests failed"]},
             "20 passed, 1 failed, 2 skipped", 1),
            ("all passed", {"results": results.replace("5:1:0:0", "5:0:0:0")},
             {"release": [5, 0, 0, ""]}, "20 passed, 0 failed, 2 skipped", 0),
            ("tests left unrun by a failed fixture",
             {"results": results.replace("5:1:0:0", "5:1:0:3")},
             {"release": [5, 4, 0, "tests failed"]}, "20 passed, 4 failed, 2 skipped", 1),
            ("a stage that did not build", {"broken": "build-web"},
             {"web": [0, 1, 0, "did not build"]}, "16 passed, 2 failed", 1),
            ("a suite missing", {"labels": LABELS.replace(" windows-e2e", "")},
             {"windows": [0, 1, 0, "a suite is missing"]}, "14 passed, 2 failed, 2 skipped", 1),
        ]
        for what, options, expected_rows, last, status in cases:
            with self.subTest(what):
                open(self.calls, "w").close()
                options.setdefault("results", results)
                done = self.run_test_script(**options)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                rows, last_line = self.table(done.stdout)
                self.assertEqual(list(rows), ["release", "sanitize", "web", "windows", "arm64"])
                for stage, row in expected_rows.items():
                    self.assertEqual(rows[stage][:3] + rows[stage][4:], row, stage)
                self.assertEqual(last_line, last)
                self.assertEqual(self.calls_made()[0], "bootstrap ")

    def test_named_stages_alone(self):
        """script/test STAGE... runs just those stages; --help names them all; an unknown stage
        is refused before anything is installed."""
        done = self.run_test_script("web", results="build-web=2:0:0:0")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        rows, last = self.table(done.stdout)
        self.assertEqual(list(rows), ["web"])
        self.assertEqual(last, "2 passed, 0 failed")
        self.assertEqual([c.split()[1] for c in self.calls_made() if c.startswith("ctest")],
                         ["build-web"])
        done = self.run_script("test", "--help")[0]
        self.assertEqual(done.returncode, 0)
        for stage in ("release", "sanitize", "web", "windows", "arm64"):
            self.assertIn(stage, done.stdout)
        open(self.calls, "w").close()
        done = self.run_script("test", "webb")[0]
        self.assertEqual(done.returncode, 2)
        self.assertIn("no stage 'webb'", done.stderr)
        self.assertEqual(self.calls_made(), [])


def main():
    global SOURCE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    args, rest = parser.parse_known_args()
    SOURCE = os.path.abspath(args.source)
    sys.exit(run_tests(rest))


if __name__ == "__main__":
    main()
