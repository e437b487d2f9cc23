"""End-to-end tests of the web build: the site served on 127.0.0.1 and played in headless Chromium.

    python3 test_web.py --site build-web/site --out build-web/web WebTest.test_frame

Each test opens the page in a browser of its own and drives it with real input events through
the DevTools protocol; pictures are checked pixel by pixel from the browser's screenshots, with
the picture checks of the desktop tests. Every test also checks that the page logged no script
error.
"""

import argparse
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

from support import browser  # noqa: E402
from support.picture import (BLUE, GREEN, H, PIVOT, RED, START, W, WHITE,  # noqa: E402
                             PictureChecks, angle_deg, away, ball, barrel_angle, distance, off_path,
                             pivot_column)
from support.process import wait_until  # noqa: E402
from support.program import BANNER, TITLE  # noqa: E402
from support.runner import run_tests  # noqa: E402

SITE = None
OUT = None
SCREEN = (1600, 1200)  # the browser's screen, which full screen fills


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
    return r.getBoundingClientRect();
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


class WebGame:
    """The game in a page, with the interface of the desktop tests' Game: canvas pixels for the
    pointer and the pictures, keys by their X names."""

    def __init__(self, page):
        self.page = page
        self.last_image = None
        self.pointer = (W / 2, H / 2)
        self.box = page.canvas_box()

    def key(self, *names, delay_ms=0):
        self.page.key(*names)

    def move(self, x, y):
        self.pointer = (x, y)
        self.page.move(self.box[0] + x, self.box[1] + y)

    def click(self, button=1):
        self.page.click(self.box[0] + self.pointer[0], self.box[1] + self.pointer[1],
                        {1: "left", 2: "middle", 3: "right"}[button])

    def screenshot(self):
        self.last_image = self.page.screenshot(self.page.canvas_box())
        return self.last_image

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

    def game(self):
        """The page, loaded, with the banner written and a first frame drawn."""
        if self.browser is None:
            self.site = browser.Site(SITE).__enter__()
            self.addCleanup(self.site.__exit__, None, None, None)
            self.browser = browser.Chromium(self.log_dir).__enter__()
            self.addCleanup(self.browser.__exit__, None, None, None)
        page = self.browser.open(self.site.url)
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
        notice = page.screenshot(tuple(page.evaluate(
            "(r => [r.left, r.top, r.right, r.bottom].map(Math.round))"
            "(document.getElementById('ended').getBoundingClientRect())")))
        self.assertGreater(notice.count((0x11, 0x11, 0x11)), 200, "no text in the notice")

    def around_notice(self, page):
        """The parts of the canvas left, right, above and below the notice of the end."""
        left, top, right, bottom = page.canvas_box()
        nl, nt, nr, nb = page.evaluate(
            "(r => [r.left, r.top, r.right, r.bottom].map(Math.round))"
            "(document.getElementById('ended').getBoundingClientRect())")
        return [(left, top, nl, bottom), (nr, top, right, bottom), (nl, top, nr, nt),
                (nl, nb, nr, bottom)]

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
        page.evaluate("(gl => (gl.enable(0x1234), gl.lineWidth(-1)))(canvas.getContext('webgl')),"
                      " 0")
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
                shot = wait_until(lambda: (lambda s: s if ball(s) and distance(
                    ball(s), (sh / 2, sh / 2)) < 4 else None)(page.screenshot()), 10,
                    what="the game re-laid at full screen")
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
        self.browser = browser.Chromium(self.log_dir).__enter__()
        self.addCleanup(self.browser.__exit__, None, None, None)
        with self.subTest(site="without tolvane.wasm"):
            partial = os.path.join(OUT, "not_started", "site")
            shutil.rmtree(partial, ignore_errors=True)
            os.makedirs(partial)
            for name in ("index.html", "tolvane.js"):
                shutil.copy(os.path.join(SITE, name), partial)
            with browser.Site(partial) as site:
                page = self.browser.open(site.url)
                page.wait_for("!document.getElementById('errors').hidden", what="the report")
                self.assertRegex(page.evaluate("document.getElementById('errors').textContent"),
                                 r"^The game could not start: [^\n]*wasm[^\n]*\n$")
                self.assertEqual(page.evaluate("document.getElementById('hint').textContent"),
                                 "The game could not start.")
                self.assertEqual(self.output(page), "")
        with self.subTest(site="opened from the disk"):
            page = self.browser.open("file://" + os.path.join(SITE, "index.html"))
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
                for path, kind in [("", "text/html"), ("tolvane.js", "text/javascript"),
                                   ("tolvane.wasm", "application/wasm")]:
                    with urllib.request.urlopen(url + path, timeout=10) as reply:
                        self.assertEqual(reply.headers.get_content_type(), kind, path)
                        with open(os.path.join(SITE, path or "index.html"), "rb") as f:
                            self.assertEqual(reply.read(), f.read(), path)
                # A browser that goes away in the middle of a download, as on a reload: the
                # server finds the connection reset while it writes, and says nothing of it.
                dropped = socket.socket()
                dropped.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                dropped.connect(("127.0.0.1", urllib.parse.urlsplit(url).port))
                dropped.sendall(b"GET /tolvane.wasm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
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

    def test_play(self):
        """script/play --web in a copy of the source tree, with no X display: it installs first,
        builds the site, prints the address alone on standard output, serves the site there,
        and ends with status 0 on Ctrl-C (SIGINT to its process group, as a terminal sends it)
        and on SIGTERM."""
        root = os.path.join(HERE, "..", "..")
        copy = os.path.join(OUT, "play", "src")
        shutil.rmtree(os.path.dirname(copy), ignore_errors=True)
        os.makedirs(copy)
        for entry in ("CMakeLists.txt", "cmake", "platform", "script", "src", "tests"):
            source = os.path.join(root, entry)
            (shutil.copytree if os.path.isdir(source) else shutil.copy)(
                source, os.path.join(copy, entry))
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
                with urllib.request.urlopen(url + "tolvane.wasm", timeout=10) as reply:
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


def main():
    global SITE, OUT
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--site", required=True, help="the web build's site folder")
    parser.add_argument("--out", required=True, help="folder for logs and pictures")
    args, rest = parser.parse_known_args()
    SITE = os.path.abspath(args.site)
    OUT = os.path.abspath(args.out)
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run_tests(rest))


if __name__ == "__main__":
    main()
