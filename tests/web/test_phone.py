"""Browser tests of the web page as a phone player meets it: the bar of the download and the
report of a failed one, the pause shown over the game, the screen kept lit in play, full screen
turned to landscape with the buttons beside the field, and the narrowest phone's page.

    python3 test_phone.py --site build-web/site --out build-web/web/chromium/phone \
        --engine chromium PhoneTest.test_loading_progress

The engine is headless Chromium, Firefox or WebKitGTK's MiniBrowser, as for test_web.py; each
test serves the site from a server of its own, which can hold back or break the download of a
file, and opens the page in a browser of its own.
"""

import functools
import io
import os
import re
import socket
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

from support import engines, webtest  # noqa: E402
from support.site import Device  # noqa: E402
from support.picture import BLUE, GREEN, RED, WHITE  # noqa: E402
from support.program import BANNER  # noqa: E402
from support.process import wait_until  # noqa: E402
from support.site import game_file  # noqa: E402

# The site's server is the one script/play --web runs; the tests' own answers are made in it.
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "web"))
import serve  # noqa: E402

SITE = None
OUT = None
ENGINES = {name: entry.browser() for name, entry in engines.ENGINES.items()}
ENGINE = "chromium"

PORTRAIT, LANDSCAPE, NARROW = webtest.PORTRAIT, webtest.LANDSCAPE, webtest.NARROW
RECT = "(r => [r.left, r.top, r.right, r.bottom])(%s.getBoundingClientRect())"
BUTTON = "document.querySelector('#controls button[data-key=\"%s\"]')"
BUTTONS = "Array.from(document.querySelectorAll('#controls button[data-key]'))"
TEXT = "document.getElementById('%s').textContent"
SHOWN = "(e => !e.hidden && getComputedStyle(e).display != 'none')(document.getElementById('%s'))"
STARTING = "Starting\u2026"

# Records, from before the page's own scripts, every text of the hint, so that a step too
# short to be seen by looking is seen all the same.
HINTS = """(() => {
  window.hints = [];
  new MutationObserver(() => {
    const hint = document.getElementById('hint');
    if (hint && hints[hints.length - 1] !== hint.textContent) hints.push(hint.textContent);
  }).observe(document, {subtree: true, childList: true, characterData: true});
})();"""

# The screen's wake locks that the page takes, in window.wakeLocks: the browser's own, watched,
# or where the browser has none (or refuses all, window.wakeLockStandIn) a stand-in of the API's
# shape (request('screen') -> a sentinel with .released, .release() and a release event).
WAKE_LOCKS = """(() => {
  window.wakeLocks = [];
  if (!window.wakeLockStandIn && navigator.wakeLock && navigator.wakeLock.request) {
    window.wakeLockKind = 'browser';
    const request = navigator.wakeLock.request.bind(navigator.wakeLock);
    navigator.wakeLock.request = type => request(type).then(s => (wakeLocks.push(s), s));
    return;
  }
  window.wakeLockKind = 'stand-in';
  class Sentinel extends EventTarget {
    constructor() { super(); this.released = false; this.type = 'screen'; }
    release() {
      if (!this.released) {
        this.released = true;
        this.dispatchEvent(new Event('release'));
      }
      return Promise.resolve();
    }
  }
  Object.defineProperty(navigator, 'wakeLock', {configurable: true, value: {
    request: type => type === 'screen' && document.visibilityState === 'visible'
        ? Promise.resolve(new Sentinel()).then(s => (wakeLocks.push(s), s))
        : Promise.reject(new DOMException('not visible', 'NotAllowedError'))}});
})();"""
HELD = "wakeLocks.filter(s => !s.released).length"
# WebKitGTK has the API but denies every wake lock ("Permission was denied"), and its driver has
# no command to grant it: there the page is given the stand-in.
WAKE_LOCK_REFUSED = {"webkit"}

# The page hidden and shown again as a switch of tabs does, for the page's scripts: the
# document's visibility, and its event.
SET_VISIBILITY = ("Object.defineProperty(document, 'visibilityState', {configurable: true,"
                  " get: () => '%s'}), document.dispatchEvent(new Event('visibilitychange')), 0")

# Each call of screen.orientation.lock, passed on to the browser, with its answer.
LOCKS = """(() => {
  window.locks = [];
  const orientation = screen.orientation;
  if (!orientation || !orientation.lock) return;
  const lock = orientation.lock.bind(orientation);
  orientation.lock = how => {
    const entry = {how: how, answer: null};
    locks.push(entry);
    return lock(how).then(v => (entry.answer = 'granted', v),
                          e => { entry.answer = 'refused'; throw e; });
  };
})();"""


def within(box, outer):
    return outer[0] <= box[0] and box[2] <= outer[2] and outer[1] <= box[1] and box[3] <= outer[3]


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


class Faults:
    """What the test's server does to one file of the site: `mode` None serves it, "missing"
    answers 404, "cut" sends its full length and then half of it before closing, and "steps"
    sends it in `steps` parts, each once the test lets it go (release())."""

    def __init__(self, name=None, mode=None, steps=4):
        self.name, self.mode, self.steps = name, mode, steps
        self.parts = threading.Semaphore(0)
        self.sent = []  # the bytes sent in all after each part

    def release(self):
        self.parts.release()


def make_handler(faults, preload):
    class Handler(serve.Handler):
        def send_head(self):
            path = self.path.split("?", 1)[0]
            if path in ("/", "/index.html"):
                with open(os.path.join(self.directory, "index.html"), "rb") as f:
                    body = f.read().replace(b"<head>", b"<head><script>" + preload.encode()
                                            + b"</script>", 1)
                return self.answer(body, "text/html")
            if faults.name and path == "/" + faults.name and faults.mode:
                if faults.mode == "missing":
                    self.send_error(404, "File not found")
                    return None
                with open(os.path.join(self.directory, faults.name), "rb") as f:
                    self.faulty(f.read())
                return None
            return super().send_head()

        def answer(self, body, kind):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            return io.BytesIO(body)

        def faulty(self, body):
            self.send_response(200)
            self.send_header("Content-Type", serve.TYPES[os.path.splitext(faults.name)[1]])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.flush()
            if faults.mode == "cut":
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            size = -(-len(body) // faults.steps)
            for start in range(0, len(body), size):
                if not faults.parts.acquire(timeout=60):
                    raise TimeoutError("the test let no more of %s go" % faults.name)
                self.wfile.write(body[start:start + size])
                self.wfile.flush()
                faults.sent.append(min(start + size, len(body)))

    return Handler


class PhoneTest(unittest.TestCase):
    def setUp(self):
        self.log_dir = os.path.join(OUT, self._testMethodName[len("test_"):])
        os.makedirs(self.log_dir, exist_ok=True)
        self.browser = ENGINES[ENGINE](self.log_dir).__enter__()
        self.addCleanup(self.browser.__exit__, None, None, None)

    def serve(self, faults=None, preload=""):
        """The site on a server of this test's, with `preload` run first in its page (and the
        error collector of an engine that needs one) and `faults` done to one of its files."""
        faults = faults or Faults()
        collector = getattr(ENGINES[ENGINE], "preload", None) or ""
        server = serve.make_server(SITE)
        server.RequestHandlerClass = functools.partial(
            make_handler(faults, collector + preload), directory=os.path.abspath(SITE))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return "http://127.0.0.1:%d/" % server.server_address[1]

    def game(self, device=None, preload=""):
        """The page with the game running: its banner written and its keys listened to."""
        page = self.browser.open(self.serve(preload=preload), device=device)
        page.wait_for(TEXT % "output" + ".length > 0 && typeof Module.sendKey == 'function'",
                      what="the game")
        self.assertEqual(page.evaluate(TEXT % "output"), BANNER.decode())
        return page

    def box(self, page, expression):
        return page.evaluate(RECT % expression)

    def press(self, page, key, touch):
        box = self.box(page, BUTTON % key)
        x, y = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
        if touch:
            page.tap(x, y)
        else:
            page.click(x, y)

    def assertEnded(self, page):
        page.wait_for("!document.getElementById('ended').hidden", 5, "the end of the game")
        self.assertEqual(page.evaluate(TEXT % "hint"), "The game has ended.")

    # ---- Loading -------------------------------------------------------------------------------

    def test_loading_progress(self):
        """While the .wasm comes, held back part by part by the server, the bar over the canvas
        shows each part's bytes of its whole length, rising to the end; then the hint says
        Starting..., and the game starts with the bar gone."""
        wasm = game_file(SITE, ".wasm")
        total = os.path.getsize(os.path.join(SITE, wasm))
        faults = Faults(wasm, "steps", steps=4)
        page = self.browser.open(self.serve(faults, HINTS), device=None)
        self.assertTrue(page.evaluate(SHOWN % "loading"))
        seen = []
        for step in range(faults.steps):
            faults.release()
            wait_until(lambda: len(faults.sent) > step, 20, what="part %d sent" % step)
            sent = faults.sent[step]
            value = page.wait_for("(p => p.value == %d && [p.value, p.max])"
                                  "(document.getElementById('progress'))" % sent, 20,
                                  "the bar at %d bytes" % sent)
            seen.append(value)
        self.assertEqual([max for _, max in seen], [total] * faults.steps)
        values = [value for value, _ in seen]
        self.assertEqual(values, sorted(set(values)), "the bar went back")
        self.assertTrue(0 < values[0] < total and values[-1] == total, values)
        page.wait_for("typeof Module.sendKey == 'function'", 20, "the game")
        self.assertFalse(page.evaluate(SHOWN % "loading"), "the bar stays after the start")
        hints = page.evaluate("hints")
        self.assertIn(STARTING, hints)
        self.assertEqual(hints[hints.index(STARTING) + 1:][:1],
                         [page.evaluate(TEXT % "hint")], "hints %r" % hints)
        self.assertNotEqual(page.evaluate(TEXT % "hint"), STARTING)
        self.assertEqual(page.errors(), [])

    def test_load_failures(self):
        """A file that does not come says which, and why, where a player looks: a .wasm the
        server does not have, one whose download breaks off, and a missing tolvane.js."""
        wasm, js = game_file(SITE, ".wasm"), game_file(SITE, ".js")
        total = os.path.getsize(os.path.join(SITE, wasm))
        cases = [
            (wasm, "missing", re.escape(wasm) + r": HTTP 404\b"),
            (wasm, "cut",
             re.escape(wasm) + r": the download broke off after \d+ of %d bytes" % total),
            (js, "missing", re.escape(js) + r": HTTP 404\b"),
        ]
        for name, mode, reason in cases:
            with self.subTest(file=name, fault=mode):
                page = self.browser.open(self.serve(Faults(name, mode)))
                page.wait_for("!document.getElementById('errors').hidden", 20, "the report")
                errors = page.evaluate(TEXT % "errors")
                self.assertRegex(errors, r"^The game could not start: " + reason + r"[^\n]*\n$")
                if mode == "cut":
                    got = int(re.search(r"after (\d+) of", errors).group(1))
                    self.assertLess(got, total)
                self.assertEqual(page.evaluate(TEXT % "hint"), "The game could not start.")
                self.assertFalse(page.evaluate(SHOWN % "loading"), "the bar stays")
                self.assertEqual(page.evaluate(TEXT % "output"), "")

    # ---- Play ------------------------------------------------------------------------------------

    def test_paused_notice(self):
        """p pauses: "Paused" shows over the canvas, and the Pause button reads Restart (what a
        second p does by the game's rules), until that second press, from the key or the
        button; an end while paused takes the notice away."""
        page = self.game()
        canvas = self.box(page, "canvas")
        label = "(b => [b.firstChild.nodeValue, b.getAttribute('aria-label')])(%s)" % (
            BUTTON % "p")
        self.assertFalse(page.evaluate(SHOWN % "paused"))
        self.assertEqual(page.evaluate(label), ["Pause", "Pause or resume (p)"])
        for resume in ("key", "button"):
            with self.subTest(resume=resume):
                page.key("p")
                page.wait_for(SHOWN % "paused", 5, "the notice")
                self.assertEqual(page.evaluate(TEXT % "paused"), "Paused")
                notice = self.box(page, "document.getElementById('paused')")
                self.assertTrue(within(notice, canvas), "notice %r, canvas %r" % (notice, canvas))
                self.assertEqual(page.evaluate(label), ["Restart", "Restart (p)"])
                # Shown: its frame's dark pixels in the picture.
                wait_until(lambda: page.screenshot(tuple(round(v) for v in notice)).count(
                    (0x11, 0x11, 0x11)) > 50, 5, what="the notice in the picture")
                if resume == "key":
                    page.key("p")
                else:
                    self.press(page, "p", touch=False)
                page.wait_for("!" + SHOWN % "paused", 5, "the notice gone")
                self.assertEqual(page.evaluate(label), ["Pause", "Pause or resume (p)"])
        page.key("p")
        page.wait_for(SHOWN % "paused", 5, "the notice")
        page.key("q")
        self.assertEnded(page)
        self.assertFalse(page.evaluate(SHOWN % "paused"), "a paused notice on an ended game")
        self.assertEqual(page.errors(), [])

    def test_wake_lock(self):
        """The screen's wake lock is held while the game runs in sight, and let go when it
        pauses, when the page is hidden and when the game ends; taken again on resuming and on
        return."""
        stand_in = "window.wakeLockStandIn = true;" if ENGINE in WAKE_LOCK_REFUSED else ""
        page = self.game(preload=stand_in + WAKE_LOCKS)
        print("wake lock: the %s's" % page.evaluate("wakeLockKind"), file=sys.stderr)
        steps = [
            ("start", None, 1),
            ("pause", lambda: page.key("p"), 0),
            ("restart", lambda: page.key("p"), 1),
            ("hide", lambda: page.evaluate(SET_VISIBILITY % "hidden"), 0),
            ("pause while hidden", lambda: page.key("p"), 0),
            ("show while paused", lambda: page.evaluate(SET_VISIBILITY % "visible"), 0),
            ("resume in sight", lambda: page.key("p"), 1),
            ("quit", lambda: page.key("q"), 0),
        ]
        for what, act, held in steps:
            with self.subTest(step=what):
                if act:
                    act()
                page.wait_for("%s == %d" % (HELD, held), 5,
                              "%d wake locks held after %s" % (held, what))
        self.assertEnded(page)
        # Nothing more taken once the game has ended, shown again or not.
        page.evaluate(SET_VISIBILITY % "hidden")
        page.evaluate(SET_VISIBILITY % "visible")
        page.evaluate("new Promise(done => setTimeout(() => done(0), 300))")
        self.assertEqual(page.evaluate(HELD), 0)
        self.assertEqual(page.errors(), [])

    # ---- Phones --------------------------------------------------------------------------------

    def test_fullscreen_landscape(self):
        """On a touch screen Full screen asks for landscape. Held sideways, the field fills the
        screen's height between the buttons, half of them down each side and Quit set apart;
        held upright where the browser will not turn the screen, the page asks the player to,
        the buttons in rows below the field."""
        for device in (LANDSCAPE, PORTRAIT):
            with self.subTest(device=device):
                page = self.game(device, preload=LOCKS)
                self.assertFalse(page.evaluate(SHOWN % "turn"))
                self.press(page, "f", touch=True)
                page.wait_for("document.fullscreenElement === stage", 5, "full screen")
                page.wait_for("locks.length > 0 && locks[0].answer", 5, "an answer to the lock")
                self.assertEqual(page.evaluate("locks.map(l => l.how)"), ["landscape"])
                granted = page.evaluate("locks[0].answer") == "granted"
                print("%r: landscape %s" % (device, "granted" if granted else "refused"),
                      file=sys.stderr)
                width, height = page.evaluate("[innerWidth, innerHeight]")
                ratio = page.evaluate("devicePixelRatio")

                def laid_out():
                    c = self.box(page, "canvas")
                    return page.evaluate("[canvas.width, canvas.height]") == [
                        round((c[2] - c[0]) * ratio), round((c[3] - c[1]) * ratio)] and c
                canvas = wait_until(laid_out, 5, what="the buffer of the canvas's size")
                boxes = page.evaluate(BUTTONS + ".map(b => [b.dataset.key, %s])"
                                      % (RECT % "b"))
                for key, box in boxes:
                    self.assertTrue(within(box, (0, 0, width, height)), "%s at %r" % (key, box))
                    self.assertFalse(overlap(box, canvas), "%s at %r on the field %r"
                                     % (key, box, canvas))
                    self.assertGreaterEqual(box[3] - box[1], 44, key)
                if width > height:
                    self.assertEqual((canvas[1], canvas[3]), (0, height))
                    left = [key for key, box in boxes if box[2] <= canvas[0]]
                    right = [key for key, box in boxes if box[0] >= canvas[2]]
                    keys = [key for key, _ in boxes]
                    half = (len(keys) + 1) // 2
                    self.assertEqual((left, right), (keys[:half], keys[half:]))
                    # Quit apart: a wider gap before it than between the others.
                    tops = {key: box for key, box in boxes}
                    gaps = [tops[b][1] - tops[a][3] for a, b in zip(right, right[1:])]
                    self.assertEqual(right[-1], "q")
                    self.assertGreater(gaps[-1], max(gaps[:-1]), "gaps %r" % gaps)
                    self.assertFalse(page.evaluate(SHOWN % "turn"))
                else:
                    self.assertFalse(granted, "a screen turned that still stands upright")
                    self.assertTrue(all(box[1] >= canvas[3] for _, box in boxes))
                    self.assertTrue(page.evaluate(SHOWN % "turn"), "no hint to turn the phone")
                    self.assertRegex(page.evaluate(TEXT % "turn"), r"^Turn your phone")
                self.press(page, "f", touch=True)
                page.wait_for("!document.fullscreenElement && !stage.classList.contains('full')",
                              5, "the page back")
                self.assertFalse(page.evaluate(SHOWN % "turn"))
                self.press(page, "q", touch=True)
                self.assertEnded(page)
                self.assertEqual(page.errors(), [])

    def test_screenshot_landscape(self):
        """A picture of the page in full screen on a phone held sideways, played by touch, with
        a volley of pellets in flight: docs/screenshot-landscape.png."""
        device = Device(844, 390, 2, touch=True)
        page = self.game(device)
        self.press(page, "f", touch=True)
        page.wait_for("document.fullscreenElement === stage && stage.classList.contains('sides')"
                      " && canvas.width == 2 * canvas.getBoundingClientRect().width", 5,
                      "full screen")
        left, top, right, bottom = self.box(page, "canvas")
        for _ in range(3):
            page.tap(left + 0.62 * (right - left), top + 0.4 * (bottom - top))
            page.evaluate("new Promise(done => setTimeout(() => done(0), 200))")
        region = tuple(round(v) for v in (left, top, right, bottom))
        shot = wait_until(lambda: (lambda s: s if s.count(GREEN) > 20 else None)(
            page.screenshot(region)), 5, what="pellets in flight")
        self.assertEqual(shot.colours((1, 1, shot.width - 1, shot.height - 1)),
                         {WHITE, BLUE, RED, GREEN})
        picture = page.screenshot()
        self.assertEqual((picture.width, picture.height), (2 * device.width, 2 * device.height))
        picture.save_png(os.path.join(OUT, "screenshot-landscape.png"))
        self.press(page, "q", touch=True)
        self.assertEnded(page)
        self.assertEqual(page.errors(), [])

    def test_narrow_phone(self):
        """At 320 CSS pixels nothing scrolls sideways or is cut off: every button inside the
        viewport, without its key's letter, Quit set apart at the end of its row, and the keys'
        banner folded into a Keys disclosure, which opens onto all of its text within the
        page. On a desktop the letters stay and the banner is open with no disclosure."""
        page = self.game(NARROW)
        width = page.evaluate("innerWidth")
        self.assertEqual(width, NARROW.width)
        no_scroll = "document.scrollingElement.scrollWidth <= innerWidth"
        self.assertTrue(page.evaluate(no_scroll), page.evaluate(
            "document.scrollingElement.scrollWidth"))
        boxes = page.evaluate(BUTTONS + ".map(b => [b.dataset.key, %s, "
                              "getComputedStyle(b.querySelector('kbd')).display])" % (RECT % "b"))
        for key, box, letter in boxes:
            self.assertTrue(0 <= box[0] and box[2] <= width, "%s at %r" % (key, box))
            self.assertEqual(letter, "none", "the letter of %s shows" % key)
        # Quit: last in the last row, after a wider gap than any other in the rows.
        rows = {}
        for key, box, _ in boxes:
            rows.setdefault(round(box[1]), []).append((key, box))
        last = rows[max(rows)]
        self.assertEqual(last[-1][0], "q")
        gaps = [b[0] - a[2] for row in rows.values() for (_, a), (_, b) in zip(row, row[1:])]
        quit_gap = last[-1][1][0] - last[-2][1][2]
        self.assertEqual(quit_gap, max(gaps))
        self.assertGreater(quit_gap, sorted(gaps)[-2] + 4, "gaps %r" % gaps)

        self.assertFalse(page.evaluate("document.getElementById('keys').open"))
        summary = self.box(page, "document.querySelector('#keys summary')")
        self.assertEqual(page.evaluate("document.querySelector('#keys summary').textContent"),
                         "Keys")
        page.tap((summary[0] + summary[2]) / 2, (summary[1] + summary[3]) / 2)
        page.wait_for("document.getElementById('keys').open", 5, "the keys open")
        banner = page.evaluate("(e => [e.scrollWidth, e.clientWidth, %s])"
                               "(document.getElementById('output'))" % (RECT % "e"))
        self.assertLessEqual(banner[0], banner[1], "the banner cut off: %r" % banner)
        self.assertTrue(0 <= banner[2][0] and banner[2][2] <= width, banner)
        self.assertTrue(page.evaluate(no_scroll))
        self.assertEqual(page.evaluate("scrollX"), 0)

        page = self.game()
        self.assertTrue(page.evaluate("document.getElementById('keys').open"))
        self.assertEqual(page.evaluate("getComputedStyle(document.querySelector("
                                       "'#keys summary')).display"), "none")
        self.assertEqual(page.evaluate(BUTTONS + ".map(b => getComputedStyle("
                                       "b.querySelector('kbd')).display)"),
                         ["block"] * len(boxes))


if __name__ == "__main__":
    webtest.main(globals())
