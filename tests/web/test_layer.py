"""The web layer's GL: its pictures beside those of Emscripten's emulation, and its errors.

    python3 test_layer.py --scenes build-web/site-scenes --short build-web/site-scenes-short \
        --reference build-web/site-reference [--desktop build/tests/web/scenes/tolvane_scene] \
        --out build-web/web LayerTest.test_same_as_emulation

The sites are the game with the scenes of tests/web/Scenes.cpp laid from the page by name
(tests/web/SceneHook.cpp): two draw with the web layer's batches (--short with a stream of 40
vertices, so that primitives run on from one stream to the next), the reference with the
emulation, which draws each glBegin/glEnd on its own.
In each scene the pictures must be the same, pixel for pixel; the desktop program's (--desktop,
on an Xvfb) may differ on a few pixels of edges. The pictures of a failed comparison are kept in
the output folder. GL called wrongly raises the errors that GL raises, and errors that other code
raises on the WebGL context are reported after the next frame.
"""

import argparse
import os
import re
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from support.chromium import Chromium  # noqa: E402
from support.site import Site  # noqa: E402
from support.picture import BLUE, GREEN, RED, WHITE  # noqa: E402
from support.runner import run_tests  # noqa: E402
from support.scenes import desktop_args, lay, misuse, misuse_names  # noqa: E402
from support.x11 import Game, Xvfb  # noqa: E402

SITES = {}  # "layer", "short", "emulation": the site folders
DESKTOP = None
OUT = None

# The worlds compared with the emulation and the desktop, and their pellets: no pellet, 100 and
# 1000, the ball turned and the cannon aimed.
WORLDS = {"empty": 0, "ball-turned": 0, "aimed-100": 100, "aimed-1000": 1000,
          "upright-1000": 1000}

# Each way of misuse of tests/web/Scenes.cpp: the errors that GL reports for it, first one first.
MISUSES = {
    "none": [],
    "modelview-full": [],  # 31 pushes onto the first of 32 matrices
    "modelview-overflow": ["stack overflow"],
    "modelview-underflow": ["stack underflow"],
    "projection-full": [],
    "projection-overflow": ["stack overflow"],
    "projection-underflow": ["stack underflow"],
    "texture-full": [],  # 9 pushes onto the first of 10
    "texture-overflow": ["stack overflow"],
    "matrix-mode-colour": ["invalid enumerant"],
    "points": ["invalid enumerant"],  # glBegin(GL_POINTS), which the layer does not draw
    "push-inside": ["invalid operation"],  # glPushMatrix between glBegin and glEnd
    "get-error-inside": ["invalid operation"],  # glGetError between glBegin and glEnd
    "clear-unknown-bit": ["invalid value"],
    "clear-accumulation-buffer": [],  # a buffer the canvas lacks, but a valid bit
    "viewport-negative": ["invalid value"],
    "end-alone": ["invalid operation"],  # glEnd without glBegin
    "two-errors": ["invalid operation"],  # only the first kept
}
# Where the desktop's GL (Mesa) answers otherwise: it draws points, which the layer does not.
ON_THE_DESKTOP = {"points": []}


def shown(page, name, **settings):
    """The picture of the canvas once the page has drawn the named scene and shown it."""
    lay(page, name, **settings)
    # Two animation frames later the drawn frame is on the screen.
    page.evaluate("new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)))")
    return page.screenshot(page.canvas_box())


def errors_text(page):
    """What the program wrote to standard error, as the page shows it."""
    return page.evaluate("document.getElementById('errors').textContent")


def differences(a, b):
    """The pixels where two pictures of one size differ, as (x, y)."""
    return [(i % a.width, i // a.width) for i, (p, q) in enumerate(zip(a.pixels, b.pixels))
            if p != q]


def on_edge(shot, x, y):
    """Whether a pixel has a neighbour, across a side or a corner, of another colour."""
    v = shot.pixels[y * shot.width + x]
    for ny in range(max(0, y - 1), min(shot.height, y + 2)):
        row = shot.pixels[ny * shot.width + max(0, x - 1):ny * shot.width + min(shot.width, x + 2)]
        if any(p != v for p in row):
            return True
    return False


class LayerTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.log_dir = os.path.join(OUT, "pictures")
        os.makedirs(cls.log_dir, exist_ok=True)
        cls.sites = {}
        for name, path in SITES.items():
            cls.sites[name] = Site(path).__enter__()
            cls.addClassCleanup(cls.sites[name].__exit__, None, None, None)
        cls.browser = Chromium(cls.log_dir).__enter__()
        cls.addClassCleanup(cls.browser.__exit__, None, None, None)

    def pages(self):
        """A page of each site by its name, each running with a first frame drawn: "layer",
        "short" (the layer with a stream of 40 vertices) and "emulation"."""
        pages = {}
        for name, site in self.sites.items():
            page = self.browser.open(site.url)
            page.wait_for("typeof Module._sceneLay === 'function' && Module.calledRun === true",
                          20, "the game to start")
            pages[name] = page
        return pages

    def compare(self, name, draw, pages=None):
        """The picture that draw(page) gives of each site of the layer beside the emulation's:
        the same, pixel for pixel. Returns the emulation's."""
        shots = {site: draw(page) for site, page in (pages or self.pages()).items()}
        reference = shots.pop("emulation")
        for site, ours in shots.items():
            self.assertEqual((ours.width, ours.height), (reference.width, reference.height))
            wrong = differences(ours, reference)
            if wrong:
                ours.save_png(os.path.join(self.log_dir, "%s-%s.png" % (name, site)))
                reference.save_png(os.path.join(self.log_dir, name + "-emulation.png"))
            self.assertEqual(wrong[:20], [], "%d pixels differ in scene %s of the %s site "
                             "(pictures in %s)" % (len(wrong), name, site, self.log_dir))
        return reference

    def compare_scene(self, name, pellets, pages=None):
        pages = pages or self.pages()
        reference = self.compare(name, lambda page: shown(page, name), pages)
        self.assertEqual(pages["emulation"].evaluate("Module._scenePellets()"), pellets)
        # A scene that drew nothing in both would match too: it must show what it holds.
        self.assertGreater(reference.count(BLUE), 2000)
        self.assertGreater(reference.count(RED), 600)
        self.assertGreater(reference.count(WHITE), 100000)
        if pellets:
            self.assertGreater(reference.count(GREEN), pellets * 20)

    def test_same_as_emulation(self):
        """Every scene: no pellet, 100 and 1000, the ball turned and the cannon aimed."""
        for name, pellets in WORLDS.items():
            with self.subTest(scene=name):
                self.compare_scene(name, pellets)

    def test_scenes_refused(self):
        """A scene or a key that the table lacks, or a value that a key does not take, is
        refused with what is wrong, and nothing is laid in its place."""
        cases = [
            ("an unknown scene", "aimed-10", {}, "no such scene: aimed-10"),
            ("an unknown key", "empty", {"pelets": 10}, "pelets=10"),
            ("a fraction of a pellet", "empty", {"pellets": 1.5}, "pellets=1.5"),
            ("a flag of 2", "empty", {"frozen": 2}, "frozen=2"),
            ("no number", "empty", {"ball": "x"}, "ball='x'"),
        ]
        page = self.pages()["layer"]
        lay(page, "aimed-100")
        for what, name, settings, wrong in cases:
            with self.subTest(case=what):
                with self.assertRaisesRegex(ValueError, re.escape(wrong)):
                    lay(page, name, **settings)
                self.assertEqual(page.evaluate("Module._scenePellets()"), 100)

    def test_drawn_before_a_clear(self):
        """What a frame draws before its clear is wiped by it: the layer draws its stream before
        clearing, as the emulation does at once."""
        self.compare_scene("covered-100", 100)

    def test_every_primitive(self):
        """Triangles, quads, a strip and a fan with a colour at each vertex, unfinished
        triangles and quads left out, a quad strip, and a polygon in a colour between 0 and 1:
        as the emulation draws them, also where they run on from one stream to the next."""
        reference = self.compare("primitives", lambda page: shown(page, "primitives"))
        # Blends of the six colours fill the shapes, and nothing is missing from them.
        self.assertGreater(len(reference.colours()), 1000)
        self.assertGreater(reference.count((0, 0, 0)), 40 * 10 * 6)
        self.assertGreater(reference.count((128, 64, 191)), 3000)

    def test_streams_and_viewports(self):
        """Pictures of what the layer's stream must carry over as the emulation draws it: quad
        strips broken across streams after an odd vertex, a stream in the full form of over
        30,000 vertices whose first vertices alone need it, and drawing in four viewports in
        turn. Each picture must show what it holds: how many colours at least, and pixels of
        some colours."""
        cases = {
            "quad-strips": (300, {}),
            "stream-forms": (40, {(128, 64, 191): 20000}),
            "viewports": (300, {(0, 0, 0): 1000}),
        }
        pages = self.pages()
        for name, (colours, counts) in cases.items():
            with self.subTest(scene=name):
                reference = self.compare(name, lambda page: shown(page, name), pages)
                self.assertGreater(len(reference.colours()), colours)
                for colour, count in counts.items():
                    self.assertGreater(reference.count(colour), count, colour)

    def test_desktop_differs_only_on_edges(self):
        """Every scene in the desktop program's window (Mesa's GL on an Xvfb) differs from the
        web layer's picture at most on the pixels of edges: where they differ, each picture has
        a pixel of another colour next to it, and few of the edges' pixels differ."""
        self.assertTrue(DESKTOP, "no desktop scene program given (--desktop)")
        page = self.pages()["layer"]
        log_dir = os.path.join(OUT, "desktop-scenes")
        with Xvfb(log_dir=log_dir) as xvfb:
            for name in WORLDS:
                with self.subTest(scene=name):
                    web = shown(page, name)
                    with Game(DESKTOP, xvfb, log_dir, name=name,
                              args=desktop_args(name)) as game:
                        desktop = game.wait_until(
                            lambda: (lambda s: s if s.count(BLUE) > 2000 else None)(
                                game.screenshot()), 10, what="the scene drawn")
                    self.assertEqual((desktop.width, desktop.height), (web.width, web.height))
                    wrong = differences(web, desktop)
                    inside = [p for p in wrong if not (on_edge(web, *p) and on_edge(desktop, *p))]
                    if inside:
                        web.save_png(os.path.join(log_dir, name + "-web.png"))
                        desktop.save_png(os.path.join(log_dir, name + "-desktop.png"))
                    self.assertEqual(inside[:20], [], "%d of %d differing pixels off the edges "
                                     "in scene %s (pictures in %s)"
                                     % (len(inside), len(wrong), name, log_dir))
                    # Rounding moves a few edge pixels (under 1 % in these scenes); a picture
                    # moved by a whole pixel would change half of them.
                    edges = sum(on_edge(web, x, y) for y in range(web.height)
                                for x in range(web.width))
                    self.assertLess(len(wrong), 0.02 * edges, "scene %s" % name)

    def test_errors_as_on_the_desktop(self):
        """The desktop program's GL (Mesa on an Xvfb) reports for each misuse the errors that
        the layer must report, but where it draws what the layer does not."""
        self.assertTrue(DESKTOP, "no desktop scene program given (--desktop)")
        log_dir = os.path.join(OUT, "desktop-misuse")

        def ended():
            text = game.stderr().decode()
            return text if "misuse end\n" in text else None

        with Xvfb(log_dir=log_dir) as xvfb:
            with Game(DESKTOP, xvfb, log_dir, name="misuse", args=["--misuse"]) as game:
                text = game.wait_until(ended, 10, what="every misuse done")
        found = {}
        for line in text.splitlines():
            if line.startswith("misuse "):
                texts = found.setdefault(line[len("misuse "):], [])
            else:
                texts.append(line)
        self.assertEqual(found.pop("end"), [])
        expected = dict(MISUSES, **ON_THE_DESKTOP)
        self.assertEqual(found, {name: ["OpenGL Error at misuse: " + t for t in texts]
                                 for name, texts in expected.items()})

    def test_errors_of_the_layer(self):
        """GL called wrongly in the layer reports what GL reports, only the first error until it
        is read; afterwards the frame is drawn as before."""
        pages = self.pages()
        layer = pages["layer"]
        # Every way that the page knows has its errors here, and no more.
        self.assertEqual(sorted(misuse_names(layer)), sorted(MISUSES))
        for name, texts in MISUSES.items():
            with self.subTest(case=name):
                before = errors_text(layer)
                misuse(layer, name)
                self.assertEqual(errors_text(layer)[len(before):],
                                 "".join("OpenGL Error at misuse: %s\n" % t for t in texts))
        self.compare_scene("aimed-100", 100, pages=pages)

    def test_errors_of_other_callers(self):
        """Errors that another caller raises on the game's WebGL context are reported after the
        very next frame, as on the desktop, not some frames later: one, or two of two kinds,
        each read at once."""
        cases = [
            ("one error", "gl.enable(0x1234)", ["invalid enumerant"]),
            ("two errors", "gl.enable(0x1234), gl.viewport(0, 0, -1, -1)",
             ["invalid enumerant", "invalid value"]),
        ]
        page = self.pages()["layer"]
        lay(page, "empty")  # held still: no frame but those laid below
        for what, provoke, texts in cases:
            # The layer also asks WebGL every 64th time; of three frames in a row, two are not
            # such.
            for _ in range(3):
                with self.subTest(case=what):
                    before = errors_text(page)
                    page.evaluate("(gl => (%s, 0))(canvas.getContext('webgl'))" % provoke)
                    lay(page, "empty")
                    self.assertEqual(page.evaluate("Module._sceneFrames()"), 1)
                    # WebGL gives its pending errors in an order of its own.
                    self.assertEqual(sorted(errors_text(page)[len(before):].splitlines()),
                                     sorted("OpenGL Error at after drawing: " + t
                                            for t in texts))

    def test_lost_context(self):
        """The first glGetError after the WebGL context is lost reports its error, which has no
        text of GLU's, by its number (WebGL's CONTEXT_LOST_WEBGL), and then no more."""
        page = self.pages()["layer"]
        lay(page, "empty")
        before = errors_text(page)
        # In one go: the page stops the game when it hears of the loss.
        after = page.evaluate(
            "(() => { canvas.getContext('webgl').getExtension('WEBGL_lose_context')"
            ".loseContext(); Module.ccall('sceneMisuse', 'string', ['string'], ['none']);"
            " return document.getElementById('errors').textContent; })()")
        self.assertEqual(after[len(before):], "OpenGL Error at misuse: %d\n" % 0x9242)


def main():
    global DESKTOP, OUT
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenes", required=True, help="the site over the web layer")
    parser.add_argument("--short", required=True,
                        help="the scene site over the layer with a stream of 40 vertices")
    parser.add_argument("--reference", required=True, help="the site over the emulation")
    parser.add_argument("--desktop", help="the desktop build's scene program, tolvane_scene")
    parser.add_argument("--out", required=True, help="folder for logs and pictures")
    args, rest = parser.parse_known_args()
    DESKTOP = args.desktop and os.path.abspath(args.desktop)
    SITES.update(layer=os.path.abspath(args.scenes), short=os.path.abspath(args.short),
                 emulation=os.path.abspath(args.reference))
    OUT = os.path.abspath(args.out)
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run_tests(rest))


if __name__ == "__main__":
    main()
