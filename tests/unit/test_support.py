"""Unit tests of tests/support, without a display: the picture formats and the exit rule that
every suite depends on, the browsers' key table, the site served with a preload, and the
registry of the browser engines.

    PYTHONPATH=tests python3 tests/unit/test_support.py [SupportTest.test_png_filters]
"""

import array
import os
import re
import struct
import subprocess
import sys
import tempfile
import textwrap
import unittest
import urllib.request
import zlib

from support import binfmt, chromium, engine, engines, runner, webdriver
from support.figures import ldd_paths
from support.image import Image, png_header, read_png, read_png_argb, read_xwd, write_png
from support.picture import BLUE, WHITE, ball, ball_fault, disc_area
from support.site import Site

WEB_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web")

# A picture of 5 x 3 pixels whose bytes differ from their neighbours in every direction, so
# that each PNG filter has something to predict.
WIDTH, HEIGHT = 5, 3
RGB = bytes((x * 53 + y * 101 + c * 29) % 256 for y in range(HEIGHT) for x in range(WIDTH)
            for c in range(3))
# Its alpha in the RGBA form, a value of its own for each pixel.
ALPHA = bytes((i * 37 + 11) % 256 for i in range(WIDTH * HEIGHT))

# A picture of flat colours, as the game draws: runs of one colour, rows like the one above
# and rows that part from it and meet it again, a patch whose edge moves from row to row, and
# a colour at the very end of a row; opaque but for one pixel.
FLAT_WIDTH = 24
FLAT_ROWS = ["wwwwwwwwwwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwwwwwwwwwww", "wwwwwbbbbbwwwwwwwwwwwwwr",
             "wwwwbbbbbbbwwwwwrrrwwwww", "wwwwwwbbbbbbbwwwrrrwwwwr", "bbbbbbbbbbbbbbbbbbbbbbbb"]
FLAT_COLOURS = {"w": (255, 255, 255), "b": (0, 0, 255), "r": (255, 0, 0)}
FLAT = bytes(c for row in FLAT_ROWS for p in row for c in FLAT_COLOURS[p])
FLAT_ALPHA = bytes(128 if i == 50 else 255 for i in range(len(FLAT) // 3))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filtered(row, prior, kind, step):
    """One row as the PNG encoder writes it with filter `kind` (0 to 4; another kind is written
    as it is, unfiltered)."""
    out = bytearray([kind])
    for i, v in enumerate(row):
        a = row[i - step] if i >= step else 0
        b = prior[i]
        c = prior[i - step] if i >= step else 0
        guess = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind] if kind <= 4 else 0
        out.append((v - guess) % 256)
    return out


def png(rgb, kinds, alpha=None, width=WIDTH):
    """A PNG file of the picture, `width` pixels wide, row y written with filter kinds[y]
    (the last kind for the rows after), RGBA with the bytes `alpha` where given."""
    step = 4 if alpha else 3
    pixels = rgb if not alpha else bytes(
        b for i in range(0, len(rgb), 3) for b in rgb[i:i + 3] + alpha[i // 3:i // 3 + 1])
    stride = width * step
    height = len(rgb) // (width * 3)
    kinds = list(kinds) + [kinds[-1]] * (height - len(kinds))
    rows, prior = bytearray(), bytearray(stride)
    for y in range(height):
        row = pixels[y * stride:(y + 1) * stride]
        rows += filtered(row, prior, kinds[y], step)
        prior = row

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def xwd(width, height, bits, masks, byte_order, pixels, pad=0):
    """An XWD dump of TrueColor pixels (values in the masks' layout), rows padded by `pad`."""
    step = bits // 8
    bytes_per_line = width * step + pad
    fields = [100, 7, 2, 24, width, height, 0, byte_order, 32, byte_order, 32, bits,
              bytes_per_line, 4, *masks, 8, 256, 0, width, height, 0, 0, 0]
    order = "little" if byte_order == 0 else "big"
    body = b"".join(b"".join(v.to_bytes(step, order) for v in pixels[y * width:(y + 1) * width])
                    + bytes(pad) for y in range(height))
    return struct.pack(">25I", *fields) + body


# The one key table, as each engine's driver sends its keys.
# name: the DOM key, code, text, Chromium's modifier bits, WebDriver's key values held
KEY_CASES = [
    ("x", "x", "KeyX", "x", 0, []),
    ("X", "X", "KeyX", "X", 8, ["\ue008"]),
    ("plus", "+", "Equal", "+", 8, ["\ue008"]),
    ("KP_Add", "+", "NumpadAdd", "+", 0, []),
    ("Return", "Enter", "Enter", "\r", 0, []),
    ("Ctrl+x", "x", "KeyX", None, 2, ["\ue009"]),
    ("Alt+q", "q", "KeyQ", None, 1, ["\ue00a"]),
    ("Meta+p", "p", "KeyP", None, 4, ["\ue03d"]),
    ("Ctrl+Alt+Escape", "Escape", "Escape", None, 3, ["\ue009", "\ue00a"]),
    ("Shift+space", " ", "Space", " ", 8, ["\ue008"]),
    ("Meta+Shift+F", "F", "KeyF", None, 12, ["\ue008", "\ue03d"]),
]


class SupportTest(unittest.TestCase):
    def test_png_filters(self):
        """Every filter, in RGB and in RGBA (alpha dropped), decodes to the same picture: one
        whose every byte differs from its neighbours, and one of flat colours."""
        for name, rgb, width, alpha in [("varied", RGB, WIDTH, ALPHA),
                                        ("flat", FLAT, FLAT_WIDTH, FLAT_ALPHA)]:
            height = len(rgb) // (width * 3)
            expected = Image(width, height, array.array(
                "I", [(rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]
                      for i in range(0, len(rgb), 3)]))
            for kinds in [(0,), (1,), (2,), (3,), (4,), (4, 3, 1), (1, 4, 2, 4, 1)]:
                for rgba in (False, True):
                    with self.subTest(name, kinds=kinds, rgba=rgba):
                        data = png(rgb, kinds, alpha if rgba else None, width)
                        self.assertEqual(png_header(data),
                                         (width, height, 8, 6 if rgba else 2))
                        self.assertTrue(read_png(data) == expected)

    def test_png_argb(self):
        """Every filter, in RGBA and in RGB (opaque), decodes to the pixels as 0xAARRGGBB, the
        way X's window icons hold them."""
        for kinds in [(0, 0, 0), (1, 2, 3), (4, 4, 4)]:
            for alpha in (False, True):
                with self.subTest(kinds=kinds, alpha=alpha):
                    expected = [(ALPHA[i // 3] if alpha else 255) << 24 | RGB[i] << 16
                                | RGB[i + 1] << 8 | RGB[i + 2] for i in range(0, len(RGB), 3)]
                    self.assertEqual(read_png_argb(png(RGB, kinds, ALPHA if alpha else None)),
                                     (WIDTH, HEIGHT, expected))

    def test_png_written_reads_back(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "p.png")
            write_png(path, WIDTH, HEIGHT, RGB)
            with open(path, "rb") as f:
                image = read_png(f.read())
        self.assertEqual(image.rgb_bytes(), RGB)

    def test_png_faults(self):
        """A damaged PNG is refused, never read as another picture."""
        good = png(RGB, (0, 1, 2))
        idat = good.index(b"IDAT")
        cases = {
            "bad signature": b"\x89PNG\r\n\x1a\x00" + good[8:],
            "bad CRC": good[:idat + 6] + bytes([good[idat + 6] ^ 1]) + good[idat + 7:],
            "truncated": good[:idat + 10],
            "bad filter": png(RGB, (0, 5, 0)),
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises((ValueError, zlib.error)):
                    read_png(data)

    def test_ldd_paths(self):
        """ldd's listing of an amd64 and an arm64 program: each library found by its path, and
        the loader, which ldd lists by its path alone; a library not found and the vDSO left
        out."""
        cases = {
            "amd64": ("""\tlinux-vdso.so.1 (0x00007ffd4b9f2000)
\tlibglut.so.3.12 => /lib/x86_64-linux-gnu/libglut.so.3.12 (0x00007f0c1c5a0000)
\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x00007f0c1c3bf000)
\tlibgone.so.1 => not found
\t/lib64/ld-linux-x86-64.so.2 (0x00007f0c1c61e000)
""", {"libglut.so.3.12": "/lib/x86_64-linux-gnu/libglut.so.3.12",
      "libc.so.6": "/lib/x86_64-linux-gnu/libc.so.6",
      "ld-linux-x86-64.so.2": "/lib64/ld-linux-x86-64.so.2"}),
            "arm64": ("""\tlinux-vdso.so.1 (0x0000005502f40000)
\tlibGLU.so.1 => /lib/aarch64-linux-gnu/libGLU.so.1 (0x0000005502b20000)
\tlibc.so.6 => /lib/aarch64-linux-gnu/libc.so.6 (0x0000005502f60000)
\t/lib/ld-linux-aarch64.so.1 (0x0000005500000000)
""", {"libGLU.so.1": "/lib/aarch64-linux-gnu/libGLU.so.1",
      "libc.so.6": "/lib/aarch64-linux-gnu/libc.so.6",
      "ld-linux-aarch64.so.1": "/lib/ld-linux-aarch64.so.1"}),
        }
        for name, (listing, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(ldd_paths(listing), expected)

    def test_xwd(self):
        """32 bits with the standard masks, in either byte order and with padded rows, and 24
        bits with other masks, all read as the same colours."""
        colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (1, 2, 3), (255, 255, 255), (9, 8, 7)]
        std = [(r << 16) | (g << 8) | b for r, g, b in colours]
        bgr = [(b << 16) | (g << 8) | r for r, g, b in colours]
        cases = [(32, (0xFF0000, 0xFF00, 0xFF), 0, std, 0),
                 (32, (0xFF0000, 0xFF00, 0xFF), 1, std, 0),
                 (32, (0xFF0000, 0xFF00, 0xFF), 0, std, 8),
                 (24, (0xFF, 0xFF00, 0xFF0000), 0, bgr, 2),
                 (24, (0xFF, 0xFF00, 0xFF0000), 1, bgr, 0)]
        for bits, masks, order, pixels, pad in cases:
            with self.subTest(bits=bits, order=order, pad=pad):
                image = read_xwd(xwd(3, 2, bits, masks, order, pixels, pad))
                self.assertEqual((image.width, image.height), (3, 2))
                self.assertEqual([image.pixel(x, y) for y in range(2) for x in range(3)],
                                 colours)
        with self.assertRaises(ValueError):
            read_xwd(xwd(3, 2, 32, (0xFF0000, 0xFF00, 0xFF), 0, std)[:-4])

    def test_ball(self):
        """The ball is found from the blue pixels, and judged whole only at its size."""
        r = 10
        pixels = array.array("I", [0xFFFFFF] * (40 * 40))
        for y in range(40):
            for x in range(40):
                if (x + 0.5 - 20) ** 2 + (y + 0.5 - 15) ** 2 < r * r:
                    pixels[y * 40 + x] = 0x0000FF
        image = Image(40, 40, pixels)
        self.assertEqual(ball(image), (20, 15, 20, 20))
        self.assertIsNone(ball_fault(image, r, tolerance=1))
        self.assertAlmostEqual(image.count(BLUE), disc_area(r), delta=0.04 * disc_area(r))
        self.assertIsNotNone(ball_fault(image, 1.2 * r))
        cut = Image(40, 20, pixels[:40 * 20])  # the lower part of the disc cut off
        self.assertIsNotNone(ball_fault(cut, r))
        self.assertIsNotNone(ball_fault(Image(40, 40, array.array("I", [0xFFFFFF] * 1600)), r))
        self.assertEqual(image.pixel(0, 0), WHITE)

    def test_exit_rule(self):
        """A run passes when it ran something, skipped nothing and failed nothing."""

        class Probe(unittest.TestCase):
            def test_pass(self):
                pass

            def test_skip(self):
                self.skipTest("left out")

            def test_fail(self):
                self.fail("on purpose")

        cases = [(["test_pass"], True), (["test_pass", "test_skip"], False),
                 (["test_pass", "test_fail"], False), ([], False)]
        for names, expected in cases:
            with self.subTest(names=names):
                suite = unittest.TestSuite(Probe(n) for n in names)
                result = unittest.TestResult()
                suite.run(result)
                self.assertEqual(runner.passed(result), expected)

    def test_failure_seen(self):
        """tearDownClass learns whether a test of its class failed, by an assertion, a failed
        check that went on, or an error; a pass or a skip leaves it false."""
        cases = [(["test_pass"], False), (["test_pass", "test_skip"], False),
                 (["test_fail", "test_pass"], True), (["test_pass", "test_check"], True),
                 (["test_error"], True)]
        for names, expected in cases:
            with self.subTest(names=names):
                seen = []

                class Probe(runner.Checks, runner.FailureSeen, unittest.TestCase):
                    @classmethod
                    def tearDownClass(cls):
                        seen.append(cls.failure_seen)

                    def test_pass(self):
                        pass

                    def test_skip(self):
                        self.skipTest("left out")

                    def test_fail(self):
                        self.fail("on purpose")

                    def test_check(self):
                        self.check(False, "a check on purpose")

                    def test_error(self):
                        raise RuntimeError("on purpose")

                suite = unittest.TestSuite([unittest.TestSuite(Probe(n) for n in names)])
                result = unittest.TestResult()
                suite.run(result)
                self.assertEqual(seen, [expected])

    def test_main(self):
        """A script's own options reach its setup, the rest names its tests, and it exits by the
        rule: 0 for a pass, 1 for a failure or a skip, 2 (argparse's) for a missing option."""
        script = textwrap.dedent("""\
            \"\"\"A probe of runner.main.\"\"\"
            import unittest
            from support import binfmt, runner
            VALUE = None
            class Probe(runner.Checks, unittest.TestCase):
                def test_value(self):
                    self.assertEqual(VALUE, "3")
                def test_skip(self):
                    self.skipTest("left out")
                def test_checks(self):
                    self.check(VALUE == "3", "the value is 3")
                    self.check(VALUE != "4", "the value is not 4")
                    print("went on")
            def setup(options):
                global VALUE
                VALUE = options.value
            if __name__ == "__main__":
                runner.main(lambda parser: parser.add_argument("--value", required=True), setup)
            """)
        cases = [(["--value", "3", "Probe.test_value"], 0, "Ran 1 test"),
                 (["Probe.test_value", "--value", "3"], 0, "Ran 1 test"),
                 (["--value", "4", "Probe.test_value"], 1, "FAILED: 1 run, 1 failed"),
                 (["--value", "3", "Probe.test_value", "Probe.test_skip"], 1, "1 skipped"),
                 (["--value", "4", "Probe.test_checks"], 1, "the value is not 4"),
                 (["--value", "3", "Probe.test_checks"], 0, "went on"),
                 (["Probe.test_value"], 2, "--value"),
                 (["--value", "3", "Probe.test_none"], 1, "test_none")]
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "probe.py")
            with open(path, "w") as f:
                f.write(script)
            env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(
                os.path.abspath(__file__))), PYTHONDONTWRITEBYTECODE="1")
            for args, status, shown in cases:
                with self.subTest(args=args):
                    run = subprocess.run([sys.executable, path] + args, env=env, timeout=60,
                                         capture_output=True, text=True)
                    self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                    self.assertIn(shown, run.stdout + run.stderr)

    def test_keys(self):
        """Any key with any modifiers, in the DevTools protocol's events and in W3C actions;
        with Ctrl, Alt or Meta held a key types nothing."""
        sent = []

        class Recorder(chromium.Page):
            def call(self, method, **params):
                sent.append(params)

        page = Recorder(None, "session")
        for name, key, code, text, bits, held in KEY_CASES:
            with self.subTest(key=name):
                del sent[:]
                page.key(name)
                down, up = sent
                self.assertEqual((down["key"], down["code"], down.get("text"),
                                  down["modifiers"]), (key, code, text, bits))
                self.assertEqual(down["type"], "keyDown" if text else "rawKeyDown")
                self.assertEqual((up["type"], up["key"], up["modifiers"], "text" in up),
                                 ("keyUp", key, bits, False))
                value = engine.KEYS[name.split("+")[-1]].webdriver
                actions = webdriver.key_actions([engine.stroke(name)])["actions"]
                self.assertEqual(actions, [{"type": "keyDown", "value": v} for v in held]
                                 + [{"type": "keyDown", "value": value},
                                    {"type": "keyUp", "value": value}]
                                 + [{"type": "keyUp", "value": v} for v in reversed(held)])
        for name in ("Hyper+x", "Ctrl+", "ctrl+x", "F13"):
            with self.subTest(bad=name):
                self.assertRaises(KeyError, engine.stroke, name)

    def test_site_preload(self):
        """A preload script comes first in the page's head, and only in the page; without
        one the page is served as it is; a folder without a page is refused."""
        with tempfile.TemporaryDirectory() as folder:
            page = b"<!doctype html><html><head><title>t</title></head><body></body></html>"
            with open(os.path.join(folder, "index.html"), "wb") as f:
                f.write(page)
            with open(os.path.join(folder, "other.html"), "wb") as f:
                f.write(page)
            preloaded = page.replace(b"<head>", b"<head><script>window.x = 1;</script>")
            for preload, index in ((None, page), ("window.x = 1;", preloaded)):
                with self.subTest(preload=preload), Site(folder, preload=preload) as site:
                    for path, body in (("", index), ("index.html", index),
                                       ("other.html", page)):
                        with urllib.request.urlopen(site.url + path, timeout=10) as reply:
                            self.assertEqual(reply.read(), body, path)
            os.remove(os.path.join(folder, "index.html"))
            for preload in (None, "window.x = 1;"):
                with self.subTest(missing=preload):
                    self.assertRaises(FileNotFoundError, Site(folder, preload).__enter__)

    def test_engine_registry(self):
        """Each engine's entry names a driver of its name, capabilities that exist, an
        environment of its own tools, and tests it leaves out that exist, each with a reason;
        a web test script lists for it its own tests less those."""
        scripts = {}
        for name in sorted(os.listdir(WEB_TESTS)):
            if re.match(r"test_\w+\.py$", name) and name not in ("test_server.py",
                                                                   "test_layer.py"):
                with open(os.path.join(WEB_TESTS, name), encoding="utf-8") as f:
                    scripts[name] = re.findall(r"(?m)^    def test_(\w+)\(self", f.read())
        every = {test for tests in scripts.values() for test in tests}
        self.assertTrue(every)
        for name, entry in engines.ENGINES.items():
            with self.subTest(engine=name):
                browser = entry.browser()
                self.assertTrue(issubclass(browser, engine.Browser), browser)
                self.assertEqual((entry.name, browser.name), (name, name))
                self.assertLessEqual(entry.capabilities, set(engines.CAPABILITIES))
                self.assertLessEqual(set(entry.env.values()), set(entry.tools)
                                     | set(entry.programs))
                self.assertLessEqual(set(entry.excluded), every)
                self.assertTrue(all(entry.excluded.values()), entry.excluded)
                self.assertGreater(entry.processors, 0)
                for script, tests in scripts.items():
                    listed = subprocess.run(
                        [sys.executable, os.path.join(WEB_TESTS, script), "--list", "--engine",
                         name], capture_output=True, text=True, check=True,
                        env=dict(os.environ, PYTHONPATH=os.path.dirname(WEB_TESTS),
                                 PYTHONDONTWRITEBYTECODE="1")).stdout.split()
                    self.assertEqual(listed, sorted(set(tests) - set(entry.excluded)), script)
        with self.assertRaises(KeyError):
            engines.ENGINES["chromium"].can("flight")


    def test_binfmt_register_line(self):
        # A format file of /usr/share/binfmts, as qemu-user-static writes them, and the kernel's
        # line for it: the flags come from its yes/no keys, in the kernel's letters.
        magic = r"\x7f\x45\x4c\x46\x02\x01\x01\x00"
        mask = r"\xff\xff\xff\xff\xff\xff\xff\x00"
        cases = [
            ("interpreter /usr/libexec/qemu-binfmt/aarch64-binfmt-P\nmagic %s\noffset 0\n"
             "mask %s\ncredentials no\nfix_binary yes\npreserve yes\n" % (magic, mask),
             ":qemu-aarch64:M:0:%s:%s:/usr/libexec/qemu-binfmt/aarch64-binfmt-P:PF"
             % (magic, mask)),
            ("package qemu-user-static\n  interpreter /q  \nmagic %s\nmask %s\noffset 4\n"
             "credentials yes\nfix_binary no\n" % (magic, mask),
             ":qemu-aarch64:M:4:%s:%s:/q:C" % (magic, mask)),
            # No offset is 0, no mask is the kernel's default mask, no flags none.
            ("interpreter /q\nmagic %s\n" % magic, ":qemu-aarch64:M:0:%s::/q:" % magic),
            ("magic %s\n" % magic, ValueError),
            ("interpreter /q\n", ValueError),
        ]
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "qemu-aarch64")
            for text, expected in cases:
                with self.subTest(text=text):
                    with open(path, "w") as f:
                        f.write(text)
                    fields = binfmt.read_format(path)
                    if expected is ValueError:
                        self.assertRaises(ValueError, binfmt.register_line, "qemu-aarch64",
                                          fields)
                    else:
                        self.assertEqual(binfmt.register_line("qemu-aarch64", fields), expected)

if __name__ == "__main__":
    runner.main()
