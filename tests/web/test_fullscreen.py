"""The web build in full screen: f and back, the browser's own ways out, f at any rate, every
refusal of full screen, and the full-screen button of a phone, in a browser engine.

    PYTHONPATH=tests python3 tests/web/test_fullscreen.py --site build-web/site \
        --out build-web/web/firefox --engine firefox FullScreenTest.test_fullscreen
    PYTHONPATH=tests python3 tests/web/test_fullscreen.py --list --engine webkit   # what it runs there

Each test opens the page in a browser of the engine (headless Chromium through the DevTools
protocol, Firefox through WebDriver BiDi, WebKitGTK's MiniBrowser through WebKitWebDriver: see
tests/support/engines.py) and drives it with real input events; pictures are checked pixel by
pixel from the browser's screenshots, with the picture checks of the desktop tests.
"""

import time

from support.picture import BLUE, H, RED, W, WHITE, ball, distance
from support.process import wait_until
from support.webgame import BUTTONS
from support.webtest import LANDSCAPE, PORTRAIT, SCREEN, WebTest, main

# The page's elements in order, by tag and id: what a page left whole still has.
SHAPE = "Array.from(document.querySelectorAll('*'), e => e.tagName + '#' + e.id).join(' ')"



class FullScreenTest(WebTest):
    """Full screen, by the keyboard and by touch."""

    def assertWhole(self, game, shape):
        """The page as it was built: every element in its place once, the canvas in its own
        box with the focus, and no script error."""
        self.assertEqual(game.page.evaluate(SHAPE), shape)
        self.assertEqual(game.page.evaluate("canvas.parentNode.id"), "screen")
        self.assertEqual(game.focused(), "canvas")
        self.assertEqual(game.page.errors(), [])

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
                self.assertEqual(game.focused(), "canvas")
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
                    states.append((game.full_screen(),
                                   game.buffer()))
                    return len(states) > 10 and len(set(states[-10:])) == 1

                wait_until(steady, 10, 0.1, "full screen to settle")
                full = states[-1][0]
                self.assertEqual(states[-1][1], SCREEN if full else (W, H))
                self.assertWhole(game, shape)
                for _ in range(2):
                    if full:
                        self.type_f(page)
                    else:
                        page.key("f")
                    full = not full
                    self.settle_fullscreen(page, full)
                    self.assertWhole(game, shape)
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
                self.assertFalse(game.full_screen())
                self.assertEqual(game.buffer(), (W, H))
                self.assertWhole(game, shape)
                self.assertFalse(game.ended())
                page.evaluate(restore)
                if name == "no gesture":
                    game.key("p")  # paused from here on, for the reset state at the end
                game.key("f")
                self.settle_fullscreen(page, True)
                self.assertWhole(game, shape)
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
                self.assertWhole(game, shape)
                page.evaluate(restore)
                # The game believes it left: in again (already), then out.
                self.type_f(page)
                self.type_f(page)
                self.settle_fullscreen(page, False)
                self.assertWhole(game, shape)
        self.aim_upright(game)
        self.assertResetState(self.frozen(game))
        game.key("p")
        self.finish(game)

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
                    self.assertEqual(game.focused(), "canvas")
                    if leave == "button":
                        game.press("f")
                    else:
                        page.evaluate("document.exitFullscreen().then(() => 0)")
                    page.wait_for("!document.fullscreenElement", 5, "the page back")
                    wait_until(lambda: game.buffer() == buffer, 5, what="the buffer back")
                    self.assertEqual(game.rect(), box)
                    self.assertEqual(page.evaluate("canvas.parentNode.id"), "screen")
                    self.assertEqual(game.focused(), "canvas")
                    self.assertResetState(self.frozen(game), buffer[1])
                game.press("p")
                self.finish_by_touch(game)


if __name__ == "__main__":
    main(globals())
