"""Drive WebKitGTK's MiniBrowser through WebKitWebDriver (W3C WebDriver over HTTP), with the
page interface of engine.Page.

Python 3 standard library only. WebKitGTK needs an X display, so the browser runs on an Xvfb of
its own, whose screen is the one full screen fills. There is no console channel under
--automation, and MiniBrowser then writes no console messages of its own either: the site is
served with webdriver.COLLECTOR at the top of its page (WebKit.preload, a site.Site's preload),
and errors() reads what it kept. The window fills the screen, since without a window manager nothing
resizes it for full screen; the viewport is the screen less MiniBrowser's tool bar.

    with WebKit(log_dir) as browser:
        page = browser.open(url)
        page.key("p")
        shot = page.screenshot(page.canvas_box())

Input goes in as W3C input actions, which WebKit dispatches as trusted events.

API:
    find_webkit() -> (driver, minibrowser)
                                   $TOLVANE_WEBKITWEBDRIVER and $TOLVANE_MINIBROWSER, or
                                   WebKitWebDriver on PATH and Debian's MiniBrowser of this
                                   machine's architecture
    WebKit(log_dir, timeout=30, screen=(1600, 1200))
                                   context manager: .open(url) -> Page, .call(verb, path, body)
    Page: the interface of engine.Page, without touch, emulation, another pixel ratio, the
          console or the log (engine.Unsupported); .errors() needs the page served with
          WebKit.preload
"""

import base64
import json
import os
import shutil
import subprocess
import sysconfig
import tempfile
import threading
import time
import urllib.error
import urllib.request

from . import engine, webdriver
from .process import die_with_parent, stop_process, wait_until
from .x11 import Xvfb

# Debian puts MiniBrowser with the library, in the folder of the machine's architecture.
MINIBROWSER = "/usr/lib/%s/webkit2gtk-4.1/MiniBrowser" % sysconfig.get_config_var("MULTIARCH")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def find_webkit():
    driver = os.environ.get("TOLVANE_WEBKITWEBDRIVER") or shutil.which("WebKitWebDriver")
    mini = os.environ.get("TOLVANE_MINIBROWSER") or MINIBROWSER
    if not driver or not os.access(mini, os.X_OK):
        raise RuntimeError("no WebKitWebDriver or MiniBrowser (set TOLVANE_WEBKITWEBDRIVER and "
                           "TOLVANE_MINIBROWSER to use others)")
    return driver, mini


class WebKit(engine.Browser):
    """MiniBrowser under WebKitWebDriver on an Xvfb of its own, one session, one window.

    The driver's and the browser's output go to <log_dir>/webkit.log. Leaving ends them by PID.
    """

    name = "webkit"
    preload = webdriver.COLLECTOR  # what the site must put at the top of its page

    def __init__(self, log_dir, timeout=30.0, screen=(1600, 1200)):
        super().__init__(log_dir, timeout)
        self.screen = screen
        self.process = None
        self.xvfb = None
        self.session = None
        self.base = None
        self.home = None
        self._page = None

    def _start(self):
        driver, mini = find_webkit()
        self.xvfb = Xvfb(*self.screen, log_dir=self.log_dir).__enter__()
        # A home of its own: no caches, cookies or settings of another run.
        self.home = tempfile.mkdtemp(prefix="tolvane-webkit-")
        env = self.xvfb.env(HOME=self.home, XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                            XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                            XDG_DATA_HOME=os.path.join(self.home, "data"),
                            WEBKIT_DISABLE_COMPOSITING_MODE="0", GTK_A11Y="none",
                            NO_AT_BRIDGE="1")
        for attempt in range(3):  # the free port may be taken by another before the driver
            port = webdriver.free_port()
            self.process = subprocess.Popen([driver, "--port=%d" % port], env=env,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
            threading.Thread(target=self._copy, args=(self.process,), daemon=True).start()
            self.base = "http://127.0.0.1:%d" % port
            try:
                wait_until(self._listening, 10, 0.1, "WebKitWebDriver to listen")
                break
            except TimeoutError:
                stop_process(self.process)
                if attempt == 2:
                    raise
        self.session = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "MiniBrowser", "webkitgtk:browserOptions": {
                "binary": mini, "args": ["--automation"]}}}})["sessionId"]

    def _listening(self):
        if self.process.poll() is not None:
            raise RuntimeError("WebKitWebDriver ended with status %d (see webkit.log)"
                               % self.process.returncode)
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=2) as reply:
                return json.load(reply)["value"].get("ready", True)
        except (OSError, ValueError):
            return False

    def _copy(self, process):
        with open(os.path.join(self.log_dir, "webkit.log"), "ab") as log:
            for line in process.stdout:
                log.write(line)
                log.flush()

    def _stop(self):
        try:
            if self.session and self.process and self.process.poll() is None:
                try:
                    self.call("DELETE", "/session/" + self.session, timeout=10)
                except (RuntimeError, OSError):
                    pass
            if self.process is not None:
                stop_process(self.process)
        finally:
            if self.xvfb:
                self.xvfb.__exit__(None, None, None)
            if self.home:
                shutil.rmtree(self.home, ignore_errors=True)

    def call(self, verb, path, body=None, timeout=None):
        """One WebDriver command; its value, or RuntimeError with the error it answered."""
        data = json.dumps(body if body is not None else {}).encode() if verb == "POST" else None
        request = urllib.request.Request(self.base + path, data=data, method=verb,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout or self.timeout) as reply:
                return json.load(reply).get("value")
        except urllib.error.HTTPError as e:
            try:
                value = json.load(e).get("value", {})
            except ValueError:
                value = {}
            raise RuntimeError("%s %s failed: %s: %s" % (verb, path, value.get("error", e.code),
                                                         value.get("message")))

    def session_call(self, verb, path, body=None, timeout=None):
        return self.call(verb, "/session/%s%s" % (self.session, path), body, timeout)

    def open(self, url, device=None):
        """The window at url. One page at a time: opening another leaves the one before.
        `device` raises Unsupported: WebKitGTK has neither touch nor another pixel ratio to
        emulate."""
        if device is not None:
            raise engine.Unsupported("webkit cannot emulate %r" % (device,))
        if self._page is not None:  # the errors of the page before are not this one's
            self._page.evaluate(webdriver.CLEAR_COLLECTED)
        self._page = Page(self)
        # No window manager makes the window fill the screen in full screen; one that always
        # fills it is what full screen shows, and leaves the viewport asked for within it.
        self.session_call("POST", "/window/rect", {"x": 0, "y": 0, "width": self.screen[0],
                                                   "height": self.screen[1]})
        self.session_call("POST", "/url", {"url": url})
        self._page.wait_for("document.readyState === 'complete'", what="the page to load")
        return self._page


def _from_json(value):
    if isinstance(value, dict) and ELEMENT in value:
        return value[ELEMENT]
    return value


class Page(webdriver.Page):
    """The browser's one window."""

    def __init__(self, browser):
        super().__init__(browser)

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page; a thrown error raises. A promise is
        waited for."""
        # A global eval, as a console evaluates: statements too, and the last one's value.
        script = ("const [expression, done] = arguments;"
                  "Promise.resolve().then(() => (0, eval)(expression)).then("
                  "v => done({value: v}), e => done({error: String(e && e.stack || e)}));")
        result = self.browser.session_call("POST", "/execute/async",
                                           {"script": script, "args": [expression]})
        if result is None:
            return None
        if "error" in result:
            raise RuntimeError("%s threw: %s" % (expression, result["error"]))
        return _from_json(result.get("value"))

    def perform(self, sources):
        self.browser.session_call("POST", "/actions", {"actions": sources})

    def viewport_png(self):
        # WebKit's picture is of its last paint: two frames on, that paint shows what the page
        # holds now, as other engines' pictures do.
        self.evaluate("new Promise(done => requestAnimationFrame(() =>"
                      " requestAnimationFrame(() => done(0))))")
        return base64.b64decode(self.browser.session_call("GET", "/screenshot"))

    def set_viewport(self, width, height, ratio=1):
        """The page's viewport in CSS pixels, by sizing the window around it. The device pixel
        ratio is the screen's: WebKitGTK has no way to set it."""
        if ratio != 1:
            raise self.unsupported("set the device pixel ratio")
        rect = {"x": 0, "y": 0, "width": width, "height": height}
        for _ in range(5):  # the window's frame and tool bar are added to the viewport
            self.browser.session_call("POST", "/window/rect", rect)
            if not self.ready():
                return
            inner = self._settled_viewport()
            if inner == [width, height]:
                return
            rect["width"] += width - inner[0]
            rect["height"] += height - inner[1]
        raise RuntimeError("the viewport is %r, not %dx%d" % (inner, width, height))

    def _settled_viewport(self, timeout=3.0):
        """The viewport once a resize of the window has reached the page: the same over two
        frames running (a window's new size comes to the page some frames after it is asked
        for, on a busy machine)."""
        ask = ("new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() =>"
               " done([innerWidth, innerHeight]))))")
        end = time.monotonic() + timeout
        last = self.evaluate(ask)
        while time.monotonic() < end:
            now = self.evaluate(ask)
            if now == last:
                return now
            last = now
        return last

    def ready(self):
        try:
            return self.evaluate("true")
        except RuntimeError:
            return False

    def errors(self):
        """Uncaught exceptions, rejected promises, console.error calls and failed loads, as
        texts, from the page's own collector: a page served without one raises."""
        found = self.evaluate("window.__tolvaneErrors || null")
        if found is None:
            raise RuntimeError("the page has no error collector: serve it with "
                               "site.Site(..., preload=WebKit.preload)")
        return found

    def _touch(self, kind, finger):
        # Its driver's touch actions arrive as mouse events: that is no finger.
        raise self.unsupported("touch")

    def tap(self, x, y):
        raise self.unsupported("touch")
