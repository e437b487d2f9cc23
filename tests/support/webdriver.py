"""What the Firefox and WebKit drivers share: W3C input actions, a WebSocket client, a page-side
error collector, and the page interface the web suite uses, over an engine's evaluate(),
perform() and viewport screenshot.

Python 3 standard library only.

API:
    KEYS                           key names of the web suite -> (W3C key value, Shift held)
    key_actions(names) -> source   a W3C "key" input source typing each key in turn
    COLLECTOR                      JavaScript that records the page's script errors in
                                   window.__tolvaneErrors, for engines without a console channel
    CLEAR_COLLECTED                JavaScript that forgets them, before another page is opened
    WebSocket(url)                 a client: .send(text), .recv() -> text, .close()
    preload_site(server, script)   makes a server of platform/web/serve.py put <script> at the
                                   top of the site's page
    free_port() -> int
    crop(image, region) -> Image
    Page                           base of the engines' pages (see its methods)
"""

import base64
import functools
import io
import os
import socket
import struct
import sys

from .image import Image, read_png
from .process import wait_until

# The site's server is the one script/play --web runs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "platform", "web"))
import serve  # noqa: E402

# The WebDriver key values of the keys that are no characters.
_SPECIAL = {"Escape": "\ue00c", "Tab": "\ue004", "ArrowDown": "\ue015", "PageDown": "\ue00f",
            "KP_Add": "\ue025", "Return": "\ue007"}
SHIFT = "\ue008"
MODIFIERS = {"Ctrl": "\ue009", "Alt": "\ue00a", "Meta": "\ue03d"}

# As a US keyboard types them: upper-case letters and + come with Shift held.
KEYS = {"space": (" ", False), "plus": ("+", True), "minus": ("-", False)}
KEYS.update({name: (value, False) for name, value in _SPECIAL.items()})
for _c in "abcdefghijklmnopqrstuvwxyz":
    KEYS[_c] = (_c, False)
    KEYS[_c.upper()] = (_c.upper(), True)


def key_actions(names):
    """One W3C key input source that presses and releases each named key in turn; "Ctrl+x",
    "Alt+x" and "Meta+x" hold that modifier around the letter."""
    actions = []
    for name in names:
        held = []
        modifier, plus, key = name.partition("+")
        if plus and key and modifier in MODIFIERS:
            held.append(MODIFIERS[modifier])
            name = key
        value, shift = KEYS[name]
        if shift:
            held.append(SHIFT)
        actions += [{"type": "keyDown", "value": v} for v in held]
        actions += [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
        actions += [{"type": "keyUp", "value": v} for v in reversed(held)]
    return {"type": "key", "id": "keyboard", "actions": actions}


def pointer_source(actions, kind="mouse", ident="mouse"):
    return {"type": "pointer", "id": ident, "parameters": {"pointerType": kind},
            "actions": actions}


def _move(x, y, duration=0):
    return {"type": "pointerMove", "x": int(round(x)), "y": int(round(y)), "origin": "viewport",
            "duration": duration}


BUTTONS = {"left": 0, "middle": 1, "right": 2}

# Uncaught exceptions, rejected promises and console.error calls, kept in the page for a driver
# to read when its engine reports none of them itself. Installed before the page's own scripts.
# They are kept in the tab's session storage as well, so that what a page logged outlives its
# reload, as in a browser's console; a driver clears it before opening another page.
COLLECTOR = """
(() => {
  if (window.__tolvaneErrors) return;
  let found = [];
  try { found = JSON.parse(sessionStorage.getItem('tolvane-errors') || '[]'); } catch (e) {}
  window.__tolvaneErrors = found;
  const add = text => {
    found.push(text);
    try { sessionStorage.setItem('tolvane-errors', JSON.stringify(found)); } catch (e) {}
  };
  addEventListener('error', e => {
    if (e.error !== undefined || e.message) add(String(e.error || e.message));
    else if (e.target && e.target !== window) add('failed to load ' + (e.target.src
        || e.target.href || e.target.tagName));
  }, true);
  addEventListener('unhandledrejection', e => add('unhandled rejection: ' + String(e.reason)));
  const error = console.error;
  console.error = function(...args) { add(args.map(String).join(' '));
                                      return error.apply(this, args); };
})();
"""


CLEAR_COLLECTED = "try { sessionStorage.removeItem('tolvane-errors'); } catch (e) {} 0"


def preload_site(server, script):
    """Serves index.html with the script as the first element of its head, before any of the
    page's own, for engines that cannot add a script to every document themselves."""
    tag = b"<script>" + script.encode() + b"</script>"

    class Handler(serve.Handler):
        def send_head(self):
            if self.path.split("?", 1)[0] not in ("/", "/index.html"):
                return super().send_head()
            with open(os.path.join(self.directory, "index.html"), "rb") as f:
                body = f.read().replace(b"<head>", b"<head>" + tag, 1)
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            return io.BytesIO(body)

    directory = server.RequestHandlerClass.keywords["directory"]
    server.RequestHandlerClass = functools.partial(Handler, directory=directory)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def crop(image, region):
    """The region (left, top, right, bottom) of an Image, clipped to it."""
    left, top, right, bottom = [int(round(v)) for v in region]
    left, top = max(0, left), max(0, top)
    right, bottom = min(image.width, right), min(image.height, bottom)
    width = max(0, right - left)
    pixels = image.pixels[:0]
    for y in range(top, bottom):
        pixels += image.pixels[y * image.width + left:y * image.width + right]
    return Image(width, max(0, bottom - top), pixels)


# ---- WebSocket -----------------------------------------------------------------------------------


class WebSocket:
    """A WebSocket client of text messages (RFC 6455), enough for a browser's remote protocol."""

    def __init__(self, url, timeout=30.0):
        rest = url.split("://", 1)[1]
        hostport, _, path = rest.partition("/")
        host, _, port = hostport.rpartition(":")
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        self.sock.settimeout(None)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (path, hostport, key)).encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the browser closed the WebSocket handshake")
            reply += chunk
        head, self._buffer = reply.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise ConnectionError("WebSocket refused: %s" % head.split(b"\r\n")[0].decode())

    def _read(self, n):
        while len(self._buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the browser closed the WebSocket")
            self._buffer += chunk
        data, self._buffer = self._buffer[:n], self._buffer[n:]
        return data

    def send(self, text, opcode=1):
        data = text.encode() if isinstance(text, str) else text
        head = bytes([0x80 | opcode])
        n = len(data)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(head + mask + masked)

    def recv(self):
        """The next text message; answers pings, and raises ConnectionError on a close."""
        message = b""
        while True:
            first, second = self._read(2)
            n = second & 0x7F
            if n == 126:
                (n,) = struct.unpack(">H", self._read(2))
            elif n == 127:
                (n,) = struct.unpack(">Q", self._read(8))
            mask = self._read(4) if second & 0x80 else None
            data = self._read(n)
            if mask:
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
            opcode = first & 0x0F
            if opcode == 8:
                raise ConnectionError("the browser closed the WebSocket")
            if opcode == 9:
                self.send(data, opcode=10)
                continue
            if opcode in (0, 1, 2):
                message += data
                if first & 0x80:
                    return message.decode()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


# ---- The page interface --------------------------------------------------------------------------


class Page:
    """The page interface of the web suite, over methods of an engine's page: evaluate(
    expression), perform(sources) (W3C input sources), viewport_png() (a PNG of the viewport
    in the screen's pixels) and set_viewport(width, height, ratio)."""

    def __init__(self):
        self.fingers = {}  # finger -> (x, y) of each touch point on the screen

    def wait_for(self, expression, timeout=20.0, what=None):
        """Waits until the expression is true in the page, and returns its value."""

        def value():
            try:
                return self.evaluate(expression)
            except RuntimeError:  # between two documents, as during a reload
                return None

        return wait_until(value, timeout, 0.05, what or expression)

    def key(self, *names):
        """Presses and releases each key in turn: names of KEYS ("q", "Q", "plus", "Escape")."""
        if names:
            self.perform([key_actions(names)])

    def move(self, x, y):
        """Moves the pointer to (x, y) in page pixels, no button held."""
        self.perform([pointer_source([_move(x, y)])])

    def mouse_down(self, x, y):
        """Moves to (x, y) and presses the left button there, holding it."""
        self.perform([pointer_source([_move(x, y), {"type": "pointerDown", "button": 0}])])

    def mouse_up(self, x, y):
        """Lets the left button go at (x, y)."""
        self.perform([pointer_source([_move(x, y), {"type": "pointerUp", "button": 0}])])

    def click(self, x, y, button="left"):
        """Moves to (x, y) and presses and releases a button there."""
        b = BUTTONS[button]
        self.perform([pointer_source([_move(x, y), {"type": "pointerDown", "button": b},
                                      {"type": "pointerUp", "button": b}])])

    # Fingers are W3C touch pointers, one input source each, whose state the browser keeps
    # from one command to the next, as it does a held key or button.
    def _on_screen(self, x, y):
        # A finger cannot leave the screen it slides on, and WebDriver refuses a point off it:
        # one dragged past the edge is at the edge.
        width, height, _ = self.viewport()
        return min(max(x, 0), width - 1), min(max(y, 0), height - 1)

    def touch_down(self, x, y, finger=0):
        """Puts a finger on the screen at (x, y) in page pixels."""
        x, y = self._on_screen(x, y)
        self.fingers[finger] = (x, y)
        self.perform([pointer_source([_move(x, y), {"type": "pointerDown", "button": 0}],
                                     "touch", "finger%d" % finger)])

    def touch_move(self, x, y, finger=0):
        """Slides a finger that is on the screen to (x, y), or to the edge past which it is."""
        x, y = self._on_screen(x, y)
        self.fingers[finger] = (x, y)
        self.perform([pointer_source([_move(x, y)], "touch", "finger%d" % finger)])

    def touch_up(self, finger=0):
        """Lifts a finger."""
        del self.fingers[finger]
        self.perform([pointer_source([{"type": "pointerUp", "button": 0}], "touch",
                                     "finger%d" % finger)])

    def tap(self, x, y):
        """A finger down and up at (x, y), as a quick tap."""
        finger = max(self.fingers, default=-1) + 1
        self.perform([pointer_source([_move(x, y), {"type": "pointerDown", "button": 0},
                                      {"type": "pointerUp", "button": 0}], "touch",
                                     "finger%d" % finger)])

    def wheel(self, x, y, dy):
        """Turns the mouse wheel over (x, y) by dy pixels (down when positive)."""
        self.perform([{"type": "wheel", "id": "wheel", "actions": [
            {"type": "scroll", "x": int(round(x)), "y": int(round(y)), "deltaX": 0,
             "deltaY": int(round(dy)), "origin": "viewport"}]}])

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

    def viewport(self):
        """(innerWidth, innerHeight, devicePixelRatio) of the page."""
        return tuple(self.evaluate("[innerWidth, innerHeight, devicePixelRatio]"))

    def screenshot(self, region=None):
        """What the browser shows of the viewport, or of a region of it (in page pixels), as an
        Image in the screen's pixels."""
        image = read_png(self.viewport_png())
        if region is None:
            return image
        scale = image.width / self.evaluate("innerWidth")
        return crop(image, [v * scale for v in region])
