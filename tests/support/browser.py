"""Drive a headless Chromium through the DevTools protocol on a pipe, and serve it the site.

Python 3 standard library only. The protocol runs over --remote-debugging-pipe (file
descriptors 3 and 4 of the browser), so no port is opened and nothing needs npm.

    with Site(site_dir) as site, Chromium(log_dir) as browser:
        page = browser.open(site.url)
        page.key("p")
        page.click(100, 200)
        shot = page.screenshot(page.canvas_box())
        assert page.errors() == []

Input goes in as real input events (Input.dispatchKeyEvent, Input.dispatchMouseEvent), which
the browser routes, focuses and gestures as it does a person's. Screenshots are image.Image
pictures of what the browser composited.

API (the web suite and the web benchmark use it; another engine's driver gives the same Page):
    KEYS                           the keys by name, as the protocol wants them
    find_chromium() -> path        $TOLVANE_CHROMIUM, or chromium on PATH
    Site(site_dir)                 context manager: .url, the site on 127.0.0.1 (served by
                                   platform/web/serve.py from a thread of this process)
    Chromium(log_dir, width=1480, height=900, timeout=30, flags=(), backgrounding=False)
                                   context manager: .open(url, device=None) -> Page, .process;
                                   leaving ends the browser by its PID and removes its profile;
                                   flags are further command-line flags; with backgrounding,
                                   hidden tabs are slowed as a person's browser slows them
    Device(width, height, ratio=1, touch=False)
                                   a screen to emulate: CSS viewport, pixel ratio, touch alone
    Page, one tab:
        .call(method, **params)    a DevTools command in the tab's session -> its result
        .evaluate(expression)      the value of a JavaScript expression; a throw raises
                                   RuntimeError
        .wait_for(expression, timeout=20, what=None)
                                   the expression's first true value, or TimeoutError
        .key(*names)               press and release each key of KEYS in turn
        .move(x, y)                the pointer to (x, y) in page pixels
        .click(x, y, button="left")
                                   move there, press and release
        .mouse_down(x, y), .mouse_up(x, y)
                                   move there and hold the left button; let it go
        .emulate(device)           make the tab that Device's screen
        .touch_down(x, y, finger=0), .touch_move(x, y, finger=0), .touch_up(finger=0)
                                   a finger on, along and off the screen, in page pixels
        .tap(x, y)                 a new finger down and up there
        .set_zoom(ratio)           the browser's zoom: a new pixel ratio, the window's pixels kept
        .wheel(x, y, dy)           the mouse wheel over (x, y), dy pixels down
        .canvas_box()              (left, top, right, bottom) of #canvas in page pixels
        .screenshot(region=None) -> Image
                                   the viewport, or a (left, top, right, bottom) part of it
        .errors()                  script errors, console.error calls and error log entries
        .console()                 every console message as (type, text)
        .log()                     every entry of the browser's log as (level, text)
"""

import base64
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from .image import read_png
from .process import die_with_parent, stop_process, terminate_on_sigterm, wait_until

# The site's server is the one script/play --web runs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "platform", "web"))
import serve  # noqa: E402

SHIFT = 8  # the protocol's modifier bit for Shift


def _key(key, code, vk, text=None, shift=False):
    return {"key": key, "code": code, "windowsVirtualKeyCode": vk, "text": text,
            "modifiers": SHIFT if shift else 0}


# Keys as a US keyboard sends them; upper-case letters come with Shift held.
KEYS = {"Escape": _key("Escape", "Escape", 27), "space": _key(" ", "Space", 32, " "),
        "plus": _key("+", "Equal", 187, "+", shift=True), "minus": _key("-", "Minus", 189, "-"),
        "ArrowDown": _key("ArrowDown", "ArrowDown", 40), "PageDown": _key("PageDown", "PageDown", 34),
        "KP_Add": _key("+", "NumpadAdd", 107, "+"), "Tab": _key("Tab", "Tab", 9)}
KEYS["Return"] = _key("Enter", "Enter", 13, "\r")
for _c in "abcdefghijklmnopqrstuvwxyz":
    KEYS[_c] = _key(_c, "Key" + _c.upper(), ord(_c.upper()), _c)
    KEYS[_c.upper()] = _key(_c.upper(), "Key" + _c.upper(), ord(_c.upper()), _c.upper(), True)
# With Ctrl (2), Alt (1) or Meta (4) held a letter types nothing: "Ctrl+x", "Alt+x", "Meta+x".
for _c in "xpq":
    for _name, _bit in (("Alt", 1), ("Ctrl", 2), ("Meta", 4)):
        KEYS["%s+%s" % (_name, _c)] = dict(_key(_c, "Key" + _c.upper(), ord(_c.upper())),
                                           modifiers=_bit)


def find_chromium():
    path = os.environ.get("TOLVANE_CHROMIUM") or shutil.which("chromium")
    if not path:
        raise RuntimeError("no chromium on PATH (set TOLVANE_CHROMIUM to use another)")
    return path


# ---- The site ------------------------------------------------------------------------------------


class Site:
    """The site folder served on 127.0.0.1 on a free port, from a thread of this process."""

    def __init__(self, site_dir):
        self.site_dir = site_dir
        self.server = None
        self.url = None

    def __enter__(self):
        self.server = serve.make_server(self.site_dir)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        return False


# ---- The browser ---------------------------------------------------------------------------------


def _high_fd(fd):
    return fcntl.fcntl(fd, fcntl.F_DUPFD, 10)


class Chromium:
    """A headless Chromium with a fresh profile, spoken to over --remote-debugging-pipe.

    Its standard error goes to <log_dir>/chromium.log. Leaving ends it by its PID.
    """

    def __init__(self, log_dir, width=1480, height=900, timeout=30.0, flags=(),
                 backgrounding=False):
        self.log_dir = log_dir
        self.flags = list(flags)  # more command-line flags, such as the web benchmark's
        self.backgrounding = backgrounding
        self.width = width
        self.height = height
        self.timeout = timeout
        self.process = None
        self.profile = None
        self._next_id = 0
        self._lock = threading.Lock()
        self._replies = {}
        self._events = []
        self._arrived = threading.Condition(self._lock)
        self._closed = False

    def __enter__(self):
        terminate_on_sigterm()
        os.makedirs(self.log_dir, exist_ok=True)
        self.profile = tempfile.mkdtemp(prefix="tolvane-chromium-")
        command = [
            find_chromium(), "--headless", "--remote-debugging-pipe",
            "--user-data-dir=" + self.profile, "--window-size=%d,%d" % (self.width, self.height),
            "--force-device-scale-factor=1", "--hide-scrollbars", "--disable-smooth-scrolling",
            "--screen-info={0,0 1600x1200}",
            # WebGL in software, as a machine without a GPU has it.
            "--use-gl=angle", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
            # Nothing of the browser's own goes to the network, which may be closed.
            "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--disable-quic",
            "--disable-features=Translate,MediaRouter,OptimizationHints"]
        if not self.backgrounding:
            # Timers and frames run at full rate although no one looks at the window.
            command += ["--disable-background-timer-throttling",
                        "--disable-renderer-backgrounding",
                        "--disable-backgrounding-occluded-windows"]
        command += self.flags + ["about:blank"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            command.insert(1, "--no-sandbox")  # Chromium will not start as root with it
        to_browser = os.pipe()
        from_browser = os.pipe()
        child_read, child_write = _high_fd(to_browser[0]), _high_fd(from_browser[1])
        for fd in (to_browser[0], from_browser[1]):
            os.close(fd)

        def child():
            die_with_parent()
            os.dup2(child_read, 3)
            os.dup2(child_write, 4)

        log = open(os.path.join(self.log_dir, "chromium.log"), "ab")
        try:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=log, pass_fds=(3, 4, child_read, child_write),
                                            preexec_fn=child)
        finally:
            log.close()
            os.close(child_read)
            os.close(child_write)
        self._out = os.fdopen(to_browser[1], "wb", buffering=0)
        self._in = os.fdopen(from_browser[0], "rb", buffering=0)
        threading.Thread(target=self._read, daemon=True).start()
        try:
            self.call("Target.getTargets")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        try:
            if self.process is not None and self.process.poll() is None:
                try:
                    self.call("Browser.close", timeout=5)
                    self.process.wait(timeout=5)
                except (RuntimeError, TimeoutError, subprocess.TimeoutExpired, OSError):
                    pass
            if self.process is not None:
                stop_process(self.process)
        finally:
            for f in (getattr(self, "_out", None), getattr(self, "_in", None)):
                if f is not None:
                    try:
                        f.close()
                    except OSError:
                        pass
            if self.profile:
                shutil.rmtree(self.profile, ignore_errors=True)
        return False

    def _read(self):
        buffer = b""
        while True:
            try:
                chunk = self._in.read(65536)
            except (OSError, ValueError):
                chunk = b""
            if not chunk:
                with self._lock:
                    self._closed = True
                    self._arrived.notify_all()
                return
            buffer += chunk
            while b"\0" in buffer:
                message, buffer = buffer.split(b"\0", 1)
                message = json.loads(message)
                with self._lock:
                    if "id" in message:
                        self._replies[message["id"]] = message
                    else:
                        self._events.append(message)
                    self._arrived.notify_all()

    def call(self, method, session=None, timeout=None, **params):
        """Sends a command and returns its result; an error reply raises RuntimeError."""
        with self._lock:
            self._next_id += 1
            ident = self._next_id
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self._out.write(json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + (timeout or self.timeout)
        with self._lock:
            while ident not in self._replies:
                left = deadline - time.monotonic()
                if self._closed:
                    raise RuntimeError("the browser closed its pipe during %s" % method)
                if left <= 0:
                    raise TimeoutError("no reply to %s within %.0f s" % (method, timeout
                                                                         or self.timeout))
                self._arrived.wait(left)
            reply = self._replies.pop(ident)
        if "error" in reply:
            raise RuntimeError("%s failed: %s" % (method, reply["error"].get("message")))
        return reply.get("result", {})

    def events(self, session, method):
        with self._lock:
            return [e["params"] for e in self._events
                    if e.get("sessionId") == session and e["method"] == method]

    def open(self, url, device=None):
        """A new tab at url, attached, with its console and errors recorded; `device` a Device
        to emulate from the first byte of the page."""
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        page = Page(self, session)
        for domain in ("Page", "Runtime", "Log"):
            page.call(domain + ".enable")
        if device is not None:
            page.emulate(device)
        page.call("Page.navigate", url=url)
        page.wait_for("document.readyState === 'complete'", what="the page to load")
        return page


class Device:
    """A screen to emulate: its viewport in CSS pixels, its device pixel ratio, and whether
    it is a touch screen alone (a phone or a tablet: fingers, no hovering pointer)."""

    def __init__(self, width, height, ratio=1, touch=False):
        self.width, self.height, self.ratio, self.touch = width, height, ratio, touch

    def __repr__(self):
        return "%dx%d@%g%s" % (self.width, self.height, self.ratio, " touch" if self.touch else "")


class Page:
    """One tab of the browser, attached to through its session."""

    def __init__(self, browser, session):
        self.browser = browser
        self.session = session
        self.fingers = {}  # finger -> (x, y) of each touch point on the screen

    def call(self, method, **params):
        return self.browser.call(method, session=self.session, **params)

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page; a thrown error raises."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s threw: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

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
        """Presses and releases each key in turn: names of KEYS ("q", "Q", "plus", "Escape")."""
        for name in names:
            k = KEYS[name]
            down = {"type": "keyDown" if k["text"] else "rawKeyDown", "key": k["key"],
                    "code": k["code"], "windowsVirtualKeyCode": k["windowsVirtualKeyCode"],
                    "nativeVirtualKeyCode": k["windowsVirtualKeyCode"],
                    "modifiers": k["modifiers"]}
            if k["text"]:
                down["text"] = down["unmodifiedText"] = k["text"]
            self.call("Input.dispatchKeyEvent", **down)
            up = dict(down, type="keyUp")
            up.pop("text", None)
            up.pop("unmodifiedText", None)
            self.call("Input.dispatchKeyEvent", **up)

    def move(self, x, y):
        """Moves the pointer to (x, y) in page pixels, no button held."""
        self.call("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y)

    def mouse_down(self, x, y):
        """Moves to (x, y) and presses the left button there, holding it."""
        self.move(x, y)
        self.call("Input.dispatchMouseEvent", type="mousePressed", x=x, y=y, button="left",
                  clickCount=1)

    def mouse_up(self, x, y):
        """Lets the left button go at (x, y)."""
        self.call("Input.dispatchMouseEvent", type="mouseReleased", x=x, y=y, button="left",
                  clickCount=1)

    def click(self, x, y, button="left"):
        """Moves to (x, y) and presses and releases a button there."""
        self.move(x, y)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button=button,
                      clickCount=1)

    def emulate(self, device):
        """Makes the tab a screen of that Device: viewport, pixel ratio, touch alone."""
        self.call("Emulation.setDeviceMetricsOverride", width=device.width,
                  height=device.height, deviceScaleFactor=device.ratio, mobile=device.touch,
                  screenWidth=device.width, screenHeight=device.height)
        self.call("Emulation.setTouchEmulationEnabled", enabled=device.touch, maxTouchPoints=5)
        features = [{"name": "hover", "value": "none" if device.touch else "hover"},
                    {"name": "pointer", "value": "coarse" if device.touch else "fine"}]
        self.call("Emulation.setEmulatedMedia", features=features)

    def _touch(self, kind):
        points = [{"x": x, "y": y, "id": finger, "radiusX": 1, "radiusY": 1, "force": 1}
                  for finger, (x, y) in sorted(self.fingers.items())]
        self.call("Input.dispatchTouchEvent", type=kind, touchPoints=points)

    def touch_down(self, x, y, finger=0):
        """Puts a finger on the screen at (x, y) in page pixels."""
        self.fingers[finger] = (x, y)
        self._touch("touchStart")

    def touch_move(self, x, y, finger=0):
        """Slides a finger that is on the screen to (x, y)."""
        self.fingers[finger] = (x, y)
        self._touch("touchMove")

    def touch_up(self, finger=0):
        """Lifts a finger."""
        del self.fingers[finger]
        self._touch("touchEnd")

    def tap(self, x, y):
        """A finger down and up at (x, y), as a quick tap."""
        finger = max(self.fingers, default=-1) + 1
        self.touch_down(x, y, finger)
        self.touch_up(finger)

    def wheel(self, x, y, dy):
        """Turns the mouse wheel over (x, y) by dy pixels (down when positive)."""
        self.call("Input.dispatchMouseEvent", type="mouseWheel", x=x, y=y, deltaX=0, deltaY=dy)

    def set_zoom(self, ratio):
        """Zooms the page as the browser's zoom does: the window keeps its pixels on the screen
        and a CSS pixel becomes `ratio` of them, so that the viewport shrinks or grows."""
        width, height, old = self.evaluate("[innerWidth, innerHeight, devicePixelRatio]")
        self.call("Emulation.setDeviceMetricsOverride", width=round(width * old / ratio),
                  height=round(height * old / ratio), deviceScaleFactor=ratio, mobile=False)

    # -- what the page shows

    def canvas_box(self):
        """(left, top, right, bottom) of the game's canvas in page pixels."""
        return tuple(self.evaluate(
            "(r => [r.left, r.top, r.right, r.bottom].map(Math.round))"
            "(document.getElementById('canvas').getBoundingClientRect())"))

    def screenshot(self, region=None):
        """What the browser shows of the viewport, or of a region of it, as an Image."""
        params = {"format": "png", "optimizeForSpeed": True}
        if region is not None:
            left, top, right, bottom = region
            params["clip"] = {"x": left, "y": top, "width": right - left,
                              "height": bottom - top, "scale": 1}
        data = self.call("Page.captureScreenshot", **params)["data"]
        return read_png(base64.b64decode(data))

    def errors(self):
        """Script errors: uncaught exceptions, console.error calls and the browser's error
        entries (failed loads among them), as texts."""
        found = [e["exceptionDetails"].get("exception", {}).get("description")
                 or e["exceptionDetails"].get("text")
                 for e in self.browser.events(self.session, "Runtime.exceptionThrown")]
        found += [" ".join(str(a.get("value", a.get("description"))) for a in e["args"])
                  for e in self.browser.events(self.session, "Runtime.consoleAPICalled")
                  if e["type"] in ("error", "assert")]
        found += [e["entry"]["text"] for e in self.browser.events(self.session, "Log.entryAdded")
                  if e["entry"]["level"] == "error"]
        return found

    def log(self):
        """Every entry of the browser's log for the page (interventions and violations among
        them, which are no console calls), as (level, text)."""
        return [(e["entry"]["level"], e["entry"]["text"])
                for e in self.browser.events(self.session, "Log.entryAdded")]

    def console(self):
        """Every console message of the page, as (type, text)."""
        return [(e["type"], " ".join(str(a.get("value", a.get("description")))
                                     for a in e["args"]))
                for e in self.browser.events(self.session, "Runtime.consoleAPICalled")]
