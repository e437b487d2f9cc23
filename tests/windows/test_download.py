"""Tests of the Windows download as a user gets it, each in a new wine prefix and its own Xvfb:
the zip unpacked and its program played, and the installer run, its program played and
uninstalled again, all silently.

    python3 test_download.py --zip Z --installer I --licence LICENSE --glut-licence COPYING \\
        --glut-version V --out DIR [DownloadTest.test_zip]
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import unittest
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from support.picture import BLUE, GREEN, RED, WHITE  # noqa: E402
from support.program import Windows  # noqa: E402
from support.runner import run_tests  # noqa: E402
from support.x11 import Game, Xvfb  # noqa: E402

ARGS = None
PROGRAM_FILES = r"C:\Program Files\tolvane"
SHORTCUT = r"ProgramData/Microsoft/Windows/Start Menu/Programs/Tolvane.lnk"
UNINSTALL_KEY = r"[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tolvane]"
FILES = {"tolvane.exe", "glut32.dll", "README.txt", "LICENSE.txt", "freeglut-COPYING.txt"}


class DownloadTest(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.join(ARGS.out, self._testMethodName[len("test_"):])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.prefix = os.path.join(self.dir, "prefix")
        # The game's X clients take this process's environment, with the display added.
        os.environ.pop("WINEPATH", None)
        os.environ.update(WINEPREFIX=self.prefix, WINEDEBUG="-all",
                          WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)
        # A new prefix, as on a machine that has never seen tolvane; wine's messages about it
        # go to a log of their own.
        with open(os.path.join(self.dir, "wineboot.log"), "wb") as log:
            subprocess.run(["wineboot", "--init"], env=self.env, stdout=log, stderr=log,
                           check=True, timeout=120)
        self.addCleanup(self.wine_ended, kill=True)
        self.wine_ended()

    def wine_ended(self, kill=False):
        """Waits until every process of the prefix has ended and the registry is saved."""
        if kill:
            subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)

    def wine(self, *command):
        """Runs a Windows program without a display; returns its exit status."""
        with open(os.path.join(self.dir, "wine.log"), "ab") as log:
            return subprocess.run(["wine", *command], env=self.env, cwd=self.dir,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                  timeout=120).returncode

    def drive_c(self, path):
        return os.path.join(self.prefix, "drive_c", path.replace("\\", "/"))

    def play(self, program, argv0):
        """Plays the program as a user would: its window shows the game, a click fires a
        pellet, and q ends it with status 0. The program's folder is the only one that holds
        a GLUT."""
        with Xvfb(log_dir=self.dir) as xvfb, \
                Game("wine", xvfb, self.dir, args=[program], timeout=Windows.window_timeout) as game:
            shot = game.wait_until(lambda: (lambda s: s if s.count(BLUE) else None)(
                game.screenshot()), 10, what="a first frame")
            self.assertEqual(shot.colours(), {WHITE, BLUE, RED})
            self.assertEqual((shot.width, shot.height), (800, 600))
            game.move(400, 200)
            game.click()
            game.wait_until(lambda: game.screenshot().count(GREEN), 10, what="a pellet")
            self.assertEqual(game.quit(), 0)
            self.assertEqual(game.stdout(), Windows.banner)
            self.assertEqual(game.stderr(), Windows.stderr(argv0))
        self.wine_ended()

    def registry(self):
        with open(os.path.join(self.prefix, "system.reg"), encoding="utf-8",
                  errors="replace") as f:
            return f.read()

    def left_of_tolvane(self):
        """Every file or folder named like tolvane in Program Files or a Start menu."""
        roots = [self.drive_c(p) for p in ("Program Files", "Program Files (x86)",
                                            "ProgramData/Microsoft/Windows/Start Menu")]
        roots += glob.glob(self.drive_c("users/*/AppData/Roaming/Microsoft/Windows/Start Menu"))
        found = []
        for root in roots:
            for where, dirs, files in os.walk(root):
                found += [os.path.join(where, n) for n in dirs + files if "tolvane" in n.lower()]
        return found

    def test_zip(self):
        """The zip holds one folder with the program, the GLUT DLL, a read-me and both
        licences, and the program played from there."""
        with zipfile.ZipFile(ARGS.zip) as z:
            names = z.namelist()
            z.extractall(self.dir)
        top = os.path.basename(ARGS.zip)[:-len(".zip")]
        self.assertEqual(set(names), {top + "/" + n for n in FILES})
        folder = os.path.join(self.dir, top)
        self.check_documents(folder)
        program = os.path.join(folder, "tolvane.exe")
        self.play(program, "Z:" + program.replace("/", "\\"))

    def test_installer(self):
        """/S installs into Program Files with a Start-menu entry and an entry among the
        programs; the installed program plays; the uninstaller's /S removes it all."""
        self.assertEqual(self.wine(ARGS.installer, "/S"), 0)
        self.wine_ended()
        installed = self.drive_c(PROGRAM_FILES[3:])
        self.assertEqual(set(os.listdir(installed)), FILES | {"Uninstall.exe"})
        self.check_documents(installed)
        with open(self.drive_c(SHORTCUT), "rb") as f:
            link = f.read()
        target = PROGRAM_FILES + r"\tolvane.exe"
        self.assertTrue(target.encode() in link or target.encode("utf-16-le") in link,
                        "the Start-menu entry does not start %s" % target)
        self.assertIn(UNINSTALL_KEY, self.registry())

        self.play(target, target)

        self.assertEqual(self.wine(PROGRAM_FILES + r"\Uninstall.exe", "/S"), 0)
        # The uninstaller works from a copy of itself, which it starts and leaves running.
        self.wine_ended()
        self.assertEqual(self.left_of_tolvane(), [])
        self.assertNotIn(UNINSTALL_KEY, self.registry())

    def check_documents(self, folder):
        def read(name):
            with open(os.path.join(folder, name), "rb") as f:
                return f.read()

        with open(ARGS.licence, "rb") as f:
            self.assertEqual(read("LICENSE.txt"), f.read())
        with open(ARGS.glut_licence, "rb") as f:
            self.assertEqual(read("freeglut-COPYING.txt"), f.read())
        readme = read("README.txt")
        self.assertIn(b"\r\n", readme, "the read-me has no Windows line ends")
        self.assertIn(b"freeglut " + ARGS.glut_version.encode(), readme)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("zip", "installer", "licence", "glut-licence", "glut-version", "out"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("zip", "installer", "licence", "glut_licence", "out"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    os.makedirs(ARGS.out, exist_ok=True)
    sys.exit(run_tests(rest))


if __name__ == "__main__":
    main()
