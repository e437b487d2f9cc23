"""End-to-end tests of the tolvane program: each test runs the real game in its own Xvfb.

    python3 test_game.py --program build/tolvane --out build/e2e GameTest.test_frame
    python3 test_game.py --program build-win/tolvane.exe --runner "tests/windows/wine-run --game" \
        --out build-win/windows-e2e GameTest.test_frame

The Windows program runs through the runner (wine); where it differs from the Linux program,
the difference is one of the named allowances of the class Windows below.

Pictures are checked pixel by pixel. Where the world moves, the tests compare positions with
tolerances or pause the game (p) first; they wait for conditions with deadlines, never for a
fixed time alone.
"""

import argparse
import ctypes
import math
import os
import shlex
import struct
import sys
import time
import unittest
import zlib

# The harness beside this file; importing it leaves no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (BANNER, BLUE, CLOSED, GREEN, RED, TITLE, WHITE, Game, Xvfb,  # noqa: E402
                     wait_until)

PROGRAM = None
RUNNER = []  # the command that runs PROGRAM, if it does not run by itself
OUT = None

# The window at start: 800 x 600, so one canvas unit is 600 pixels.
W, H = 800, 600
START = (300.0, 300.0)  # the ball's reset centre (0.5, 0.5) in window pixels
PIVOT = (300.0, 600.0)  # the cannon's pivot (0.5, 0) in window pixels


# ---- What the picture shows ---------------------------------------------------------------------


def ball(image):
    """(centre x, centre y, width, height) of the blue disc, from its bounding box, or None."""
    box = image.bbox(BLUE)
    if box is None:
        return None
    left, top, right, bottom = box
    return ((left + right) / 2, (top + bottom) / 2, right - left, bottom - top)


def away(image, pixels):
    """True when the ball is on the picture, more than this many pixels from its start."""
    b = ball(image)
    return b is not None and distance(b, START) > pixels


def barrel_angle(image, pivot=PIVOT):
    """Direction of the barrel from the pivot (the start's unless given), in degrees, or None:
    the red pixels lie along the barrel, so their centroid shows where it points."""
    c = image.centroid(RED)
    return None if c is None else angle_deg(pivot, c)


def pivot_column(image):
    """The pivot's column for an upright cannon, or None. The barrel covers the pixels whose
    centres lie in [pivot - 7.5, pivot + 7.5), so the middle of its columns is half a pixel left
    of the pivot."""
    box = image.bbox(RED)
    return None if box is None else (box[0] + box[2]) / 2 + 0.5


def disc_area(radius):
    # The ball is a 30-sided fan; its white marker, a tenth of its radius, is an 8-sided one.
    return 15 * math.sin(2 * math.pi / 30) * radius ** 2 - 2 * math.sqrt(2) * (radius / 10) ** 2


def angle_deg(origin, point):
    """Direction from origin to point, both in window pixels, in degrees counter-clockwise on
    the screen (window y grows downward)."""
    return math.degrees(math.atan2(origin[1] - point[1], point[0] - origin[0]))


def distance(a, b):
    return math.hypot(a[0] - b[0], a[1] - b[1])


def unshot(t):
    """Where the ball is t seconds after a reset when nothing hits it, in window pixels: it
    rises and falls under gravity until it falls at its bounding speed, until the floor."""
    x = 0.5 + 0.1 * t
    y = 0.5 + 0.2 * t - 0.05 * t * t if t < 4 else 0.5 - 0.2 * (t - 4)
    return (H * x, H * (1 - y))


UNSHOT_PATH = [unshot(i / 100) for i in range(600)]


def off_path(centre):
    """Distance in pixels from a ball centre to the path of the unshot ball."""
    return min(distance(centre, p) for p in UNSHOT_PATH)


def marker(image, centre, radius):
    """Centroid of the white pixels inside the ball's disc (the marker), or None."""
    cx, cy = centre
    r = 0.9 * radius
    inside = [(x, y) for y in range(int(cy - r), int(cy + r) + 1)
              for x in range(int(cx - r), int(cx + r) + 1)
              if 0 <= x < image.width and 0 <= y < image.height
              and (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 < r * r
              and image.pixel(x, y) == WHITE]
    if not inside:
        return None
    return (sum(x for x, _ in inside) / len(inside) + 0.5,
            sum(y for _, y in inside) / len(inside) + 0.5, len(inside))


def cpu_seconds(pid):
    """Processor time that the process has used so far, user and system, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()  # after the name, which may hold blanks
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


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
        self.x11.XCloseDisplay(self.display)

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


class Linux:
    """What the Linux program shows; the tests are written against it."""

    banner = BANNER
    # Where the window's inside lies: the position the program asks for.
    position = (100, 50)
    # Seconds from the start to the window.
    window_timeout = 20
    # The share of one core that a paused game may take.
    paused_share = 0.02

    @staticmethod
    def argv0(program):
        """The program's own name for itself, when started from this path."""
        return program

    @staticmethod
    def stderr(argv0):
        """All the program writes to standard error in a run without GL errors."""
        return b""


class Windows(Linux):
    """The Windows program under wine: each difference from Linux, and why."""

    # The Windows console's C runtime writes text with CR LF line ends.
    banner = BANNER.replace(b"\n", b"\r\n")
    # Windows places a window's frame where the program asks; the inside, which X sees as the
    # window, lies within wine's default frame: 4 pixels of border, and the caption above.
    position = (104, 73)
    # wine first starts its server and its desktop process in the run's new prefix.
    window_timeout = 40
    # Under wine each pass of freeglut's main loop calls wine's server (for the messages and the
    # wait), which about doubles the cost of a paused pass: 1.7 to 2.0 % of a core here, against
    # 0.7 to 0.9 % on Linux. A game that does not wait while paused takes a whole core.
    paused_share = 0.04
    # The Windows program has no guard of its own against closed standard descriptors: its
    # streams are Windows handles, and Windows reuses no missing one. wine-run gives wine
    # /dev/null for a closed one (see there), which the streams test finds as on Linux.
    # test_server_gone does not apply: Windows has no X server to lose, and under wine the lost
    # server ends wine's own connection; tests/windows/CMakeLists.txt leaves it out.

    @staticmethod
    def argv0(program):
        return windows_path(program)

    @staticmethod
    def stderr(argv0):
        # wine hands the program X's DISPLAY variable, which freeglut for Windows takes for the
        # name of a display device; opening it fails, and freeglut warns once at start (through
        # the C runtime, so with CR LF). On Windows itself DISPLAY is not set.
        return ("freeglut (%s): fgPlatformInitialize: CreateDC failed, Screen size info may be "
                "incorrect\r\nThis is quite likely caused by a bad '-display' parameter\r\n"
                % argv0).encode()


def windows_path(path):
    """The path as a Windows program under wine sees it: on drive Z:, the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def platform_of(program):
    """Windows for a Windows program (an MZ executable), else Linux."""
    with open(program, "rb") as f:
        return Windows if f.read(2) == b"MZ" else Linux


PLATFORM = Linux


class Tolvane(Game):
    """The game, through its runner, started once it has drawn its first frame."""

    def __init__(self, xvfb, log_dir, name, **streams):
        command = RUNNER + [PROGRAM]
        super().__init__(command[0], xvfb, log_dir, name, args=command[1:],
                         timeout=PLATFORM.window_timeout, **streams)

    def program_pid(self):
        """The PID of the program itself: the game's process, or the runner's child that runs
        the program."""
        if not RUNNER:
            return self.process.pid
        name = os.path.basename(PROGRAM).encode()

        def child():
            pid = self.process.pid
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                for c in map(int, f.read().split()):
                    with open("/proc/%d/cmdline" % c, "rb") as cmdline:
                        if name in cmdline.read():
                            return c
            return None

        return self.wait_until(child, 10, what="the program's process under the runner")

    def start(self):
        super().start()
        try:
            self.wait_until(lambda: self.screenshot().count(BLUE), 10, what="a first frame")
        except BaseException:
            self.stop()
            raise


def screen(width, height):
    """Runs the decorated test on a screen of this size instead of 1280 x 1024."""

    def mark(test):
        test.screen = (width, height)
        return test

    return mark


class GameTest(unittest.TestCase):
    def setUp(self):
        self.log_dir = os.path.join(OUT, self._testMethodName[len("test_"):])
        os.makedirs(self.log_dir, exist_ok=True)
        self.screen = getattr(getattr(self, self._testMethodName), "screen", (1280, 1024))
        self.xvfb = Xvfb(*self.screen, log_dir=self.log_dir)
        self.xvfb.__enter__()
        self.addCleanup(self.xvfb.__exit__, None, None, None)

    def game(self, name="game", **streams):
        return Tolvane(self.xvfb, self.log_dir, name, **streams)

    def finish(self, game, key="q"):
        """Every run ends the same way: the key quits with status 0, and stderr stayed empty."""
        self.assertEqual(game.quit(key), 0)
        self.assertEqual(game.stderr(), PLATFORM.stderr(PLATFORM.argv0(PROGRAM)))
        self.assertEqual(game.stdout(), PLATFORM.banner)

    # -- helpers on a running game

    def frozen(self, game):
        """Waits until the picture stops changing (the pause has taken effect) and returns it."""
        last = [game.screenshot()]

        def settled():
            time.sleep(0.2)
            shot = game.screenshot()
            same = shot == last[0]
            last[0] = shot
            return shot if same else None

        return game.wait_until(settled, 10, 0, "the picture to freeze")

    def shot_where(self, game, test, what, timeout=10):
        """Waits for a screenshot of which test(screenshot) is true, and returns it."""
        return game.wait_until(lambda: (lambda s: s if test(s) else None)(game.screenshot()),
                               timeout, what=what)

    def assertShotFlies(self, game, pivot, target):
        """Aims from the pivot at the target, fires, and follows the pellet until it is gone: it
        leaves the muzzle and flies outward along the barrel. Returns the centres it was seen at,
        when each of those screenshots was begun, and when the first one without it was done."""
        expected = angle_deg(pivot, target)
        game.move(*target)
        shot = self.shot_where(game, lambda s: abs(barrel_angle(s, pivot) - expected) < 4,
                               "the barrel to turn")
        self.assertIsNone(shot.centroid(GREEN))
        game.click()
        path, seen = [], []

        def gone():
            begun = time.monotonic()
            c = game.screenshot().centroid(GREEN)
            if c:
                path.append(c)
                seen.append(begun)
            return path and not c and time.monotonic()

        missed = game.wait_until(gone, 15, 0, "the pellet to fly off")
        self.assertGreater(len(path), 5, "pellet seen only at %r" % path)
        self.assertLess(distance(path[0], pivot), 100, "first seen at %r" % (path[0],))
        for c in path:
            self.assertAlmostEqual(angle_deg(pivot, c), expected, delta=3,
                                   msg="pellet at %r is off the barrel's line" % (c,))
        steps = [distance(b, pivot) - distance(a, pivot) for a, b in zip(path, path[1:])]
        self.assertTrue(all(s >= 0 for s in steps), "pellet went back: %r" % path)
        return path, seen, missed

    def assertGoneAtLeftEdge(self, flight):
        """The pellet was drawn until its centre reached the left edge: at its own pace from its
        last sighting it can have come within 15 pixels of the edge before it was missed. Where
        screenshots come slowly, as on a busy machine, the gap is wider, never a false failure."""
        path, seen, missed = flight
        pace = (path[0][0] - path[-1][0]) / (seen[-1] - seen[0])  # pixels a second leftward
        nearest = path[-1][0] - pace * (missed - seen[-1])
        self.assertLess(nearest, 15, "pellet vanished at %r, %.0f pixels a second, missed %.2f s "
                        "later" % (path[-1], pace, missed - seen[-1]))

    def track(self, game, seconds):
        """The ball's centres in the screenshots of the next few seconds."""
        centres = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            centres.append(self.assertBallWhole(game.screenshot(), 60)[:2])
            time.sleep(0.05)
        return centres

    def assertBallWhole(self, shot, radius, tolerance=3):
        b = ball(shot)
        self.assertIsNotNone(b, "no ball on screen")
        self.assertAlmostEqual(b[2], 2 * radius, delta=tolerance, msg="ball width %r" % (b,))
        self.assertAlmostEqual(b[3], 2 * radius, delta=tolerance, msg="ball height %r" % (b,))
        self.assertAlmostEqual(shot.count(BLUE), disc_area(radius), delta=0.04 * disc_area(radius))
        return b

    def assertCannon(self, shot, pivot_x, length, angle=90, edge=None):
        """An upright cannon (the default) standing on the bottom edge at column pivot_x; the
        edge is the picture's bottom unless given."""
        box = shot.bbox(RED)
        self.assertIsNotNone(box, "no cannon on screen")
        left, top, right, bottom = box
        edge = shot.height if edge is None else edge
        self.assertEqual(bottom, edge, "cannon %r is not on the bottom edge" % (box,))
        if angle == 90:
            self.assertAlmostEqual(pivot_column(shot), pivot_x, delta=1, msg="cannon %r" % (box,))
            self.assertAlmostEqual(bottom - top, length, delta=1.5, msg="cannon %r" % (box,))
            self.assertAlmostEqual(right - left, length / 4, delta=1.5, msg="cannon %r" % (box,))

    def assertResetState(self, shot, height=H):
        """The ball whole at its start and the cannon upright at canvas (0.5, 0)."""
        b = self.assertBallWhole(shot, 0.1 * height)
        self.assertLess(distance(b, (0.5 * height, 0.5 * height)), 4, "ball %r" % (b,))
        self.assertCannon(shot, 0.5 * height, 0.1 * height)

    # ---- 1. Banner ------------------------------------------------------------------------------

    def test_banner(self):
        """The help banner, byte for byte, and nothing else on stdout or stderr."""
        with self.game() as game:
            # The banner is written and flushed before the window opens.
            self.assertEqual(game.stdout(), PLATFORM.banner)
            game.key("p", "x", "r")  # some play, which must write nothing more
            self.finish(game)

    # ---- 2. Window ------------------------------------------------------------------------------

    def test_window(self):
        """The title, position and size of the window."""
        with self.game() as game:
            self.assertEqual(game.title(), TITLE)
            # Without a window manager the X server reports the position the program asked for.
            self.assertEqual(game.geometry(), PLATFORM.position + (W, H))
            shot = game.screenshot()
            self.assertEqual((shot.width, shot.height), (W, H))
            self.finish(game)

    # ---- 3. Frame -------------------------------------------------------------------------------

    def test_frame(self):
        """White background, the cannon upright at canvas (0.5, 0), the ball at (0.5, 0.5) with
        its marker, which turns with the spin."""
        with self.game() as game:
            first = game.last_image
            # Early on the ball is still near its start; it moves at about 130 pixels a second.
            self.assertLess(distance(ball(first), START), 90)

            game.key("r", "p")  # the reset state, held still
            shot = self.frozen(game)
            self.assertEqual(shot.colours(), {WHITE, BLUE, RED})
            for corner in [(0, 0), (W - 1, 0), (0, H - 1), (W - 1, H - 1)]:
                self.assertEqual(shot.pixel(*corner), WHITE)
            self.assertResetState(shot)
            self.assertEqual(shot.bbox(RED), (292, 540, 307, 600))
            self.assertAlmostEqual(shot.count(RED), 15 * 60, delta=40)

            # The white marker lies inside the ball, 0.4 radius to the right of its centre.
            b = ball(shot)
            m = marker(shot, b[:2], 60)
            self.assertIsNotNone(m, "no marker inside the ball")
            self.assertAlmostEqual(m[2], 2 * math.sqrt(2) * 36, delta=40)
            self.assertAlmostEqual(distance(m, b), 24, delta=3)
            self.assertAlmostEqual(angle_deg(b, m), 0, delta=8)

            # The marker turns with the spin of 1 radian a second, counter-clockwise.
            game.xdotool("key", "p", "sleep", "1", "key", "p")
            shot = self.frozen(game)
            b = ball(shot)
            m = marker(shot, b[:2], 60)
            self.assertIsNotNone(m, "no marker inside the ball")
            self.assertAlmostEqual(distance(m, b), 24, delta=3)
            self.assertTrue(25 < angle_deg(b, m) < 100, "marker at %.0f degrees" % angle_deg(b, m))
            game.key("p")
            self.finish(game)

    # ---- 4. Resizing ----------------------------------------------------------------------------

    def test_resize(self):
        """Each new size re-lays the canvas, one unit to the window's height, and resets the ball
        and the cannon in it; the game then plays on."""
        with self.game() as game:
            self.shot_where(game, lambda s: away(s, 30), "the ball to leave its start")
            game.key("p")
            self.frozen(game)
            for width, height in [(1000, 500), (600, 900), (1100, 300), (800, 600)]:
                print("window %d x %d" % (width, height), file=sys.stderr)
                game.windowsize(width, height)
                # The reshape resets the world and draws it at once, although paused.
                self.shot_where(game, lambda s: (s.width, s.height) == (width, height)
                                and s.count(BLUE), "a frame of %d x %d" % (width, height))
                self.assertEqual(game.geometry()[2:], (width, height))
                self.assertResetState(self.frozen(game), height)
            game.key("p")
            self.shot_where(game, lambda s: away(s, 30), "the ball to move again")
            self.finish(game)

    # ---- 5. The game ----------------------------------------------------------------------------

    def test_bounce(self):
        """The ball falls, bounces off the floor and the right wall, and never leaves the window."""
        with self.game() as game:
            track = []
            floor = wall = False
            deadline = time.monotonic() + 20
            while not (floor and wall) and time.monotonic() < deadline:
                shot = game.screenshot()
                b = self.assertBallWhole(shot, 60)
                track.append(b)
                bottom = max(t[1] for t in track) + 60
                right = max(t[0] for t in track) + 60
                floor = floor or (bottom > H - 15 and b[1] + 60 < bottom - 20)
                wall = wall or (right > W - 15 and b[0] + 60 < right - 20)
                time.sleep(0.05)
            self.assertTrue(floor, "no bounce off the floor; lowest ball bottom %.0f" % bottom)
            self.assertTrue(wall, "no bounce off the right wall; rightmost edge %.0f" % right)
            ys = [t[1] for t in track]
            self.assertGreater(START[1] - min(ys), 60, "the ball never rose from its start")
            self.finish(game)

    def test_aim(self):
        """Pointer motion turns the barrel toward the pointer."""
        with self.game() as game:
            for x, y in [(700, 300), (450, 200), (300, 100), (100, 500), (20, 560)]:
                expected = angle_deg(PIVOT, (x, y))
                print("pointer at (%d, %d): %.1f degrees" % (x, y, expected), file=sys.stderr)
                game.move(x, y)
                shot = self.shot_where(game, lambda s: abs(barrel_angle(s) - expected) < 4,
                                       "the barrel to point at %.0f degrees" % expected)
                self.assertCannon(shot, 300, 60, angle=expected)
                # 60 x 15 pixels, less the corner at the pivot that dips below the bottom edge.
                tilt = math.radians(min(expected, 180 - expected))
                hidden = 0.5 * 7.5 * 7.5 / math.tan(tilt) if tilt < math.pi / 2 else 0
                self.assertAlmostEqual(shot.count(RED), 900 - hidden, delta=30)
            self.finish(game)

    def test_pellet(self):
        """A click fires a pellet from the muzzle that flies along the barrel and leaves."""
        with self.game() as game:
            game.key("r", *["minus"] * 10)  # a third of the speed, so that the flight is long
            # Its centre reaches the left edge; half the disc is still drawn until then.
            self.assertGoneAtLeftEdge(self.assertShotFlies(game, PIVOT, (100, 500)))
            self.finish(game)

    def test_tall_window(self):
        """In a window less than half as wide as high, every reset stands the cannon on the
        right edge, where it shows, and a shot flies from it."""
        with self.game() as game:
            game.key("p")
            self.frozen(game)
            game.windowsize(250, 600)
            # A new size, r, and the end of the pause, each after the cannon has left the edge.
            for keys in [(), ("z", "z", "r"), ("z", "z", "p")]:
                if keys:
                    game.key(*keys)
                shot = self.shot_where(game, lambda s: (s.width, s.height) == (250, 600)
                                       and s.count(RED) and s.bbox(RED)[2] == 250,
                                       "the cannon on the right edge after %r" % (keys,))
                # Half of the upright barrel's thickness shows, from the floor to the muzzle.
                left, top, right, bottom = shot.bbox(RED)
                self.assertEqual((top, bottom), (540, 600))
                self.assertAlmostEqual(left, 250 - 7.5, delta=1)
            # Low to the left, under the ball, which fills half the width; at a third of the
            # speed, so that a click that reaches the game late still finds it near the muzzle.
            game.key("r", *["minus"] * 10)
            self.assertGoneAtLeftEdge(self.assertShotFlies(game, (250, 600), (0, 450)))
            self.finish(game)

    def test_hit(self):
        """Pellets that hit the ball turn it off the path that it follows unshot."""
        with self.game() as game:
            game.key("r")
            alone = self.track(game, 2.5)
            self.assertLess(max(off_path(c) for c in alone), 5, "unshot track %r" % alone)
            self.assertGreater(alone[-1][0] - alone[0][0], 60, "the ball hardly moved")

            # Three pellets wait at the muzzle while paused; p restarts the ball and sets them
            # flying at once, so where they meet it depends on the game's own clock alone.
            game.key("p")
            self.frozen(game)
            target = (384, 300)
            game.move(*target)
            self.shot_where(game, lambda s: abs(barrel_angle(s) - angle_deg(PIVOT, target)) < 3,
                            "the barrel to turn")
            game.xdotool("click", "--repeat", "3", "--delay", "30", "1")
            game.key("p")
            shot = self.track(game, 3)
            self.assertGreater(max(off_path(c) for c in shot), 40, "shot track %r" % shot)
            self.assertIsNone(game.last_image.centroid(GREEN), "a pellet is still flying")
            self.finish(game)

    def test_slide(self):
        """z and x slide the cannon along the bottom and stop it with its pivot on an edge."""
        with self.game() as game:
            game.key("r", *["z"] * 5, delay_ms=5)
            self.shot_where(game, lambda s: abs(pivot_column(s) - 240) <= 1,
                            "the cannon five steps left")
            # Far more steps than the canvas is wide: the pivot stops on the edge, with half the
            # barrel beyond it, still upright.
            game.key(*["z"] * 60, delay_ms=5)
            shot = self.shot_where(game, lambda s: s.count(RED) and s.bbox(RED)[0] == 0,
                                   "the cannon at the left edge")
            left, top, right, bottom = shot.bbox(RED)
            self.assertEqual((top, bottom), (540, 600))
            self.assertAlmostEqual(right, 7.5, delta=1)
            game.key(*["x"] * 90, delay_ms=5)
            shot = self.shot_where(game, lambda s: s.count(RED) and s.bbox(RED)[2] == W,
                                   "the cannon at the right edge")
            left, top, right, bottom = shot.bbox(RED)
            self.assertEqual((top, bottom), (540, 600))
            self.assertAlmostEqual(left, W - 7.5, delta=1)
            self.finish(game)

    def test_speed(self):
        """+ makes the ball faster and - slower than at the start, and no reset undoes them."""
        with self.game() as game:

            def across(*keys):
                # How far the ball moves across in one second after a reset, from the start
                # paused: at 0.1 a second times the speed factor, 60 pixels at 1.
                game.xdotool("key", *keys, "p", "sleep", "1", "key", "p")
                return ball(self.frozen(game))[0] - START[0]

            game.key("p")
            self.frozen(game)
            # The game's clock follows the wall clock only roughly, hence the loose ratios: a
            # stall at the start of a second, as on a busy machine, stretches the estimated steps
            # of that whole second. So each factor is tried in three rounds, in turn with the
            # others, and its middle distance counts.
            runs = []
            for _ in range(3):
                normal = across()
                fast = across(*["plus"] * 10)  # 1.1 ** 10, about 2.6
                slow = across(*["minus"] * 20)  # about 2.6 * 0.12, about 0.3
                runs.append((normal, fast, slow))
                game.key(*["plus"] * 12)  # about 0.3 * 3.1, back to 0.99
            print("normal, fast, slow: %r" % runs, file=sys.stderr)
            normal, fast, slow = (sorted(r[i] for r in runs)[1] for i in range(3))
            self.assertGreater(slow, 3, "the ball stood still")
            self.assertGreater(fast, 1.6 * normal, "%.0f px fast, %.0f normal" % (fast, normal))
            self.assertGreater(normal, 1.6 * slow, "%.0f px normal, %.0f slow" % (normal, slow))
            game.key("p")
            self.finish(game)

    def test_pause(self):
        """p freezes the picture; p again restarts the ball and the cannon from their start."""
        with self.game() as game:
            game.move(650, 300)
            self.shot_where(game, lambda s: away(s, 60), "the ball to leave its start")
            game.key("p")
            held = self.frozen(game)
            time.sleep(1)
            self.assertTrue(game.screenshot() == held, "the picture changed while paused")
            self.assertGreater(distance(ball(held), START), 60)
            self.assertLess(barrel_angle(held), 60, "the cannon was not aimed")
            game.key("p", "p")  # resume, and hold the first frames still again
            self.assertResetState(self.frozen(game))
            game.key("p")
            self.shot_where(game, lambda s: away(s, 30), "the ball to move again")
            self.finish(game)

    def test_pause_yields(self):
        """A paused game takes at most 2 % of one core (see Windows for wine), measured over 10 s,
        and p brings it back to play within 50 ms."""
        with self.game() as game:
            # Far enough from its start that the start's centre pixel is white until a reset.
            self.shot_where(game, lambda s: away(s, 80), "the ball to leave its start")
            game.key("p")
            self.assertEqual(self.frozen(game).pixel(*map(int, START)), WHITE)
            pid = game.program_pid()
            used, since = cpu_seconds(pid), time.monotonic()
            time.sleep(10)
            share = (cpu_seconds(pid) - used) / (time.monotonic() - since)
            print("paused: %.2f %% of one core" % (100 * share), file=sys.stderr)
            self.assertLessEqual(share, PLATFORM.paused_share)

            # From the key to the reset picture's first pixel on the screen, a few times over.
            x = XClient(self.xvfb.display)
            self.addCleanup(x.close)
            delays = []
            for i in range(5):
                if i:
                    self.shot_where(game, lambda s: away(s, 80), "the ball to leave its start")
                    x.key("p")
                    self.frozen(game)
                    time.sleep(0.3)
                pressed = time.monotonic()
                x.key("p")
                wait_until(lambda: x.pixel(game.window, *map(int, START)) == BLUE, 2, 0,
                           "the reset ball")
                delays.append(time.monotonic() - pressed)
            print("resumed after %s ms" % ", ".join("%.1f" % (1000 * d) for d in delays),
                  file=sys.stderr)
            self.assertLessEqual(sorted(delays)[len(delays) // 2], 0.050, "median of %r" % delays)
            self.finish(game)

    def test_streams(self):
        """Started with a standard stream closed, or its output lost, the game plays and q ends it
        with status 0; a closed stream is /dev/null, so that nothing else takes its number."""
        read_end, broken = os.pipe()
        os.close(read_end)  # a pipe whose reader has gone, as in `tolvane | true`
        self.addCleanup(os.close, broken)
        full = open("/dev/full", "wb")
        self.addCleanup(full.close)
        debug = {"LIBGL_DEBUG": "verbose"}  # Mesa writes to standard error from the start
        cases = [
            ("stdout-closed", dict(stdout=CLOSED), {1: "/dev/null"}),
            ("stderr-closed", dict(stderr=CLOSED, env=debug), {2: "/dev/null"}),
            ("stdin-closed", dict(stdin=CLOSED), {0: "/dev/null"}),
            ("all-closed", dict(stdin=CLOSED, stdout=CLOSED, stderr=CLOSED, env=debug),
             {0: "/dev/null", 1: "/dev/null", 2: "/dev/null"}),
            ("stdout-broken", dict(stdout=broken), {1: "pipe:"}),
            ("stdout-full", dict(stdout=full), {1: "/dev/full"}),
        ]
        for name, streams, descriptors in cases:
            with self.subTest(name), self.game(name, **streams) as game:
                for fd, target in descriptors.items():
                    link = os.readlink("/proc/%d/fd/%d" % (game.program_pid(), fd))
                    self.assertTrue(link.startswith(target), "descriptor %d is %s" % (fd, link))
                self.shot_where(game, lambda s: away(s, 30), "the ball to move")
                self.assertEqual(game.quit(), 0)

    def test_server_gone(self):
        """When the X server goes away, running or paused, the program ends with status 1."""
        for pause in [False, True]:
            with self.subTest(pause=pause), Xvfb(log_dir=self.log_dir) as xvfb, \
                    Tolvane(xvfb, self.log_dir, "paused" if pause else "running") as game:
                if pause:
                    game.key("p")
                    self.frozen(game)
                xvfb.process.terminate()
                xvfb.process.wait(10)
                self.assertEqual(game.wait_exit(), 1)

    def test_reset(self):
        """r resets the ball and the cannon, both while paused (staying paused) and running."""
        with self.game() as game:
            self.shot_where(game, lambda s: away(s, 60), "the ball to leave its start")
            game.key("p", "x", "x", "x")
            moved = self.frozen(game)
            self.assertAlmostEqual(pivot_column(moved), 336, delta=1)
            game.key("r")
            shot = self.shot_where(game, lambda s: not away(s, 4), "the reset picture")
            self.assertResetState(shot)
            time.sleep(1)
            self.assertTrue(game.screenshot() == shot, "r ended the pause")

            game.key("p", "x", "x")
            self.shot_where(game, lambda s: away(s, 60), "the ball to leave its start")
            game.key("r", "p")
            self.assertResetState(self.frozen(game))
            game.key("p")
            self.finish(game)

    @screen(1024, 768)
    def test_fullscreen(self):
        """f makes the window the size of the screen and re-lays the game in it; f again brings
        back the 800 x 600 window at (100, 50)."""
        with self.game() as game:
            self.shot_where(game, lambda s: away(s, 30), "the ball to leave its start")
            game.key("p", "f")  # paused, so that the reset drawn by the reshape stays still
            sw, sh = self.screen
            game.wait_until(lambda: game.geometry()[2:] == (sw, sh), 10,
                            what="a full-screen window")
            # Without a window manager freeglut may leave the window off the screen's origin,
            # so the picture is read from the screen wherever the window lies on it.
            gx, gy = game.geometry()[:2]

            def laid_out():
                screen = game.screenshot(root=True)
                b = ball(screen)
                return screen if b and distance(b, (gx + sh / 2, gy + sh / 2)) < 4 else None

            screen = game.wait_until(laid_out, 10, what="the game re-laid at full screen")
            visible = (max(gx, 0), max(gy, 0), min(gx + sw, sw), min(gy + sh, sh))
            area = (visible[2] - visible[0]) * (visible[3] - visible[1])
            self.assertGreater(area, sw * sh // 2, "most of the window is off the screen")
            self.assertEqual(screen.colours(visible), {WHITE, BLUE, RED})
            self.assertBallWhole(screen, sh / 10)
            self.assertCannon(screen, gx + sh / 2, sh / 10, edge=gy + sh)

            game.key("f")
            x, y = PLATFORM.position
            game.wait_until(lambda: game.geometry() == (x, y, W, H), 10,
                            what="the window back at (%d, %d), 800 x 600" % (x, y))
            self.shot_where(game, lambda s: (s.width, s.height) == (W, H) and s.count(BLUE),
                            "a frame of 800 x 600")
            self.assertResetState(self.frozen(game))
            screen = game.screenshot(root=True)
            self.assertEqual(screen.bbox(WHITE), (x, y, x + W, y + H))
            game.key("p")
            self.finish(game)

    def test_uppercase(self):
        """Q, P, R, Z, X and F are not commands: the game goes on as before."""
        with self.game() as game:
            self.shot_where(game, lambda s: away(s, 60), "the ball to leave its start")
            game.key("Q", "P", "R", "Z", "X", "F", "x")
            # The lower-case x comes last, so once the cannon has made its one step, the
            # upper-case keys have been handled.
            shot = self.shot_where(game, lambda s: pivot_column(s) != 300, "the x key")
            self.assertAlmostEqual(pivot_column(shot), 312, delta=1)
            self.assertTrue(game.running())
            self.assertEqual(game.geometry(), PLATFORM.position + (W, H))
            self.assertGreater(distance(ball(shot), START), 40, "the ball was reset")
            time.sleep(0.3)
            self.assertFalse(game.screenshot() == shot, "the game is paused")
            self.finish(game)

    def test_quit(self):
        """q and ESC end the program at once with status 0."""
        for key in ["q", "Escape"]:
            with self.subTest(key=key), self.game(key) as game:
                self.finish(game, key)

    # ---- 6. Screenshot --------------------------------------------------------------------------

    def test_screenshot(self):
        """A picture of play, with a volley of pellets in flight, saved as a PNG."""
        with self.game() as game:
            game.key("r")
            game.move(430, 230)  # toward where the ball is going
            game.xdotool("sleep", "0.3", "click", "1", "sleep", "0.2", "click", "1", "sleep",
                         "0.2", "click", "1", "sleep", "0.2", "key", "p")
            shot = self.frozen(game)
            self.assertEqual(shot.colours(), {WHITE, BLUE, RED, GREEN})
            self.assertGreater(shot.count(GREEN), 20)
            path = os.path.join(OUT, "screenshot.png")
            shot.save_png(path)
            self.assertEqual(read_png(path), (shot.width, shot.height, shot.rgb_bytes()))
            game.key("p")
            self.finish(game)


def read_png(path):
    """Reads back an 8-bit RGB PNG without filters, as the harness writes them."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, chunks = 8, {}
    while pos < len(data):
        (length,), kind = struct.unpack(">I", data[pos:pos + 4]), data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF, "bad CRC in %r" % kind
        chunks[kind] = chunks.get(kind, b"") + body
        pos += 12 + length
    width, height, depth, colour, _, _, _ = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    assert (depth, colour) == (8, 2), "not 8-bit RGB"
    raw = zlib.decompress(chunks[b"IDAT"])
    stride = width * 3 + 1
    assert all(raw[y * stride] == 0 for y in range(height)), "filtered rows"
    return width, height, b"".join(raw[y * stride + 1:(y + 1) * stride] for y in range(height))


def main():
    global PROGRAM, RUNNER, PLATFORM, OUT
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the tolvane program to test")
    parser.add_argument("--runner", default="",
                        help="the command that runs the program, such as wine's (shell words)")
    parser.add_argument("--out", required=True, help="folder for logs and pictures")
    args, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(args.program)
    RUNNER = shlex.split(args.runner)
    PLATFORM = platform_of(PROGRAM)
    OUT = os.path.abspath(args.out)
    os.makedirs(OUT, exist_ok=True)
    # A run that found no test, or one that skipped its checks, is not a pass.
    result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    sys.exit(0 if result.testsRun > 0 and result.wasSuccessful() and not result.skipped else 1)


if __name__ == "__main__":
    main()
