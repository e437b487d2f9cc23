"""script/play --web, run in a copy of the source tree as a player runs it: it installs first,
builds the site, prints the address and serves the site until Ctrl-C; two runs at once, in one
tree, each serve the build of the source as it is.

    PYTHONPATH=tests python3 tests/scripts/test_play_web.py --source . --out build/tests/scripts/play-web PlayWebTest.test_play
"""

import os
import shutil
import signal
import subprocess
import unittest
import urllib.request

from support.engines import ENGINES
from support.program import BANNER
from support.site import game_file
from support import runner
from support.webgame import WebGame, element

SOURCE = None
OUT = None


class PlayWebTest(unittest.TestCase):
    def copy_source(self, name):
        """A copy of the source tree in <out>/<name>/src, made anew, for a script to build in."""
        copy = os.path.join(OUT, name, "src")
        shutil.rmtree(os.path.dirname(copy), ignore_errors=True)
        os.makedirs(copy)
        for entry in ("CMakeLists.txt", "cmake", "docs", "platform", "script", "src", "tests"):
            source = os.path.join(SOURCE, entry)
            (shutil.copytree if os.path.isdir(source) else shutil.copy)(
                source, os.path.join(copy, entry))
        return copy

    def test_play(self):
        """script/play --web in a copy of the source tree, with no X display: it installs first,
        builds the site, prints the address alone on standard output, serves the site there,
        and ends with status 0 on Ctrl-C (SIGINT to its process group, as a terminal sends it)
        and on SIGTERM."""
        copy = self.copy_source("play")
        # Installing packages is no business of a test: this one notes that it was asked to.
        bootstrap = os.path.join(copy, "script", "bootstrap")
        with open(bootstrap, "w") as f:
            f.write('#!/bin/sh\ntouch "$(dirname "$0")/../bootstrap-ran"\n')
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}

        def restore_sigint():
            signal.signal(signal.SIGINT, signal.SIG_DFL)

        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signum.name):
                process = subprocess.Popen(["bash", "script/play", "--web"], cwd=copy, env=env,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           stdin=subprocess.DEVNULL, start_new_session=True,
                                           preexec_fn=restore_sigint)
                self.addCleanup(lambda p=process: p.poll() is None and os.killpg(p.pid, 9))
                self.addCleanup(process.stdout.close)
                self.addCleanup(process.stderr.close)
                line = process.stdout.readline().decode()  # after the build
                self.assertRegex(line, r"^http://127\.0\.0\.1:[0-9]+/\n$")
                self.assertTrue(os.path.exists(os.path.join(copy, "bootstrap-ran")))
                url = line.strip()
                with urllib.request.urlopen(url, timeout=10) as reply:
                    with open(os.path.join(copy, "build-web", "site", "index.html"), "rb") as f:
                        self.assertEqual(reply.read(), f.read())
                wasm = game_file(os.path.join(copy, "build-web", "site"), ".wasm")
                with urllib.request.urlopen(url + wasm, timeout=10) as reply:
                    self.assertEqual(reply.headers.get_content_type(), "application/wasm")
                if signum == signal.SIGINT:
                    os.killpg(process.pid, signum)
                else:
                    process.send_signal(signum)
                self.assertEqual(process.wait(timeout=10), 0)
                self.assertEqual(process.stdout.read(), b"")
                self.assertEqual(process.stderr.read().decode(),
                                 "play: serving build-web/site/ until Ctrl-C; open this address"
                                 " in a web browser:\n")
                with self.assertRaises(OSError):
                    urllib.request.urlopen(url, timeout=5)
        shutil.rmtree(os.path.dirname(copy), ignore_errors=True)

    def test_play_twice(self):
        """Two runs of script/play --web at once after a change of the source, in one tree:
        each serves a tolvane.js and a tolvane.wasm of the same link, of the changed source,
        which start the game in the browser; so does a run after them."""
        copy = self.copy_source("play_twice")
        with open(os.path.join(copy, "script", "bootstrap"), "w") as f:
            f.write("#!/bin/sh\n")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}

        def start():
            process = subprocess.Popen(["bash", "script/play", "--web"], cwd=copy, env=env,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       stdin=subprocess.DEVNULL, start_new_session=True)
            self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, 9))
            self.addCleanup(process.stdout.close)
            return process

        def stop(process):
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=10), 0)

        def change(n):
            # A new function of the web layer: a link of its own, in both files.
            with open(os.path.join(copy, "platform", "web", "WebShell.cpp"), "a") as f:
                f.write('\nextern "C" EMSCRIPTEN_KEEPALIVE int webChanged%d() { return %d; }\n'
                        % (n, n))

        first = start()  # the first build, of the tree as it is
        self.assertRegex(first.stdout.readline().decode(), r"^http://127\.0\.0\.1:[0-9]+/\n$")
        stop(first)
        self.browser = ENGINES["chromium"].browser()(os.path.join(OUT, "play_twice")).__enter__()
        self.addCleanup(self.browser.__exit__, None, None, None)

        def check(process, n):
            url = process.stdout.readline().decode().strip()
            self.assertRegex(url, r"^http://127\.0\.0\.1:[0-9]+/$")
            game = WebGame(self.browser.open(url))
            page = game.page
            page.wait_for("%s.textContent.length > 0 || !%s.hidden"
                          % (element("output"), element("errors")), 20, "the banner or a failure")
            self.assertEqual(page.errors(), [])
            self.assertEqual(game.output(), BANNER.decode())
            self.assertTrue(page.evaluate("typeof Module._webChanged%d == 'function'" % n),
                            "an older build")
            page.key("q")
            page.wait_for("!%s.hidden" % element("ended"), 5, "the end")

        for n in (1, 2):
            change(n)
            runs = [start(), start()]
            for i, process in enumerate(runs):
                with self.subTest(change=n, run=i):
                    check(process, n)
            for process in runs:
                stop(process)
        later = start()
        check(later, 2)
        stop(later)
        shutil.rmtree(os.path.dirname(copy), ignore_errors=True)


def arguments(parser):
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--out", required=True, help="folder for the copies and logs")


def setup(options):
    global SOURCE, OUT
    SOURCE = os.path.abspath(options.source)
    OUT = os.path.abspath(options.out)
    os.makedirs(OUT, exist_ok=True)


if __name__ == "__main__":
    runner.main(arguments, setup)
