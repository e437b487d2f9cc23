"""What a picture of the game shows, judged pixel by pixel: the same checks for the program in
Xvfb, the Windows program under wine and the page in a browser.

Positions are in window (or canvas) pixels, y growing downward; an 800 x 600 window has one
canvas unit of 600 pixels.

    WHITE, BLUE, RED, GREEN, BLACK   background and marker, ball, cannon, pellet; bare Xvfb
    W, H, START, PIVOT               the window at start, the ball's reset centre, the pivot
    ball(image), away(image, px), barrel_angle(image, pivot), pivot_column(image),
    marker(image, centre, radius), disc_area(radius), ball_fault(image, radius),
    angle_deg(origin, point), distance(a, b), unshot(t), off_path(centre)
    PictureChecks                    a unittest.TestCase mixin: frozen, shot_where, track;
                                     assertBallWhole, assertCannon, assertResetState,
                                     assertResetFrame, assertFlight; and the plays that the
                                     desktop and the web suites share: assertBounces,
                                     assertAims, assertHitTurnsTheBall, assertPauseHolds,
                                     assertSlides, assertSpeeds,
                                     assertUpperCaseIgnored

PictureChecks needs of a game .screenshot() and .wait_until(condition, timeout, interval, what),
and for the plays .key(*names, delay_ms=...), .move(x, y) and .click(), with X's key names and
window pixels, which the X Game and the browser's page game both have.
"""

import math
import sys
import time

WHITE = (255, 255, 255)
BLUE = (0, 0, 255)
RED = (255, 0, 0)
GREEN = (0, 255, 0)
BLACK = (0, 0, 0)

# The window at start: 800 x 600, so one canvas unit is 600 pixels.
W, H = 800, 600
START = (300.0, 300.0)  # the ball's reset centre (0.5, 0.5) in window pixels
PIVOT = (300.0, 600.0)  # the cannon's pivot (0.5, 0) in window pixels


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


def ball_fault(image, radius, tolerance=3):
    """None when the ball shows whole at this radius: its box as wide and as high as the disc,
    and its blue area that of the disc within 4 %; else what is wrong. A disc cut by an edge of
    the picture, or lost to a non-finite position, is not whole. (It may touch an edge: a fast
    ball lies against a wall in every frame.)"""
    b = ball(image)
    if b is None:
        return "no ball on the picture"
    if abs(b[2] - 2 * radius) > tolerance or abs(b[3] - 2 * radius) > tolerance:
        return "ball %r is not %g pixels across" % (b, 2 * radius)
    area, expected = image.count(BLUE), disc_area(radius)
    if abs(area - expected) > 0.04 * expected:
        return "ball %r has %d blue pixels, not about %.0f" % (b, area, expected)
    return None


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
    """Centroid of the white pixels inside the ball's disc (the marker) with their number, as
    (x, y, n), or None."""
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


class PictureChecks:
    """Checks of the game's pictures, for a unittest.TestCase."""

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

    def track(self, game, seconds):
        """The ball's centres in the screenshots of the next few seconds, each ball whole."""
        centres = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            centres.append(self.assertBallWhole(game.screenshot(), 60)[:2])
            time.sleep(0.05)
        return centres

    def assertBallWhole(self, shot, radius, tolerance=3):
        """The ball shows whole at this radius (see ball_fault); returns ball(shot)."""
        fault = ball_fault(shot, radius, tolerance)
        self.assertIsNone(fault, fault)
        return ball(shot)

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

    def assertFlight(self, path, pivot, expected):
        """The pellet's centres, one a picture, show it leave the muzzle and fly outward from
        the pivot along the barrel's direction `expected` (degrees)."""
        self.assertGreater(len(path), 5, "pellet seen only at %r" % path)
        self.assertLess(distance(path[0], pivot), 100, "first seen at %r" % (path[0],))
        for c in path:
            self.assertAlmostEqual(angle_deg(pivot, c), expected, delta=3,
                                   msg="pellet at %r is off the barrel's line" % (c,))
        steps = [distance(b, pivot) - distance(a, pivot) for a, b in zip(path, path[1:])]
        self.assertTrue(all(s >= 0 for s in steps), "pellet went back: %r" % path)

    def assertResetFrame(self, shot):
        """The reset state of the 800 x 600 window, held still: white to the corners, the ball
        whole at its start with its marker 0.4 radius to the right of its centre, and the
        barrel upright, 15 x 60 pixels standing on the floor."""
        self.assertEqual(shot.colours(), {WHITE, BLUE, RED})
        for corner in [(0, 0), (W - 1, 0), (0, H - 1), (W - 1, H - 1)]:
            self.assertEqual(shot.pixel(*corner), WHITE)
        self.assertResetState(shot)
        self.assertEqual(shot.bbox(RED), (292, 540, 307, 600))
        self.assertAlmostEqual(shot.count(RED), 15 * 60, delta=40)
        b = ball(shot)
        m = marker(shot, b[:2], 60)
        self.assertIsNotNone(m, "no marker inside the ball")
        self.assertAlmostEqual(m[2], 2 * math.sqrt(2) * 36, delta=40)
        self.assertAlmostEqual(distance(m, b), 24, delta=3)
        self.assertAlmostEqual(angle_deg(b, m), 0, delta=8)

    # ---- Plays of the game that every platform shows alike

    def assertBounces(self, game, timeout):
        """The ball falls, bounces off the floor and the right wall, and stays whole on the
        picture, within `timeout` seconds of pictures."""
        track = []
        floor = wall = False
        deadline = time.monotonic() + timeout
        while not (floor and wall) and time.monotonic() < deadline:
            b = self.assertBallWhole(game.screenshot(), 60)
            track.append(b)
            bottom = max(t[1] for t in track) + 60
            right = max(t[0] for t in track) + 60
            floor = floor or (bottom > H - 15 and b[1] + 60 < bottom - 20)
            wall = wall or (right > W - 15 and b[0] + 60 < right - 20)
            time.sleep(0.05)
        self.assertTrue(floor, "no bounce off the floor; lowest ball bottom %.0f" % bottom)
        self.assertTrue(wall, "no bounce off the right wall; rightmost edge %.0f" % right)
        self.assertGreater(START[1] - min(t[1] for t in track), 60,
                           "the ball never rose from its start")

    def assertAims(self, game):
        """Each pointer move turns the barrel toward where the pointer is now."""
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

    def assertHitTurnsTheBall(self, game, fire, unshot_tolerance=5):
        """Pellets that hit the ball turn it off the path that it follows unshot. `fire(game)`
        fires three pellets in quick succession where the pointer is."""
        game.key("r")
        alone = self.track(game, 2.5)
        self.assertLess(max(off_path(c) for c in alone), unshot_tolerance,
                        "unshot track %r" % alone)
        self.assertGreater(alone[-1][0] - alone[0][0], 60, "the ball hardly moved")
        # Three pellets wait at the muzzle while paused; p restarts the ball and sets them
        # flying at once, so where they meet it depends on the game's own clock alone.
        game.key("p")
        self.frozen(game)
        target = (384, 300)
        game.move(*target)
        self.shot_where(game, lambda s: abs(barrel_angle(s) - angle_deg(PIVOT, target)) < 3,
                        "the barrel to turn")
        fire(game)
        game.key("p")
        shot = self.track(game, 3)
        self.assertGreater(max(off_path(c) for c in shot), 40, "shot track %r" % shot)
        self.assertIsNone(game.last_image.centroid(GREEN), "a pellet is still flying")

    def assertSlides(self, game):
        """z and x slide the cannon along the bottom and stop it with its pivot on an edge."""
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

    def assertUpperCaseIgnored(self, game):
        """Q, P, R, Z, X and F are not commands: the game goes on as before. Returns the picture
        after them, for the platform's own checks."""
        self.shot_where(game, lambda s: away(s, 60), "the ball to leave its start")
        game.key("Q", "P", "R", "Z", "X", "F", "x")
        # The lower-case x comes last, so once the cannon has made its one step, the upper-case
        # keys have been handled.
        shot = self.shot_where(game, lambda s: pivot_column(s) != 300, "the x key")
        self.assertAlmostEqual(pivot_column(shot), 312, delta=1)
        self.assertGreater(distance(ball(shot), START), 40, "the ball was reset")
        time.sleep(0.3)
        self.assertFalse(game.screenshot() == shot, "the game is paused")
        return shot

    def assertSpeeds(self, game, across, faster):
        """+ makes the ball faster and - slower than at the start, and no reset undoes them.
        `across(*keys)` types the keys into the paused game, lets it play one second after a
        reset and pauses it again, and returns how far the ball went across: 60 pixels at 1.
        `faster` are ten presses of +, about 2.6 times the speed."""
        game.key("p")
        self.frozen(game)
        # The game's clock follows the wall clock only roughly, hence the loose ratios: a stall at
        # the start of a second, as on a busy machine, stretches the estimated steps of that
        # whole second. So each factor is tried in three rounds, in turn with the others, and its
        # middle distance counts.
        runs = []
        for _ in range(3):
            normal = across()
            fast = across(*faster)
            slow = across(*["minus"] * 20)  # about 2.6 * 0.12, about 0.3
            runs.append((normal, fast, slow))
            game.key(*["plus"] * 12)  # about 0.3 * 3.1, back to 0.99
        print("normal, fast, slow: %r" % runs, file=sys.stderr)
        normal, fast, slow = (sorted(r[i] for r in runs)[1] for i in range(3))
        self.assertGreater(slow, 3, "the ball stood still")
        self.assertGreater(fast, 1.6 * normal, "%.0f px fast, %.0f normal" % (fast, normal))
        self.assertGreater(normal, 1.6 * slow, "%.0f px normal, %.0f slow" % (normal, slow))
        game.key("p")

    def assertPauseHolds(self, game):
        """p freezes the picture of an aimed game in play; p again restarts the ball and the
        cannon from their start. Leaves the game paused in its reset state."""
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
