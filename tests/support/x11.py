"""The X side of the tests: a private Xvfb, one ctypes client of libX11, and the program run
on the server with its output captured.

Needs Xvfb, xdotool, xwd and xwininfo; XClient needs libX11 and libXtst.

    with Xvfb() as x, Game(program, x, log_dir) as game:
        game.key("p")
        shot = game.screenshot()
        assert shot.count(BLUE) > 0
        assert game.quit() == 0

Everything started here is stopped by its PID when its ``with`` block ends, also on failure,
and dies with the test process should that be killed outright. A Game whose block ends with an
exception saves its last screenshot as a PNG next to its logs.

    Xvfb(width=1280, height=1024, depth=24, log_dir=None, timeout=15)
                               context manager: .number, .display (":N"), .env(**extra),
                               .run(*command) -> stdout, .screenshot() -> Image, .process
    XClient(display)           .key(keysym), .pixel(window, x, y), .close()
    Game(program, xvfb, log_dir, name="game", args=(), timeout=20, stdin=None, stdout=None,
         stderr=None, env=None)
                               context manager: .window, .process, .key(*keysyms),
                               .move(x, y), .click(button=1), .windowsize(w, h), .geometry(),
                               .title(), .wm_class(), .icons(), .screenshot(root=False),
                               .last_image, .wait_until(...),
                               .running(), .quit(key="q"), .wait_exit(), .stop(), .stdout(),
                               .stderr(), .xdotool(*args)
    CLOSED                     a Game stream that the program starts with closed
"""

import ctypes
import os
import re
import select
import subprocess
import sys
import time

from .image import read_xwd
from .process import die_with_parent, stop_process, terminate_on_sigterm, wait_until
from .program import TITLE

# Given as a Game's stdin, stdout or stderr: the program starts with that descriptor closed.
CLOSED = "closed"


class Xvfb:
    """A private virtual X server for one test, on a display number that Xvfb chooses itself.

    Attributes once entered: `number` (int), `display` (":N"), `width`, `height`, `process`.
    """

    def __init__(self, width=1280, height=1024, depth=24, log_dir=None, timeout=15.0):
        self.width = width
        self.height = height
        self.depth = depth
        self.log_dir = log_dir
        self.timeout = timeout
        self.process = None
        self.number = None
        self.display = None

    def env(self, **extra):
        """A copy of this process's environment that points X clients at this server, with the
        `extra` variables set (or left out, where their value is None)."""
        env = dict(os.environ)
        env.pop("XAUTHORITY", None)
        env["DISPLAY"] = self.display
        env.update(extra)
        return {name: value for name, value in env.items() if value is not None}

    def __enter__(self):
        terminate_on_sigterm()
        # On a shared machine another server may take the chosen display at the same moment;
        # a server that does not answer is replaced, twice at most. Servers that scan for a
        # free display unlink the socket files of busy ones, and a server that resets after
        # its last client then stops answering, hence -noreset.
        for attempt in range(3):
            self._start()
            if self._answers():
                return self
            stop_process(self.process)
        raise RuntimeError("no Xvfb answered on its own display after 3 attempts")

    def _start(self):
        log = subprocess.DEVNULL
        if self.log_dir:
            os.makedirs(self.log_dir, exist_ok=True)
            log = open(os.path.join(self.log_dir, "xvfb.log"), "ab")
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 "%dx%dx%d" % (self.width, self.height, self.depth), "-nolisten", "tcp",
                 "-noreset"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(write_end,),
                preexec_fn=die_with_parent)
        finally:
            os.close(write_end)
            if log is not subprocess.DEVNULL:
                log.close()
        try:
            self.number = self._read_display(read_end)
        except BaseException:
            stop_process(self.process)
            raise
        finally:
            os.close(read_end)
        self.display = ":%d" % self.number

    def _answers(self):
        """True when the display answers with a root window of the size asked for."""
        try:
            info = self.run("xwininfo", "-root")
        except (RuntimeError, subprocess.TimeoutExpired):
            return False
        size = [re.search(r"^\s*%s: (\d+)$" % k, info, re.M) for k in ("Width", "Height")]
        return (all(size) and (int(size[0].group(1)), int(size[1].group(1)))
                == (self.width, self.height) and self.process.poll() is None)

    def _read_display(self, fd):
        deadline = time.monotonic() + self.timeout
        text = b""
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise RuntimeError("Xvfb chose no display within %.0f s" % self.timeout)
            chunk = os.read(fd, 64)
            if not chunk:
                raise RuntimeError("Xvfb exited with status %s before it chose a display"
                                   % self.process.wait())
            text += chunk
        return int(text)

    def __exit__(self, *exc):
        if self.process is not None:
            if self.process.poll() is not None:
                print("Xvfb on %s had ended by itself, status %d"
                      % (self.display, self.process.returncode), file=sys.stderr)
            stop_process(self.process)
        return False

    def run(self, *command, timeout=10.0):
        """Runs an X client on this display and returns its standard output as text."""
        result = subprocess.run(command, env=self.env(), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=timeout)
        if result.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (" ".join(command), result.returncode,
                                                      result.stderr.decode(errors="replace")))
        return result.stdout.decode(errors="replace")

    def screenshot(self):
        """The whole screen as an Image."""
        return read_xwd(subprocess.run(["xwd", "-root", "-silent"], env=self.env(),
                                       stdout=subprocess.PIPE, check=True, timeout=10).stdout)


class _XImage(ctypes.Structure):
    # The head of Xlib's XImage, up to the functions that read and free it.
    _fields_ = [(name, ctypes.c_int) for name in ("width", "height", "xoffset", "format")] + [
        ("data", ctypes.c_void_p)] + [(name, ctypes.c_int) for name in (
            "byte_order", "bitmap_unit", "bitmap_bit_order", "bitmap_pad", "depth",
            "bytes_per_line", "bits_per_pixel")] + [
        (name, ctypes.c_ulong) for name in ("red_mask", "green_mask", "blue_mask")] + [
        ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
        ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
        ("get_pixel", ctypes.CFUNCTYPE(ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int,
                                       ctypes.c_int))]


class XClient:
    """A connection of the test's own to the X server, to press keys and read pixels at the
    pace of the server, where starting xdotool or xwd would take longer than what is timed."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                       ctypes.c_ulong, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        for name in ("XFlush", "XCloseDisplay"):
            getattr(self.x11, name).argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open the display %s" % display)

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def key(self, keysym):
        """Presses and releases the key, as xdotool does, to the window with the focus."""
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(keysym.encode()))
        for press in (1, 0):
            self.xtst.XTestFakeKeyEvent(self.display, code, press, 0)
        self.x11.XFlush(self.display)

    def pixel(self, window, x, y):
        """The colour (r, g, b) of one pixel of the window, read straight from the server."""
        image = self.x11.XGetImage(self.display, window, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise RuntimeError("XGetImage failed")
        v = image.contents.get_pixel(ctypes.cast(image, ctypes.c_void_p), 0, 0)
        image.contents.destroy_image(ctypes.cast(image, ctypes.c_void_p))
        return ((v >> 16) & 255, (v >> 8) & 255, v & 255)


class Game:
    """One run of the program on an Xvfb, with its output captured to files.

    Entering starts the program and waits until its window is mapped, then gives that window
    the keyboard focus. `window` is the window's id. Leaving always ends the process by its PID;
    leaving with an exception also saves the last screenshot as `<log_dir>/<name>.png`.
    The logs are `<log_dir>/<name>.stdout` and `<log_dir>/<name>.stderr`.

    The program's standard input is /dev/null and its output goes to the logs, unless `stdin`,
    `stdout` or `stderr` says otherwise: CLOSED, or a file descriptor or file object, which the
    caller keeps and closes. `env` holds variables to set for the program on top of the X
    server's environment (None leaves one out).
    """

    def __init__(self, program, xvfb, log_dir, name="game", args=(), timeout=20.0, stdin=None,
                 stdout=None, stderr=None, env=None):
        self.program = program
        self.xvfb = xvfb
        self.log_dir = log_dir
        self.name = name
        self.args = list(args)
        self.timeout = timeout
        self.streams = (stdin, stdout, stderr)
        self.extra_env = dict(env or {})
        self.process = None
        self.window = None
        self.last_image = None
        self.stdout_path = os.path.join(log_dir, name + ".stdout")
        self.stderr_path = os.path.join(log_dir, name + ".stderr")

    # -- lifecycle

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, kind, value, tb):
        try:
            if kind is not None and self.last_image is not None:
                png = os.path.join(self.log_dir, self.name + ".png")
                self.last_image.save_png(png)
                print("last screenshot: %s" % png, file=sys.stderr)
        finally:
            self.stop()
        if kind is not None:
            print("logs: %s, %s" % (self.stdout_path, self.stderr_path), file=sys.stderr)
        return False

    def start(self):
        os.makedirs(self.log_dir, exist_ok=True)
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            given = [subprocess.DEVNULL if s is CLOSED else d if s is None else s
                     for s, d in zip(self.streams, (subprocess.DEVNULL, out, err))]
            closed = [fd for fd, s in enumerate(self.streams) if s is CLOSED]

            def prepare():
                die_with_parent()
                for fd in closed:  # after the streams are in place, before the program runs
                    os.close(fd)

            self.process = subprocess.Popen([self.program] + self.args,
                                            env=self.xvfb.env(**self.extra_env),
                                            stdin=given[0], stdout=given[1], stderr=given[2],
                                            preexec_fn=prepare)
        try:
            self.window = self.wait_until(self._find_window, self.timeout,
                                          what="the window %r to be mapped" % TITLE)
            self.xdotool("windowfocus", "--sync", str(self.window))
        except BaseException:
            self.stop()
            raise

    def _find_window(self):
        found = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE],
            env=self.xvfb.env(), stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        ids = found.stdout.split()
        return int(ids[0]) if ids else None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_exit(self, timeout=10.0):
        """Waits for the program to end on its own and returns its exit status."""
        return self.process.wait(timeout=timeout)

    def stop(self):
        """Ends the program by its PID if it still runs; returns its exit status."""
        if self.process is None:
            return None
        return stop_process(self.process)

    def quit(self, key="q", timeout=10.0):
        """Presses `key` and returns the exit status with which the program then ends."""
        self.key(key)
        return self.wait_exit(timeout)

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read()

    def wait_until(self, condition, timeout=10.0, interval=0.05, what="condition"):
        """As process.wait_until, but fails at once if the program has ended."""
        return wait_until(condition, timeout, interval, what, guard=self.check_running)

    def check_running(self, what):
        if not self.running():
            raise RuntimeError("the program ended with status %s while waiting for %s; "
                               "stderr: %r" % (self.process.returncode, what, self.stderr()))

    # -- input and queries

    def xdotool(self, *args):
        """Runs xdotool on the game's display; returns its output."""
        return self.xvfb.run("xdotool", *args)

    def key(self, *keys, delay_ms=12):
        """Types the keys (X keysym names such as "q", "Q", "plus", "minus", "Escape")."""
        self.xdotool("key", "--delay", str(delay_ms), *keys)

    def move(self, x, y):
        """Moves the pointer to (x, y) in window pixels, no button held."""
        self.xdotool("mousemove", "--window", str(self.window), str(int(x)), str(int(y)))

    def click(self, button=1):
        """Presses and releases a mouse button where the pointer is."""
        self.xdotool("click", str(button))

    def windowsize(self, width, height):
        """Asks the X server to resize the game's window."""
        self.xdotool("windowsize", str(self.window), str(width), str(height))

    def title(self):
        return self.xdotool("getwindowname", str(self.window)).rstrip("\n")

    def geometry(self):
        """(x, y, width, height) of the window on the screen, as the X server has it."""
        info = {}
        for line in self.xvfb.run("xwininfo", "-id", str(self.window)).splitlines():
            key, sep, value = line.strip().partition(":")
            if sep:
                info[key] = value.strip()
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]))

    def wm_class(self):
        """(instance, class) of the window's WM_CLASS, as xprop reads it; () without one."""
        text = self.xvfb.run("xprop", "-id", str(self.window), "-notype", "WM_CLASS")
        return tuple(re.findall(r'"((?:[^"\\]|\\.)*)"', text))

    def icons(self):
        """{(width, height): [0xAARRGGBB, ...]} of the window's _NET_WM_ICON, as xprop reads it,
        rows from the top; {} without one. A list that ends inside an image is refused."""
        text = self.xvfb.run("xprop", "-id", str(self.window), "-notype", "32c",
                             "_NET_WM_ICON")
        _, found, values = text.partition("=")
        values = [int(n) & 0xFFFFFFFF for n in values.split(",")] if found else []
        icons = {}
        while values:
            width, height = values[:2]
            if width * height == 0 or len(values) < 2 + width * height:
                raise RuntimeError("a damaged _NET_WM_ICON: %d x %d with %d values after it"
                                   % (width, height, len(values) - 2))
            icons[(width, height)] = values[2:2 + width * height]
            values = values[2 + width * height:]
        return icons

    def screenshot(self, root=False):
        """The window (or with root=True the whole screen) as an Image; kept as `last_image`."""
        command = ["xwd", "-silent"] + (["-root"] if root else ["-id", str(self.window)])
        dump = subprocess.run(command, env=self.xvfb.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=10)
        if dump.returncode != 0:
            raise RuntimeError("xwd failed: %s" % dump.stderr.decode(errors="replace"))
        self.last_image = read_xwd(dump.stdout)
        return self.last_image
