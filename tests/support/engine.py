"""What every browser engine's driver shares: the browser's life, a channel of numbered commands
and events, the one key table, and the Page that the web tests play on.

Python 3 standard library only. An engine's module (chromium, firefox, webkit) derives its
browser from Browser (and Channel, when it speaks over a message channel) and its page from
Page, and says what it cannot do by raising Unsupported.

API:
    Unsupported                    raised by what an engine cannot do (touch, a pixel ratio, ...)
    KEYS                           key name -> Key: "a".."z", "A".."Z", "space", "plus", "minus",
                                   "Escape", "Tab", "Return", "ArrowDown", "PageDown", "KP_Add"
    stroke(name) -> (Key, modifiers)
                                   a key name with any modifiers before it ("Ctrl+x",
                                   "Ctrl+Alt+Escape", "Shift+space"); the modifiers a set of
                                   "Shift", "Ctrl", "Alt", "Meta"
    Browser(log_dir, timeout=30)   context manager: .open(url, device=None) -> Page; an engine
                                   gives _start(), _stop() and open()
    Channel                        numbered commands and their replies, and events, read from a
                                   thread: .request(method, params, timeout, **envelope), .events
    Page                           one page: see its methods; an engine gives evaluate(),
                                   screenshot(), errors() and its input
"""

import collections
import os
import threading
import time

from .process import terminate_on_sigterm, wait_until


class Unsupported(Exception):
    """What the page asked of the browser is something this engine cannot do."""


# ---- Keys ----------------------------------------------------------------------------------------

# A key as a US keyboard sends it: the DOM key value, its code, the Windows virtual key code, the
# text it types (None for a key that types nothing), whether Shift is held for it, and its
# WebDriver key value.
Key = collections.namedtuple("Key", "key code vk text shift webdriver")


def _special(key, vk, webdriver, code=None, text=None):
    return Key(key, code or key, vk, text, False, webdriver)


KEYS = {
    "Escape": _special("Escape", 27, "\ue00c"), "Tab": _special("Tab", 9, "\ue004"),
    "Return": _special("Enter", 13, "\ue007", text="\r"),
    "ArrowDown": _special("ArrowDown", 40, "\ue015"),
    "PageDown": _special("PageDown", 34, "\ue00f"),
    "KP_Add": _special("+", 107, "\ue025", code="NumpadAdd", text="+"),
    "space": Key(" ", "Space", 32, " ", False, " "),
    "plus": Key("+", "Equal", 187, "+", True, "+"),
    "minus": Key("-", "Minus", 189, "-", False, "-"),
}
for _c in "abcdefghijklmnopqrstuvwxyz":
    KEYS[_c] = Key(_c, "Key" + _c.upper(), ord(_c.upper()), _c, False, _c)
    KEYS[_c.upper()] = Key(_c.upper(), "Key" + _c.upper(), ord(_c.upper()), _c.upper(), True,
                           _c.upper())
MODIFIERS = ("Shift", "Ctrl", "Alt", "Meta")


def stroke(name):
    """The key of a name and the modifiers held around it: those written before it, joined by
    "+", and Shift for a key typed with it. With Ctrl, Alt or Meta held a key types nothing."""
    *held, base = name.split("+")  # no key's name has a + in it: that key is "plus"
    for modifier in held:
        if modifier not in MODIFIERS:
            raise KeyError("no modifier %r in %r" % (modifier, name))
    key = KEYS[base]
    modifiers = set(held) | ({"Shift"} if key.shift else set())
    if modifiers & {"Ctrl", "Alt", "Meta"}:
        key = key._replace(text=None)
    return key, modifiers


# ---- The browser ---------------------------------------------------------------------------------


class Browser:
    """A browser of one engine with a profile of its own, its output under log_dir; leaving the
    `with` block ends what it started, by PID. Engines give _start() and _stop()."""

    name = None
    preload = None  # a script the site must put at the top of its page, for engines that need one

    def __init__(self, log_dir, timeout=30.0):
        self.log_dir = log_dir
        self.timeout = timeout

    def __enter__(self):
        terminate_on_sigterm()
        os.makedirs(self.log_dir, exist_ok=True)
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        self._stop()
        return False

    def open(self, url, device=None):
        """A page at url, loaded; on the screen of `device` (a site.Device) if given."""
        raise NotImplementedError


class Channel:
    """Numbered commands, each answered by a reply with its number, and events between them, over
    one channel that a thread reads. An engine gives _send(message) and _parse(message) -> "reply"
    or "event", and _failure(reply) -> text of an error reply or None."""

    def _open_channel(self):
        self._next_id = 0
        self._lock = threading.Lock()
        self._arrived = threading.Condition(self._lock)
        self._replies = {}
        self._events = []
        self._closed = False

    def _arrive(self, message):
        """A message read from the channel; None once the channel has closed."""
        with self._lock:
            if message is None:
                self._closed = True
            elif self._parse(message) == "event":
                self._events.append(message)
            elif "id" in message:
                self._replies[message["id"]] = message
            self._arrived.notify_all()

    def request(self, method, params, timeout=None, **envelope):
        """Sends a command and returns its result; an error reply raises RuntimeError."""
        with self._lock:
            self._next_id += 1
            ident = self._next_id
        self._send(dict(envelope, id=ident, method=method, params=params))
        timeout = timeout or self.timeout
        deadline = time.monotonic() + timeout
        with self._lock:
            while ident not in self._replies:
                left = deadline - time.monotonic()
                if self._closed:
                    raise RuntimeError("the browser closed its channel during %s" % method)
                if left <= 0:
                    raise TimeoutError("no reply to %s within %.0f s" % (method, timeout))
                self._arrived.wait(left)
            reply = self._replies.pop(ident)
        failure = self._failure(reply)
        if failure is not None:
            raise RuntimeError("%s failed: %s" % (method, failure))
        return reply.get("result", {})

    def events(self, method, where=lambda message: True):
        """The parameters of each event of that method so far whose message passes `where`."""
        with self._lock:
            return [e["params"] for e in self._events if e["method"] == method and where(e)]


# ---- The page ------------------------------------------------------------------------------------


class Page:
    """One page of a browser. Engines give evaluate(expression), screenshot(region=None),
    errors(), _type(strokes), _pointer(kind, x, y, button), wheel(x, y, dy), _touch(kind,
    finger) and set_viewport(width, height, ratio); what an engine cannot do raises Unsupported.

        .evaluate(expression)      the value of a JavaScript expression; a throw raises
                                   RuntimeError
        .wait_for(expression, timeout=20, what=None)
                                   the expression's first true value, or TimeoutError
        .key(*names)               press and release each key in turn (names of stroke())
        .move(x, y), .click(x, y, button="left"), .mouse_down(x, y), .mouse_up(x, y)
                                   the pointer in page pixels
        .wheel(x, y, dy)           the mouse wheel over (x, y), dy pixels down
        .touch_down(x, y, finger=0), .touch_move(x, y, finger=0), .touch_up(finger=0), .tap(x, y)
                                   fingers on, along and off the screen, in page pixels
        .emulate(device)           the page on the screen of a site.Device
        .set_viewport(width, height, ratio=1), .viewport() -> (width, height, ratio)
        .set_zoom(ratio)           the browser's zoom: a new pixel ratio, the window's pixels kept
        .canvas_box()              (left, top, right, bottom) of #canvas in page pixels
        .screenshot(region=None) -> Image
                                   the viewport, or a (left, top, right, bottom) part of it, in
                                   the screen's pixels
        .errors()                  script errors, console.error calls and error log entries
        .console()                 every console message as (type, text)
        .log()                     every entry of the browser's log as (level, text)
    """

    def __init__(self, browser):
        self.browser = browser
        self.fingers = {}  # finger -> (x, y) of each touch point on the screen

    def unsupported(self, what):
        return Unsupported("%s cannot %s" % (self.browser.name, what))

    def wait_for(self, expression, timeout=20.0, what=None):
        """Waits until the expression is true in the page, and returns its value."""

        def value():
            try:
                return self.evaluate(expression)
            except RuntimeError:  # between two documents, as during a reload
                return None

        return wait_until(value, timeout, 0.05, what or expression)

    # -- input

    def key(self, *names):
        """Presses and releases each key in turn: names of KEYS, with any modifiers before
        them ("q", "Q", "plus", "Escape", "Ctrl+x")."""
        if names:
            self._type([stroke(name) for name in names])

    def move(self, x, y):
        """Moves the pointer to (x, y) in page pixels, no button held."""
        self._pointer("move", x, y)

    def mouse_down(self, x, y):
        """Moves to (x, y) and presses the left button there, holding it."""
        self._pointer("down", x, y)

    def mouse_up(self, x, y):
        """Lets the left button go at (x, y)."""
        self._pointer("up", x, y)

    def click(self, x, y, button="left"):
        """Moves to (x, y) and presses and releases a button there."""
        self._pointer("click", x, y, button)

    def touch_down(self, x, y, finger=0):
        """Puts a finger on the screen at (x, y) in page pixels."""
        self.fingers[finger] = self._on_screen(x, y)
        self._touch("down", finger)

    def touch_move(self, x, y, finger=0):
        """Slides a finger that is on the screen to (x, y), or to the edge past which it is."""
        self.fingers[finger] = self._on_screen(x, y)
        self._touch("move", finger)

    def touch_up(self, finger=0):
        """Lifts a finger."""
        self._touch("up", finger)
        del self.fingers[finger]

    def tap(self, x, y):
        """A new finger down and up at (x, y), as a quick tap."""
        finger = max(self.fingers, default=-1) + 1
        self.touch_down(x, y, finger)
        self.touch_up(finger)

    def _on_screen(self, x, y):
        # A finger cannot leave the screen it slides on: one dragged past the edge is at it.
        width, height, _ = self.viewport()
        return min(max(x, 0), width - 1), min(max(y, 0), height - 1)

    def _touch(self, kind, finger):
        raise self.unsupported("touch")

    # -- the screen

    def emulate(self, device):
        """Makes the page's screen that of a site.Device: viewport, pixel ratio, touch alone."""
        raise self.unsupported("emulate %r" % (device,))

    def viewport(self):
        """(innerWidth, innerHeight, devicePixelRatio) of the page."""
        return tuple(self.evaluate("[innerWidth, innerHeight, devicePixelRatio]"))

    def set_zoom(self, ratio):
        """Zooms the page as the browser's zoom does: the window keeps its pixels on the screen
        and a CSS pixel becomes `ratio` of them, so that the viewport shrinks or grows."""
        width, height, old = self.viewport()
        self.set_viewport(round(width * old / ratio), round(height * old / ratio), ratio)

    def canvas_box(self):
        """(left, top, right, bottom) of the game's canvas in page pixels."""
        return tuple(self.evaluate(
            "(r => [r.left, r.top, r.right, r.bottom].map(Math.round))"
            "(document.getElementById('canvas').getBoundingClientRect())"))

    # -- what the page said

    def console(self):
        """Every console message of the page, as (type, text)."""
        raise self.unsupported("read the console")

    def log(self):
        """Every entry of the browser's log for the page, as (level, text)."""
        raise self.unsupported("read its log")
