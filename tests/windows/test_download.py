"""Tests of the Windows download as a user gets it, each in a new wine prefix and its own Xvfb:
the zip unpacked and its program played, and the installer run, its program played and
uninstalled again, all silently; what a Windows user sees of them (icons, version details, the
uninstall entry, the read-me and its line ends); and the installer run page by page as a user
would, up to the game that its last page starts.

    PYTHONPATH=tests python3 tests/windows/test_download.py --zip Z --installer I \\
        --licence LICENSE --glut-licence COPYING --glut-version V --version V \\
        --wizard-bitmap BMP --prefix NEW --out DIR [DownloadTest.test_zip]

NEW is a wine prefix as wineboot makes it (tests/windows/wine-run --new-prefix NEW), which each
test copies.
"""

import glob
import lzma
import os
import re
import shutil
import struct
import subprocess
import unittest
import zipfile

from support import pe, runner
from support.image import read_xwd
from support.picture import BLUE, GREEN, RED, WHITE
from support.process import wait_until
from support.program import TITLE, Windows
from support.x11 import Game, Xvfb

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
        # wine's settings, for every wine command of the test and the game (WINEPATH left out).
        self.wine_env = dict(WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEPATH=None,
                             WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.env = {name: value for name, value in dict(os.environ, **self.wine_env).items()
                    if value is not None and name != "DISPLAY"}
        # A new prefix, as on a machine that has never seen tolvane.
        copy_prefix(ARGS.prefix, self.prefix)
        self.addCleanup(self.wine_ended, kill=True)
        self.wine_ended()

    def wine_ended(self, kill=False):
        """Waits until every process of the prefix has ended and the registry is saved."""
        if kill:
            subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)

    def wine(self, *command, env=None):
        """Runs a Windows program, without a display unless env has one; returns its exit
        status."""
        with open(os.path.join(self.dir, "wine.log"), "ab") as log:
            return subprocess.run(["wine", *command], env=env or self.env, cwd=self.dir,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                  timeout=120).returncode

    def drive_c(self, path):
        return os.path.join(self.prefix, "drive_c", path.replace("\\", "/"))

    def play(self, program, argv0):
        """Plays the program as a user would: its window shows the game, a click fires a
        pellet, and q ends it with status 0. The program's folder is the only one that holds
        a GLUT."""
        with Xvfb(log_dir=self.dir) as xvfb, \
                Game("wine", xvfb, self.dir, args=[program], timeout=Windows.window_timeout,
                     env=self.wine_env) as game:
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

    # ---- What a Windows user sees of the download ----------------------------------------------

    def game_icons(self):
        """The images of tolvane.exe's icon, taken from the zip."""
        with zipfile.ZipFile(ARGS.zip) as z:
            name = next(n for n in z.namelist() if n.endswith("/tolvane.exe"))
            path = z.extract(name, os.path.join(self.dir, "game"))
        return pe.digests(next(iter(pe.PE(path).icon_groups().values())))

    def assert_game_icon(self, path):
        """The first icon group of the file holds the game's picture in every size."""
        groups = pe.PE(path).icon_groups()
        self.assertTrue(groups, "%s has no icon" % path)
        first = pe.digests(next(iter(groups.values())))
        self.assertEqual(sorted(first), sorted(self.game_icons()),
                         "%s does not show the game's icon" % os.path.basename(path))

    def test_zip_texts(self):
        """Every text file in the zip has CR LF line ends, for Windows' own programs; the
        read-me, in plain ASCII, tells a Windows player what to do and what to expect."""
        with zipfile.ZipFile(ARGS.zip) as z:
            texts = {n.split("/")[-1]: z.read(n) for n in z.namelist() if n.endswith(".txt")}
        self.assertEqual(set(texts), {"README.txt", "LICENSE.txt", "freeglut-COPYING.txt"})
        for name, text in sorted(texts.items()):
            with self.subTest(file=name):
                bare = [n + 1 for n, line in enumerate(text.split(b"\n")[:-1])
                        if not line.endswith(b"\r")]
                self.assertEqual(bare, [], "lines ending in LF alone")
                self.assertNotIn(b"\r", text.replace(b"\r\n", b""), "a CR alone")
                self.assertTrue(text.endswith(b"\r\n"), "no line end after the last line")
        readme = texts["README.txt"].decode("ascii")
        flat = " ".join(readme.split())
        # What a player needs: each phrase, as the read-me says it.
        for phrase in ["Extract the zip first", "double-click tolvane.exe",
                       "console window, which lists the keys",
                       "Closing the console window ends the game",
                       'click "More info", then "Run anyway"', "SmartScreen",
                       "To remove it, delete the folder", "Uninstall",
                       "Where glut32.dll comes from: it is freeglut " + ARGS.glut_version,
                       "MIT licence", "LICENSE.txt", "freeglut-COPYING.txt"]:
            with self.subTest(phrase=phrase):
                self.assertIn(phrase, flat)
        self.assertNotIn("source package", flat, "words that mean nothing to a player")

    def test_installer_resources(self):
        """The installer shows the game's icon and the version details of this version, and
        has the security flags."""
        self.assert_game_icon(ARGS.installer)
        installer = pe.PE(ARGS.installer)
        self.assertEqual(installer.missing_flags(), [])
        version = installer.version()
        self.assertIsNotNone(version, "the installer has no version resource")
        numbers = tuple(int(n) for n in ARGS.version.split("."))
        self.assertEqual(version.product_version[:len(numbers)], numbers)
        self.assertEqual(version.strings.get("ProductVersion"), ARGS.version)
        self.assertEqual(version.strings.get("ProductName"), "tolvane")
        self.assertEqual(version.strings.get("CompanyName"), "the tolvane authors")
        self.assertIn("MIT licence", version.strings.get("LegalCopyright", ""))

    def test_installer_pages(self):
        """Every page's footer names the game and its version, not the installer tool, and the
        welcome and finish pages show the game's picture, drawn from its SVG at the size that
        the pages show (164 x 314)."""
        header, files = nsis_blocks(ARGS.installer)
        branding = "tolvane %s" % ARGS.version
        # The header is large; a failure names what it missed, not the whole header.
        self.assertTrue(branding.encode("utf-16-le") in header, "no footer %r" % branding)
        self.assertFalse("Nullsoft Install System".encode("utf-16-le") in header,
                         "the installer tool's footer")
        with open(ARGS.wizard_bitmap, "rb") as f:
            bitmap = f.read()
        self.assertTrue(bitmap in files, "the installer holds no copy of %s" % ARGS.wizard_bitmap)
        width, height, colours = bmp_colours(bitmap)
        self.assertEqual((width, height), (164, 314))
        # The game's picture: its white field, the red barrel, the green pellet, the blue ball.
        for colour in [(255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255)]:
            with self.subTest(colour=colour):
                self.assertIn(colour, colours)

    def test_uninstall_entry(self):
        """After a silent install, the entry in the list of programs has a name, version,
        publisher, icon and size, and offers only removal; the uninstaller and the Start-menu
        entry show the game's icon, and the uninstaller has the security flags. The silent
        install, on a display, starts nothing."""
        with Xvfb(log_dir=self.dir) as xvfb:
            self.assertEqual(self.wine(ARGS.installer, "/S", env=xvfb.env(**self.wine_env)), 0)
            try:
                self.wine_ended()
            except subprocess.TimeoutExpired:
                self.fail("a program still runs after the silent install; the game's window: "
                          "%s" % find_window(xvfb))
        entry = registry_values(self.registry(), UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no uninstall entry")
        installed = self.drive_c(PROGRAM_FILES[3:])
        on_disk = [os.path.getsize(os.path.join(installed, n)) for n in os.listdir(installed)]
        expected = {
            "DisplayName": "Tolvane",
            "DisplayVersion": ARGS.version,
            "Publisher": "the tolvane authors",
            "DisplayIcon": PROGRAM_FILES + r"\tolvane.exe,0",
            "UninstallString": '"%s\\Uninstall.exe"' % PROGRAM_FILES,
            "NoModify": 1,
            "NoRepair": 1,
        }
        for name, value in expected.items():
            with self.subTest(value=name):
                self.assertEqual(entry.get(name), value)
        # In KiB: the installed files, each counted in whole KiB or all together.
        size = entry.get("EstimatedSize")
        self.assertIsInstance(size, int, "no EstimatedSize of type DWORD")
        self.assertGreaterEqual(size, sum(n // 1024 for n in on_disk))
        self.assertLessEqual(size, -(-sum(on_disk) // 1024))

        self.assert_game_icon(os.path.join(installed, "tolvane.exe"))
        self.assert_game_icon(os.path.join(installed, "Uninstall.exe"))
        self.assertEqual(pe.PE(os.path.join(installed, "Uninstall.exe")).missing_flags(), [])
        with open(self.drive_c(SHORTCUT), "rb") as f:
            self.assertEqual(shortcut_icon(f.read()), (PROGRAM_FILES + r"\tolvane.exe", 0))

    def test_quiet_uninstall(self):
        """The entry's QuietUninstallString, which removes the game from the list of programs
        without asking, runs the uninstaller with /S: started on a display, it shows no page
        and removes the program, its Start-menu entry and the entry itself."""
        self.assertEqual(self.wine(ARGS.installer, "/S"), 0)
        self.wine_ended()
        entry = registry_values(self.registry(), UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no uninstall entry")
        quiet = entry.get("QuietUninstallString")
        self.assertIsNotNone(quiet, "no QuietUninstallString")
        program, arguments = command_line(quiet)
        self.assertEqual(program, PROGRAM_FILES + r"\Uninstall.exe")
        with Xvfb(log_dir=self.dir) as xvfb:
            self.assertEqual(self.wine(program, *arguments, env=xvfb.env(**self.wine_env)), 0)
            # The uninstaller works from a copy of itself, which it starts and leaves running.
            ending = subprocess.Popen(["wineserver", "-w"], env=self.env)
            try:
                shown = wait_until(lambda: ending.poll() is not None or shown_windows(xvfb),
                                   60, what="the uninstaller to end")
            finally:
                if ending.poll() is None:
                    ending.kill()
                ending.wait()
            self.assertIs(shown, True, "the quiet uninstall shows %s" % shown)
        self.assertIn("/S", arguments, "QuietUninstallString %s" % quiet)
        self.assertEqual(self.left_of_tolvane(), [])
        self.assertNotIn(UNINSTALL_KEY, self.registry())

    def test_remove_from_list(self):
        """Remove in wine's list of programs, right after a silent install on the display and in
        the same wine session, starts the entry's UninstallString at the first try: the
        uninstaller's pages show, Enter on each removes the game, and nothing is left of it.
        (Where the uninstaller could not start its copy in the temporary folder, it would show
        "Error launching installer" and remove nothing.)"""
        installed = self.drive_c(PROGRAM_FILES[3:])
        with Xvfb(log_dir=self.dir) as xvfb:
            self.assertEqual(self.wine(ARGS.installer, "/S", env=xvfb.env(**self.wine_env)), 0)
            self.assertTrue(os.path.exists(os.path.join(installed, "tolvane.exe")))
            with open(os.path.join(self.dir, "uninstaller.log"), "wb") as log:
                remover = subprocess.Popen(["wine", "uninstaller", "--remove", "tolvane"],
                                           env=xvfb.env(**self.wine_env), cwd=self.dir,
                                           stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            self.addCleanup(remover.wait, 60)
            seen = set()

            def removed():
                shown = shown_windows(xvfb)
                seen.update(shown)
                if shown:  # the confirmation, then the page that says it is done
                    xvfb.run("xdotool", "key", "Return")
                    return False
                return not os.path.exists(installed)

            try:
                wait_until(removed, 90, interval=0.5, what="the game removed")
            except TimeoutError:
                self.fail("the game was not removed; windows seen: %s" % sorted(seen))
            self.assertEqual(remover.wait(60), 0)
            self.wine_ended()
        self.assertIn("Tolvane %s Uninstall" % ARGS.version, {n.strip() for n in seen})
        self.assertEqual(self.left_of_tolvane(), [])
        self.assertNotIn(UNINSTALL_KEY, self.registry())

    def test_window_icon(self):
        """The game's window has the game's icon, which Windows shows in its title bar and the
        taskbar: wine hands the window class's icon to X as _NET_WM_ICON."""
        with zipfile.ZipFile(ARGS.zip) as z:
            z.extractall(self.dir)
        folder = os.path.join(self.dir, os.path.basename(ARGS.zip)[:-len(".zip")])
        program = os.path.join(folder, "tolvane.exe")
        game_icon = {(i.width, i.height): i
                     for i in next(iter(pe.PE(program).icon_groups().values()))}
        with Xvfb(log_dir=self.dir) as xvfb, \
                Game("wine", xvfb, self.dir, args=[program],
                     timeout=Windows.window_timeout) as game:
            shown = game.icons()
            self.assertEqual(game.quit(), 0)
        self.wine_ended()
        self.assertTrue(shown, "the window has no icon")
        self.assertIn((32, 32), shown)
        for size, pixels in sorted(shown.items()):
            with self.subTest(size=size):
                self.assertIn(size, game_icon)
                self.assertTrue(pixels == pe.argb(game_icon[size]),
                                "the window's %d x %d icon is not the game's" % size)

    def test_finish_page(self):
        """Installed as a user would, with Enter on each page (the licence, the folder), the
        installer ends on a page whose offer to start the game is on by default: Enter there
        starts the game, through Explorer, and q ends it. The pages seen are kept as
        page-N.png."""
        with Xvfb(log_dir=self.dir) as xvfb:
            with open(os.path.join(self.dir, "installer.log"), "wb") as log:
                installer = subprocess.Popen(["wine", ARGS.installer],
                                             env=xvfb.env(**self.wine_env),
                                             stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            self.addCleanup(installer.wait, 60)
            pages = []

            def game_window():
                if find_window(xvfb):
                    return True
                shot = xvfb.screenshot()
                if not pages or shot != pages[-1]:
                    pages.append(shot)
                # Next on a page; nothing while the files are installed.
                xvfb.run("xdotool", "key", "Return")
                return None

            try:
                wait_until(lambda: installer.poll() is not None or game_window(), 120,
                           interval=1.0, what="the installer to end")
            finally:
                for n, page in enumerate(pages):
                    page.save_png(os.path.join(self.dir, "page-%d.png" % n))
            # The game, started by the finish page, runs on after the installer.
            window = wait_until(lambda: find_window(xvfb), Windows.window_timeout,
                                what="the game's window after the installer")
            window_shot = ["xwd", "-silent", "-id", str(window)]
            wait_until(lambda: read_xwd(subprocess.run(
                window_shot, env=xvfb.env(), capture_output=True).stdout).count(BLUE), 20,
                what="the ball in the game's window")
            xvfb.run("xdotool", "windowfocus", "--sync", str(window), "key", "q")
            self.assertEqual(installer.wait(60), 0)
            self.wine_ended()
        self.assertTrue(os.path.exists(self.drive_c(PROGRAM_FILES[3:] + r"\tolvane.exe")))

    def check_documents(self, folder):
        def read(name):
            with open(os.path.join(folder, name), "rb") as f:
                return f.read()

        with open(ARGS.licence, "rb") as f:
            self.assertEqual(read("LICENSE.txt"), crlf(f.read()))
        with open(ARGS.glut_licence, "rb") as f:
            self.assertEqual(read("freeglut-COPYING.txt"), crlf(f.read()))
        readme = read("README.txt")
        self.assertIn(b"\r\n", readme, "the read-me has no Windows line ends")
        self.assertIn(b"freeglut " + ARGS.glut_version.encode(), readme)


def find_window(xvfb):
    """The id of the game's window on the display, or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE],
                           env=xvfb.env(), stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=10)
    return int(found.stdout.split()[0]) if found.stdout.split() else None


def shown_windows(xvfb):
    """The names of the windows shown on the display."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                           env=xvfb.env(), stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=10)
    names = []
    for window in found.stdout.split():
        named = subprocess.run(["xdotool", "getwindowname", window], env=xvfb.env(),
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=10)
        names.append(named.stdout.strip())
    return names


def command_line(text):
    """(program, [argument, ...]) of a Windows command line whose program may be quoted."""
    if text.startswith('"'):
        program, _, rest = text[1:].partition('"')
    else:
        program, _, rest = text.partition(" ")
    return program, rest.split()


def crlf(text):
    """The text with Windows line ends."""
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def registry_values(registry, key):
    """{name: str or int} of the key in a wine registry file (system.reg), or None. Holds
    strings ("..."), DWORDs (dword:) and leaves other types out."""
    lines = registry.splitlines()
    try:
        start = next(n for n, line in enumerate(lines) if line.startswith(key + " "))
    except StopIteration:
        return None
    values = {}
    for line in lines[start + 1:]:
        if not line.strip() or line.startswith("["):
            break
        match = re.match(r'"((?:[^"\\]|\\.)*)"=(.*)$', line)
        if not match:
            continue
        name, value = unescape(match.group(1)), match.group(2)
        if value.startswith('"') and value.endswith('"'):
            values[name] = unescape(value[1:-1])
        elif value.startswith("dword:"):
            values[name] = int(value[6:], 16)
    return values


def unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def shortcut_icon(link):
    """(icon file, icon index) of a Windows shortcut (.lnk), or None without an icon."""
    flags, = struct.unpack_from("<I", link, 0x14)
    index, = struct.unpack_from("<i", link, 0x38)
    if not flags & 0x40:  # HasIconLocation
        return None
    at = 0x4C
    if flags & 0x01:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", link, at)[0]
    if flags & 0x02:  # HasLinkInfo
        at += struct.unpack_from("<I", link, at)[0]
    wide = 2 if flags & 0x80 else 1  # IsUnicode
    for bit in (0x04, 0x08, 0x10, 0x20, 0x40):  # name, path, folder, arguments, icon
        if flags & bit:
            count, = struct.unpack_from("<H", link, at)
            text = link[at + 2:at + 2 + wide * count]
            at += 2 + wide * count
    # Some writers count the terminator too.
    return text.decode("utf-16-le" if wide == 2 else "latin-1").rstrip("\0"), index


def nsis_blocks(path):
    """(the header, [each file]) of an NSIS installer made with SetCompressor lzma, each block
    decompressed: the header holds the pages' strings, the files what the installer carries,
    its pages' pictures among them."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"\xef\xbe\xad\xdeNullsoftInst") - 4  # the first header's flags
    if at < 0:
        raise ValueError("%s is no NSIS installer" % path)
    _, total = struct.unpack_from("<ii", data, at + 20)
    blocks, end, at = [], at + total - 4, at + 28  # a CRC after the last block
    while at < end:
        size, = struct.unpack_from("<I", data, at)
        body = data[at + 4:at + 4 + (size & 0x7FFFFFFF)]
        if size & 0x80000000:
            # LZMA's properties, then the stream, of unknown length: the .lzma layout.
            body = lzma.LZMADecompressor(lzma.FORMAT_ALONE).decompress(
                body[:5] + b"\xff" * 8 + body[5:])
        blocks.append(body)
        at += 4 + (size & 0x7FFFFFFF)
    return blocks[0], blocks[1:]


def bmp_colours(bitmap):
    """(width, height, {(r, g, b)}) of a 24-bit BMP."""
    if bitmap[:2] != b"BM":
        raise ValueError("not a BMP file")
    offset, = struct.unpack_from("<I", bitmap, 10)
    _, width, height, _, bits = struct.unpack_from("<IiiHH", bitmap, 14)
    if bits != 24:
        raise ValueError("a BMP of %d bits a pixel, not 24" % bits)
    row = (3 * width + 3) // 4 * 4
    colours = set()
    for y in range(abs(height)):
        line = bitmap[offset + y * row:offset + y * row + 3 * width]
        colours.update((r, g, b) for b, g, r in struct.iter_unpack("3B", line))
    return width, abs(height), colours


def copy_prefix(new, prefix):
    """A copy of the new wine prefix: the files copied, but for the folders of wine's own
    programs and libraries, nearly all of its size, which programs only read: those are hard
    links."""
    if not os.path.isfile(os.path.join(new, "system.reg")):
        raise FileNotFoundError("no new wine prefix in %s: make one with tests/windows/wine-run"
                                " --new-prefix" % new)
    shared = {os.path.join(new, "drive_c", "windows", name) for name in ("system32", "syswow64")}

    def copy(source, target):
        if source in shared:
            return shutil.copytree(source, target, symlinks=True, copy_function=os.link)
        return shutil.copytree(source, target, symlinks=True, ignore=lambda folder, names: [
            name for name in names if os.path.join(folder, name) in shared])

    copy(new, prefix)
    for folder in shared:
        if os.path.isdir(folder):
            copy(folder, os.path.join(prefix, os.path.relpath(folder, new)))


def arguments(parser):
    for name in ("zip", "installer", "licence", "glut-licence", "glut-version", "version",
                 "wizard-bitmap", "prefix", "out"):
        parser.add_argument("--" + name, required=True)


def setup(options):
    global ARGS
    ARGS = options
    for name in ("zip", "installer", "licence", "glut_licence", "wizard_bitmap", "prefix",
                 "out"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    os.makedirs(ARGS.out, exist_ok=True)


if __name__ == "__main__":
    runner.main(arguments, setup)
