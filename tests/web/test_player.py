"""Browser tests of the page as a phone player leaves it: the game ended in full screen, or the
phone turned after its end, still shows the game's last picture under the notice.

    python3 test_player.py --site build-web/site --out build-web/web/chromium/player \
        --engine chromium PlayerTest.test_end_keeps_picture

The engine is one of the registry's that can emulate a phone's touch screen; each test serves
the site and opens the page in a browser of its own.
"""

import os
import unittest

from support import engines, webtest
from support.picture import BLACK, BLUE, RED
from support.process import wait_until
from support.site import Site

SITE = None
OUT = None
ENGINES = {name: entry.browser() for name, entry in engines.ENGINES.items()}
ENGINE = "chromium"

PORTRAIT, LANDSCAPE = webtest.PORTRAIT, webtest.LANDSCAPE
RECT = "(r => [r.left, r.top, r.right, r.bottom].map(Math.round))(%s.getBoundingClientRect())"
BUTTON = "document.querySelector('#controls button[data-key=\"%s\"]')"
CANVAS = "document.getElementById('canvas')"
NOTICE = "document.getElementById('ended')"


class PlayerTest(unittest.TestCase):
    def setUp(self):
        self.log_dir = os.path.join(OUT, self._testMethodName[len("test_"):])
        os.makedirs(self.log_dir, exist_ok=True)
        self.site = Site(SITE, preload=ENGINES[ENGINE].preload).__enter__()
        self.addCleanup(self.site.__exit__, None, None, None)
        self.browser = ENGINES[ENGINE](self.log_dir).__enter__()
        self.addCleanup(self.browser.__exit__, None, None, None)

    def game(self, device):
        """The page on a phone, with the game running and its first frame drawn."""
        page = self.browser.open(self.site.url, device=device)
        page.wait_for("document.getElementById('output').textContent.length > 0 && "
                      "typeof Module.sendKey == 'function'", what="the game")
        wait_until(lambda: page.screenshot(page.canvas_box()).count(BLUE), 10,
                   what="a first frame")
        return page

    def tap(self, page, key):
        left, top, right, bottom = page.evaluate(RECT % (BUTTON % key))
        page.tap((left + right) / 2, (top + bottom) / 2)

    def quit_in_full_screen(self, page):
        self.tap(page, "f")
        page.wait_for("!!document.fullscreenElement", 5, "full screen")
        page.wait_for("(c => document.getElementById('stage').classList.contains('full') && "
                      "c.width == Math.round(c.getBoundingClientRect().width * devicePixelRatio))"
                      "(%s)" % CANVAS, 5, "the canvas laid out in full screen")
        wait_until(lambda: page.screenshot(page.canvas_box()).count(BLUE), 5,
                   what="a frame at full screen")
        self.tap(page, "q")

    def quit_then_turn(self, page):
        self.tap(page, "q")
        page.wait_for("!%s.hidden" % NOTICE, 5, "the end of the game")
        before = page.canvas_box()
        page.emulate(LANDSCAPE)
        page.wait_for("innerWidth > innerHeight", 5, "the phone turned")
        wait_until(lambda: page.canvas_box() != before, 5, what="the canvas laid out anew")

    def test_end_keeps_picture(self):
        """A game ended in full screen (Quit), or a phone turned after the end, leaves the page
        with its canvas in its place, the notice over it, and around the notice the game's last
        picture: the ball or the cannon on white, not a canvas gone black."""
        for name, device, end in [("quit in full screen", LANDSCAPE, self.quit_in_full_screen),
                                  ("quit, then turned", PORTRAIT, self.quit_then_turn)]:
            with self.subTest(name):
                page = self.game(device)
                end(page)
                page.wait_for("!%s.hidden && !document.fullscreenElement" % NOTICE, 5,
                              "the end, out of full screen")
                page.wait_for("!document.getElementById('stage').classList.contains('full')",
                              5, "the page laid out")
                canvas = page.canvas_box()
                width = page.evaluate("innerWidth")
                self.assertLessEqual(canvas[2], width, "the canvas is not back in the page")
                notice = page.evaluate(RECT % NOTICE)
                around = [(canvas[0], canvas[1], canvas[2], notice[1]),
                          (canvas[0], notice[3], canvas[2], canvas[3])]
                shots = [page.screenshot(region) for region in around]
                black = [shot.count(BLACK) for shot in shots]
                self.assertEqual(black, [0, 0], "black around the notice (above, below)")
                drawn = sum(shot.count(BLUE) + shot.count(RED) for shot in shots)
                self.assertGreater(drawn, 0, "no ball or cannon around the notice")
                self.assertEqual(page.errors(), [])


if __name__ == "__main__":
    webtest.main(globals())
