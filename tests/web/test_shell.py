"""Browser tests of the web shell's page as its markup makes it: every key button of index.html
laid out beside or below the game without overlap and sending its key, on each screen; and a
stopped game that keeps the focus where the page put it.

    PYTHONPATH=tests python3 tests/web/test_shell.py --site build-web/site \\
        --out build-web/web/chromium/shell --engine chromium [ShellTest.test_buttons]

The engine is one of tests/support/engines.py, as for the other web tests; each test opens the
page in a browser of its own and drives it with real input events.
"""

import html.parser
import os

from support.program import BANNER
from support.webgame import element
from support.webtest import DENSE, LANDSCAPE, NARROW, PORTRAIT, WebTest, main

SCREENS = [PORTRAIT, LANDSCAPE, NARROW, DENSE]
RECT = "(r => [r.left, r.top, r.right, r.bottom])(%s.getBoundingClientRect())"
BUTTON = "document.querySelector('#controls button[data-key=\"%s\"]')"


class KeyButtons(html.parser.HTMLParser):
    """The key buttons of a page's markup, in order: (key, aria-label) of each
    <button data-key> inside the element with id controls."""

    def __init__(self, text):
        super().__init__()
        self.buttons = []
        self.depth = 0  # elements open inside #controls, itself included
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if self.depth:
            self.depth += 1
        elif attrs.get("id") == "controls":
            self.depth = 1
        if self.depth and tag == "button" and "data-key" in attrs:
            self.buttons.append((attrs["data-key"], attrs.get("aria-label")))

    def handle_endtag(self, tag):
        if self.depth:
            self.depth -= 1


def overlap(a, b):
    """Whether two (left, top, right, bottom) boxes share any area."""
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


class ShellTest(WebTest):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.site_dir, "index.html"), encoding="utf-8") as f:
            self.buttons = KeyButtons(f.read()).buttons
        self.assertTrue(self.buttons, "no <button data-key> in the page's #controls")
        self.site = self.serve(self.site_dir)
        self.start_browser()

    def running(self, device=None):
        """The page with the game running: its banner written and its keys listened to."""
        page = self.browser.open(self.site.url, device=device)
        page.wait_for(element("output") + ".textContent.length > 0 &&"
                      " typeof Module.sendKey == 'function'", what="the game")
        self.assertEqual(page.evaluate(element("output") + ".textContent"), BANNER.decode())
        return page

    def assertPageEnded(self, page):
        page.wait_for("!%s.hidden" % element("ended"), 5, "the end of the game")
        self.assertEqual(page.evaluate(element("hint") + ".textContent"),
                         "The game has ended.")

    def check_buttons(self, page, touch):
        """Every key button of the markup: inside the viewport, tall enough for a finger,
        overlapping neither another button nor the canvas, all of them below the canvas or all
        beside it, named for its key; and a press of it (a tap, or a click) sends its key to the
        game, once, and leaves the keys with the canvas."""
        width, height = page.evaluate("[innerWidth, innerHeight]")
        canvas = page.evaluate(RECT % "canvas")
        boxes = {}
        for key, label in self.buttons:
            box = page.evaluate(RECT % (BUTTON % key))
            self.assertTrue(0 <= box[0] and box[2] <= width and 0 <= box[1] and box[3] <= height,
                            "button %s at %r, outside %d x %d" % (key, box, width, height))
            self.assertGreaterEqual(box[3] - box[1], 44, "button %s is too small to tap" % key)
            self.assertFalse(overlap(box, canvas), "button %s at %r on the canvas at %r"
                             % (key, box, canvas))
            for other, seen in boxes.items():
                self.assertFalse(overlap(box, seen), "buttons %s and %s overlap: %r, %r"
                                 % (key, other, box, seen))
            self.assertRegex(label or "", r"^[A-Z][a-z].* \(%s\)$" % key.replace("+", r"\+"))
            boxes[key] = box
        below = all(box[1] >= canvas[3] for box in boxes.values())
        beside = all(box[0] >= canvas[2] for box in boxes.values())
        self.assertTrue(below or beside, "buttons %r around the canvas at %r" % (boxes, canvas))
        # Below: in one row, or in two with the second one button shorter at most; beside: in
        # two columns.
        rows = sorted({round(box[1]) for box in boxes.values()})
        columns = sorted({round(box[0]) for box in boxes.values()})
        if below and not beside:
            counts = [sum(round(box[1]) == top for box in boxes.values()) for top in rows]
            even = len(counts) == 1 or (len(counts) == 2 and counts[0] - counts[1] in (0, 1))
            self.assertTrue(even, "rows of %r buttons below the canvas" % counts)
        else:
            self.assertEqual(len(columns), min(2, len(boxes)), "columns at %r" % columns)

        # The keys the buttons send, taken before the game: q would end it and f leave the page.
        page.evaluate("window.sent = [], Module.sendKey = k => sent.push(k), 0")
        for key, box in boxes.items():
            with self.subTest(key=key):
                x, y = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
                if touch:
                    page.tap(x, y)
                else:
                    page.click(x, y)
                page.wait_for("sent.length > 0", 5, "the key of button %s" % key)
                self.assertEqual(page.evaluate("sent.splice(0)"), [ord(key)])
                self.assertEqual(page.evaluate("document.activeElement.id"), "canvas")

    def test_buttons(self):
        """The key buttons of the markup on the desktop's page, pressed with the mouse."""
        page = self.running()
        self.check_buttons(page, touch=False)

    def test_buttons_on_screens(self):
        """The same on each screen, from a phone 320 CSS pixels wide to a desktop of pixel
        ratio 2; the phones' buttons tapped."""
        for device in SCREENS:
            with self.subTest(device=device):
                page = self.running(device)
                self.assertLessEqual(page.evaluate("document.documentElement.scrollWidth"),
                                     device.width)
                self.check_buttons(page, touch=device.touch)

    def test_refusal_after_the_end(self):
        """A refusal of full screen that the browser sends after the game has ended (f, then q
        before the answer) leaves the focus on Play again and the page out of full screen,
        with nothing thrown."""
        page = self.running()
        # The browser's refusal, by event, once the page shows the end.
        page.evaluate("window.refused = false, Element.prototype.requestFullscreen = function () {"
                      " const refuse = () => " + element("ended") + ".hidden"
                      " ? setTimeout(refuse, 10) : (this.dispatchEvent(new Event("
                      "'fullscreenerror', {bubbles: true})), refused = true);"
                      " setTimeout(refuse, 0); return new Promise(() => {}); }, 0")
        self.assertEqual(page.evaluate("document.activeElement.id"), "canvas")
        page.key("f")
        page.key("q")
        self.assertPageEnded(page)
        page.wait_for("refused", 5, "the refusal")
        self.assertEqual(page.evaluate("document.activeElement.id"), "again")
        self.assertFalse(page.evaluate("!!document.fullscreenElement"))
        self.assertEqual(page.errors(), [])
        self.assertEqual(page.evaluate(element("errors") + ".textContent"), "")


if __name__ == "__main__":
    main(globals())
