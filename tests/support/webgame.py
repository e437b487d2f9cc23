"""The game in a page: the page's elements by their ids, its canvas in the game's pixels, and the
plays that the web tests share (the stopped game, play again).

Python 3 standard library only.

    BUTTONS                        the keys of the page's buttons
    RECT % expression              JavaScript: an element's [left, top, right, bottom]
    element(id), button(key)       JavaScript: the page's element of an id, a key's button
    WebGame(page)                  the game of an engine.Page, with the interface of the
                                   desktop tests' Game (x11.Game): canvas pixels for the pointer
                                   and the pictures, keys by their X names, wait_until()
"""

import time

from .picture import BLUE, H, W
from .process import wait_until

BUTTONS = "zx+-prfq"  # the keys of the page's buttons
RECT = "(r => [r.left, r.top, r.right, r.bottom])(%s.getBoundingClientRect())"


def element(ident):
    """The JavaScript expression of the page's element of that id."""
    return "document.getElementById('%s')" % ident


def button(key):
    """The JavaScript expression of the page's button of that key."""
    return "document.querySelector('button[data-key=\"%s\"]')" % key


class WebGame:
    """The game in a page. The page's parts, by id: #canvas, the game; #output and #errors, its
    standard output and error; #ended with #ended-text and the button #again, the notice of the
    end; #hint, what the page tells a player; #screen, the canvas's box; #stage, what fills the
    screen in full screen; a <button data-key> for each key of the buttons."""

    def __init__(self, page):
        self.page = page
        self.last_image = None
        self.pointer = (W / 2, H / 2)
        self.box = page.canvas_box()
        # The page's notice of a pause lies over the canvas: the pictures here are of the
        # game's drawing alone (test_phone.py checks the notice).
        page.evaluate(element("paused") + ".style.visibility = 'hidden', 0")

    # -- the page's parts

    def text(self, ident):
        return self.page.evaluate(element(ident) + ".textContent")

    def hidden(self, ident):
        return self.page.evaluate(element(ident) + ".hidden")

    def box_of(self, ident):
        """(left, top, right, bottom) of the element of that id, in whole page pixels."""
        return tuple(self.page.evaluate(
            "(r => [r.left, r.top, r.right, r.bottom].map(Math.round))(%s"
            ".getBoundingClientRect())" % element(ident)))

    def output(self):
        return self.text("output")

    def errors_text(self):
        return self.text("errors")

    def hint(self):
        return self.text("hint")

    def focused(self):
        """The id of the element with the keys ("" for the page itself)."""
        return self.page.evaluate("document.activeElement.id")

    def full_screen(self):
        return self.page.evaluate("!!document.fullscreenElement")

    def wait_for_banner(self):
        self.page.wait_for(element("output") + ".textContent.length > 0", what="the banner")

    def ended(self):
        return not self.hidden("ended")

    def running(self):
        return not self.ended()

    # -- the desktop Game's interface, in canvas pixels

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

    def check_playing(self, what):
        """Fails at once if the page logged a script error or the game has ended."""
        errors = self.page.errors()
        if errors:
            raise AssertionError("script errors while waiting for %s: %r" % (what, errors))
        if self.ended():
            raise AssertionError("the game ended while waiting for %s" % what)

    def wait_until(self, condition, timeout=10.0, interval=0.05, what="condition"):
        """As process.wait_until, but fails at once if the game has ended or the page failed."""
        return wait_until(condition, timeout, interval, what, guard=self.check_playing)

    def first_frame(self, timeout=10):
        """Waits for the game's first frame on the canvas, and returns the game."""
        wait_until(lambda: self.screenshot().count(BLUE), timeout, what="a first frame",
                   guard=self.check_playing)
        return self

    # -- the canvas in buffer pixels, as the game sees its window, and fingers on it

    def rect(self):
        """The canvas's (left, top, right, bottom) in CSS pixels of the page, unrounded."""
        return tuple(self.page.evaluate(RECT % element("canvas")))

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

    # -- the buttons

    def button(self, key):
        """The centre of the page's button of that key, on the page."""
        left, top, right, bottom = self.page.evaluate(RECT % button(key))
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

    def spy_keys(self):
        """Records the codes of the keys that the page's buttons send to the game, in the
        page's `sent`."""
        self.page.evaluate("window.sent = [], (send => Module.sendKey = k => (sent.push(k),"
                           " send(k)))(Module.sendKey), 0")

    # -- plays

    def volley(self):
        """From the reset, three pellets fired a fifth of a second apart up to the right, and
        the game paused with them in flight."""
        self.key("r")
        self.move(430, 230)
        for _ in range(3):
            time.sleep(0.2)
            self.click()
        time.sleep(0.2)
        self.key("p")

    def volley_by_touch(self):
        """The volley by fingers alone: three taps, and the buttons for the reset and pause."""
        unit = self.buffer()[1]
        self.press("r")
        for _ in range(3):
            time.sleep(0.2)
            self.tap(0.717 * unit, 0.383 * unit)
        time.sleep(0.2)
        self.press("p")

    # -- the end

    def around_notice(self):
        """The parts of the canvas left, right, above and below the notice of the end."""
        left, top, right, bottom = self.page.canvas_box()
        nl, nt, nr, nb = self.box_of("ended")
        # A pixel apart from the notice, whose edges may fall between the screen's pixels.
        return [(left, top, nl - 1, bottom), (nr + 1, top, right, bottom),
                (nl, top, nr, nt - 1), (nl, nb + 1, nr, bottom)]

    def assert_stopped(self, act, settle=1.0):
        """The game has ended and stays so: after act() (input of any kind) and `settle` seconds,
        the canvas around the notice is as it was and the page is not in full screen."""
        around = self.around_notice()
        last = [self.page.screenshot(r) for r in around]
        act()
        time.sleep(settle)
        if [self.page.screenshot(r) for r in around] != last:
            raise AssertionError("the game goes on after it has ended")
        if self.full_screen():
            raise AssertionError("the ended game went to full screen")

    def play_again(self):
        """Play again on the notice of the end: a new game, with its banner and a first frame.
        Script errors of the game before stay the page's."""
        self.page.evaluate(element("again") + ".click(), 0")
        self.page.wait_for(element("output") + ".textContent.length > 0 && "
                           + element("ended") + ".hidden", what="a new game")
        again = WebGame(self.page)
        wait_until(lambda: again.screenshot().count(BLUE), 10, what="a frame")
        return again
