"""The web build on phones and other screens: the layout, the buffer in the screen's pixels, turns
and zoom, and play by touch alone, in a browser engine that emulates them.

    PYTHONPATH=tests python3 tests/web/test_touch.py --site build-web/site \
        --out build-web/web/firefox --engine firefox TouchTest.test_touch_hit
    PYTHONPATH=tests python3 tests/web/test_touch.py --list --engine webkit   # what it runs there

Each test opens the page in a browser of the engine (headless Chromium through the DevTools
protocol, Firefox through WebDriver BiDi, WebKitGTK's MiniBrowser through WebKitWebDriver: see
tests/support/engines.py) and drives it with real input events; pictures are checked pixel by
pixel from the browser's screenshots, with the picture checks of the desktop tests.
"""

import re
import time

from support.picture import (BLUE, GREEN, H, RED, START, WHITE,
                             angle_deg, away, ball, barrel_angle, off_path, pivot_column)
from support.process import wait_until
from support.site import Device
from support.webgame import BUTTONS, RECT, button, element
from support.webtest import (DENSE, LANDSCAPE, NARROW, PHONE_PICTURE, PORTRAIT,
                             WebTest, main)


def blobs(image, colour):
    """How many separate patches of the colour the picture has (pixels touching at a side or
    a corner are one patch)."""
    left, top, right, bottom = image.bbox(colour) or (0, 0, 0, 0)
    todo = {(x, y) for y in range(top, bottom) for x in range(left, right)
            if image.pixel(x, y) == colour}
    found = 0
    while todo:
        found += 1
        edge = [todo.pop()]
        while edge:
            x, y = edge.pop()
            for near in [(x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]:
                if near in todo:
                    todo.remove(near)
                    edge.append(near)
    return found


class TouchTest(WebTest):
    """Screens, phones and touch."""

    def unshot_track(self, game, seconds):
        """The ball's centres in the next few seconds' pictures, in the pixels of an 800 x 600
        window, so that the desktop's path applies at any scale."""
        unit = game.buffer()[1]
        centres = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            b = self.assertBallWhole(game.screenshot(), 0.1 * unit)
            centres.append((b[0] * H / unit, b[1] * H / unit))
            time.sleep(0.05)
        return centres

    def assertCrisp(self, shot):
        """Only the game's own colours: none blended at the ball's edge, nor anywhere within the
        picture's outermost pixels (where the capture meets the canvas's outline), as in a
        native window, whose buffer is shown pixel for pixel."""
        left, top, right, bottom = shot.bbox(BLUE)
        self.assertEqual(shot.colours((left - 2, top - 2, right + 2, bottom + 2)), {WHITE, BLUE})
        self.assertEqual(shot.colours((1, 1, shot.width - 1, shot.height - 1)),
                         {WHITE, BLUE, RED})

    def test_screens(self):
        """On each screen, from a phone 320 CSS pixels wide to a desktop of pixel ratio 2: no
        scrolling sideways; the canvas the largest 4:3 that fits the viewport with every button
        of the game's keys beside or below it; its drawing buffer its size in the screen's
        pixels, which the game takes for its window, so that the reset state is drawn at that
        scale, pixel for pixel, with no blended edge on the ball as in a native window; and the
        hint of the device."""
        cases = [(PORTRAIT, (372, 279), "below"), (LANDSCAPE, (452, 339), "beside"),
                 (NARROW, (304, 228), "below"), (DENSE, (800, 600), "below")]
        for device, size, where in cases:
            with self.subTest(device=device):
                game = self.game(device)
                page = game.page
                self.assertLessEqual(page.evaluate("document.documentElement.scrollWidth"),
                                     device.width)
                left, top, right, bottom = game.rect()
                self.assertAlmostEqual(right - left, size[0], delta=0.1)
                self.assertAlmostEqual(bottom - top, size[1], delta=0.1)
                self.assertTrue(0 <= left and right <= device.width and 0 <= top
                                and bottom <= device.height, game.rect())
                width, height = game.buffer()
                self.assertEqual((width, height), (round((right - left) * device.ratio),
                                                   round((bottom - top) * device.ratio)))
                self.assertEqual(width * 3, height * 4)
                for key in BUTTONS:
                    l, t, r, b = page.evaluate(RECT % button(key))
                    self.assertTrue(0 <= l and r <= device.width and 0 <= t
                                    and b <= device.height, "button %s at %r" % (key, (l, t)))
                    self.assertTrue(t >= bottom if where == "below" else l >= right,
                                    "button %s at %r is not %s the canvas" % (key, (l, t), where))
                    self.assertGreaterEqual(b - t, 44, "button %s is too small to tap" % key)
                    label = page.evaluate(button(key) + ".getAttribute('aria-label')")
                    self.assertRegex(label, r"^[A-Z][a-z].* \(%s\)$" % re.escape(key))
                hint = game.hint()
                if device.touch:
                    self.assertRegex(hint, r"^Tap the game to aim and fire")
                    game.press("p", "r")  # r while paused: the reset state, held
                else:
                    self.assertRegex(hint, r"^The game has the keys")
                    game.key("p", "r")
                shot = self.frozen(game)
                self.assertEqual((shot.width, shot.height), (width, height))
                self.assertCrisp(shot)
                self.assertResetState(shot, height)
                self.finish(game)

    def test_reshape(self):
        """A turn of the phone and a change of the pixel ratio (zoom, or another screen) are
        reshapes: the buffer follows the canvas in the new screen's pixels and the game starts
        over at the new size, paused as it was."""
        game = self.game(PORTRAIT)
        page = game.page
        game.press("p")
        self.frozen(game)
        for device, buffer in [(LANDSCAPE, (1356, 1017)), (PORTRAIT, (1116, 837))]:
            page.emulate(device)
            wait_until(lambda: game.buffer() == buffer, 5, what="a buffer of %r" % (buffer,))
            self.assertResetState(self.frozen(game), buffer[1])
        # A mouse and a keyboard where fingers were: the hint follows.
        hint = element("hint") + ".textContent"
        self.assertRegex(page.evaluate(hint), r"^Tap the game")
        page.emulate(Device(390, 844, 3))
        page.wait_for(hint + ".startsWith('The game has the keys')", 5, "the keyboard's hint")
        page.emulate(PORTRAIT)
        page.wait_for(hint + ".startsWith('Tap the game')", 5, "the hint of a touch screen")
        game.press("p")
        self.finish_by_touch(game)

        # The browser's zoom: the canvas grows or shrinks in CSS pixels and keeps its size in
        # the screen's, up to 800 x 600 CSS pixels.
        game = self.game(DENSE)
        page = game.page
        game.key("p")
        for ratio in (3, 1, 2):
            page.set_zoom(ratio)
            page.wait_for("devicePixelRatio == %s" % ratio, 5, "the zoom")

            def matched():
                left, top, right, bottom = game.rect()
                size = (round((right - left) * ratio), round((bottom - top) * ratio))
                return size if game.buffer() == size else None

            width, height = wait_until(matched, 5, what="the buffer to match the canvas")
            self.assertEqual(width * 3, height * 4)
            self.assertEqual(height, min(1200, 600 * ratio) if ratio < 3 else height)
            shot = self.frozen(game)
            self.assertEqual((shot.width, shot.height), (width, height))
            self.assertCrisp(shot)
            self.assertResetState(shot, height)
        game.key("p")
        self.finish(game)

    def test_touch_aim_fire(self):
        """A finger aims the cannon at the point where it lands and fires one pellet; a finger
        that slides aims and fires nothing; each new finger fires and aims."""
        for device in (PORTRAIT, LANDSCAPE):
            with self.subTest(device=device):
                game = self.game(device)
                unit = game.buffer()[1]
                pivot = (unit / 2, unit)

                def pellets():
                    # The pellets in flight, as green blobs, once the newest is clear of the
                    # barrel and the count holds for a few pictures.
                    counts = []

                    def steady():
                        counts.append(blobs(game.screenshot(), GREEN))
                        return counts[-1] if len(counts) > 3 and counts[-1] == counts[-4] \
                            else None

                    time.sleep(0.5)
                    return game.wait_until(steady, 10, 0.05, "the pellets in flight")

                game.press(*["-"] * 20, "r")  # slow flights, seen in many pictures
                self.assertIsNone(game.screenshot().centroid(GREEN))
                for finger, points in enumerate([[(0.3, 0.2), (0.2, 0.6), (0.9, 0.6)],
                                                 [(1.2, 0.4)]]):
                    first = [c * unit for c in points[0]]
                    game.touch_down(*first, finger=finger)
                    for x, y in points:
                        point = (x * unit, y * unit)
                        game.touch_move(*point, finger=finger)
                        expected = angle_deg(pivot, point)
                        self.shot_where(game, lambda s: abs(barrel_angle(s, pivot) - expected)
                                        < 3, "the barrel to point at %.0f degrees" % expected)
                    self.assertEqual(pellets(), finger + 1)
                game.touch_up(1)
                game.touch_up(0)
                self.assertEqual(pellets(), 2, "lifting a finger fired")
                self.finish_by_touch(game)

    def test_touch_hit(self):
        """Pellets fired by taps at the ball turn it off the path it follows unshot."""
        for device in (PORTRAIT, LANDSCAPE):
            with self.subTest(device=device):
                game = self.game(device)
                unit = game.buffer()[1]
                game.press("r")
                alone = self.unshot_track(game, 2.5)
                self.assertLess(max(off_path(c) for c in alone), 6, "unshot track %r" % alone)
                game.press("p")
                self.frozen(game)
                for _ in range(3):
                    game.tap(384 * unit / H, 300 * unit / H)
                game.press("p")
                shot = self.unshot_track(game, 3)
                self.assertGreater(max(off_path(c) for c in shot), 40, "shot track %r" % shot)
                self.finish_by_touch(game)

    def test_touch_keys(self):
        """The buttons by touch alone: each tap sends its key once, as typing it does; z and x
        repeat while held and stop when let go, p never repeats; they slide the cannon, change
        the speed, pause and resume, reset and quit."""
        for device in (PORTRAIT, LANDSCAPE):
            with self.subTest(device=device):
                game = self.game(device)
                page = game.page
                unit = game.buffer()[1]
                step = 0.02 * unit
                game.spy_keys()
                game.press("r", "x", "x", "x")
                self.shot_where(game, lambda s: abs(pivot_column(s) - 0.56 * unit) <= 1.5,
                                "three steps right")
                self.assertEqual(page.evaluate("sent"), [ord(k) for k in "rxxx"])
                game.hold("z", 0.9)
                held = page.evaluate("sent.length") - 4
                self.assertGreater(held, 5, "z did not repeat")
                time.sleep(0.5)
                self.assertEqual(page.evaluate("sent.length") - 4, held, "z repeats on")
                self.assertEqual(set(page.evaluate("sent.slice(4)")), {ord("z")})
                left = max(0, 0.56 * unit - held * step)
                self.shot_where(game, lambda s: abs(pivot_column(s) - left) <= 1.5,
                                "%d steps left" % held)
                game.hold("p", 1.5)
                self.assertEqual(page.evaluate("sent.slice(4 + %d)" % held), [ord("p")])
                held_shot = self.frozen(game)
                time.sleep(0.5)
                self.assertTrue(game.screenshot() == held_shot, "the picture changed paused")
                game.press("r")
                self.assertResetState(self.frozen(game), unit)
                game.press("p")
                self.shot_where(game, lambda s: away(s, 0.05 * unit), "the ball to move again")

                def across(*keys):
                    # How far the ball goes across in a second after a reset, in pixels of an
                    # 800 x 600 window: 60 at the first speed.
                    game.press(*keys, "p")
                    time.sleep(1)
                    game.press("p")
                    return ball(self.frozen(game))[0] * H / unit - START[0]

                game.press("p")
                self.frozen(game)
                normal = across()
                fast = across(*["+"] * 10)
                slow = across(*["-"] * 20)
                self.assertGreater(slow, 3, "the ball stood still")
                self.assertGreater(fast, 1.6 * normal, "%.0f fast, %.0f normal" % (fast, normal))
                self.assertGreater(normal, 1.6 * slow, "%.0f normal, %.0f slow" % (normal, slow))
                game.press("p")
                self.finish_by_touch(game)

    def test_touch_quiet(self):
        """Fingers on the canvas and on the buttons (drags, double taps, a pinch) neither
        scroll nor zoom the page, and nothing is logged for them; nor for the wheel over the
        canvas, which scrolls the page as it does any page."""
        game = self.game(PORTRAIT)
        page = game.page
        page.evaluate("document.body.style.minHeight = '4000px', 0")  # room to scroll
        logged = len(page.console()), len(page.log())
        unit = game.buffer()[1]
        for x, y in [game.at(0.6 * unit, 0.7 * unit), game.button("x"), game.button("p")]:
            page.touch_down(x, y)
            for i in range(1, 8):
                page.touch_move(x, y - 30 * i)
                time.sleep(0.02)
            page.touch_up()
            for _ in range(2):
                page.tap(x, y)
        x, y = game.at(0.6 * unit, 0.4 * unit)
        page.touch_down(x - 10, y, 0)
        page.touch_down(x + 10, y, 1)
        for i in range(1, 8):
            page.touch_move(x - 10 - 15 * i, y, 0)
            page.touch_move(x + 10 + 15 * i, y, 1)
        page.touch_up(1)
        page.touch_up(0)
        time.sleep(0.5)
        self.assertEqual(page.evaluate("[scrollX, scrollY, visualViewport.scale]"), [0, 0, 1])
        self.assertEqual(page.console()[logged[0]:], [])
        self.assertEqual(page.log()[logged[1]:], [])
        self.assertEqual(page.errors(), [])
        game.press("q")
        self.assertEnded(game)

        game = self.game(DENSE)
        page = game.page
        page.evaluate("document.body.style.minHeight = '4000px', 0")
        logged = len(page.console()), len(page.log())
        turned = []

        def wheeled():
            # A wheel that the browser's scrolling meets before it knows the page has grown
            # scrolls nothing: a second turn comes only after a second without scrolling, and
            # the game must keep none of them for itself.
            if not turned or time.monotonic() - turned[-1] > 1:
                page.wheel(400, 300, 120)
                turned.append(time.monotonic())
            return page.evaluate("scrollY") > 0

        wait_until(wheeled, 10, 0.1, "the wheel to scroll")
        self.assertEqual(page.console()[logged[0]:], [])
        self.assertEqual(page.log()[logged[1]:], [])
        # The scrolling of the last turn has ended: the page holds still for a few reads.
        seen = []
        wait_until(lambda: seen.append(page.evaluate("scrollY")) or seen[-3:] == seen[-1:] * 3,
                   5, 0.1, "the page to stop scrolling")
        page.evaluate("scrollTo(0, 0), 0")
        wait_until(lambda: page.evaluate("scrollY") == 0, 5, what="the page back at the top")
        self.finish(game)

    def test_volley_phone(self):
        """A volley of pellets in flight on a phone held upright, played by touch and paused
        (the play of docs/screenshot-phone.png): the pellets on the canvas, and the page in the
        phone's pixels."""
        device = PHONE_PICTURE
        game = self.game(device)
        game.volley_by_touch()
        shot = self.frozen(game)
        self.assertEqual(shot.colours((1, 1, shot.width - 1, shot.height - 1)),
                         {WHITE, BLUE, RED, GREEN})
        self.assertGreater(shot.count(GREEN), 20)
        page = game.page.screenshot()
        self.assertEqual((page.width, page.height), (2 * device.width, 2 * device.height))
        game.press("p")
        self.finish_by_touch(game)

if __name__ == "__main__":
    main(globals())
