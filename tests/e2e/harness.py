"""Drive the real tolvane program in a private Xvfb and look at what it draws.

Python 3 standard library only; the X side needs Xvfb, xdotool, xwd and xwininfo.

    with Xvfb() as x, Game(program, x, log_dir) as game:
        game.key("p")
        shot = game.screenshot()
        assert shot.count(BLUE) > 0
        assert game.quit() == 0

Everything started here is stopped by its PID when its ``with`` block ends, also on failure,
and dies with the test process should that be killed outright. A Game whose block ends with an
exception saves its last screenshot as a PNG next to its logs.

API (other test suites import it, so it stays as it is):
    WHITE, BLUE, RED, GREEN    background and marker, ball, cannon, pellet, as (r, g, b)
    BLACK                      the bare screen of Xvfb, around the window
    TITLE                      the game window's title
    wait_until(condition, timeout=10, interval=0.05, what="condition")
                               the first true value of condition(), or TimeoutError
    Xvfb(width=1280, height=1024, depth=24, log_dir=None, timeout=15)
                               context manager: .number, .display (":N"), .env(**extra),
                               .run(*command) -> stdout, .screenshot() -> Image of the screen
    Game(program, xvfb, log_dir, name="game", args=(), timeout=20, stdin=None, stdout=None,
         stderr=None, env=None)
                               context manager: .window, .process, .key(*keysyms),
                               .move(x, y), .click(button=1), .windowsize(w, h), .geometry(),
                               .title(), .screenshot(root=False), .last_image, .wait_until(...),
                               .running(), .quit(key="q"), .wait_exit(), .stop(), .stdout(),
                               .stderr(), .xdotool(*args)
    Image(width, height, pixels)
                               .pixel(x, y), .count(colour, region), .bbox(colour, region),
                               .centroid(colour, region), .colours(region), .rgb_bytes(),
                               .save_png(path), ==
    read_xwd(data) -> Image    write_png(path, width, height, rgb)
    CLOSED                     a Game stream that the program starts with closed
"""

import array
import ctypes
import os
import re
import select
import signal
import struct
import subprocess
import sys
import time
import zlib

WHITE = (255, 255, 255)
BLUE = (0, 0, 255)
RED = (255, 0, 0)
GREEN = (0, 255, 0)
BLACK = (0, 0, 0)

TITLE = "Zanther - Tolvane"
# Given as a Game's stdin, stdout or stderr: the program starts with that descriptor closed.
CLOSED = "closed"
# The help banner on standard output, as bytes: the program writes nothing else there.
BANNER = ("\n" + "-" * 71 + "\n"
          "Zanther Programming Tolvane - Simple 2D Game\n"
          "Inputs:\n"
          "\n"
          "\tz: Move cannon to the left\n"
          "\tx: Move cannon to the right\n"
          "\tf: Toggle full screen mode\n"
          "\tr: Reset the game\n"
          "\tq: Quit (or ESC) \n"
          "\t+: Speed up the ball\n"
          "\t-: Slow down the ball\n"
          + "-" * 71 + "\n").encode()

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Runs in the child before exec: if the test process is killed outright (a CTest timeout),
    # the kernel ends its X server and game as well.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def _stop_process(process, grace=5.0):
    """Ends a child by its PID: SIGTERM, then SIGKILL after `grace` seconds. Returns its status."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            process.kill()  # by its PID; a no-op if it has just ended
            process.wait()
    return process.returncode


def _terminate_on_sigterm():
    # A SIGTERM to the test becomes SystemExit, so that every `with` block unwinds and stops
    # what it started.
    def handler(signum, frame):
        raise SystemExit(128 + signum)

    if signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
        signal.signal(signal.SIGTERM, handler)


def wait_until(condition, timeout=10.0, interval=0.05, what="condition"):
    """Calls `condition()` until it returns a true value, and returns that value.

    Raises TimeoutError naming `what` once `timeout` seconds have passed without success.
    """
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


# ---- Images -------------------------------------------------------------------------------------


def _pack(colour):
    r, g, b = colour
    return (r << 16) | (g << 8) | b


class Image:
    """An RGB picture, `width` x `height`, origin at the upper-left corner, y growing downward.

    Regions are (left, top, right, bottom) in pixels with right and bottom excluded, like
    slices; they are clipped to the picture, and None means the whole picture. Colours are
    exact (r, g, b) tuples.
    """

    def __init__(self, width, height, pixels):
        """`pixels`: an array('I') of width * height values 0xRRGGBB, row by row."""
        self.width = width
        self.height = height
        self.pixels = pixels

    def __eq__(self, other):
        return (isinstance(other, Image) and self.width == other.width
                and self.height == other.height and self.pixels == other.pixels)

    def pixel(self, x, y):
        """The colour (r, g, b) of the pixel in column x, row y."""
        v = self.pixels[y * self.width + x]
        return ((v >> 16) & 255, (v >> 8) & 255, v & 255)

    def _clip(self, region):
        if region is None:
            return 0, 0, self.width, self.height
        left, top, right, bottom = region
        return (max(0, int(left)), max(0, int(top)), min(self.width, int(right)),
                min(self.height, int(bottom)))

    def _rows(self, colour, region):
        """Yields (y, row start, left, right) for every row of the region holding the colour."""
        v = _pack(colour)
        left, top, right, bottom = self._clip(region)
        for y in range(top, bottom):
            start = y * self.width
            if left < right and v in self.pixels[start + left:start + right]:
                yield y, start, left, right

    def _columns(self, v, start, left, right):
        i = start + left
        while True:
            try:
                i = self.pixels.index(v, i, start + right)
            except ValueError:
                return
            yield i - start
            i += 1

    def count(self, colour, region=None):
        """How many pixels of the region have exactly this colour."""
        v = _pack(colour)
        left, top, right, bottom = self._clip(region)
        if left >= right:
            return 0
        w = self.width
        return sum(self.pixels[y * w + left:y * w + right].count(v) for y in range(top, bottom))

    def bbox(self, colour, region=None):
        """(left, top, right, bottom) of the pixels of this colour, right and bottom excluded,
        or None if there are none."""
        v = _pack(colour)
        xs0, xs1, ys = [], [], []
        for y, start, left, right in self._rows(colour, region):
            columns = list(self._columns(v, start, left, right))
            xs0.append(columns[0])
            xs1.append(columns[-1])
            ys.append(y)
        if not ys:
            return None
        return (min(xs0), ys[0], max(xs1) + 1, ys[-1] + 1)

    def centroid(self, colour, region=None):
        """Mean position (x, y) of the pixel centres of this colour, or None if there are none.

        A pixel's centre is at (column + 0.5, row + 0.5), so a shape's centroid is where it lies
        in continuous window coordinates."""
        v = _pack(colour)
        n = sx = sy = 0
        for y, start, left, right in self._rows(colour, region):
            columns = list(self._columns(v, start, left, right))
            n += len(columns)
            sx += sum(columns)
            sy += y * len(columns)
        if n == 0:
            return None
        return (sx / n + 0.5, sy / n + 0.5)

    def colours(self, region=None):
        """The set of colours in the region."""
        left, top, right, bottom = self._clip(region)
        found = set()
        for y in range(top, bottom):
            found.update(self.pixels[y * self.width + left:y * self.width + right])
        return {((v >> 16) & 255, (v >> 8) & 255, v & 255) for v in found}

    def rgb_bytes(self):
        """The pixels as bytes r, g, b, row by row."""
        raw = array.array("I", self.pixels)
        if sys.byteorder == "big":
            raw.byteswap()
        data = raw.tobytes()  # b, g, r, 0 per pixel
        rgb = bytearray(len(self.pixels) * 3)
        rgb[0::3] = data[2::4]
        rgb[1::3] = data[1::4]
        rgb[2::3] = data[0::4]
        return bytes(rgb)

    def save_png(self, path):
        """Writes the picture to `path` as an 8-bit RGB PNG."""
        write_png(path, self.width, self.height, self.rgb_bytes())


def read_xwd(data):
    """Parses an XWD dump (``xwd -silent``) of a TrueColor window at 24 or 32 bits per pixel."""
    fields = struct.unpack(">25I", data[:100])
    header_size, version, pixmap_format = fields[0:3]
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if version != 7 or pixmap_format != 2:
        raise ValueError("not a version 7 ZPixmap XWD dump")
    if bits_per_pixel not in (24, 32):
        raise ValueError("unsupported XWD depth: %d bits per pixel" % bits_per_pixel)
    offset = header_size + 12 * ncolors
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    standard = masks == (0xFF0000, 0xFF00, 0xFF) and step == 4
    if standard:
        # Whole rows at C speed: drop the padding byte of each pixel, then read native ints.
        if bytes_per_line == width * 4:
            raw = bytearray(data[offset:offset + height * bytes_per_line])
        else:
            raw = bytearray(b"".join(data[offset + y * bytes_per_line:
                                          offset + y * bytes_per_line + width * 4]
                                     for y in range(height)))
        if len(raw) < width * height * 4:
            raise ValueError("XWD dump is truncated")
        raw[3 if order == "little" else 0::4] = bytes(width * height)
        pixels = array.array("I", bytes(raw))
        if sys.byteorder != order:
            pixels.byteswap()
        return Image(width, height, pixels)
    pixels = array.array("I")
    for y in range(height):
        row = data[offset + y * bytes_per_line:offset + y * bytes_per_line + width * step]
        if len(row) < width * step:
            raise ValueError("XWD dump is truncated")
        for x in range(width):
            v = int.from_bytes(row[x * step:(x + 1) * step], order)
            r, g, b = ((v & m) >> s for m, s in zip(masks, shifts))
            pixels.append((r << 16) | (g << 8) | b)
    return Image(width, height, pixels)


def write_png(path, width, height, rgb):
    """Writes `rgb` (bytes r, g, b, row by row, width * height * 3 of them) as a PNG file."""

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    stride = width * 3
    raw = b"".join(b"\x00" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


# ---- X server -----------------------------------------------------------------------------------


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
        """A copy of this process's environment that points X clients at this server."""
        env = dict(os.environ)
        env.pop("XAUTHORITY", None)
        env["DISPLAY"] = self.display
        env.update(extra)
        return env

    def __enter__(self):
        _terminate_on_sigterm()
        # On a shared machine another server may take the chosen display at the same moment;
        # a server that does not answer is replaced, twice at most. Servers that scan for a
        # free display unlink the socket files of busy ones, and a server that resets after
        # its last client then stops answering, hence -noreset.
        for attempt in range(3):
            self._start()
            if self._answers():
                return self
            _stop_process(self.process)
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
                preexec_fn=_die_with_parent)
        finally:
            os.close(write_end)
            if log is not subprocess.DEVNULL:
                log.close()
        try:
            self.number = self._read_display(read_end)
        except BaseException:
            _stop_process(self.process)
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
            _stop_process(self.process)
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


# ---- The game -----------------------------------------------------------------------------------


class Game:
    """One run of the program on an Xvfb, with its output captured to files.

    Entering starts the program and waits until its window is mapped, then gives that window
    the keyboard focus. `window` is the window's id. Leaving always ends the process by its PID;
    leaving with an exception also saves the last screenshot as `<log_dir>/<name>.png`.
    The logs are `<log_dir>/<name>.stdout` and `<log_dir>/<name>.stderr`.

    The program's standard input is /dev/null and its output goes to the logs, unless `stdin`,
    `stdout` or `stderr` says otherwise: CLOSED, or a file descriptor or file object, which the
    caller keeps and closes. `env` holds variables to set for the program on top of the X
    server's environment.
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
                _die_with_parent()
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
        return _stop_process(self.process)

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
        """As the module's wait_until, but fails at once if the program has ended."""

        def check():
            if not self.running():
                raise RuntimeError("the program ended with status %s while waiting for %s; "
                                   "stderr: %r" % (self.process.returncode, what, self.stderr()))
            return condition()

        return wait_until(check, timeout, interval, what)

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

    def screenshot(self, root=False):
        """The window (or with root=True the whole screen) as an Image; kept as `last_image`."""
        command = ["xwd", "-silent"] + (["-root"] if root else ["-id", str(self.window)])
        dump = subprocess.run(command, env=self.xvfb.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=10)
        if dump.returncode != 0:
            raise RuntimeError("xwd failed: %s" % dump.stderr.decode(errors="replace"))
        self.last_image = read_xwd(dump.stdout)
        return self.last_image
