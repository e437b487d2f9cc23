"""Drive a headless Chromium through the DevTools protocol on a pipe.

Python 3 standard library only. The protocol runs over --remote-debugging-pipe (file
descriptors 3 and 4 of the browser), so no port is opened and nothing needs npm.

    with site.Site(site_dir) as served, Chromium(log_dir) as browser:
        page = browser.open(served.url)
        page.key("p")
        page.click(100, 200)
        shot = page.screenshot(page.canvas_box())
        assert page.errors() == []

Input goes in as real input events (Input.dispatchKeyEvent, Input.dispatchMouseEvent), which
the browser routes, focuses and gestures as it does a person's. Screenshots are image.Image
pictures of what the browser composited.

API: the Page of engine.Page, and
    find_chromium() -> path        $TOLVANE_CHROMIUM, or chromium on PATH
    Chromium(log_dir, width=1480, height=900, timeout=30, flags=(), backgrounding=False)
                                   context manager: .open(url, device=None) -> Page, .process;
                                   leaving ends the browser by its PID and removes its profile;
                                   flags are further command-line flags
    Page, one tab: .call(method, **params), a DevTools command in the tab's session -> its result
"""

import base64
import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import threading

from . import engine
from .image import read_png
from .process import die_with_parent, stop_process

# The protocol's modifier bits.
MODIFIER_BITS = {"Alt": 1, "Ctrl": 2, "Meta": 4, "Shift": 8}


def find_chromium():
    path = os.environ.get("TOLVANE_CHROMIUM") or shutil.which("chromium")
    if not path:
        raise RuntimeError("no chromium on PATH (set TOLVANE_CHROMIUM to use another)")
    return path


# ---- The browser ---------------------------------------------------------------------------------


def _high_fd(fd):
    return fcntl.fcntl(fd, fcntl.F_DUPFD, 10)


class Chromium(engine.Channel, engine.Browser):
    """A headless Chromium with a fresh profile, spoken to over --remote-debugging-pipe.

    Its standard error goes to <log_dir>/chromium.log. Leaving ends it by its PID.
    """

    name = "chromium"

    def __init__(self, log_dir, width=1480, height=900, timeout=30.0, flags=(),
                 backgrounding=False):
        super().__init__(log_dir, timeout)
        self.flags = list(flags)  # more command-line flags, such as the web benchmark's
        # With backgrounding, hidden tabs are slowed as a person's browser slows them.
        self.backgrounding = backgrounding
        self.width = width
        self.height = height
        self.process = None
        self.profile = None
        self._out = self._in = None
        self._open_channel()

    def _start(self):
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
        self.call("Target.getTargets")

    def _stop(self):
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
            for f in (self._out, self._in):
                if f is not None:
                    try:
                        f.close()
                    except OSError:
                        pass
            if self.profile:
                shutil.rmtree(self.profile, ignore_errors=True)

    # -- the channel: JSON messages ended by a NUL byte, on the pipe

    def _read(self):
        buffer = b""
        while True:
            try:
                chunk = self._in.read(65536)
            except (OSError, ValueError):
                chunk = b""
            if not chunk:
                self._arrive(None)
                return
            buffer += chunk
            while b"\0" in buffer:
                message, buffer = buffer.split(b"\0", 1)
                self._arrive(json.loads(message))

    def _send(self, message):
        self._out.write(json.dumps(message).encode() + b"\0")

    def _parse(self, message):
        return "reply" if "id" in message else "event"

    def _failure(self, reply):
        return reply["error"].get("message") if "error" in reply else None

    def call(self, method, session=None, timeout=None, **params):
        """Sends a command, in a tab's session if given, and returns its result; an error reply
        raises RuntimeError."""
        envelope = {"sessionId": session} if session else {}
        return self.request(method, params, timeout, **envelope)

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


MOUSE = {"move": ["mouseMoved"], "down": ["mouseMoved", "mousePressed"],
         "up": ["mouseReleased"], "click": ["mouseMoved", "mousePressed", "mouseReleased"]}
TOUCH = {"down": "touchStart", "move": "touchMove", "up": "touchEnd"}


class Page(engine.Page):
    """One tab of the browser, attached to through its session."""

    def __init__(self, browser, session):
        super().__init__(browser)
        self.session = session

    def call(self, method, **params):
        return self.browser.call(method, session=self.session, **params)

    def _events(self, method):
        return self.browser.events(method, lambda e: e.get("sessionId") == self.session)

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page; a thrown error raises."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s threw: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    # -- input

    def _type(self, strokes):
        for key, modifiers in strokes:
            down = {"type": "keyDown" if key.text else "rawKeyDown", "key": key.key,
                    "code": key.code, "windowsVirtualKeyCode": key.vk,
                    "nativeVirtualKeyCode": key.vk,
                    "modifiers": sum(MODIFIER_BITS[m] for m in modifiers)}
            if key.text:
                down["text"] = down["unmodifiedText"] = key.text
            self.call("Input.dispatchKeyEvent", **down)
            up = dict(down, type="keyUp")
            up.pop("text", None)
            up.pop("unmodifiedText", None)
            self.call("Input.dispatchKeyEvent", **up)

    def _pointer(self, kind, x, y, button="left"):
        for event in MOUSE[kind]:
            params = {"type": event, "x": x, "y": y}
            if event != "mouseMoved":
                params.update(button=button, clickCount=1)
            self.call("Input.dispatchMouseEvent", **params)

    def _touch(self, kind, finger):
        # Every finger on the screen is in each event, the lifted one in its last.
        points = [{"x": x, "y": y, "id": f, "radiusX": 1, "radiusY": 1, "force": 1}
                  for f, (x, y) in sorted(self.fingers.items()) if kind != "up" or f != finger]
        self.call("Input.dispatchTouchEvent", type=TOUCH[kind], touchPoints=points)

    def _on_screen(self, x, y):
        return x, y  # the protocol takes a point off the screen, as a finger's edge can be

    def wheel(self, x, y, dy):
        """Turns the mouse wheel over (x, y) by dy pixels (down when positive)."""
        self.call("Input.dispatchMouseEvent", type="mouseWheel", x=x, y=y, deltaX=0, deltaY=dy)

    # -- the screen

    def emulate(self, device):
        """Makes the tab a screen of that Device: viewport, pixel ratio, touch alone."""
        self.call("Emulation.setDeviceMetricsOverride", width=device.width,
                  height=device.height, deviceScaleFactor=device.ratio, mobile=device.touch,
                  screenWidth=device.width, screenHeight=device.height)
        self.call("Emulation.setTouchEmulationEnabled", enabled=device.touch, maxTouchPoints=5)
        features = [{"name": "hover", "value": "none" if device.touch else "hover"},
                    {"name": "pointer", "value": "coarse" if device.touch else "fine"}]
        self.call("Emulation.setEmulatedMedia", features=features)

    def set_viewport(self, width, height, ratio=1):
        """The page's viewport in CSS pixels and its device pixel ratio."""
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=ratio, mobile=False)

    # -- what the page shows and says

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
                 for e in self._events("Runtime.exceptionThrown")]
        found += [" ".join(str(a.get("value", a.get("description"))) for a in e["args"])
                  for e in self._events("Runtime.consoleAPICalled")
                  if e["type"] in ("error", "assert")]
        found += [e["entry"]["text"] for e in self._events("Log.entryAdded")
                  if e["entry"]["level"] == "error"]
        return found

    def log(self):
        """Every entry of the browser's log for the page (interventions and violations among
        them, which are no console calls), as (level, text)."""
        return [(e["entry"]["level"], e["entry"]["text"]) for e in self._events("Log.entryAdded")]

    def console(self):
        """Every console message of the page, as (type, text)."""
        return [(e["type"], " ".join(str(a.get("value", a.get("description")))
                                     for a in e["args"]))
                for e in self._events("Runtime.consoleAPICalled")]
