"""Checks what Windows shows of tolvane.exe and the GLUT DLL, read from the files themselves:
the game's icon in every size, the version details of its Properties, and the security flags
(ASLR and DEP) that Windows users expect.

    PYTHONPATH=tests python3 tests/windows/test_resources.py --program tolvane.exe \\
        --icon tolvane.ico --svg tolvane.svg --rsvg-convert PATH --version V \\
        [--glut glut32.dll --glut-version V] [ResourcesTest.test_icon]
"""

import os
import subprocess
import tempfile
import unittest

from support import pe, runner

ARGS = None
ICON_SIZES = [16, 24, 32, 48, 64, 256]


def four_numbers(version):
    """'1.2.3' as Windows keeps it: (1, 2, 3, 0)."""
    numbers = [int(n) for n in version.split(".")]
    return tuple(numbers + [0] * (4 - len(numbers)))


class ResourcesTest(unittest.TestCase):
    def test_icon(self):
        """The program's first icon group is GLUT_ICON, which freeglut puts in the title bar and
        Explorer shows: the game's picture in each size, 32-bit, made from docs/tolvane.svg."""
        groups = pe.PE(ARGS.program).icon_groups()
        self.assertEqual(next(iter(groups), None), "GLUT_ICON",
                         "the first icon group is not GLUT_ICON")
        icons = groups["GLUT_ICON"]
        self.assertEqual([(i.width, i.height) for i in icons],
                         [(s, s) for s in ICON_SIZES])
        self.assertEqual({i.bit_count for i in icons}, {32})
        self.assertEqual(pe.digests(icons), pe.digests(pe.read_ico(ARGS.icon)),
                         "the program's icon images differ from those of the build's icon")
        # The largest image is the picture itself, as a PNG.
        with tempfile.TemporaryDirectory() as tmp:
            png = os.path.join(tmp, "icon.png")
            subprocess.run([ARGS.rsvg_convert, "-w", "256", "-h", "256", "-o", png, ARGS.svg],
                           check=True, timeout=60)
            with open(png, "rb") as f:
                self.assertTrue(icons[-1].data == f.read(),
                                 "the 256 px image is not docs/tolvane.svg")

    def test_version(self):
        """The version details of Properties: tolvane's from project(), freeglut's its own."""
        version = pe.PE(ARGS.program).version()
        self.assertIsNotNone(version, "tolvane.exe has no version resource")
        self.assertEqual(version.file_version, four_numbers(ARGS.version))
        self.assertEqual(version.product_version, four_numbers(ARGS.version))
        strings = version.strings
        for key, value in [("FileVersion", ARGS.version), ("ProductVersion", ARGS.version),
                           ("ProductName", "tolvane"), ("CompanyName", "the tolvane authors"),
                           ("OriginalFilename", "tolvane.exe")]:
            with self.subTest(key=key):
                self.assertEqual(strings.get(key), value)
        self.assertIn("MIT licence", strings.get("LegalCopyright", ""))
        self.assertIn("the tolvane authors", strings.get("LegalCopyright", ""))
        self.assertIn("tolvane", strings.get("FileDescription", ""))
        if ARGS.glut_version:
            glut = pe.PE(ARGS.glut).version()
            self.assertIsNotNone(glut, "the GLUT DLL has no version resource")
            upstream = ARGS.glut_version.split("-")[0]  # Debian's revision is not freeglut's
            self.assertEqual(glut.file_version, four_numbers(upstream))

    def test_security_flags(self):
        """ASLR with 64-bit addresses and DEP, in the program and the GLUT DLL beside it."""
        for path in [ARGS.program] + ([ARGS.glut] if ARGS.glut else []):
            with self.subTest(file=os.path.basename(path)):
                self.assertEqual(pe.PE(path).missing_flags(), [],
                                 "DllCharacteristics lacks these flags")


def arguments(parser):
    for name in ("program", "icon", "svg", "rsvg-convert", "version"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--glut")
    parser.add_argument("--glut-version")


def setup(options):
    global ARGS
    ARGS = options


if __name__ == "__main__":
    runner.main(arguments, setup)
