"""The browser engines that the web tests play the site in: one entry each.

Python 3 standard library only. An engine is a module of this package whose browser derives
from engine.Browser, and one entry here: what CMake must find for it, what it is told through
the environment, what it can do, and the tests it cannot run, with the reason. The web tests
(support.webtest) and tests/web/CMakeLists.txt take everything they know of engines from here.

    ENGINES                        name -> Engine, in the order the tests run them
    CAPABILITIES                   the capabilities an engine may have, with what each means
    Engine.browser() -> class      the engine's engine.Browser, imported when first asked for
    Engine.can(capability)         whether it has it
    python3 engines.py --cmake     the entries as CMake variables (TOLVANE_ENGINES and
                                   TOLVANE_ENGINE_<name>_<field>), for tests/web/CMakeLists.txt

An Engine's fields:
    module, browser_class          where its browser is: support.<module>.<browser_class>
    tools                          commands that CMake finds on PATH, each as TOLVANE_TOOL_<TOOL>
    programs                       {program: folder}: programs that are no command on PATH, found
                                   in that folder; "{multiarch}" in it is the machine's
                                   multiarch tuple (x86_64-linux-gnu, aarch64-linux-gnu, ...)
    env                            {variable: tool or program}: the environment of its tests
    capabilities                   a set of CAPABILITIES
    excluded                       {test name: reason}: tests it cannot run
    processors                     processors each of its tests counts as for ctest -j
"""

import collections
import importlib
import sys

CAPABILITIES = {
    "touch": "touch events from fingers, and a touch screen to emulate",
    "pixel-ratio": "a device pixel ratio other than the screen's, and zoom",
    "narrow-window": "a window narrower than a phone's 390 CSS pixels",
    "console": "the page's console messages and the browser's log, read by the driver",
    "file-fetch": "a page opened from the disk may fetch the files beside it",
    "one-gl-error": "WebGL keeps only its first error until it is read",
}

_Engine = collections.namedtuple(
    "Engine", "name module browser_class tools programs env capabilities excluded processors")


class Engine(_Engine):
    def browser(self):
        """The engine's browser class, support.<module>.<browser_class>."""
        module = importlib.import_module("support." + self.module)
        return getattr(module, self.browser_class)

    def can(self, capability):
        if capability not in CAPABILITIES:
            raise KeyError("no capability %r" % capability)
        return capability in self.capabilities


# WebKitGTK's driver has no touch (its touch actions arrive as mouse events), no device pixel
# ratio but the screen's, and MiniBrowser's window is at least 447 pixels wide.
_NO_TOUCH = "WebKitGTK's driver has no touch: its touch actions arrive as mouse events"
_NO_RATIO = "WebKitGTK has no device pixel ratio but the screen's"
_NO_FREEZE = "only Chromium's driver can freeze a page from outside"
_NO_INSTALL = "only Chromium tells from outside whether a page can be installed"
_NO_PHONE = ("MiniBrowser's window is at least 447 pixels wide, and WebKitGTK has no pixel "
             "ratio but the screen's")

ENGINES = collections.OrderedDict((e.name, e) for e in [
    Engine("chromium", "chromium", "Chromium", tools=["chromium"], programs={},
           env={"TOLVANE_CHROMIUM": "chromium"},
           capabilities={"touch", "pixel-ratio", "narrow-window", "console"}, excluded={},
           processors=1),
    # Firefox draws WebGL on an Xvfb of its own, even headless (xwininfo sees that it answers).
    Engine("firefox", "firefox", "Firefox", tools=["firefox-esr", "Xvfb", "xwininfo"],
           programs={}, env={"TOLVANE_FIREFOX": "firefox-esr"},
           capabilities={"touch", "pixel-ratio", "narrow-window", "console", "file-fetch",
                         "one-gl-error"},
           excluded={"frozen": _NO_FREEZE, "installable": _NO_INSTALL}, processors=1),
    # MiniBrowser is no command on PATH: Debian puts it with the library.
    Engine("webkit", "webkit", "WebKit", tools=["WebKitWebDriver", "Xvfb", "xwininfo"],
           programs={"MiniBrowser": "/usr/lib/{multiarch}/webkit2gtk-4.1"},
           env={"TOLVANE_WEBKITWEBDRIVER": "WebKitWebDriver", "TOLVANE_MINIBROWSER": "MiniBrowser"},
           capabilities=set(), excluded={
               "screens": _NO_PHONE, "volley_phone": _NO_PHONE, "buttons_on_screens": _NO_PHONE,
               "reshape": _NO_RATIO, "pixel_ratio": _NO_RATIO,
               "fullscreen_landscape": _NO_PHONE, "narrow_phone": _NO_PHONE,
               "screenshot_landscape": _NO_PHONE,
               "touch_aim_fire": _NO_TOUCH, "touch_hit": _NO_TOUCH, "touch_keys": _NO_TOUCH,
               "touch_fullscreen": _NO_TOUCH, "touch_quiet": _NO_TOUCH,
               "end_keeps_picture": _NO_TOUCH, "frozen": _NO_FREEZE,
               "installable": _NO_INSTALL},
           processors=1),
])


def cmake():
    """The registry as CMake `set()` lines: names are words and commands, without spaces."""
    lines = ["set(TOLVANE_ENGINES %s)" % " ".join(ENGINES)]
    for e in ENGINES.values():
        prefix = "TOLVANE_ENGINE_%s_" % e.name
        lines.append("set(%sTOOLS %s)" % (prefix, " ".join(e.tools)))
        lines.append("set(%sPROGRAMS %s)" % (prefix, " ".join(
            "%s=%s" % item for item in sorted(e.programs.items()))))
        lines.append("set(%sENV %s)" % (prefix, " ".join(
            "%s=%s" % item for item in sorted(e.env.items()))))
        lines.append("set(%sPROCESSORS %d)" % (prefix, e.processors))
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    if sys.argv[1:] != ["--cmake"]:
        sys.exit("usage: engines.py --cmake")
    sys.stdout.write(cmake())
