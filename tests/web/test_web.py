"""End-to-end tests of the web build: the site served on 127.0.0.1 and played in a browser engine.

    python3 test_web.py --site build-web/site --out build-web/web --engine firefox WebTest.test_frame

The engine is headless Chromium (through the DevTools protocol), Firefox (through WebDriver
BiDi) or WebKitGTK's MiniBrowser (through WebKitWebDriver). Each test opens the page in a
browser of its own and drives it with real input events; pictures are checked pixel by pixel
from the browser's screenshots, with the picture checks of the desktop tests. Every test also
checks that the page logged no script error.
"""

import argparse
import re
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

from support import browser, firefox, webdriver, webkit  # noqa: E402
from support.picture import (BLUE, GREEN, H, PIVOT, RED, START, W, WHITE,  # noqa: E402
                             PictureChecks, angle_deg, away, ball, barrel_angle, distance, off_path,
                             pivot_column)
from support.process import wait_until  # noqa: E402
from support.program import BANNER, TITLE  # noqa: E402
from support.runner import run_tests  # noqa: E402
from support.site import game_file  # noqa: E402

SITE = None
OUT = None
ENGINES = {"chromium": browser.Chromium, "firefox": firefox.Firefox, "webkit": webkit.WebKit}
ENGINE = "chromium"
SCREEN = (1600, 1200)  # the browser's screen, which full screen fills

# Phones in portrait and in landscape, the narrowest phone, and a desktop of a high density.
PORTRAIT = browser.Device(390, 844, 3, touch=True)
LANDSCAPE = browser.Device(844, 390, 3, touch=True)
NARROW = browser.Device(320, 568, 2, touch=True)
DENSE = browser.Device(1480, 900, 2)
BUTTONS = "zx+-prfq"  # the keys of the page's buttons
RECT = "(r => [r.left, r.top, r.right, r.bottom])(%s.getBoundingClientRect())"
# The page's elements in order, by tag and id: what a page left whole still has.
SHAPE = "Array.from(document.querySelectorAll('*'), e => e.tagName + '#' + e.id).join(' ')"


# The lines of an element's text as laid out: for each, its text, the top, bottom and right of
# its box, its left and the left of its first character that is no tab ("ink"), and the width of
# its first space (0 if none). Geometry of the layout, not pixels of a font.
LAID_OUT_LINES = """(() => {
  const chars = [];
  const walker = document.createTreeWalker(document.getElementById('%s'), NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode())
    for (let i = 0; i < n.data.length; i++) chars.push([n, i]);
  const box = (from, to) => {
    const r = document.createRange();
    r.setStart(chars[from][0], chars[from][1]);
    r.setEnd(chars[to - 1][0], chars[to - 1][1] + 1);
    // The boxes of the characters alone: WebKit adds an empty one at the end of the line
    // before when the range starts just after its newline.
    const boxes = [...r.getClientRects()].filter(b => b.width > 0);
    const left = Math.min(...boxes.map(b => b.left)), right = Math.max(...boxes.map(b => b.right));
    return {top: Math.min(...boxes.map(b => b.top)), bottom: Math.max(...boxes.map(b => b.bottom)),
            left: left, right: right, width: right - left};
  };
  const text = chars.map(([n, i]) => n.data[i]).join('');
  const lines = [];
  let start = 0;
  for (const line of text.split('\\n')) {
    const entry = {text: line};
    if (line.length) {
      const all = box(start, start + line.length);
      const ink = start + line.search(/[^\\t]/);
      const space = line.indexOf(' ');
      Object.assign(entry, {top: all.top, bottom: all.bottom, left: all.left, right: all.right,
                            ink: box(ink, ink + 1).left,
                            space: space < 0 ? 0 : box(start + space, start + space + 1).width});
    }
    lines.push(entry);
    start += line.length + 1;
  }
  return lines;
})()"""


def blobs(image, colour):
    """How many separate patches of the colour the picture has (pixels touching at a side or
    a corner are one patch)."""
    left, top, right, bottom = image.bbox(colour) or (0, 0, 0, 0)
    todo = {(x, y) for y in range(top, bottom) for x in range(left, right)
            if image.pixel(x, y) == colour}
    found = 0
    while todo:
        found += 1
        edge = [todo.pop()]
        while edge:
            x, y = edge.pop()
            for near in [(x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]:
                if near in todo:
                    todo.remove(near)
                    edge.append(near)
    return found


class WebGame:
    """The game in a page, with the interface of the desktop tests' Game: canvas pixels for the
    pointer and the pictures, keys by their X names."""

    def __init__(self, page):
        self.page = page
        self.last_image = None
        self.pointer = (W / 2, H / 2)
        self.box = page.canvas_box()
        # The page's notice of a pause lies over the canvas: the pictures here are of the
        # game's drawing alone (test_phone.py checks the notice).
        page.evaluate("document.getElementById('paused').style.visibility = 'hidden', 0")

    def key(self, *names, delay_ms=0):
        self.page.key(*names)

    def move(self, x, y):
        self.pointer = (x, y)
        self.page.move(self.box[0] + x, self.box[1] + y)

    def click(self, button=1):
        self.page.click(self.box[0] + self.pointer[0], self.box[1] + self.pointer[1],
                        {1: "left", 2: "middle", 3: "right"}[button])

    def screenshot(self):
        """The canvas in the screen's pixels: at a device pixel ratio r, r pixels a CSS pixel,
        which is one pixel of the drawing buffer a pixel of the picture."""
        self.last_image = self.page.screenshot(self.rect())
        return self.last_image

    # -- the canvas in buffer pixels, as the game sees its window, and fingers on it

    def rect(self):
        """The canvas's (left, top, right, bottom) in CSS pixels of the page, unrounded."""
        return tuple(self.page.evaluate(RECT % "canvas"))

    def buffer(self):
        return tuple(self.page.evaluate("[canvas.width, canvas.height]"))

    def at(self, x, y):
        """Where on the page the buffer pixel (x, y) is."""
        left, top, right, bottom = self.rect()
        width, height = self.buffer()
        return (left + x * (right - left) / width, top + y * (bottom - top) / height)

    def touch_down(self, x, y, finger=0):
        self.page.touch_down(*self.at(x, y), finger=finger)

    def touch_move(self, x, y, finger=0):
        self.page.touch_move(*self.at(x, y), finger=finger)

    def touch_up(self, finger=0):
        self.page.touch_up(finger)

    def tap(self, x, y):
        self.page.tap(*self.at(x, y))

    def button(self, key):
        """The centre of the page's button of that key, on the page."""
        left, top, right, bottom = self.page.evaluate(
            RECT % ("document.querySelector('button[data-key=\"%s\"]')" % key))
        return ((left + right) / 2, (top + bottom) / 2)

    def press(self, *keys):
        """Taps the buttons of these keys in turn."""
        for key in keys:
            self.page.tap(*self.button(key))

    def hold(self, key, seconds):
        """A finger on the button of that key for a while."""
        self.page.touch_down(*self.button(key), finger=9)
        time.sleep(seconds)
        self.page.touch_up(9)

    def ended(self):
        return not self.page.evaluate("document.getElementById('ended').hidden")

    def running(self):
        return not self.ended()

    def wait_until(self, condition, timeout=10.0, interval=0.05, what="condition"):
        """As process.wait_until, but fails at once if the game has ended or the page failed."""

        def check():
            errors = self.page.errors()
            if errors:
                raise AssertionError("script errors while waiting for %s: %r" % (what, errors))
            if self.ended():
                raise AssertionError("the game ended while waiting for %s" % what)
            return condition()

        return wait_until(check, timeout, interval, what)


class WebTest(PictureChecks, unittest.TestCase):
    def setUp(self):
        self.log_dir = os.path.join(OUT, self._testMethodName[len("test_"):])
        os.makedirs(self.log_dir, exist_ok=True)
        self.browser = None

    def start_browser(self):
        self.browser = ENGINES[ENGINE](self.log_dir).__enter__()
        self.addCleanup(self.browser.__exit__, None, None, None)

    def serve(self, site_dir):
        """The site served for this test's engine, which may need a script put in its page."""
        site = browser.Site(site_dir).__enter__()
        self.addCleanup(site.__exit__, None, None, None)
        if getattr(ENGINES[ENGINE], "preload", None):
            webdriver.preload_site(site.server, ENGINES[ENGINE].preload)
        return site

    def game(self, device=None):
        """The page, loaded, with the banner written and a first frame drawn; on the screen of
        `device`, a browser.Device, if given."""
        if self.browser is None:
            self.site = self.serve(SITE)
            self.start_browser()
        page = self.browser.open(self.site.url, device=device)
        self.addCleanup(self.save_failure, page)
        page.wait_for("document.getElementById('output').textContent.length > 0",
                      what="the banner")
        game = WebGame(page)
        game.wait_until(lambda: game.screenshot().count(BLUE), 10, what="a first frame")
        return game

    def save_failure(self, page):
        # Keeps the last picture of the page when a test fails, for the reader of its log.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        failed = [t for t, _ in (result.failures + result.errors if result else [])
                  if getattr(t, "test_case", t) is self]
        if failed or not getattr(self._outcome, "success", True):
            try:
                path = os.path.join(self.log_dir, "page.png")
                page.screenshot().save_png(path)
                print("last picture of the page: %s" % path, file=sys.stderr)
            except Exception as e:  # the browser may be gone
                print("no picture of the page: %s" % e, file=sys.stderr)

    def finish(self, game, key="q"):
        """Every game ends the same way: the key ends it and the page says so; the banner is
        all the standard output, nothing was written to standard error, and no script failed."""
        game.key(key)
        self.assertEnded(game)
        self.assertEqual(self.output(game.page), BANNER.decode())
        self.assertNoErrors(game.page)

    def output(self, page):
        return page.evaluate("document.getElementById('output').textContent")

    def assertNoErrors(self, page):
        self.assertEqual(page.errors(), [])
        self.assertEqual(page.evaluate("document.getElementById('errors').textContent"), "")
        self.assertTrue(page.evaluate("document.getElementById('errors').hidden"))

    def assertEnded(self, game):
        wait_until(game.ended, 5, what="the page to say that the game has ended")
        page = game.page
        self.assertEqual(page.evaluate("document.getElementById('ended-text').textContent"),
                         "The game has ended.")
        self.assertEqual(page.evaluate("document.getElementById('again').textContent"),
                         "Play again")
        # The notice covers the middle of the canvas: dark text on white inside a black frame.
        # WebKit's pictures are of its last paint, which may come after the notice is shown.
        region = tuple(page.evaluate(
            "(r => [r.left, r.top, r.right, r.bottom].map(Math.round))"
            "(document.getElementById('ended').getBoundingClientRect())"))
        wait_until(lambda: page.screenshot(region).count((0x11, 0x11, 0x11)) > 200, 5,
                   what="text in the notice")

    def around_notice(self, page):
        """The parts of the canvas left, right, above and below the notice of the end."""
        left, top, right, bottom = page.canvas_box()
        nl, nt, nr, nb = page.evaluate(
            "(r => [r.left, r.top, r.right, r.bottom].map(Math.round))"
            "(document.getElementById('ended').getBoundingClientRect())")
        # A pixel apart from the notice, whose edges may fall between the screen's pixels.
        return [(left, top, nl - 1, bottom), (nr + 1, top, right, bottom),
                (nl, top, nr, nt - 1), (nl, nb + 1, nr, bottom)]

    # ---- The page -------------------------------------------------------------------------------

    def test_page(self):
        """The title, the 800 x 600 canvas with the game, and the banner under it as a console
        shows it: the program's standard output, its tabs and blank lines kept."""
        game = self.game()
        page = game.page
        self.assertEqual(page.evaluate("document.title"), TITLE)
        self.assertEqual(page.evaluate("[canvas.width, canvas.height]"), [W, H])
        left, top, right, bottom = game.box
        self.assertEqual((right - left, bottom - top), (W, H))
        self.assertEqual(self.output(page), BANNER.decode())
        # In a monospaced font with tabs of 8, as a terminal shows it.
        self.assertEqual(page.evaluate(
            "(s => s.whiteSpace + ' ' + s.tabSize)"
            "(getComputedStyle(document.getElementById('output')))"), "pre 8")

        self.assertEqual(page.evaluate(
            "getComputedStyle(document.getElementById('output')).fontFamily"), "monospace")

        # As laid out, whatever fonts the machine has: each line of text on a row of its own,
        # blank ones too, none wrapped; the tab moves the key lines right by eight spaces; the
        # rules of dashes are the widest lines, and start where the title does.
        lines = page.evaluate(LAID_OUT_LINES % "output")
        text = BANNER.decode().split("\n")
        self.assertEqual([line["text"] for line in lines], text)
        pitch = float(page.evaluate(
            "getComputedStyle(document.getElementById('output')).lineHeight")[:-2])
        shown = [(i, line) for i, line in enumerate(lines) if line["text"]]
        first = shown[0]
        for i, line in shown:
            self.assertAlmostEqual(line["top"] - first[1]["top"], (i - first[0]) * pitch,
                                   delta=1, msg="line %d, %r" % (i, line["text"]))
            self.assertLess(line["bottom"] - line["top"], 1.5 * pitch, "line %d wraps" % i)
        rule, title, key = lines[1], lines[2], lines[5]
        self.assertEqual((rule["text"], key["text"][0]), ("-" * 71, "\t"))
        self.assertAlmostEqual(rule["left"], title["left"], delta=1)
        self.assertAlmostEqual(key["ink"] - title["left"], 8 * title["space"], delta=1)
        self.assertAlmostEqual(rule["right"], lines[len(text) - 2]["right"], delta=1)
        self.assertEqual(max(line["right"] for _, line in shown), rule["right"])
        self.finish(game)

    def test_errors(self):
        """The program's standard error is on the page too, in red beside the banner, as the
        console shows it: GL errors raised under the game are reported after the next frame,
        one line each with the texts of the web layer, and the game plays on."""
        game = self.game()
        page = game.page
        self.assertTrue(page.evaluate("document.getElementById('errors').hidden"))
        raise_enum, raise_value = "canvas.getContext('webgl').enable(0x1234), 0", \
            "canvas.getContext('webgl').lineWidth(-1), 0"
        if ENGINE == "firefox":  # Firefox's WebGL keeps only the first error until it is read
            page.evaluate(raise_enum)
            page.wait_for("document.getElementById('errors').textContent.length > 0", 5,
                          "the first report")
            page.evaluate(raise_value)
        else:
            page.evaluate(raise_enum + ", " + raise_value)
        page.wait_for("document.getElementById('errors').textContent.split('\\n').length > 2",
                      5, "the reports")
        lines = page.evaluate("document.getElementById('errors').textContent").split("\n")
        self.assertEqual(sorted(lines), ["", "OpenGL Error at after drawing: invalid enumerant",
                                         "OpenGL Error at after drawing: invalid value"])
        self.assertFalse(page.evaluate("document.getElementById('errors').hidden"))
        region = tuple(page.evaluate(
            "(r => [r.left, r.top, r.right, r.bottom].map(Math.round))"
            "(document.getElementById('errors').getBoundingClientRect())"))
        # Beside the canvas, under the banner, and on the screen without scrolling.
        self.assertGreaterEqual(region[0], game.box[2])
        self.assertGreaterEqual(region[1], page.evaluate(
            "document.getElementById('output').getBoundingClientRect().bottom"))
        self.assertLessEqual(region[3], page.evaluate("innerHeight"))
        shot = page.screenshot(region)
        red = sum(1 for y in range(shot.height) for x in range(shot.width)
                  if (lambda p: p[0] > 120 and p[1] < 60 and p[2] < 60)(shot.pixel(x, y)))
        self.assertGreater(red, 200, "no red text in %r" % (region,))
        self.assertEqual(self.output(page), BANNER.decode())
        self.assertEqual(page.errors(), [])
        before = ball(game.screenshot())
        game.wait_until(lambda: distance(ball(game.screenshot()), before) > 20, 10,
                        what="the ball to move on")
        game.key("q")
        self.assertEnded(game)

    def test_frame(self):
        """The first frame: white, the cannon upright at canvas (0.5, 0), the ball on its way
        from the start with its marker; after r and p, the reset state held still."""
        game = self.game()
        first = game.last_image
        self.assertEqual((first.width, first.height), (W, H))
        # Where on its way depends on how long the page took to load and to be looked at.
        self.assertBallWhole(first, 60)
        self.assertLess(off_path(ball(first)), 6, "first seen at %r" % (ball(first),))
        self.assertCannon(first, 300, 60)
        game.key("r", "p")
        # The barrel is the web layer's rectangle: 15 x 60 pixels, standing on the floor.
        self.assertResetFrame(self.frozen(game))
        game.key("p")
        self.finish(game)

    # ---- Play -----------------------------------------------------------------------------------

    def test_bounce(self):
        """The ball falls, bounces off the floor and the right wall, and stays on the canvas."""
        game = self.game()
        self.assertBounces(game, 60)  # pictures come slowly on a busy machine
        self.finish(game)

    def test_aim(self):
        """Each pointer move turns the barrel toward where the pointer is now."""
        game = self.game()
        self.assertAims(game)
        self.finish(game)

    def test_fire(self):
        """A click on the canvas gives it the keys and fires a pellet from the muzzle along the
        barrel, which flies to the edge and is gone."""
        game = self.game()
        page = game.page
        # An eighth of the speed: a flight of seven seconds, seen in many pictures even when
        # they come a second apart.
        game.key(*["minus"] * 20)
        page.click(900, 700)  # beside the canvas: the page takes the keys
        self.assertEqual(page.evaluate("document.activeElement.id"), "")
        target = (100, 500)
        expected = angle_deg(PIVOT, target)
        game.move(*target)
        self.shot_where(game, lambda s: abs(barrel_angle(s) - expected) < 4, "the barrel to turn")
        self.assertIsNone(game.screenshot().centroid(GREEN))
        game.click()
        self.assertEqual(page.evaluate("document.activeElement.id"), "canvas")
        path = []

        def gone():
            c = game.screenshot().centroid(GREEN)
            if c:
                path.append(c)
            return path and not c

        game.wait_until(gone, 30, 0, "the pellet to fly off")
        self.assertFlight(path, PIVOT, expected)
        # It reaches the left edge: one screenshot's flight on from where it was last seen.
        step = path[-2][0] - path[-1][0]
        self.assertLess(path[-1][0] - step, 15, "pellet vanished at %r" % (path[-1],))
        self.finish(game)

    def test_hit(self):
        """Pellets that hit the ball turn it off the path it follows unshot."""
        game = self.game()

        def fire(game):
            for _ in range(3):
                game.click()
                time.sleep(0.03)

        self.assertHitTurnsTheBall(game, fire, unshot_tolerance=6)
        self.finish(game)

    # ---- Keys -----------------------------------------------------------------------------------

    def test_slide(self):
        """z and x slide the cannon, and stop its pivot at the edges."""
        game = self.game()
        self.assertSlides(game)
        self.finish(game)

    def test_speed(self):
        """+ (from the main keys or the keypad) speeds the ball up and - slows it down."""
        game = self.game()

        def across(*keys):
            # How far the ball moves across in one second after a reset.
            game.key(*keys, "p")
            time.sleep(1)
            game.key("p")
            return ball(self.frozen(game))[0] - START[0]

        self.assertSpeeds(game, across, ["plus"] * 5 + ["KP_Add"] * 5)
        self.finish(game)

    def test_pause_reset(self):
        """p freezes the picture and p again restarts from the reset state; r resets the ball
        and the cannon, staying paused when paused."""
        game = self.game()
        self.assertPauseHolds(game)
        game.key("p", "x", "x", "x")
        self.shot_where(game, lambda s: away(s, 60), "the ball to leave its start")
        game.key("p")
        self.assertAlmostEqual(pivot_column(self.frozen(game)), 336, delta=1)
        game.key("r")
        shot = self.shot_where(game, lambda s: not away(s, 4), "the reset picture")
        self.assertResetState(shot)
        time.sleep(0.5)
        self.assertTrue(game.screenshot() == shot, "r ended the pause")
        game.key("p")
        self.shot_where(game, lambda s: away(s, 30), "the ball to move again")
        self.finish(game)

    def test_uppercase(self):
        """Q, P, R, Z, X and F are not commands: the game goes on as before."""
        game = self.game()
        self.assertUpperCaseIgnored(game)
        self.assertFalse(game.ended())
        self.assertFalse(game.page.evaluate("!!document.fullscreenElement"))
        self.finish(game)

    def test_focus(self):
        """Keys reach the game only while the canvas has the focus, and then the page does not
        scroll or act on them; without the focus the page has its keys back."""
        game = self.game()
        page = game.page
        page.evaluate("window.scrollTo(0, 0), 0")
        page.evaluate("document.body.style.minHeight = '4000px', 0")  # room to scroll
        # A listener after the page's own: did the page keep the browser from acting?
        page.evaluate("window.kept = []; window.addEventListener('keydown', "
                      "e => kept.push(e.key + ':' + e.defaultPrevented)), 0")
        self.assertEqual(page.evaluate("document.activeElement.id"), "canvas")
        game.key("x", "space", "ArrowDown", "PageDown")
        self.shot_where(game, lambda s: abs(pivot_column(s) - 312) <= 1, "the x key")
        self.assertEqual(page.evaluate("window.scrollY"), 0)
        self.assertEqual(page.evaluate("kept"),
                         ["x:true", " :true", "ArrowDown:true", "PageDown:true"])

        page.click(900, 700)  # beside the canvas
        self.assertEqual(page.evaluate("document.activeElement.id"), "")
        game.key("x", "x", "q")
        time.sleep(0.3)
        self.assertAlmostEqual(pivot_column(game.screenshot()), 312, delta=1)
        self.assertFalse(game.ended(), "q without the focus ended the game")
        game.key("space")
        wait_until(lambda: page.evaluate("window.scrollY") > 0, 5, what="space to scroll")
        page.evaluate("window.scrollTo(0, 0), 0")

        game.move(312, 200)  # the pointer goes on aiming without the keys
        self.shot_where(game, lambda s: s.bbox(RED)[1] == 540, "the barrel upright")
        game.click()  # gives the canvas the keys back, and fires
        self.assertEqual(page.evaluate("document.activeElement.id"), "canvas")
        self.shot_where(game, lambda s: s.count(GREEN), "the pellet of the click")
        game.key("x")
        self.shot_where(game, lambda s: abs(pivot_column(s) - 324) <= 1, "the x key")
        self.finish(game)

    def test_fullscreen(self):
        """f asks for full screen and the game fills the screen; f again, Esc, which the browser
        keeps for itself in full screen, or the browser's own way out bring back the 800 x 600
        canvas, and f works again after each."""
        game = self.game()
        page = game.page
        sw, sh = SCREEN
        game.key("p")
        for leave in ("browser", "Escape", "f"):  # f must work after the browser has left
            with self.subTest(leave=leave):
                game.key("f")
                page.wait_for("!!document.fullscreenElement", 5, "full screen")
                page.wait_for("canvas.width == %d && canvas.height == %d" % SCREEN, 5,
                              "a canvas the size of the screen")
                self.assertEqual(tuple(page.canvas_box()), (0, 0, sw, sh))
                # A pointer that rests while the page changes under it aims too (WebKit sends it
                # a move): in each layout it rests above the cannon, which stands upright.
                page.move(sh / 2, sh / 4)
                # The game is paused: its picture at full screen is one that stays. WebKit shows
                # black, and parts of frames of the old size, until its window has grown.
                last = [None]

                def settled():
                    s = page.screenshot()
                    before, last[0] = last[0], s
                    return s if s == before and ball(s) and distance(
                        ball(s), (sh / 2, sh / 2)) < 4 else None

                shot = wait_until(settled, 10, 0.2, "the game re-laid at full screen")
                self.assertEqual(shot.colours(), {WHITE, BLUE, RED})
                self.assertBallWhole(shot, sh / 10)
                self.assertCannon(shot, sh / 2, sh / 10)
                self.assertEqual(page.evaluate("document.activeElement.id"), "canvas")
                if leave == "browser":
                    page.evaluate("document.exitFullscreen().then(() => 0)")
                else:
                    game.key(leave)
                # The canvas's pixels and then its place on the page, laid out anew.
                page.wait_for("!document.fullscreenElement && canvas.width == 800 && "
                              "canvas.height == 600", 5, "the 800 x 600 canvas")
                page.wait_for("(r => r.width == 800 && r.height == 600)"
                              "(canvas.getBoundingClientRect())", 5, "the canvas laid out")
                page.wait_for("document.activeElement.id == 'canvas'", 5, "the focus back")
                game.box = page.canvas_box()
                self.assertEqual((game.box[2] - game.box[0], game.box[3] - game.box[1]), (W, H))
                game.move(H / 2, H / 4)
                self.assertResetState(self.frozen(game))
        game.key("p")
        self.finish(game)

    def test_quit(self):
        """q and Esc end the game as exit(0) does: the picture and the keys stop, the page says
        so and offers to play again, which starts a new game."""
        for key in ["q", "Escape"]:
            with self.subTest(key=key):
                game = self.game()
                page = game.page
                self.shot_where(game, lambda s: away(s, 30), "the ball to leave its start")
                game.key(key)
                self.assertEnded(game)
                self.assertEqual(page.evaluate("document.activeElement.id"), "again")
                # The loop has stopped: no motion, and neither keys nor the mouse act. The
                # canvas is looked at around the notice, whose button the click unfocuses.
                around = self.around_notice(page)
                last = [page.screenshot(r) for r in around]
                game.key("p", "r", "x", "f")
                game.move(100, 500)
                game.click()
                time.sleep(1)
                self.assertTrue([page.screenshot(r) for r in around] == last, "the game goes on")
                self.assertFalse(page.evaluate("!!document.fullscreenElement"))
                self.assertEqual(self.output(page), BANNER.decode())
                self.assertNoErrors(page)
                # Play again: a new game, with its banner and its ball.
                page.evaluate("document.getElementById('again').click(), 0")
                page.wait_for("document.getElementById('output').textContent.length > 0 && "
                              "document.getElementById('ended').hidden", what="a new game")
                again = WebGame(page)
                again.wait_until(lambda: again.screenshot().count(BLUE), 10, what="a frame")
                self.assertEqual(self.output(page), BANNER.decode())
                self.finish(again, key)

    def test_not_started(self):
        """A page whose game cannot start says so where a player looks, rather than loading for
        ever: a site without its .wasm, and a page opened from the disk, which browsers do not
        let fetch the .wasm beside it."""
        self.start_browser()
        with self.subTest(site="without tolvane.wasm"):
            partial = os.path.join(OUT, "not_started", "site")
            shutil.rmtree(partial, ignore_errors=True)
            os.makedirs(partial)
            for name in ("index.html", game_file(SITE, ".js")):
                shutil.copy(os.path.join(SITE, name), partial)
            site = self.serve(partial)
            page = self.browser.open(site.url)
            page.wait_for("!document.getElementById('errors').hidden", what="the report")
            self.assertRegex(page.evaluate("document.getElementById('errors').textContent"),
                             r"^The game could not start: [^\n]*wasm[^\n]*\n$")
            self.assertEqual(page.evaluate("document.getElementById('hint').textContent"),
                             "The game could not start.")
            self.assertEqual(self.output(page), "")
        with self.subTest(site="opened from the disk"):
            page = self.browser.open("file://" + os.path.join(SITE, "index.html"))
            if ENGINE == "firefox":
                # Firefox lets a page from the disk fetch the files beside it: the game plays.
                page.wait_for("document.getElementById('output').textContent.length > 0",
                              what="the banner")
                self.assertEqual(self.output(page), BANNER.decode())
                return
            self.assertIn("serve its folder from a web server (script/play --web does)",
                          page.evaluate("document.getElementById('hint').textContent"))
            self.assertEqual(self.output(page), "")

    def test_serve(self):
        """The server of script/play --web: the address on a line of its own, the site with
        the types browsers want, and a clean stop on SIGINT (Ctrl-C) and on SIGTERM."""
        server = os.path.join(HERE, "..", "..", "platform", "web", "serve.py")
        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signum.name):
                process = subprocess.Popen([sys.executable, server, SITE],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.addCleanup(process.kill)
                self.addCleanup(process.stdout.close)
                self.addCleanup(process.stderr.close)
                line = process.stdout.readline().decode()
                self.assertRegex(line, r"^http://127\.0\.0\.1:[0-9]+/\n$")
                url = line.strip()
                for path, kind in [("", "text/html"), (game_file(SITE, ".js"), "text/javascript"),
                                   (game_file(SITE, ".wasm"), "application/wasm")]:
                    with urllib.request.urlopen(url + path, timeout=10) as reply:
                        self.assertEqual(reply.headers.get_content_type(), kind, path)
                        with open(os.path.join(SITE, path or "index.html"), "rb") as f:
                            self.assertEqual(reply.read(), f.read(), path)
                # A browser that goes away in the middle of a download, as on a reload: the
                # server finds the connection reset while it writes, and says nothing of it.
                dropped = socket.socket()
                dropped.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                dropped.connect(("127.0.0.1", urllib.parse.urlsplit(url).port))
                dropped.sendall(b"GET /%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                % game_file(SITE, ".wasm").encode())
                self.assertTrue(dropped.recv(1).startswith(b"H"))
                dropped.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                dropped.close()
                time.sleep(0.5)  # for the server's write to meet the reset
                process.send_signal(signum)
                self.assertEqual(process.wait(timeout=5), 0)
                self.assertEqual(process.stdout.read(), b"")
                self.assertEqual(process.stderr.read(), b"")
                with self.assertRaises(OSError):
                    urllib.request.urlopen(url, timeout=5)

    def test_serve_faults(self):
        """The server answers each bad request with an HTTP error and writes nothing on the
        terminal: a NUL byte, a way out of the site, a link in the site to outside it, a folder,
        a garbled or oversized request; it refuses a bad port in one line; and it closes, after
        about 30 s, a connection that sends nothing and one that trickles its request."""
        server = os.path.join(HERE, "..", "..", "platform", "web", "serve.py")
        for port in ("70000", "-1", "http", "99999999999999999999"):
            with self.subTest(port=port):
                run = subprocess.run([sys.executable, server, SITE, "--port", port],
                                     capture_output=True, timeout=10)
                self.assertEqual((run.returncode, run.stdout), (2, b""))
                self.assertEqual(run.stderr.decode(), "serve: bad port %s: give a number from"
                                 " 0 to 65535\n" % port)

        root = os.path.join(OUT, "serve_faults")
        shutil.rmtree(root, ignore_errors=True)
        self.addCleanup(shutil.rmtree, root, True)
        site = os.path.join(root, "site")
        outside = os.path.join(root, "outside")
        os.makedirs(os.path.join(site, "folder"))
        os.makedirs(outside)
        with open(os.path.join(outside, "secret"), "w") as f:
            f.write("not the site's\n")
        shutil.copy(os.path.join(SITE, "index.html"), site)
        with open(os.path.join(site, "big"), "wb") as f:
            f.write(bytes(50 << 20))  # more than the sockets' buffers hold
        os.symlink(os.path.join(outside, "secret"), os.path.join(site, "secret"))
        os.symlink(outside, os.path.join(site, "elsewhere"))
        process = subprocess.Popen([sys.executable, server, site], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.stderr.close)
        port = urllib.parse.urlsplit(process.stdout.readline().decode().strip()).port

        def connect():
            s = socket.create_connection(("127.0.0.1", port), timeout=60)
            self.addCleanup(s.close)
            return s

        # The slow ones first, to be timed while the rest is asked; the last one asks for a
        # large file and reads none of it.
        silent = connect()
        trickle = connect()
        stalled = socket.socket()
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.addCleanup(stalled.close)
        stalled.connect(("127.0.0.1", port))
        stalled.sendall(b"GET /big HTTP/1.0\r\n\r\n")
        stop = time.monotonic() + 50
        started = time.monotonic()

        def drip():
            try:
                for byte in b"GET /index.html HTTP/1.1\r\nHost: x\r\n" * 10:
                    if time.monotonic() > stop:
                        return
                    trickle.sendall(bytes([byte]))
                    time.sleep(0.5)
            except OSError:
                pass

        threading.Thread(target=drip, daemon=True).start()

        def status(request):
            s = connect()
            s.sendall(request)
            reply = b""
            while b"\r\n" not in reply:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
            return int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/") else reply

        for path, code in [("/", 200), ("/%00", 400), ("/index.html%00", 400),
                           ("/folder%00/index.html", 400), ("/../../../etc/passwd", 404),
                           ("/%2e%2e/outside/secret", 404), ("/secret", 404),
                           ("/elsewhere/secret", 404), ("/folder/", 404), ("/missing", 404),
                           ("/%ff%fe", 404)]:
            with self.subTest(path=path):
                self.assertEqual(status(b"GET %s HTTP/1.0\r\n\r\n" % path.encode()), code)
        for request, code in [(b"GARBAGE\r\n\r\n", 400), (b"GET / HTTP/9\r\n\r\n", 400),
                              (b"BREW / HTTP/1.0\r\n\r\n", 501),
                              (b"GET /" + b"a" * 70000 + b" HTTP/1.0\r\n\r\n", 414),
                              (b"GET / HTTP/1.1\r\nX: " + b"a" * 70000 + b"\r\n\r\n", 431)]:
            with self.subTest(request=request[:20]):
                self.assertEqual(status(request), code)

        for name, s in (("silent", silent), ("trickling", trickle)):
            with self.subTest(connection=name):
                try:
                    while s.recv(4096):
                        pass
                except OSError:
                    pass
                self.assertTrue(25 < time.monotonic() - started < 45,
                                "%s connection closed after %.0f s"
                                % (name, time.monotonic() - started))
        # The server gave up writing to the one that stopped reading: it ends short.
        time.sleep(max(0, started + 40 - time.monotonic()))
        stalled.settimeout(10)
        received = 0
        try:
            while True:
                chunk = stalled.recv(1 << 20)
                if not chunk:
                    break
                received += len(chunk)
        except OSError:
            pass
        self.assertLess(received, 50 << 20, "the stalled download was never dropped")
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=5), 0)
        self.assertEqual(process.stderr.read(), b"")

    def copy_source(self, name):
        """A copy of the source tree in <out>/<name>/src, made anew, for a script to build in."""
        root = os.path.join(HERE, "..", "..")
        copy = os.path.join(OUT, name, "src")
        shutil.rmtree(os.path.dirname(copy), ignore_errors=True)
        os.makedirs(copy)
        for entry in ("CMakeLists.txt", "cmake", "docs", "platform", "script", "src", "tests"):
            source = os.path.join(root, entry)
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
        self.browser = browser.Chromium(self.log_dir).__enter__()
        self.addCleanup(self.browser.__exit__, None, None, None)
        def check(process, n):
            url = process.stdout.readline().decode().strip()
            self.assertRegex(url, r"^http://127\.0\.0\.1:[0-9]+/$")
            page = self.browser.open(url)
            page.wait_for("document.getElementById('output').textContent.length > 0 ||"
                          " !document.getElementById('errors').hidden", 20,
                          "the banner or a failure")
            self.assertEqual(page.errors(), [])
            self.assertEqual(self.output(page), BANNER.decode())
            self.assertTrue(page.evaluate("typeof Module._webChanged%d == 'function'" % n),
                            "an older build")
            page.key("q")
            page.wait_for("!document.getElementById('ended').hidden", 5, "the end")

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

    def test_screenshot(self):
        """A picture of the page in play, with a volley of pellets in flight."""
        game = self.game()
        game.key("r")
        game.move(430, 230)
        for _ in range(3):
            time.sleep(0.2)
            game.click()
        time.sleep(0.2)
        game.key("p")
        shot = self.frozen(game)
        self.assertEqual(shot.colours(), {WHITE, BLUE, RED, GREEN})
        self.assertGreater(shot.count(GREEN), 20)
        page = game.page.screenshot()
        self.assertEqual(page.bbox(GREEN)[:2] > game.box[:2], True)
        page.save_png(os.path.join(OUT, "screenshot.png"))
        game.key("p")
        self.finish(game)


    def test_screenshot_phone(self):
        """A picture of the page on a phone held upright, played by touch, with a volley of
        pellets in flight: docs/screenshot-phone.png."""
        device = browser.Device(390, 844, 2, touch=True)
        game = self.game(device)
        unit = game.buffer()[1]
        game.press("r")
        for _ in range(3):
            time.sleep(0.2)
            game.tap(0.717 * unit, 0.383 * unit)
        time.sleep(0.2)
        game.press("p")
        shot = self.frozen(game)
        self.assertEqual(shot.colours((1, 1, shot.width - 1, shot.height - 1)),
                         {WHITE, BLUE, RED, GREEN})
        self.assertGreater(shot.count(GREEN), 20)
        page = game.page.screenshot()
        self.assertEqual((page.width, page.height), (2 * device.width, 2 * device.height))
        page.save_png(os.path.join(OUT, "screenshot-phone.png"))
        game.press("p")
        self.finish_by_touch(game)

    # ---- Screens, phones and touch --------------------------------------------------------------

    def unshot_track(self, game, seconds):
        """The ball's centres in the next few seconds' pictures, in the pixels of an 800 x 600
        window, so that the desktop's path applies at any scale."""
        unit = game.buffer()[1]
        centres = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            b = self.assertBallWhole(game.screenshot(), 0.1 * unit)
            centres.append((b[0] * H / unit, b[1] * H / unit))
            time.sleep(0.05)
        return centres

    def finish_by_touch(self, game):
        """The end of a game of fingers alone: the Quit button ends it, with nothing on the
        page's standard error and no script error."""
        game.press("q")
        self.assertEnded(game)
        # Fingers on the stopped game and its buttons change nothing and throw nothing.
        page = game.page
        around = self.around_notice(page)
        last = [page.screenshot(r) for r in around]
        width, height = game.buffer()
        game.tap(width * 0.1, height * 0.9)
        game.press("x", "p", "f", "r")
        game.hold("z", 0.8)
        self.assertTrue([page.screenshot(r) for r in around] == last, "the game goes on")
        self.assertFalse(page.evaluate("!!document.fullscreenElement"))
        self.assertEqual(self.output(game.page), BANNER.decode())
        self.assertNoErrors(game.page)

    def assertCrisp(self, shot):
        """Only the game's own colours: none blended at the ball's edge, nor anywhere within the
        picture's outermost pixels (where the capture meets the canvas's outline), as in a
        native window, whose buffer is shown pixel for pixel."""
        left, top, right, bottom = shot.bbox(BLUE)
        self.assertEqual(shot.colours((left - 2, top - 2, right + 2, bottom + 2)), {WHITE, BLUE})
        self.assertEqual(shot.colours((1, 1, shot.width - 1, shot.height - 1)),
                         {WHITE, BLUE, RED})

    def spy_keys(self, page):
        """Records the codes of the keys that the page's buttons send to the game."""
        page.evaluate("window.sent = [], (send => Module.sendKey = k => (sent.push(k), send(k)))"
                      "(Module.sendKey), 0")

    def test_screens(self):
        """On each screen, from a phone 320 CSS pixels wide to a desktop of pixel ratio 2: no
        scrolling sideways; the canvas the largest 4:3 that fits the viewport with every button
        of the game's keys beside or below it; its drawing buffer its size in the screen's
        pixels, which the game takes for its window, so that the reset state is drawn at that
        scale, pixel for pixel, with no blended edge on the ball as in a native window; and the
        hint of the device."""
        cases = [(PORTRAIT, (372, 279), "below"), (LANDSCAPE, (452, 339), "beside"),
                 (NARROW, (304, 228), "below"), (DENSE, (800, 600), "below")]
        for device, size, where in cases:
            with self.subTest(device=device):
                game = self.game(device)
                page = game.page
                self.assertLessEqual(page.evaluate("document.documentElement.scrollWidth"),
                                     device.width)
                left, top, right, bottom = game.rect()
                self.assertAlmostEqual(right - left, size[0], delta=0.1)
                self.assertAlmostEqual(bottom - top, size[1], delta=0.1)
                self.assertTrue(0 <= left and right <= device.width and 0 <= top
                                and bottom <= device.height, game.rect())
                width, height = game.buffer()
                self.assertEqual((width, height), (round((right - left) * device.ratio),
                                                   round((bottom - top) * device.ratio)))
                self.assertEqual(width * 3, height * 4)
                for key in BUTTONS:
                    button = "document.querySelector('button[data-key=\"%s\"]')" % key
                    l, t, r, b = page.evaluate(RECT % button)
                    self.assertTrue(0 <= l and r <= device.width and 0 <= t
                                    and b <= device.height, "button %s at %r" % (key, (l, t)))
                    self.assertTrue(t >= bottom if where == "below" else l >= right,
                                    "button %s at %r is not %s the canvas" % (key, (l, t), where))
                    self.assertGreaterEqual(b - t, 44, "button %s is too small to tap" % key)
                    label = page.evaluate(button + ".getAttribute('aria-label')")
                    self.assertRegex(label, r"^[A-Z][a-z].* \(%s\)$" % re.escape(key))
                hint = page.evaluate("document.getElementById('hint').textContent")
                if device.touch:
                    self.assertRegex(hint, r"^Tap the game to aim and fire")
                    game.press("p", "r")  # r while paused: the reset state, held
                else:
                    self.assertRegex(hint, r"^The game has the keys")
                    game.key("p", "r")
                shot = self.frozen(game)
                self.assertEqual((shot.width, shot.height), (width, height))
                self.assertCrisp(shot)
                self.assertResetState(shot, height)
                self.finish(game)

    def test_reshape(self):
        """A turn of the phone and a change of the pixel ratio (zoom, or another screen) are
        reshapes: the buffer follows the canvas in the new screen's pixels and the game starts
        over at the new size, paused as it was."""
        game = self.game(PORTRAIT)
        page = game.page
        game.press("p")
        self.frozen(game)
        for device, buffer in [(LANDSCAPE, (1356, 1017)), (PORTRAIT, (1116, 837))]:
            page.emulate(device)
            wait_until(lambda: game.buffer() == buffer, 5, what="a buffer of %r" % (buffer,))
            self.assertResetState(self.frozen(game), buffer[1])
        # A mouse and a keyboard where fingers were: the hint follows.
        hint = "document.getElementById('hint').textContent"
        self.assertRegex(page.evaluate(hint), r"^Tap the game")
        page.emulate(browser.Device(390, 844, 3))
        page.wait_for(hint + ".startsWith('The game has the keys')", 5, "the keyboard's hint")
        page.emulate(PORTRAIT)
        page.wait_for(hint + ".startsWith('Tap the game')", 5, "the hint of a touch screen")
        game.press("p")
        self.finish_by_touch(game)

        # The browser's zoom: the canvas grows or shrinks in CSS pixels and keeps its size in
        # the screen's, up to 800 x 600 CSS pixels.
        game = self.game(DENSE)
        page = game.page
        game.key("p")
        for ratio in (3, 1, 2):
            page.set_zoom(ratio)
            page.wait_for("devicePixelRatio == %s" % ratio, 5, "the zoom")

            def matched():
                left, top, right, bottom = game.rect()
                size = (round((right - left) * ratio), round((bottom - top) * ratio))
                return size if game.buffer() == size else None

            width, height = wait_until(matched, 5, what="the buffer to match the canvas")
            self.assertEqual(width * 3, height * 4)
            self.assertEqual(height, min(1200, 600 * ratio) if ratio < 3 else height)
            shot = self.frozen(game)
            self.assertEqual((shot.width, shot.height), (width, height))
            self.assertCrisp(shot)
            self.assertResetState(shot, height)
        game.key("p")
        self.finish(game)

    def test_touch_aim_fire(self):
        """A finger aims the cannon at the point where it lands and fires one pellet; a finger
        that slides aims and fires nothing; each new finger fires and aims."""
        for device in (PORTRAIT, LANDSCAPE):
            with self.subTest(device=device):
                game = self.game(device)
                unit = game.buffer()[1]
                pivot = (unit / 2, unit)

                def pellets():
                    # The pellets in flight, as green blobs, once the newest is clear of the
                    # barrel and the count holds for a few pictures.
                    counts = []

                    def steady():
                        counts.append(blobs(game.screenshot(), GREEN))
                        return counts[-1] if len(counts) > 3 and counts[-1] == counts[-4] \
                            else None

                    time.sleep(0.5)
                    return game.wait_until(steady, 10, 0.05, "the pellets in flight")

                game.press(*["-"] * 20, "r")  # slow flights, seen in many pictures
                self.assertIsNone(game.screenshot().centroid(GREEN))
                for finger, points in enumerate([[(0.3, 0.2), (0.2, 0.6), (0.9, 0.6)],
                                                 [(1.2, 0.4)]]):
                    first = [c * unit for c in points[0]]
                    game.touch_down(*first, finger=finger)
                    for x, y in points:
                        point = (x * unit, y * unit)
                        game.touch_move(*point, finger=finger)
                        expected = angle_deg(pivot, point)
                        self.shot_where(game, lambda s: abs(barrel_angle(s, pivot) - expected)
                                        < 3, "the barrel to point at %.0f degrees" % expected)
                    self.assertEqual(pellets(), finger + 1)
                game.touch_up(1)
                game.touch_up(0)
                self.assertEqual(pellets(), 2, "lifting a finger fired")
                self.finish_by_touch(game)

    def test_touch_hit(self):
        """Pellets fired by taps at the ball turn it off the path it follows unshot."""
        for device in (PORTRAIT, LANDSCAPE):
            with self.subTest(device=device):
                game = self.game(device)
                unit = game.buffer()[1]
                game.press("r")
                alone = self.unshot_track(game, 2.5)
                self.assertLess(max(off_path(c) for c in alone), 6, "unshot track %r" % alone)
                game.press("p")
                self.frozen(game)
                for _ in range(3):
                    game.tap(384 * unit / H, 300 * unit / H)
                game.press("p")
                shot = self.unshot_track(game, 3)
                self.assertGreater(max(off_path(c) for c in shot), 40, "shot track %r" % shot)
                self.finish_by_touch(game)

    def test_touch_keys(self):
        """The buttons by touch alone: each tap sends its key once, as typing it does; z and x
        repeat while held and stop when let go, p never repeats; they slide the cannon, change
        the speed, pause and resume, reset and quit."""
        for device in (PORTRAIT, LANDSCAPE):
            with self.subTest(device=device):
                game = self.game(device)
                page = game.page
                unit = game.buffer()[1]
                step = 0.02 * unit
                self.spy_keys(page)
                game.press("r", "x", "x", "x")
                self.shot_where(game, lambda s: abs(pivot_column(s) - 0.56 * unit) <= 1.5,
                                "three steps right")
                self.assertEqual(page.evaluate("sent"), [ord(k) for k in "rxxx"])
                game.hold("z", 0.9)
                held = page.evaluate("sent.length") - 4
                self.assertGreater(held, 5, "z did not repeat")
                time.sleep(0.5)
                self.assertEqual(page.evaluate("sent.length") - 4, held, "z repeats on")
                self.assertEqual(set(page.evaluate("sent.slice(4)")), {ord("z")})
                left = max(0, 0.56 * unit - held * step)
                self.shot_where(game, lambda s: abs(pivot_column(s) - left) <= 1.5,
                                "%d steps left" % held)
                game.hold("p", 1.5)
                self.assertEqual(page.evaluate("sent.slice(4 + %d)" % held), [ord("p")])
                held_shot = self.frozen(game)
                time.sleep(0.5)
                self.assertTrue(game.screenshot() == held_shot, "the picture changed paused")
                game.press("r")
                self.assertResetState(self.frozen(game), unit)
                game.press("p")
                self.shot_where(game, lambda s: away(s, 0.05 * unit), "the ball to move again")

                def across(*keys):
                    # How far the ball goes across in a second after a reset, in pixels of an
                    # 800 x 600 window: 60 at the first speed.
                    game.press(*keys, "p")
                    time.sleep(1)
                    game.press("p")
                    return ball(self.frozen(game))[0] * H / unit - START[0]

                game.press("p")
                self.frozen(game)
                normal = across()
                fast = across(*["+"] * 10)
                slow = across(*["-"] * 20)
                self.assertGreater(slow, 3, "the ball stood still")
                self.assertGreater(fast, 1.6 * normal, "%.0f fast, %.0f normal" % (fast, normal))
                self.assertGreater(normal, 1.6 * slow, "%.0f normal, %.0f slow" % (normal, slow))
                game.press("p")
                self.finish_by_touch(game)

    def test_touch_fullscreen(self):
        """The full-screen button fills the phone's screen with the game, in its pixels, the
        buttons beside it; the button again, or the browser's own way out, bring back the canvas
        in its place, with the keys; a held button goes in once."""
        for device in (PORTRAIT, LANDSCAPE):
            with self.subTest(device=device):
                game = self.game(device)
                page = game.page
                box, buffer = game.rect(), game.buffer()
                game.press("p")
                for leave in ("button", "browser"):
                    game.hold("f", 0.8)
                    page.wait_for("document.fullscreenElement === stage", 5, "full screen")
                    # The canvas fills the screen but for the buttons beside it, in its pixels.
                    def filled():
                        left, top, right, bottom = game.rect()
                        return game.buffer() == ((right - left) * device.ratio,
                                                 (bottom - top) * device.ratio) and (
                            right - left == device.width or bottom - top == device.height)
                    wait_until(filled, 5, what="a screen's buffer")
                    canvas = game.rect()
                    for key in BUTTONS:
                        x, y = game.button(key)
                        self.assertTrue(0 < x < device.width and 0 < y < device.height, key)
                        self.assertFalse(canvas[0] < x < canvas[2] and canvas[1] < y < canvas[3],
                                         "button %s on the canvas" % key)
                    self.assertEqual(page.evaluate("document.activeElement.id"), "canvas")
                    if leave == "button":
                        game.press("f")
                    else:
                        page.evaluate("document.exitFullscreen().then(() => 0)")
                    page.wait_for("!document.fullscreenElement", 5, "the page back")
                    wait_until(lambda: game.buffer() == buffer, 5, what="the buffer back")
                    self.assertEqual(game.rect(), box)
                    self.assertEqual(page.evaluate("canvas.parentNode.id"), "screen")
                    self.assertEqual(page.evaluate("document.activeElement.id"), "canvas")
                    self.assertResetState(self.frozen(game), buffer[1])
                game.press("p")
                self.finish_by_touch(game)

    def test_touch_quiet(self):
        """Fingers on the canvas and on the buttons (drags, double taps, a pinch) neither
        scroll nor zoom the page, and nothing is logged for them; nor for the wheel over the
        canvas, which scrolls the page as it does any page."""
        game = self.game(PORTRAIT)
        page = game.page
        page.evaluate("document.body.style.minHeight = '4000px', 0")  # room to scroll
        logged = len(page.console()), len(page.log())
        unit = game.buffer()[1]
        for x, y in [game.at(0.6 * unit, 0.7 * unit), game.button("x"), game.button("p")]:
            page.touch_down(x, y)
            for i in range(1, 8):
                page.touch_move(x, y - 30 * i)
                time.sleep(0.02)
            page.touch_up()
            for _ in range(2):
                page.tap(x, y)
        x, y = game.at(0.6 * unit, 0.4 * unit)
        page.touch_down(x - 10, y, 0)
        page.touch_down(x + 10, y, 1)
        for i in range(1, 8):
            page.touch_move(x - 10 - 15 * i, y, 0)
            page.touch_move(x + 10 + 15 * i, y, 1)
        page.touch_up(1)
        page.touch_up(0)
        time.sleep(0.5)
        self.assertEqual(page.evaluate("[scrollX, scrollY, visualViewport.scale]"), [0, 0, 1])
        self.assertEqual(page.console()[logged[0]:], [])
        self.assertEqual(page.log()[logged[1]:], [])
        self.assertEqual(page.errors(), [])
        game.press("q")
        self.assertEnded(game)

        game = self.game(DENSE)
        page = game.page
        page.evaluate("document.body.style.minHeight = '4000px', 0")
        logged = len(page.console()), len(page.log())
        page.wheel(400, 300, 120)
        wait_until(lambda: page.evaluate("scrollY") > 0, 5, what="the wheel to scroll")
        self.assertEqual(page.console()[logged[0]:], [])
        self.assertEqual(page.log()[logged[1]:], [])
        page.evaluate("scrollTo(0, 0), 0")
        self.finish(game)

    def test_modifiers_and_buttons(self):
        """Keys held with Ctrl, Alt or Meta stay the browser's: the game sees none, and the page
        leaves them to the browser. The buttons answer a mouse as a finger (a click sends its
        key once, Left held repeats, Pause held does not) and the keyboard (Enter on a button
        sends its key once), and give the keys back to the canvas."""
        game = self.game()
        page = game.page
        # The modifiers' own presses, which a keyboard sends as WebDriver does (and Chromium's
        # protocol does not), are left out.
        page.evaluate("window.kept = []; window.addEventListener('keydown', e =>"
                      " ['Control', 'Alt', 'Meta'].includes(e.key)"
                      " || kept.push(e.key + ':' + e.defaultPrevented)), 0")
        game.key("r", "Ctrl+x", "Alt+x", "Meta+x", "Ctrl+q", "Alt+q", "Meta+q", "Ctrl+p")
        time.sleep(0.5)
        self.assertEqual(page.evaluate("kept"), ["r:true"] + ["x:false"] * 3
                         + ["q:false"] * 3 + ["p:false"])
        self.assertAlmostEqual(pivot_column(game.screenshot()), 300, delta=1)
        self.assertFalse(game.ended())

        self.spy_keys(page)
        page.click(*game.button("x"))
        self.assertEqual(page.evaluate("document.activeElement.id"), "canvas")
        page.mouse_down(*game.button("z"))
        time.sleep(0.9)
        page.mouse_up(*game.button("z"))
        held = page.evaluate("sent.length") - 1
        self.assertGreater(held, 5, "z held with the mouse did not repeat")
        time.sleep(0.5)
        self.assertEqual(page.evaluate("sent"), [ord("x")] + [ord("z")] * held)
        page.mouse_down(*game.button("p"))
        time.sleep(0.9)
        page.mouse_up(*game.button("p"))
        page.evaluate("document.querySelector('button[data-key=\"x\"]').focus(), 0")
        game.key("Return")
        self.assertEqual(page.evaluate("sent.slice(%d)" % (held + 1)), [ord("p"), ord("x")])
        self.assertEqual(page.evaluate("document.activeElement.id"), "canvas")
        column = 300 + 2 * 12 - held * 12
        self.assertAlmostEqual(pivot_column(self.frozen(game)), column, delta=1)
        game.key("p")
        self.finish(game)

    # ---- What players do to the page -------------------------------------------------------------

    def assertWhole(self, page, shape):
        """The page as it was built: every element in its place once, the canvas in its own
        box with the focus, and no script error."""
        self.assertEqual(page.evaluate(SHAPE), shape)
        self.assertEqual(page.evaluate("canvas.parentNode.id"), "screen")
        self.assertEqual(page.evaluate("document.activeElement.id"), "canvas")
        self.assertEqual(page.errors(), [])

    def settle_fullscreen(self, page, full):
        """Waits for the page to be in full screen or not, with the canvas sized for it."""
        page.wait_for("!!document.fullscreenElement == %s" % ("true" if full else "false"), 5,
                      "full screen" if full else "the page without full screen")
        size = SCREEN if full else (W, H)
        page.wait_for("canvas.width == %d && canvas.height == %d" % size, 5,
                      "a canvas of %d x %d" % size)

    def aim_upright(self, game):
        """The pointer moved above the cannon on the page as laid out at last: WebKit's own
        move of a resting pointer, sent while the page changes, can leave the cannon aimed
        elsewhere."""
        game.move(300, 160)
        game.move(300, 150)

    def type_f(self, page):
        """An f in full screen, as the keyboard's event on the canvas: WebKit's driver leaves
        full screen itself before it types a key, and then types it or not. An exit needs no
        person behind it."""
        page.evaluate("canvas.dispatchEvent(new KeyboardEvent('keydown', {key: 'f',"
                      " bubbles: true, cancelable: true})), 0")

    def test_fullscreen_storm(self):
        """f pressed again and again, as fast as hands go (100 presses 10 ms apart) or as a held
        key repeats (30 and 31 presses 35 ms apart), leaves the page whole, with the page in full
        screen or not as the game believes it is: one more f goes the other way."""
        game = self.game()
        page = game.page
        shape = page.evaluate(SHAPE)
        game.key("p")
        # The pointer rests above the cannon, which stands upright after each reset: a pointer
        # that rests while the page changes under it aims too (WebKit sends it a move).
        game.move(300, 150)
        for count, gap in [(100, 0.010), (30, 0.035), (31, 0.035)]:
            with self.subTest(count=count, gap=gap):
                for _ in range(count):
                    page.key("f")
                    time.sleep(gap)
                # The browser answers the last request or exit within a second or two.
                states = []

                def steady():
                    states.append((page.evaluate("!!document.fullscreenElement"),
                                   game.buffer()))
                    return len(states) > 10 and len(set(states[-10:])) == 1

                wait_until(steady, 10, 0.1, "full screen to settle")
                full = states[-1][0]
                self.assertEqual(states[-1][1], SCREEN if full else (W, H))
                self.assertWhole(page, shape)
                for _ in range(2):
                    if full:
                        self.type_f(page)
                    else:
                        page.key("f")
                    full = not full
                    self.settle_fullscreen(page, full)
                    self.assertWhole(page, shape)
                if full:
                    self.type_f(page)
                    self.settle_fullscreen(page, False)
        self.aim_upright(game)
        self.assertResetState(self.frozen(game))
        game.key("p")
        self.finish(game)

    def test_fullscreen_refused(self):
        """Each way a browser refuses full screen (no such call, a call that throws, a refusal
        by event, a request without a person's key or tap behind it) leaves the page as it was,
        the canvas in place with the keys and nothing thrown, and the next f asks again; an exit
        that the browser refuses leaves the game in full screen, and f works after it."""
        game = self.game()
        page = game.page
        shape = page.evaluate(SHAPE)
        page.evaluate("window.saved = [Element.prototype.requestFullscreen,"
                      " Element.prototype.webkitRequestFullscreen, document.exitFullscreen], 0")
        restore = ("Element.prototype.requestFullscreen = saved[0],"
                   " Element.prototype.webkitRequestFullscreen = saved[1],"
                   " document.exitFullscreen = saved[2], 0")
        refusals = {
            # First, while no key has been pressed on the page: a script's f, with no person
            # behind it, which the browser refuses itself.
            "no gesture": None,
            "no call": "Element.prototype.requestFullscreen = undefined,"
                       " Element.prototype.webkitRequestFullscreen = undefined",
            "a throw": "Element.prototype.requestFullscreen = function () {"
                       " throw new TypeError('refused'); }",
            "an event": "Element.prototype.requestFullscreen = function () {"
                        " setTimeout(() => this.dispatchEvent(new Event('fullscreenerror',"
                        " {bubbles: true})), 0); return Promise.reject(new TypeError('no')); }",
        }
        for name, refuse in refusals.items():
            with self.subTest(refusal=name):
                if refuse is None:
                    page.evaluate("Module.sendKey(102), 0")  # a script's f: no user activation
                else:
                    page.evaluate(refuse + ", 0")
                    game.key("f")
                time.sleep(0.5)
                self.assertFalse(page.evaluate("!!document.fullscreenElement"))
                self.assertEqual(game.buffer(), (W, H))
                self.assertWhole(page, shape)
                self.assertFalse(game.ended())
                page.evaluate(restore)
                if name == "no gesture":
                    game.key("p")  # paused from here on, for the reset state at the end
                game.key("f")
                self.settle_fullscreen(page, True)
                self.assertWhole(page, shape)
                game.key("f")
                self.settle_fullscreen(page, False)
        for name, refuse in [("a throw", "throw new TypeError('refused');"),
                             ("a refused promise", "return Promise.reject(new TypeError('no'));")]:
            with self.subTest(refusal="of the exit, by " + name):
                game.key("f")
                self.settle_fullscreen(page, True)
                page.evaluate("document.exitFullscreen = function () { %s }, 0" % refuse)
                self.type_f(page)
                time.sleep(0.5)
                self.settle_fullscreen(page, True)
                self.assertWhole(page, shape)
                page.evaluate(restore)
                # The game believes it left: in again (already), then out.
                self.type_f(page)
                self.type_f(page)
                self.settle_fullscreen(page, False)
                self.assertWhole(page, shape)
        self.aim_upright(game)
        self.assertResetState(self.frozen(game))
        game.key("p")
        self.finish(game)

    def test_failures(self):
        """A failure during play (the heap full, the WebGL context lost, a script error, a
        promise refused with no one to hear it) ends the game where it is, with a notice that
        says so; the hint no longer offers the keys, no input acts or throws after it, and
        Play again starts a new game."""
        failures = [
            ("out of memory", "WebAssembly.Memory.prototype.grow = function () {"
             " throw new RangeError('no more'); }, (() => { for (let i = 0; i < 400000 &&"
             " document.getElementById('ended').hidden; i++) canvas.dispatchEvent("
             "new MouseEvent('mousedown', {bubbles: true, clientX: 100, clientY: 100})); })()",
             "The game has stopped: it ran out of memory.", "Aborted"),
            ("a lost context", "canvas.getContext('webgl').getExtension('WEBGL_lose_context')"
             ".loseContext()", "The game has stopped: the browser took its drawing (WebGL) "
             "away. Reload the page to play again.", None),
            ("a script error", "setTimeout(() => { throw new Error('broken'); }, 0)",
             "The game has stopped after an error.", "broken"),
            ("a refused promise", "setTimeout(() => Promise.reject(new Error('refused')), 0)",
             "The game has stopped after an error.", "refused"),
        ]
        for name, cause, notice, error in failures:
            with self.subTest(failure=name):
                game = self.game()
                page = game.page
                self.shot_where(game, lambda s: away(s, 30), "the ball to leave its start")
                page.evaluate(cause + ", 0")
                page.wait_for("!document.getElementById('ended').hidden", 10, "the notice")
                self.assertEqual(page.evaluate(
                    "document.getElementById('ended-text').textContent"), notice)
                self.assertNotIn("keys", page.evaluate(
                    "document.getElementById('hint').textContent"))
                self.assertIn(notice, page.evaluate(
                    "document.getElementById('errors').textContent"))
                errors = page.errors()
                if error is None:
                    self.assertEqual(errors, [])
                else:
                    self.assertTrue(errors and all(error in e for e in errors), errors)
                self.assertEqual(page.evaluate("document.activeElement.id"), "again")
                # Stopped: no motion, and neither keys nor the pointer nor the buttons act.
                around = self.around_notice(page)
                last = [page.screenshot(r) for r in around]
                page.evaluate("canvas.focus(), 0")
                game.key("p", "r", "x", "f")
                game.move(100, 500)
                game.click()
                page.click(*game.button("x"))
                time.sleep(1)
                self.assertTrue([page.screenshot(r) for r in around] == last, "the game goes on")
                self.assertFalse(page.evaluate("!!document.fullscreenElement"))
                self.assertEqual(page.errors(), errors)
                # Play again, and the new game plays and ends without a failure of its own.
                page.evaluate("document.getElementById('again').click(), 0")
                page.wait_for("document.getElementById('output').textContent.length > 0 && "
                              "document.getElementById('ended').hidden", what="a new game")
                again = WebGame(page)
                wait_until(lambda: again.screenshot().count(BLUE), 10, what="a frame")
                again.key("q")
                self.assertEnded(again)
                self.assertEqual(page.evaluate("document.getElementById('errors').textContent"),
                                 "")
                self.assertEqual(page.errors(), errors)

    def test_heap(self):
        """The heap grows as the desktop's does: 260,000 pellets, more than a heap of 16 MB
        holds, fired while paused, and the game plays on and ends as usual."""
        game = self.game()
        page = game.page
        game.key("p")
        self.frozen(game)
        page.evaluate("(() => { for (let i = 0; i < 260000; i++) canvas.dispatchEvent("
                      "new MouseEvent('mousedown', {bubbles: true, clientX: 100,"
                      " clientY: 100})); })(), 0")
        self.assertFalse(game.ended(), page.evaluate(
            "document.getElementById('ended-text').textContent"))
        self.assertEqual(page.errors(), [])
        self.finish(game)

    def test_icon(self):
        """The page's icon is the game's: docs/tolvane.svg, served as SVG, which the browser
        draws."""
        game = self.game()
        page = game.page
        link = "document.querySelector('link[rel=icon]')"
        self.assertEqual(page.evaluate(link + ".type"), "image/svg+xml")
        status, kind, text = page.evaluate(
            "fetch(%s.href).then(r => r.text().then(t => [r.status,"
            " r.headers.get('content-type'), t]))" % link)
        self.assertEqual((status, kind), (200, "image/svg+xml"))
        with open(os.path.join(HERE, "..", "..", "docs", "tolvane.svg"), encoding="utf-8") as f:
            self.assertEqual(text, f.read())
        size = page.evaluate("new Promise(done => { const i = new Image(); i.onload = () =>"
                             " done([i.naturalWidth, i.naturalHeight]); i.onerror = () =>"
                             " done(null); i.src = %s.href; })" % link)
        self.assertTrue(size and min(size) > 0, size)
        self.finish(game)

def main():
    global SITE, OUT, ENGINE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--site", required=True, help="the web build's site folder")
    parser.add_argument("--out", required=True, help="folder for logs and pictures")
    parser.add_argument("--engine", choices=sorted(ENGINES), default="chromium",
                        help="the browser engine (default: chromium)")
    args, rest = parser.parse_known_args()
    SITE = os.path.abspath(args.site)
    OUT = os.path.abspath(args.out)
    ENGINE = args.engine
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run_tests(rest))


if __name__ == "__main__":
    main()
