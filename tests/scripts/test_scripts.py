#!/usr/bin/env python3
"""The entry scripts themselves: script/play's refusals before it installs or builds anything,
script/bootstrap's choice of packages, and script/test's stages, table and sum, each run from a
copy of script/ with stand-ins for what they call (script/bootstrap, cmake, ctest, and apt's
tools), so that nothing is installed or built.

    python3 test_scripts.py --source . [ScriptTest.test_play_refuses_without_a_display]
"""

import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from support.runner import main
from support.x11 import Xvfb

SOURCE = None
# {stage: [suite label, ...]} in the order the stages run, as script/test --list-suites gives it.
SUITES = {}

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
# As emcmake does, it names the command it runs on standard error.
EMCMAKE = """#!/bin/sh
echo "configure: $*" >&2
exec "$@"
"""
# ctest: the labels of $FAKE_LABELS, and results per stage (the name of its JUnit file) from
# $FAKE_RESULTS, written as CTest writes its JUnit file: "release=3:1:0:0 web=2:0:1:0" (passed,
# failed, skipped by the test itself, and not run because a fixture failed). "/N" after the
# counts is the exit status, which is otherwise 8 when a test failed; "web=/8" writes no JUnit
# file. A stage not named passes one test.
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
junit = args[args.index("--output-junit") + 1]
stage = os.path.basename(junit)[:-len(".xml")]
results = dict(item.split("=") for item in os.environ["FAKE_RESULTS"].split())
counts, _, status = results.get(stage, "1:0:0:0").partition("/")
if not counts:
    sys.exit(int(status))
passed, failed, skipped, unrun = (int(n) for n in counts.split(":"))
cases = (['<testcase name="p%d" status="run"/>' % i for i in range(passed)]
         + ['<testcase name="f%d" status="fail"><failure/></testcase>' % i for i in range(failed)]
         + ['<testcase name="s%d" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/>'
            '</testcase>' % i for i in range(skipped)]
         + ['<testcase name="u%d" status="notrun"><skipped message="Fixture dependency failed"/>'
            '</testcase>' % i for i in range(unrun)])
with open(junit, "w") as out:
    out.write('<testsuite>%s</testsuite>' % "".join(cases))
sys.exit(int(status) if status else 8 if failed else 0)
"""
# Debian's package tools for script/bootstrap, on an amd64 machine: dpkg-query finds installed
# the packages of $FAKE_INSTALLED alone (name, or name:arch), and lists each architecture's copy
# of a name on a line of its own, as dpkg-query does; dpkg knows the foreign architectures of
# $FAKE_FOREIGN; apt-get and dpkg record what they are asked to do.
DPKG_QUERY = """#!/bin/sh
for last; do :; done
found=1
for p in $FAKE_INSTALLED; do
    case $p in *:*) arch=${p#*:} ;; *) arch=amd64 ;; esac
    if [ "$p" = "$last" ] || [ "${p%%:*}" = "$last" ] || [ "${p%%:*}:$arch" = "$last" ]; then
        echo "$arch installed"
        found=0
    fi
done
exit $found
"""
DPKG = """#!/bin/sh
case $1 in
--print-architecture) echo amd64 ;;
--print-foreign-architectures) for a in $FAKE_FOREIGN; do echo "$a"; done ;;
*) echo "dpkg $*" >> "$CALLS" ;;
esac
"""
APT_GET = """#!/bin/sh
echo "apt-get $*" >> "$CALLS"
"""
APT_CACHE = """#!/bin/sh
echo "Package: freeglut"
"""
SUDO = """#!/bin/sh
exec "$@"
"""


def every_label():
    return sorted({label for labels in SUITES.values() for label in labels})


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
        absent = next(n for n in range(4000, 5000) if not os.path.exists("/tmp/.X11-unix/X%d" % n)
                      and not abstract_socket(n))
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

    def test_play_takes_a_display_that_is_there(self):
        """script/play takes a local display by its number, with or without a screen, from
        DISPLAY or -display; and one whose socket file is gone while its abstract socket
        answers, as in a container that shares the server but not /tmp/.X11-unix. It then asks
        script/bootstrap for the program's packages alone, before anything is built."""
        with Xvfb() as x:
            cases = [
                ("DISPLAY=:N", {"DISPLAY": x.display}, ()),
                ("DISPLAY=:N.0", {"DISPLAY": x.display + ".0"}, ()),
                ("-display :N.0", {}, ("-display", x.display + ".0")),
                ("the abstract socket alone", {"DISPLAY": x.display + ".0"}, ()),
            ]
            for what, env, args in cases:
                with self.subTest(what):
                    if what == "the abstract socket alone":
                        os.unlink("/tmp/.X11-unix/X%d" % x.number)
                        self.assertTrue(abstract_socket(x.number), "no abstract socket to try")
                    open(self.calls, "w").close()
                    env = dict(env, FAKE_BROKEN="build")
                    done, _ = self.run_script("play", *args, env=env)
                    # The stand-in build fails: nothing to start.
                    self.assertNotEqual(done.returncode, 0)
                    self.assertNotIn("no X server", done.stderr)
                    self.assertEqual(self.calls_made()[:1], ["bootstrap program"], done.stderr)

    def test_play_web_builds_before_it_serves(self):
        """script/play --web asks script/bootstrap for the web build's packages first; a web
        build that fails ends it with the build's own error, serving nothing, not even the
        site an earlier build left; emcmake's line naming its command is not shown."""
        site = os.path.join(self.tree, "build-web", "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("an earlier build")
        done, _ = self.run_script("play", "--web", env={"FAKE_BROKEN": "build-web"}, timeout=30)
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(self.calls_made()[0], "bootstrap web")
        self.assertIn("fake build of build-web failed", done.stderr)
        self.assertNotIn("serving", done.stderr)
        self.assertNotIn("configure: ", done.stderr)
        self.assertEqual(done.stdout, "")

    def test_bootstrap_installs_what_is_missing(self):
        """script/bootstrap asks apt for the packages of the named purposes that are not
        installed, and with no purpose for those of every purpose in script/packages; with
        everything there it does nothing and says nothing; an unknown purpose is refused. A
        name alone is the machine's own architecture's package, name:arm64 arm64's, and dpkg
        learns of arm64 before apt is asked for its packages."""
        shutil.copy(os.path.join(SOURCE, "script", "bootstrap"),
                    os.path.join(self.tree, "script", "bootstrap"))
        for name, text in (("dpkg-query", DPKG_QUERY), ("dpkg", DPKG), ("apt-get", APT_GET),
                           ("apt-cache", APT_CACHE), ("sudo", SUDO)):
            self.stub(os.path.join(self.bin, name), text)
        purposes = {}
        with open(os.path.join(SOURCE, "script", "packages")) as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    name, _, packages = line.partition(":")
                    purposes[name] = set(packages.split())
        every = set().union(*purposes.values())
        web_test = purposes["web-test"]
        # The host's copies of the names that arm64 has too: installed for both architectures.
        both = every | {p + ":arm64" for p in every if p + ":arm64" not in every}
        # The names listed both alone and as name:arm64.
        native_libraries = {p.split(":")[0] for p in every if p.endswith(":arm64")} & every
        cases = [
            ("no purpose: every purpose", (), set(), every),
            ("a purpose with a dash", ("web-test",), set(), web_test),
            ("two purposes", ("web", "lint"), set(), purposes["web"] | purposes["lint"]),
            ("part installed", (), web_test, every - web_test),
            ("all installed", (), every, set()),
            ("installed for two architectures", (), both, set()),
            # Of a name, only the arm64 copy is there: the machine's own is missing.
            ("only the arm64 copies", (), every - native_libraries, native_libraries),
        ]
        for what, args, installed, expected in cases:
            with self.subTest(what):
                open(self.calls, "w").close()
                done, _ = self.run_script("bootstrap", *args,
                                          env={"FAKE_INSTALLED": " ".join(sorted(installed)),
                                               "FAKE_FOREIGN": "arm64"})
                self.assertEqual(done.returncode, 0, done.stderr)
                asked = set()
                for call in self.calls_made():
                    words = call.split()
                    if "install" in words:
                        asked |= {w for w in words[words.index("install") + 1:]
                                  if not w.startswith("-")}
                self.assertEqual(asked, expected)
                if not expected:
                    self.assertEqual(self.calls_made(), [])
                    self.assertEqual(done.stdout + done.stderr, "")
        # arm64's packages are of a foreign architecture, which dpkg learns of before apt looks
        # for them; a purpose without them leaves dpkg alone.
        for args, added in [(("arm64",), True), (("web",), False)]:
            with self.subTest("arm64 unknown to dpkg", purposes=args):
                open(self.calls, "w").close()
                done, _ = self.run_script("bootstrap", *args,
                                          env={"FAKE_INSTALLED": "", "FAKE_FOREIGN": ""})
                self.assertEqual(done.returncode, 0, done.stderr)
                calls = self.calls_made()
                self.assertEqual("dpkg --add-architecture arm64" in calls, added, calls)
                if added:
                    first_install = next(i for i, c in enumerate(calls) if " install " in c)
                    self.assertLess(calls.index("dpkg --add-architecture arm64"), first_install)
        done, _ = self.run_script("bootstrap", "nothing")
        self.assertEqual(done.returncode, 2)
        self.assertIn("no purpose 'nothing'", done.stderr)

    def run_test_script(self, *stages, results, broken="", labels=None):
        labels = every_label() if labels is None else labels
        return self.run_script("test", *stages, env={
            "FAKE_RESULTS": results, "FAKE_BROKEN": broken, "FAKE_LABELS": " ".join(labels)})[0]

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

    def check_run(self, done, expected_rows, status):
        """The table holds every stage in order, with the expected rows (passed, failed,
        skipped, note) and one passed test for any other; the last line is their sum."""
        self.assertEqual(done.returncode, status, done.stdout + done.stderr)
        rows, last_line = self.table(done.stdout)
        self.assertEqual(list(rows), list(SUITES))
        total = [0, 0, 0]
        for stage, row in rows.items():
            expected = expected_rows.get(stage, [1, 0, 0, ""])
            self.assertEqual(rows[stage][:3] + rows[stage][4:], expected, stage)
            total = [t + n for t, n in zip(total, expected)]
        last = "%d passed, %d failed" % tuple(total[:2]) + (", %d skipped" % total[2]
                                                            if total[2] else "")
        self.assertEqual(last_line, last)
        self.assertEqual(self.calls_made()[0], "bootstrap ")

    def test_every_stage_runs_and_the_sum_comes_last(self):
        """A failure in the first stage stops no later stage; the table shows each stage, and the
        last line alone is the sum; the status is 1 for a failed test, a ctest that failed
        whatever its JUnit file says, and a stage that did not build, and 0 only when all
        passed."""
        results = "release=5:1:0:0 sanitize=3:0:0:0 web=4:0:2:0 windows=6:0:0:0"
        rows = {"sanitize": [3, 0, 0, ""], "web": [4, 0, 2, ""], "windows": [6, 0, 0, ""]}
        cases = [
            ("a failed test", {}, {"release": [5, 1, 0, "tests failed"]}, 1),
            ("all passed", {"results": results.replace("5:1:0:0", "5:0:0:0")},
             {"release": [5, 0, 0, ""]}, 0),
            ("tests left unrun by a failed fixture",
             {"results": results.replace("5:1:0:0", "5:1:0:3")},
             {"release": [5, 4, 0, "tests failed"]}, 1),
            # As when CTest finds no tests, or is interrupted.
            ("ctest failed with no failed test in its JUnit file",
             {"results": results.replace("5:1:0:0", "0:0:0:0/8")},
             {"release": [0, 1, 0, "ctest failed"]}, 1),
            ("ctest failed after tests that passed",
             {"results": results.replace("5:1:0:0", "5:0:0:0/8")},
             {"release": [5, 1, 0, "ctest failed"]}, 1),
            ("ctest failed with no JUnit file",
             {"results": results.replace("5:1:0:0", "/8")},
             {"release": [0, 1, 0, "ctest failed"]}, 1),
            ("a stage that did not build", {"broken": "build-web"},
             {"release": [5, 1, 0, "tests failed"], "web": [0, 1, 0, "did not build"]}, 1),
        ]
        for what, options, expected_rows, status in cases:
            with self.subTest(what):
                open(self.calls, "w").close()
                options.setdefault("results", results)
                done = self.run_test_script(**options)
                self.check_run(done, dict(rows, **expected_rows), status)

    def test_a_missing_suite_fails_its_stages(self):
        """A build that lacks a suite fails each stage that needs it, with no tests run there,
        even where another label begins with the missing one's name (lint and lintian, web and
        web-chromium); every label is tried missing in turn."""
        for missing in every_label():
            with self.subTest(missing=missing):
                open(self.calls, "w").close()
                done = self.run_test_script(
                    results="", labels=[label for label in every_label() if label != missing])
                needs = [stage for stage, labels in SUITES.items() if missing in labels]
                self.assertTrue(needs)
                self.check_run(done, {stage: [0, 1, 0, "a suite is missing"] for stage in needs},
                               1)
                self.assertIn("has no tests labelled %s;" % missing, done.stderr)
                ran = [c.split()[1] for c in self.calls_made() if c.startswith("ctest")]
                self.assertEqual(len(ran), len(SUITES) - len(needs))

    def test_named_stages_alone(self):
        """script/test STAGE... runs just those stages; --help names them all; --list-suites
        names the suites of the stages asked; an unknown stage is refused before anything is
        installed."""
        done = self.run_test_script("web", results="web=2:0:0:0")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        rows, last = self.table(done.stdout)
        self.assertEqual(list(rows), ["web"])
        self.assertEqual(last, "2 passed, 0 failed")
        self.assertEqual([c.split()[1] for c in self.calls_made() if c.startswith("ctest")],
                         ["build-web"])
        done = self.run_script("test", "--help")[0]
        self.assertEqual(done.returncode, 0)
        for stage in SUITES:
            self.assertIn(stage, done.stdout)
        done = self.run_script("test", "--list-suites", "windows", "sanitize")[0]
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout.splitlines(),
                         ["windows: " + " ".join(SUITES["windows"]),
                          "sanitize: " + " ".join(SUITES["sanitize"])])
        open(self.calls, "w").close()
        for args in (("webb",), ("--list-suites", "webb"), ("web", "")):
            with self.subTest(args=args):
                done = self.run_script("test", *args)[0]
                self.assertEqual(done.returncode, 2)
                self.assertIn("no stage '%s'" % args[-1], done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual(self.calls_made(), [])


def abstract_socket(number):
    """Whether X display `number` has an abstract socket in this network namespace."""
    with open("/proc/net/unix") as f:
        return any(line.split()[7:] == ["@/tmp/.X11-unix/X%d" % number] for line in f)


def stage_suites(source):
    """{stage: [label, ...]} from script/test --list-suites."""
    listed = subprocess.run([os.path.join(source, "script", "test"), "--list-suites"],
                            capture_output=True, text=True, check=True, timeout=30)
    suites = {}
    for line in listed.stdout.splitlines():
        stage, _, labels = line.partition(":")
        suites[stage] = labels.split()
    return suites


def arguments(parser):
    parser.add_argument("--source", required=True)


def setup(args):
    global SOURCE
    SOURCE = os.path.abspath(args.source)
    SUITES.update(stage_suites(SOURCE))


if __name__ == "__main__":
    main(arguments, setup)
