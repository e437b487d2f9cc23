"""End-to-end tests of the tolvane program: each test runs the real game in its own Xvfb.

    PYTHONPATH=tests python3 tests/e2e/test_game.py --program build/tolvane --out build/e2e \
        GameTest.test_frame
    PYTHONPATH=tests python3 tests/e2e/test_game.py --program build-win/tolvane.exe \
        --runner "tests/windows/wine-run --game" --out build-win/windows-e2e GameTest.test_frame
    PYTHONPATH=tests python3 tests/e2e/test_game.py --program build-arm64/tolvane \
        --runner qemu-aarch64-static --out build-arm64/e2e GameTest.test_frame

The Windows program runs through the runner (wine); where it differs from the Linux program,
the difference is one of the named allowances of support.program.Windows. The arm64 program runs
through qemu-user, in one process with it, and shows what the Linux program shows.

Pictures are checked pixel by pixel. Where the world moves, the tests compare positions with
tolerances or pause the game (p) first; they wait for conditions with deadlines, never for a
fixed time alone.
"""

import glob
import math
import os
import shlex
import subprocess
import sys
import time
import unittest

from support import runner
from support.image import read_png, read_png_argb
from support.picture import (BLUE, GREEN, H, PIVOT, RED, START, W, WHITE,
                             PictureChecks, angle_deg, away, ball, barrel_angle, distance, marker,
                             pivot_column)
from support.process import wait_until
from support.program import TITLE, Linux, platform_of
from support.x11 import CLOSED, Game, XClient, Xvfb

# The game's icon and desktop entry, in the source tree.
DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")
PROGRAM = None
RUNNER = []  # the command that runs PROGRAM, if it does not run by itself
OUT = None


def cpu_seconds(pid):
    """Processor time that the process has used so far, user and system, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()  # after the name, which may hold blanks
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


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
        # qemu-user runs the program in its own process: there is no child to find.
        if not RUNNER or os.path.basename(RUNNER[0]).startswith("qemu-"):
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


class GameTest(PictureChecks, unittest.TestCase):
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

    # -- steps shared by the tests of a running game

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
        self.assertFlight(path, pivot, expected)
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

    def test_desktop_identity(self):
        """The window's class ties it to the game's desktop entry, whose StartupWMClass names the
        same class, and the window carries the game's icon at 16, 32, 48 and 64 pixels, each
        pixel as rsvg-convert draws it from the game's SVG: what docks and task bars read."""
        entries = glob.glob(os.path.join(DOCS, "*.desktop"))
        self.assertEqual(len(entries), 1, "desktop entries in docs/: %r" % entries)
        app_id = os.path.basename(entries[0])[:-len(".desktop")]
        with open(entries[0], encoding="utf-8") as f:
            keys = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual(keys.get("StartupWMClass"), app_id)
        with self.game() as game:
            wm_class, shown = game.wm_class(), game.icons()
            self.finish(game)
        self.assertEqual(wm_class, ("tolvane", app_id))
        self.assertEqual(sorted(shown), [(16, 16), (32, 32), (48, 48), (64, 64)])
        for size, pixels in sorted(shown.items()):
            with self.subTest(size=size):
                png = os.path.join(self.log_dir, "icon-%d.png" % size[0])
                subprocess.run(["rsvg-convert", "-w", str(size[0]), "-h", str(size[1]), "-o", png,
                                os.path.join(DOCS, "tolvane.svg")], check=True, timeout=30)
                with open(png, "rb") as f:
                    width, height, drawn = read_png_argb(f.read())
                self.assertEqual((width, height), size)
                wrong = [i for i, (a, b) in enumerate(zip(pixels, drawn)) if a != b]
                self.assertEqual(wrong, [], "the %d x %d icon differs from the SVG's at pixels "
                                 "%r" % (size + (wrong[:5],)))

    # ---- 3. Frame -------------------------------------------------------------------------------

    def test_frame(self):
        """White background, the cannon upright at canvas (0.5, 0), the ball at (0.5, 0.5) with
        its marker, which turns with the spin."""
        with self.game() as game:
            first = game.last_image
            # Early on the ball is still near its start; it moves at about 130 pixels a second.
            self.assertLess(distance(ball(first), START), 90)

            game.key("r", "p")  # the reset state, held still
            self.assertResetFrame(self.frozen(game))

            # The marker turns with the spin of 1 radian a second, counter-clockwise: for about a
            # second, and at most for as long as the keys and the freeze took, where a busy
            # machine holds the second key back.
            begun = time.monotonic()
            game.xdotool("key", "p", "sleep", "1", "key", "p")
            shot = self.frozen(game)
            most = min(170, max(100, math.degrees(time.monotonic() - begun) + 10))
            b = ball(shot)
            m = marker(shot, b[:2], 60)
            self.assertIsNotNone(m, "no marker inside the ball")
            self.assertAlmostEqual(distance(m, b), 24, delta=3)
            self.assertTrue(25 < angle_deg(b, m) < most, "marker at %.0f degrees, not within 25 "
                            "and %.0f" % (angle_deg(b, m), most))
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
            self.assertBounces(game, 20)
            self.finish(game)

    def test_aim(self):
        """Pointer motion turns the barrel toward the pointer."""
        with self.game() as game:
            self.assertAims(game)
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
            self.assertHitTurnsTheBall(
                game, lambda g: g.xdotool("click", "--repeat", "3", "--delay", "30", "1"))
            self.finish(game)

    def test_slide(self):
        """z and x slide the cannon along the bottom and stop it with its pivot on an edge."""
        with self.game() as game:
            self.assertSlides(game)
            self.finish(game)

    def test_speed(self):
        """+ makes the ball faster and - slower than at the start, and no reset undoes them."""
        with self.game() as game:

            def across(*keys):
                # How far the ball moves across in one second after a reset, from the start
                # paused: at 0.1 a second times the speed factor, 60 pixels at 1.
                game.xdotool("key", *keys, "p", "sleep", "1", "key", "p")
                return ball(self.frozen(game))[0] - START[0]

            self.assertSpeeds(game, across, ["plus"] * 10)
            self.finish(game)

    def test_pause(self):
        """p freezes the picture; p again restarts the ball and the cannon from their start."""
        with self.game() as game:
            self.assertPauseHolds(game)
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
            self.assertUpperCaseIgnored(game)
            self.assertTrue(game.running())
            self.assertEqual(game.geometry(), PLATFORM.position + (W, H))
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
            with open(path, "rb") as f:
                self.assertTrue(read_png(f.read()) == shot, "the PNG differs from the picture")
            game.key("p")
            self.finish(game)


def arguments(parser):
    parser.add_argument("--program", required=True, help="the tolvane program to test")
    parser.add_argument("--runner", default="",
                        help="the command that runs the program, such as wine's (shell words)")
    parser.add_argument("--out", required=True, help="folder for logs and pictures")


def setup(options):
    global PROGRAM, RUNNER, PLATFORM, OUT
    PROGRAM = os.path.abspath(options.program)
    RUNNER = shlex.split(options.runner)
    PLATFORM = platform_of(PROGRAM)
    OUT = os.path.abspath(options.out)
    os.makedirs(OUT, exist_ok=True)


if __name__ == "__main__":
    runner.main(arguments, setup)
