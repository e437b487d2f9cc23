"""What the Firefox and WebKit drivers share: W3C input actions, a WebSocket client, a page-side
error collector, and the page interface the web suite uses, over an engine's evaluate(),
perform() and viewport screenshot.

Python 3 standard library only.

API:
    key_actions(strokes) -> source a W3C "key" input source typing each of engine.stroke()'s
                                   strokes in turn
    COLLECTOR                      JavaScript that records the page's script errors in
                                   window.__tolvaneErrors, for engines without a console channel
                                   (a site.Site's preload)
    CLEAR_COLLECTED                JavaScript that forgets them, before another page is opened
    WebSocket(url)                 a client: .send(text), .recv() -> text, .close()
    free_port() -> int
    crop(image, region) -> Image
    Page                           engine.Page over an engine's evaluate(), perform(sources) (W3C
                                   input sources) and viewport_png()
"""

import base64
import os
import socket
import struct

from . import engine
from .image import Image, read_png

# The WebDriver key values of the modifiers.
MODIFIERS = {"Shift": "\ue008", "Ctrl": "\ue009", "Alt": "\ue00a", "Meta": "\ue03d"}


def key_actions(strokes):
    """One W3C key input source that presses and releases each key in turn, its modifiers held
    around it."""
    actions = []
    for key, modifiers in strokes:
        held = [MODIFIERS[m] for m in engine.MODIFIERS if m in modifiers]
        actions += [{"type": "keyDown", "value": v} for v in held]
        actions += [{"type": "keyDown", "value": key.webdriver},
                    {"type": "keyUp", "value": key.webdriver}]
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


# ---- The page ----------------------------------------------------------------------------------


POINTER = {"move": [], "down": ["pointerDown"], "up": ["pointerUp"],
           "click": ["pointerDown", "pointerUp"]}


class Page(engine.Page):
    """engine.Page over an engine's page methods evaluate(expression), perform(sources) (W3C
    input sources) and viewport_png() (a PNG of the viewport in the screen's pixels)."""

    def _type(self, strokes):
        self.perform([key_actions(strokes)])

    def _pointer(self, kind, x, y, button="left"):
        actions = [_move(x, y)]
        actions += [{"type": t, "button": BUTTONS[button]} for t in POINTER[kind]]
        self.perform([pointer_source(actions)])

    # Fingers are W3C touch pointers, one input source each, whose state the browser keeps
    # from one command to the next, as it does a held key or button; WebDriver refuses a point
    # off the screen, where engine.Page keeps a finger.
    def _touch(self, kind, finger):
        actions = [] if kind == "up" else [_move(*self.fingers[finger])]
        if kind != "move":
            actions.append({"type": "pointer" + kind.capitalize(), "button": 0})
        self.perform([pointer_source(actions, "touch", "finger%d" % finger)])

    def tap(self, x, y):
        """A finger down and up at (x, y), as a quick tap, in one command."""
        finger = max(self.fingers, default=-1) + 1
        self.perform([pointer_source([_move(x, y), {"type": "pointerDown", "button": 0},
                                      {"type": "pointerUp", "button": 0}], "touch",
                                     "finger%d" % finger)])

    def wheel(self, x, y, dy):
        """Turns the mouse wheel over (x, y) by dy pixels (down when positive)."""
        self.perform([{"type": "wheel", "id": "wheel", "actions": [
            {"type": "scroll", "x": int(round(x)), "y": int(round(y)), "deltaX": 0,
             "deltaY": int(round(dy)), "origin": "viewport"}]}])

    def screenshot(self, region=None):
        """What the browser shows of the viewport, or of a region of it (in page pixels), as an
        Image in the screen's pixels."""
        image = read_png(self.viewport_png())
        if region is None:
            return image
        scale = image.width / self.evaluate("innerWidth")
        return crop(image, [v * scale for v in region])
