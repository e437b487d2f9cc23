"""What a picture of the game shows, judged pixel by pixel: the same checks for the program in
Xvfb, the Windows program under wine and the page in a browser.

Positions are in window (or canvas) pixels, y growing downward; an 800 x 600 window has one
canvas unit of 600 pixels.

    WHITE, BLUE, RED, GREEN, BLACK   background and marker, ball, cannon, pellet; bare Xvfb
    W, H, START, PIVOT               the window at start, the ball's reset centre, the pivot
    ball(image), away(image, px), barrel_angle(image, pivot), pivot_column(image),
    marker(image, centre, radius), disc_area(radius), ball_fault(image, radius),
    angle_deg(origin, point), distance(a, b), unshot(t), off_path(centre)
    PictureChecks                    a unittest.TestCase mixin: assertBallWhole, assertCannon,
                                     assertResetState, assertFlight, frozen, shot_where, track

PictureChecks needs of a game only .screenshot() and .wait_until(condition, timeout, interval,
what), which the X Game and the browser's page game both have.
"""

import math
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
