"""Browser tests of what the page guards: the browser's own actions over the game, full screen
taken one step at a time and left when the game ends, the pixel ratio followed at every change,
the held buttons that stop, and buttons laid out only where they fit.

    python3 test_guards.py --site build-web/site --out build-web/web --engine firefox GuardTest.test_held_buttons

The engine is headless Chromium (DevTools protocol), Firefox (WebDriver BiDi) or WebKitGTK's
MiniBrowser (WebKitWebDriver), as in test_web.py. Each test plays the page with real input
events and judges it by what a player meets: DOM events and whether the page kept the browser
from acting on them, scroll positions, full screen, the layout, and the game's picture.
"""

import os
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

from support import engines, webtest
from support.site import Device, Site
from support.picture import BLUE, RED, W, pivot_column
from support.process import wait_until

SITE = None
OUT = None
ENGINES = {name: entry.browser() for name, entry in engines.ENGINES.items()}
ENGINE = "chromium"
RECT = "(r => [r.left, r.top, r.right, r.bottom])(%s.getBoundingClientRect())"
BUTTON = "document.querySelector('button[data-key=\"%s\"]')"
STEP = 12  # a press of z or x slides the cannon by 0.02 of a 600 pixel high canvas

# Keys that the support's key tables lack, as each protocol names them: DevTools' key, code and
# virtual key code, and WebDriver's code point.
NAMED_KEYS = {
    "ArrowUp": ("ArrowUp", 38, "\ue013"), "ArrowDown": ("ArrowDown", 40, "\ue015"),
    "ArrowLeft": ("ArrowLeft", 37, "\ue012"), "ArrowRight": ("ArrowRight", 39, "\ue014"),
    "PageUp": ("PageUp", 33, "\ue00e"), "PageDown": ("PageDown", 34, "\ue00f"),
    "Home": ("Home", 36, "\ue011"), "End": ("End", 35, "\ue010"),
}


def press_named(page, name):
    """Presses and releases one key of NAMED_KEYS, or one that the page's key() knows."""
    if name not in NAMED_KEYS:
        page.key(name)
        return
    code, vk, value = NAMED_KEYS[name]
    if ENGINE == "chromium":
        down = {"type": "rawKeyDown", "key": name, "code": code, "windowsVirtualKeyCode": vk,
                "nativeVirtualKeyCode": vk}
        page.call("Input.dispatchKeyEvent", **down)
        page.call("Input.dispatchKeyEvent", **dict(down, type="keyUp"))
    else:
        page.perform([{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]}])


def rect(page, element):
    return tuple(page.evaluate(RECT % element))


def next_frames(page):
    """Waits two frames: what the last event made the browser do has been done."""
    page.evaluate("new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() =>"
                  " done(0))))")


class GuardTest(unittest.TestCase):
    def setUp(self):
        self.log_dir = os.path.join(OUT, self._testMethodName[len("test_"):])
        os.makedirs(self.log_dir, exist_ok=True)
        self.browser = None
        self.site = None

    # -- the page: loaded, reloaded, its pictures, its viewport and its pixel ratio

    def open_game(self, device=None):
        """The page loaded in this test's browser, with the banner written and a first frame
        drawn; on the screen of `device`, a browser.Device, if given."""
        if self.browser is None:
            self.site = Site(SITE, preload=ENGINES[ENGINE].preload).__enter__()
            self.addCleanup(self.site.__exit__, None, None, None)
            self.browser = ENGINES[ENGINE](self.log_dir).__enter__()
            self.addCleanup(self.browser.__exit__, None, None, None)
        page = self.browser.open(self.site.url, device=device)
        self.addCleanup(webtest.save_failure, self, page)
        self.wait_started(page)
        return page

    def wait_started(self, page):
        page.wait_for("document.getElementById('output').textContent.length > 0",
                      what="the banner")
        wait_until(lambda: self.canvas_shot(page).count(BLUE), 10, what="a first frame")

    def reload(self, page):
        """The page loaded anew in the same tab, at the viewport it has now."""
        page.evaluate("window.before = true, location.reload(), 0")
        page.wait_for("!window.before && document.readyState === 'complete'", what="a reload")
        self.wait_started(page)

    def canvas_shot(self, page):
        return page.screenshot(rect(page, "canvas"))

    def set_viewport(self, page, width, height):
        if ENGINE == "chromium":
            page.emulate(Device(width, height))
        else:
            page.set_viewport(width, height)
        page.wait_for("innerWidth == %d && innerHeight == %d" % (width, height), 5,
                      "a viewport of %d x %d" % (width, height))

    def set_ratio(self, page, ratio):
        """The screen's pixel ratio changed as a move to another screen changes it: the window
        keeps its size in CSS pixels, so that no resize event comes (see hold_resizes)."""
        width, height = page.evaluate("[innerWidth, innerHeight]")
        if ENGINE == "chromium":
            # Chromium's emulation tells media queries of a new ratio only with a new size of
            # the viewport: its height moves by a pixel, which a layout bound by the width
            # does not feel.
            page.call("Emulation.setDeviceMetricsOverride", width=width,
                      height=height + (1 if height % 2 else -1), deviceScaleFactor=ratio,
                      mobile=False)
        else:
            page.set_viewport(width, height, ratio)
        page.wait_for("Math.abs(devicePixelRatio - %r) < 1e-6" % ratio, 5,
                      "a pixel ratio of %r" % ratio)

    def hold_resizes(self, page):
        """Stops resize events before any listener of the page's own sees them, from a script
        that runs before the page's (Chromium calls the listeners on the window in the order
        they were added, capturing or not); the page is loaded anew with it. The page then
        learns of a new pixel ratio only as a change of the screen's resolution."""
        script = "window.addEventListener('resize', e => e.stopImmediatePropagation(), true);"
        if ENGINE == "chromium":
            page.call("Page.addScriptToEvaluateOnNewDocument", source=script)
        else:
            page.browser.call("script.addPreloadScript", functionDeclaration="() => { %s }"
                              % script, contexts=[page.context])
        self.reload(page)

    # ---- The browser's own actions over the game ------------------------------------------------

    def test_prevented(self):
        """The keys that would scroll the page (every arrow, the first among them too, the page
        keys, Home, End and space), typed on the canvas, leave the page where it is; a right
        click opens no menu over the game or its buttons. The wheel stays the browser's: over
        the game it scrolls the page."""
        page = self.open_game()
        # Room to scroll every way, and a listener after the page's own on each action.
        page.evaluate("document.body.style.minHeight = '4000px',"
                      " document.body.style.minWidth = '4000px', window.seen = [],"
                      " ['keydown', 'contextmenu', 'wheel'].forEach(type =>"
                      " window.addEventListener(type, e => seen.push([type, e.key ||"
                      " e.target.id || e.target.closest('button').getAttribute('data-key'),"
                      " e.defaultPrevented]), {passive: true})), 0")
        keys = ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp", "PageDown", "Home",
                "End", "space"]
        cases = [("keydown", k, lambda k=k: press_named(page, k), True) for k in keys]
        cases += [("contextmenu", "canvas", lambda: page.click(*self.centre(page, "canvas"),
                                                               button="right"), True),
                  ("contextmenu", "z", lambda: page.click(*self.centre(page, BUTTON % "z"),
                                                          button="right"), True),
                  ("wheel", "canvas", lambda: page.wheel(*self.centre(page, "canvas"), 120),
                   False)]
        for kind, target, act, prevented in cases:
            with self.subTest(action=kind, target=target):
                page.evaluate("scrollTo(40, 120), seen.length = 0,"
                              " canvas.focus({preventScroll: true}), 0")
                where = page.evaluate("[scrollX, scrollY]")
                self.assertEqual(where, [40, 120])
                act()
                key = " " if target == "space" else target
                page.wait_for("seen.some(e => e[0] == %r && e[1] == %r)" % (kind, key), 5,
                              "the %s event" % kind)
                event = [e for e in page.evaluate("seen") if e[0] == kind][0]
                self.assertEqual(event[2], prevented, "%s on %s: the page %s the browser's own "
                                 "action" % (kind, target, "kept" if event[2] else "left"))
                if prevented:
                    next_frames(page)
                    self.assertEqual(page.evaluate("[scrollX, scrollY]"), where,
                                     "%s on %s scrolled the page" % (kind, target))
                else:
                    wait_until(lambda: page.evaluate("scrollY") > where[1], 5,
                               what="the wheel to scroll the page")
        page.evaluate("scrollTo(0, 0), 0")
        self.assertFalse(page.evaluate("!document.getElementById('ended').hidden"))
        self.assertEqual(page.errors(), [])

    def centre(self, page, element):
        left, top, right, bottom = rect(page, element)
        return ((left + right) / 2, (top + bottom) / 2)

    # ---- Full screen ----------------------------------------------------------------------------

    # Every call for a full-screen step and every answer of the browser, as the page makes and
    # gets them, with their times.
    WATCH_STEPS = """(() => {
      window.steps = [];
      const note = what => steps.push([what, performance.now()]);
      [[Element.prototype, 'requestFullscreen'], [Element.prototype, 'webkitRequestFullscreen'],
       [Document.prototype, 'exitFullscreen'], [Document.prototype, 'webkitExitFullscreen']]
        .forEach(([owner, name]) => {
          const call = owner[name];
          if (!call) return;
          owner[name] = function () {
            note(/xit/.test(name) ? 'exit' : 'request');
            return call.apply(this, arguments);
          };
        });
      ['fullscreenchange', 'webkitfullscreenchange', 'fullscreenerror', 'webkitfullscreenerror']
        .forEach(type => document.addEventListener(type, () => note('answer'), true));
      return 0;
    })()"""

    def leave_fullscreen(self, page):
        """f as the keyboard's event on the canvas: WebKit's driver may leave full screen itself
        before it types a key. An exit needs no person behind it."""
        page.evaluate("canvas.dispatchEvent(new KeyboardEvent('keydown', {key: 'f',"
                      " bubbles: true, cancelable: true})), 0")
        page.wait_for("!document.fullscreenElement", 5, "the page out of full screen")

    def test_fullscreen_steps(self):
        """Full screen goes one step at a time: f typed again and again, faster than the browser
        answers, asks for no step while the last is unanswered (for up to a second), and the
        page settles as the game believes it is, so that one more f goes the other way. When the
        game ends in full screen, by q or by a failure, the page leaves full screen."""
        page = self.open_game()
        page.evaluate(self.WATCH_STEPS)
        for presses in (3, 4, 5):
            with self.subTest(presses=presses):
                page.evaluate("steps.length = 0")
                self.type_quickly(page, "f", presses)
                # The browser answers the last step within a second or two.
                wait_until(lambda: self.settled_steps(page), 10, 0.1, "the steps to settle")
                steps = page.evaluate("steps")
                calls = [(n, s) for n, s in enumerate(steps) if s[0] != "answer"]
                for (i, (was, before)), (j, (what, at)) in zip(calls, calls[1:]):
                    answered = any(s[0] == "answer" for s in steps[i + 1:j])
                    self.assertTrue(answered or at - before >= 900,
                                    "%s asked for %.0f ms after the %s before it, which was "
                                    "unanswered: %r" % (what, at - before, was, steps))
                # The page is as the game believes (odd presses in full screen, unless the
                # browser refused one, as WebKit does a request while keys are typed): one more
                # f goes the other way.
                if not page.evaluate("!!document.fullscreenElement"):
                    page.key("f")
                    page.wait_for("document.fullscreenElement === stage", 5, "full screen")
                self.leave_fullscreen(page)
        self.assertEqual(page.errors(), [])

        ends = [("q", lambda page: page.key("q"), "The game has ended."),
                ("a lost context", lambda page: page.evaluate(
                    "canvas.getContext('webgl').getExtension('WEBGL_lose_context')"
                    ".loseContext(), 0"), "The game has stopped: the browser took its drawing "
                 "(WebGL) away. Reload the page to play again.")]
        for name, end, notice in ends:
            with self.subTest(end=name):
                page = self.open_game()
                page.key("f")
                page.wait_for("document.fullscreenElement === stage", 5, "full screen")
                end(page)
                page.wait_for("!document.getElementById('ended').hidden", 5, "the notice")
                self.assertEqual(page.evaluate(
                    "document.getElementById('ended-text').textContent"), notice)
                wait_until(lambda: page.evaluate("!document.fullscreenElement"), 5,
                           what="the page out of full screen after the end by %s" % name)
                self.assertEqual(page.errors(), [])

    def type_quickly(self, page, key, presses):
        """The key typed on the canvas again and again before the browser can answer the first:
        a person's press, and at once after it the other presses as the keyboard's events
        (drivers type keys too far apart: Chromium's waits for full screen before the next)."""
        page.evaluate("""canvas.addEventListener('keydown', function more(event) {
          if (!event.isTrusted) return;
          canvas.removeEventListener('keydown', more, true);
          setTimeout(() => {
            for (let i = 1; i < %d; i++)
              canvas.dispatchEvent(new KeyboardEvent('keydown', {key: %r, bubbles: true,
                                                                 cancelable: true}));
          }, 0);
        }, true), 0""" % (presses, key))
        page.key(key)

    def settled_steps(self, page):
        """True once a second has passed since the last step or answer."""
        return page.evaluate("steps.length && performance.now() - steps[steps.length - 1][1]"
                             " > 1000")

    # ---- The pixel ratio ------------------------------------------------------------------------

    def test_pixel_ratio(self):
        """Every change of the screen's pixel ratio is followed, not the first alone, even when
        the canvas keeps its size on the page: the canvas is the largest 4:3 that fits and is
        whole pixels of the screen both ways, and its buffer is that size in the screen's
        pixels. At a ratio of 2.625 (a phone's) that takes a multiple of 32 CSS pixels, at
        1.1 (a zoom of 110 %) of 40, at 1.5 of 8; at a whole ratio of 4."""
        # 702 CSS pixels of room across, far more down: the width sets the size.
        page = self.open_game(Device(718, 1100))
        self.hold_resizes(page)
        cases = [(1, 700), (3, 700), (2, 700), (2.625, 672), (1.5, 696), (1.1, 680), (1, 700)]
        for ratio, width in cases:
            with self.subTest(ratio=ratio):
                if abs(ratio - page.evaluate("devicePixelRatio")) > 1e-6:
                    self.set_ratio(page, ratio)
                size = (width, width * 3 // 4)
                # Whole pixels of the screen, the buffer's, which it shows pixel for pixel.
                buffer = (size[0] * ratio, size[1] * ratio)

                def laid_out():
                    left, top, right, bottom = rect(page, "canvas")
                    pixels = page.evaluate("[canvas.width, canvas.height]")
                    return ((right - left, bottom - top) == size
                            and all(abs(a - b) < 1e-6 for a, b in zip(pixels, buffer)))

                try:
                    wait_until(laid_out, 5, what="the canvas laid out anew")
                except TimeoutError:
                    left, top, right, bottom = rect(page, "canvas")
                    self.fail("at a ratio of %r: the canvas %r CSS pixels with a buffer of %r, "
                              "not %r with %r" % (ratio, (right - left, bottom - top),
                                                  tuple(page.evaluate(
                                                      "[canvas.width, canvas.height]")),
                                                  size, buffer))
        self.assertEqual(page.errors(), [])

    # ---- The buttons ----------------------------------------------------------------------------

    def test_held_buttons(self):
        """Left and Right held with the mouse slide the cannon again and again, and stop as the
        button is let go or as the pointer leaves it with the button still held; a finger that
        slides off the button stops it as well."""
        cases = [("mouse", None, key, end) for end in ("release", "leave") for key in "zx"]
        # A finger's button holds it (implicit capture) unless the page lets it go.
        if ENGINE != "webkit":  # WebKitGTK's driver has no touch
            touch = Device(1000, 900, 1, touch=True)
            cases += [("finger", touch, key, "leave") for key in "zx"]
        page = opened = None
        for pointer, device, key, end in cases:
            with self.subTest(pointer=pointer, key=key, end=end):
                if page is None or device is not opened:
                    page, opened = self.open_game(device), device
                    page.key("p")  # paused: the cannon alone moves in the picture
                    off = (rect(page, "canvas")[2] + 100, rect(page, BUTTON % "z")[3] + 100)
                # From the edge away from which the button slides it, typed on the canvas.
                page.evaluate("canvas.focus(), 0")
                page.key(*["x" if key == "z" else "z"] * 70)
                start = wait_until(lambda: self.column_at_edge(page), 10,
                                   what="the cannon at an edge")
                button = self.centre(page, BUTTON % key)
                if pointer == "mouse":
                    page.mouse_down(*button)
                else:
                    page.touch_down(*button)
                wait_until(lambda: abs(self.column(page) - start) >= 3 * STEP, 5,
                           what="the held button to repeat")
                if end == "release":
                    page.mouse_up(*button)
                elif pointer == "mouse":
                    page.move(*off)
                else:
                    page.touch_move(*off)
                try:
                    stop = wait_until(lambda: self.steady_column(page), 10, 0,
                                      "the cannon to stop")
                finally:
                    if end == "leave" and pointer == "mouse":
                        page.mouse_up(*off)
                    elif pointer == "finger":
                        page.touch_up()
                far = 0 if key == "z" else W
                self.assertGreater(abs(stop - far), 10 * STEP,
                                   "the %s button, held, went on sliding after it was %s: "
                                   "from %s to %s" % (key, {"release": "let go",
                                                            "leave": "left"}[end], start, stop))
                self.assertEqual(page.evaluate("document.activeElement.id"), "canvas")
                self.assertEqual(page.errors(), [])

    def column(self, page):
        return pivot_column(self.canvas_shot(page))

    def column_at_edge(self, page):
        shot = self.canvas_shot(page)
        box = shot.bbox(RED)
        return box and (box[0] == 0 or box[2] == shot.width) and pivot_column(shot)

    def steady_column(self, page):
        first = self.column(page)
        time.sleep(0.3)
        return first if self.column(page) == first else None

    # ---- The layout -----------------------------------------------------------------------------

    def test_rows_fit(self):
        """The buttons go beside the game only where their rows (four, and Quit's apart) fit
        the height with the hint below them; else below, where the canvas shrinks for them.
        Either way the canvas, every button and the hint lie within the viewport."""
        page = self.open_game()
        cases = [((900, 200), "below"), ((900, 340), "beside"), ((1100, 420), "beside"),
                 ((760, 900), "below")]
        keys = page.evaluate("Array.from(document.querySelectorAll('button[data-key]'),"
                             " b => b.getAttribute('data-key'))")
        for (width, height), where in cases:
            with self.subTest(viewport=(width, height)):
                self.set_viewport(page, width, height)
                self.reload(page)
                canvas = rect(page, "canvas")
                buttons = [("button %s" % k, rect(page, BUTTON % k)) for k in keys]
                laid = ("beside" if all(b[0] >= canvas[2] for _, b in buttons) else
                        "below" if all(b[1] >= canvas[3] for _, b in buttons) else "around")
                for name, (left, top, right, bottom) in [("the canvas", canvas), (
                        "the hint", rect(page, "hint"))] + buttons:
                    self.assertTrue(0 <= left and right <= width and 0 <= top
                                    and bottom <= height, "%s at %r, out of the %d x %d "
                                    "viewport with the buttons %s the canvas" % (
                                        name, (left, top, right, bottom), width, height, laid))
                self.assertEqual(laid, where, "the buttons at %r, the canvas at %r"
                                 % ([b for _, b in buttons], canvas))
        self.assertEqual(page.errors(), [])


if __name__ == "__main__":
    webtest.main(globals())
