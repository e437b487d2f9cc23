"""Drive a headless Firefox through WebDriver BiDi, with the page interface of engine.Page.

Python 3 standard library only. Firefox is started with a fresh profile and
--remote-debugging-port=0 and prints the address of its BiDi WebSocket on standard error. Its
graphics probe needs an X display even when headless, without which there is no WebGL, so it
gets an Xvfb of its own.

    with Firefox(log_dir) as browser:
        page = browser.open(url)
        page.key("p")
        shot = page.screenshot(page.canvas_box())

Input goes in as W3C input actions (input.performActions), which Firefox dispatches as trusted
events; script errors and console.error calls come from the log.entryAdded events.

API:
    find_firefox() -> path         $TOLVANE_FIREFOX, or firefox-esr or firefox on PATH
    Firefox(log_dir, width=1480, height=900, timeout=30, screen=(1600, 1200), preferences={})
                                   context manager: .open(url, device=None) -> Page,
                                   .call(method, **params); a device's page comes in a browser
                                   restarted on a screen of that device's size
    Page: the interface of engine.Page
"""

import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading

from . import engine, webdriver
from .image import read_png
from .process import die_with_parent, stop_process
from .x11 import Xvfb

# A quiet browser: nothing of its own goes to the network, which may be closed, nothing asks a
# question, and timers run at full rate in a window no one looks at.
PREFERENCES = {
    "app.normandy.enabled": False, "app.update.disabledForTesting": True,
    "browser.aboutwelcome.enabled": False, "browser.newtabpage.enabled": False,
    "browser.region.network.url": "", "browser.safebrowsing.downloads.remote.enabled": False,
    "browser.safebrowsing.malware.enabled": False, "browser.safebrowsing.phishing.enabled": False,
    "browser.shell.checkDefaultBrowser": False, "browser.startup.page": 0,
    "browser.startup.homepage_override.mstone": "ignore", "browser.tabs.warnOnClose": False,
    "datareporting.policy.dataSubmissionEnabled": False, "extensions.update.enabled": False,
    "datareporting.healthreport.uploadEnabled": False, "network.captive-portal-service.enabled":
    False, "network.connectivity-service.enabled": False, "services.settings.server": "",
    "toolkit.telemetry.enabled": False, "dom.min_background_timeout_value": 4,
    "dom.timeout.enable_budget_timer_throttling": False, "full-screen-api.warning.timeout": 0,
    "full-screen-api.transition-duration.enter": "0 0",
    "full-screen-api.transition-duration.leave": "0 0", "media.autoplay.default": 0,
    "remote.prefs.recommended": True, "gfx.webrender.software": True,
    "webgl.force-enabled": True, "general.smoothScroll": False,
    # A desktop's pointer, a mouse that hovers, until a page is made a touch screen.
    "ui.primaryPointerCapabilities": 6, "ui.allPointerCapabilities": 6,
    "toolkit.legacyUserProfileCustomizations.stylesheets": True,
}
# The pointer capabilities of a touch screen alone: coarse, no hover.
TOUCH_POINTER, MOUSE_POINTER = 1, 6


def find_firefox():
    path = (os.environ.get("TOLVANE_FIREFOX") or shutil.which("firefox-esr")
            or shutil.which("firefox"))
    if not path:
        raise RuntimeError("no firefox-esr on PATH (set TOLVANE_FIREFOX to use another)")
    return path


def _value(remote):
    """A BiDi RemoteValue as a Python value."""
    kind = remote.get("type")
    if kind in ("undefined", "null"):
        return None
    if kind == "number":
        v = remote["value"]
        return {"NaN": float("nan"), "Infinity": float("inf"), "-Infinity": float("-inf"),
                "-0": -0.0}.get(v, v) if isinstance(v, str) else v
    if kind in ("string", "boolean", "bigint"):
        return remote["value"]
    if kind in ("array", "set"):
        return [_value(v) for v in remote.get("value", [])]
    if kind in ("object", "map"):
        return {(k if isinstance(k, str) else _value(k)): _value(v)
                for k, v in remote.get("value", [])}
    return remote.get("value", "<%s>" % kind)


class Firefox(engine.Channel, engine.Browser):
    """A headless Firefox with a fresh profile on an Xvfb of its own, spoken to over BiDi.

    Its standard error goes to <log_dir>/firefox.log. Leaving ends it by its PID.
    """

    name = "firefox"

    def __init__(self, log_dir, width=1480, height=900, timeout=30.0, screen=(1600, 1200),
                 preferences=None):
        super().__init__(log_dir, timeout)
        # Preferences of the profile beyond PREFERENCES, or instead of them.
        self.preferences = dict(PREFERENCES, **(preferences or {}))
        self.width = width
        self.height = height
        self.screen = self.desktop = screen
        self.process = None
        self.profile = None
        self.xvfb = None
        self.socket = None
        self._chrome = None
        self._open_channel()

    def _start(self):
        self.xvfb = Xvfb(*self.screen, log_dir=self.log_dir).__enter__()
        self._launch()

    def _launch(self):
        self.profile = tempfile.mkdtemp(prefix="tolvane-firefox-")
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for name, value in self.preferences.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        # The browser's window keeps a desktop's least width unless told otherwise; a phone's
        # screen is narrower.
        os.makedirs(os.path.join(self.profile, "chrome"))
        with open(os.path.join(self.profile, "chrome", "userChrome.css"), "w") as f:
            f.write(":root, #main-window { min-width: 0 !important; min-height: 0 !important; }\n")
        # Headless Firefox's screen is the size these say; its window is the one asked for.
        env = self.xvfb.env(MOZ_HEADLESS_WIDTH=str(self.screen[0]),
                            MOZ_HEADLESS_HEIGHT=str(self.screen[1]), MOZ_CRASHREPORTER_DISABLE="1")
        command = [find_firefox(), "--headless", "--no-remote", "--profile", self.profile,
                   "--remote-debugging-port=0", "-remote-allow-system-access",
                   "--window-size=%d,%d" % (self.width, self.height), "about:blank"]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        env=env, preexec_fn=die_with_parent)
        address = []
        found = threading.Event()
        log = open(os.path.join(self.log_dir, "firefox.log"), "ab")

        def copy():
            with log:
                for line in self.process.stderr:
                    log.write(line)
                    log.flush()
                    m = re.search(rb"WebDriver BiDi listening on (ws://\S+)", line)
                    if m and not address:
                        address.append(m.group(1).decode())
                        found.set()
            found.set()

        threading.Thread(target=copy, daemon=True).start()
        if not found.wait(self.timeout) or not address:
            raise RuntimeError("Firefox gave no BiDi address within %.0f s (see firefox.log)"
                               % self.timeout)
        self.socket = webdriver.WebSocket(address[0] + "/session", self.timeout)
        threading.Thread(target=self._read, args=(self.socket,), daemon=True).start()
        self.call("session.new", capabilities={"alwaysMatch": {
            "acceptInsecureCerts": True, "unhandledPromptBehavior": {"default": "ignore"}}})
        self.call("session.subscribe", events=["log.entryAdded"])

    def _shut(self):
        # SIGTERM is a clean quit for Firefox, and quicker than its browser.close.
        try:
            if self.process is not None:
                stop_process(self.process)
        finally:
            if self.socket:
                self.socket.close()
            if self.profile:
                shutil.rmtree(self.profile, ignore_errors=True)
            self.process = self.socket = self.profile = self._chrome = None

    def _stop(self):
        try:
            self._shut()
        finally:
            if self.xvfb:
                self.xvfb.__exit__(None, None, None)

    def restart(self, screen):
        """A new browser in place of this one, on a screen of that size: headless Firefox's
        screen, which full screen fills, is fixed when it starts. Its pages are gone."""
        self._shut()
        self.screen = screen
        self._open_channel()
        self._launch()

    # -- the channel: BiDi's JSON messages on the WebSocket

    def _read(self, sock):
        while True:
            try:
                message = json.loads(sock.recv())
            except (OSError, ConnectionError, ValueError):
                if sock is self.socket:  # not the socket of a browser restarted since
                    self._arrive(None)
                return
            self._arrive(message)

    def _send(self, message):
        self.socket.send(json.dumps(message))

    def _parse(self, message):
        return "event" if message.get("type") == "event" else "reply"

    def _failure(self, reply):
        if reply.get("type") == "error":
            return "%s: %s" % (reply.get("error"), reply.get("message"))
        return None

    def call(self, method, timeout=None, **params):
        """Sends a command and returns its result; an error reply raises RuntimeError."""
        return self.request(method, params, timeout)

    def chrome(self, expression):
        """Evaluates an expression in the browser's own window, which sees its services."""
        if self._chrome is None:
            tree = self.call("browsingContext.getTree", **{"moz:scope": "chrome"})
            self._chrome = tree["contexts"][0]["context"]
        result = self.call("script.evaluate", expression=expression,
                           target={"context": self._chrome}, awaitPromise=True)
        if result.get("type") == "exception":
            raise RuntimeError("%s threw: %s" % (expression, result["exceptionDetails"]))
        return _value(result["result"])

    def open(self, url, device=None):
        """A new tab at url, in front, with its errors recorded; `device` a site.Device to
        emulate from the first byte of the page, on a screen of its size: the browser's own
        screen, which full screen fills and the page may measure, is fixed when it starts, so it
        starts anew for another."""
        screen = (device.width, device.height) if device is not None else self.desktop
        if screen != self.screen:
            self.restart(screen)
        context = self.call("browsingContext.create", type="tab")["context"]
        self.call("browsingContext.activate", context=context)
        page = Page(self, context)
        if device is not None:
            page.emulate(device)
        else:  # --window-size sizes the window, not this
            page.set_viewport(self.width, self.height)
        self.call("browsingContext.navigate", context=context, url=url, wait="complete")
        page.wait_for("document.readyState === 'complete'", what="the page to load")
        return page


class Page(webdriver.Page):
    """One tab of the browser, by its browsing context."""

    def __init__(self, browser, context):
        super().__init__(browser)
        self.context = context

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page; a thrown error raises."""
        result = self.browser.call("script.evaluate", expression=expression,
                                   target={"context": self.context}, awaitPromise=True,
                                   resultOwnership="none", userActivation=False)
        if result.get("type") == "exception":
            details = result["exceptionDetails"]
            raise RuntimeError("%s threw: %s" % (expression, details.get("text")))
        return _value(result["result"])

    def perform(self, sources):
        self.browser.call("input.performActions", context=self.context, actions=sources)

    def viewport_png(self):
        data = self.browser.call("browsingContext.captureScreenshot", context=self.context,
                                 origin="viewport")["data"]
        return base64.b64decode(data)

    def screenshot(self, region=None):
        if region is None:
            return super().screenshot()
        # The engine clips the picture itself, in CSS pixels of the viewport.
        left, top, right, bottom = region
        data = self.browser.call("browsingContext.captureScreenshot", context=self.context,
                                 origin="viewport", clip={
                                     "type": "box", "x": left, "y": top, "width": right - left,
                                     "height": bottom - top})["data"]
        return read_png(base64.b64decode(data))

    def set_viewport(self, width, height, ratio=1):
        """The page's viewport, in CSS pixels, and its device pixel ratio."""
        self.browser.call("browsingContext.setViewport", context=self.context,
                          viewport={"width": width, "height": height}, devicePixelRatio=ratio)

    def emulate(self, device):
        """Makes the tab a screen of that Device: viewport, pixel ratio, screen, and a touch
        screen's pointer alone (the browser's pointer preferences, for every tab)."""
        self.set_viewport(device.width, device.height, device.ratio)
        self.browser.call("emulation.setScreenSettingsOverride", contexts=[self.context],
                          screenArea={"width": device.width, "height": device.height})
        pointer = TOUCH_POINTER if device.touch else MOUSE_POINTER
        self.browser.chrome("Services.prefs.setIntPref('ui.primaryPointerCapabilities', %d), "
                            "Services.prefs.setIntPref('ui.allPointerCapabilities', %d), 0"
                            % (pointer, pointer))

    def _entries(self):
        return [e for e in self.browser.events("log.entryAdded")
                if e.get("source", {}).get("context") == self.context]

    def errors(self):
        """Uncaught exceptions and console.error and console.assert calls, as texts."""
        return [e.get("text") for e in self._entries()
                if e.get("type") == "javascript"
                or (e.get("type") == "console" and e.get("level") == "error")]

    def log(self):
        """Every entry of the browser's log for the page that is no console call, as (level,
        text): Firefox's BiDi log has script errors there, and none of its own warnings (such
        as those on passive listeners), which reach no protocol."""
        return [(e.get("level"), e.get("text")) for e in self._entries()
                if e.get("type") != "console"]

    def console(self):
        """Every console message of the page, as (type, text)."""
        return [(e.get("method"), e.get("text")) for e in self._entries()
                if e.get("type") == "console"]
