"""The web build's page and its keys: the banner, the first frame, play, every key, focus and
quitting, in a browser engine.

    PYTHONPATH=tests python3 tests/web/test_page.py --site build-web/site \
        --out build-web/web/firefox --engine firefox PageTest.test_frame
    PYTHONPATH=tests python3 tests/web/test_page.py --list --engine webkit   # what it runs there

Each test opens the page in a browser of the engine (headless Chromium through the DevTools
protocol, Firefox through WebDriver BiDi, WebKitGTK's MiniBrowser through WebKitWebDriver: see
tests/support/engines.py) and drives it with real input events; pictures are checked pixel by
pixel from the browser's screenshots, with the picture checks of the desktop tests.
"""

import os
import time

from support.picture import (BLUE, GREEN, H, PIVOT, RED, START, W, WHITE,
                             angle_deg, away, ball, barrel_angle, off_path, pivot_column)
from support.process import wait_until
from support.program import BANNER, TITLE
from support.webgame import button, element
from support.webtest import WebTest, main

HERE = os.path.dirname(os.path.abspath(__file__))


# The lines of an element's text as laid out: for each, its text, the top, bottom and right of
# its box, its left and the left of its first character that is no tab ("ink"), and the width of
# its first space (0 if none). Geometry of the layout, not pixels of a font.
LAID_OUT_LINES = """(() => {
  const chars = [];
  const walker = document.createTreeWalker(%s, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode())
    for (let i = 0; i < n.data.length; i++) chars.push([n, i]);
  const box = (from, to) => {
    const r = document.createRange();
    r.setStart(chars[from][0], chars[from][1]);
    r.setEnd(chars[to - 1][0], chars[to - 1][1] + 1);
    // The boxes of the characters alone: WebKit adds an empty one at the end of the line
    // before when the range starts just after its newline.
    const boxes = [...r.getClientRects()].filter(b => b.width > 0);
    const left = Math.min(...boxes.map(b => b.left)), right = Math.max(...boxes.map(b => b.right));
    return {top: Math.min(...boxes.map(b => b.top)), bottom: Math.max(...boxes.map(b => b.bottom)),
            left: left, right: right, width: right - left};
  };
  const text = chars.map(([n, i]) => n.data[i]).join('');
  const lines = [];
  let start = 0;
  for (const line of text.split('\\n')) {
    const entry = {text: line};
    if (line.length) {
      const all = box(start, start + line.length);
      const ink = start + line.search(/[^\\t]/);
      const space = line.indexOf(' ');
      Object.assign(entry, {top: all.top, bottom: all.bottom, left: all.left, right: all.right,
                            ink: box(ink, ink + 1).left,
                            space: space < 0 ? 0 : box(start + space, start + space + 1).width});
    }
    lines.push(entry);
    start += line.length + 1;
  }
  return lines;
})()"""


class PageTest(WebTest):
    """The page, the game on it, and its keys."""

    def test_page(self):
        """The title, the 800 x 600 canvas with the game, and the banner under it as a console
        shows it: the program's standard output, its tabs and blank lines kept."""
        game = self.game()
        page = game.page
        self.assertEqual(page.evaluate("document.title"), TITLE)
        self.assertEqual(page.evaluate("[canvas.width, canvas.height]"), [W, H])
        left, top, right, bottom = game.box
        self.assertEqual((right - left, bottom - top), (W, H))
        self.assertEqual(game.output(), BANNER.decode())
        # In a monospaced font with tabs of 8, as a terminal shows it.
        self.assertEqual(page.evaluate(
            "(s => s.whiteSpace + ' ' + s.tabSize)"
            "(getComputedStyle(%s))" % element("output")), "pre 8")
        self.assertEqual(page.evaluate(
            "getComputedStyle(%s).fontFamily" % element("output")), "monospace")

        # As laid out, whatever fonts the machine has: each line of text on a row of its own,
        # blank ones too, none wrapped; the tab moves the key lines right by eight spaces; the
        # rules of dashes are the widest lines, and start where the title does.
        lines = page.evaluate(LAID_OUT_LINES % element("output"))
        text = BANNER.decode().split("\n")
        self.assertEqual([line["text"] for line in lines], text)
        pitch = float(page.evaluate("getComputedStyle(%s).lineHeight" % element("output"))[:-2])
        shown = [(i, line) for i, line in enumerate(lines) if line["text"]]
        first = shown[0]
        for i, line in shown:
            self.assertAlmostEqual(line["top"] - first[1]["top"], (i - first[0]) * pitch,
                                   delta=1, msg="line %d, %r" % (i, line["text"]))
            self.assertLess(line["bottom"] - line["top"], 1.5 * pitch, "line %d wraps" % i)
        rule, title, key = lines[1], lines[2], lines[5]
        self.assertEqual((rule["text"], key["text"][0]), ("-" * 71, "\t"))
        self.assertAlmostEqual(rule["left"], title["left"], delta=1)
        self.assertAlmostEqual(key["ink"] - title["left"], 8 * title["space"], delta=1)
        self.assertAlmostEqual(rule["right"], lines[len(text) - 2]["right"], delta=1)
        self.assertEqual(max(line["right"] for _, line in shown), rule["right"])
        self.finish(game)

    def test_frame(self):
        """The first frame: white, the cannon upright at canvas (0.5, 0), the ball on its way
        from the start with its marker; after r and p, the reset state held still."""
        game = self.game()
        first = game.last_image
        self.assertEqual((first.width, first.height), (W, H))
        # Where on its way depends on how long the page took to load and to be looked at.
        self.assertBallWhole(first, 60)
        self.assertLess(off_path(ball(first)), 6, "first seen at %r" % (ball(first),))
        self.assertCannon(first, 300, 60)
        game.key("r", "p")
        # The barrel is the web layer's rectangle: 15 x 60 pixels, standing on the floor.
        self.assertResetFrame(self.frozen(game))
        game.key("p")
        self.finish(game)

    def test_bounce(self):
        """The ball falls, bounces off the floor and the right wall, and stays on the canvas."""
        game = self.game()
        self.assertBounces(game, 60)  # pictures come slowly on a busy machine
        self.finish(game)

    def test_aim(self):
        """Each pointer move turns the barrel toward where the pointer is now."""
        game = self.game()
        self.assertAims(game)
        self.finish(game)

    def test_fire(self):
        """A click on the canvas gives it the keys and fires a pellet from the muzzle along the
        barrel, which flies to the edge and is gone."""
        game = self.game()
        page = game.page
        # An eighth of the speed: a flight of seven seconds, seen in many pictures even when
        # they come a second apart.
        game.key(*["minus"] * 20)
        page.click(900, 700)  # beside the canvas: the page takes the keys
        self.assertEqual(game.focused(), "")
        target = (100, 500)
        expected = angle_deg(PIVOT, target)
        game.move(*target)
        self.shot_where(game, lambda s: abs(barrel_angle(s) - expected) < 4, "the barrel to turn")
        self.assertIsNone(game.screenshot().centroid(GREEN))
        game.click()
        self.assertEqual(game.focused(), "canvas")
        path = []

        def gone():
            c = game.screenshot().centroid(GREEN)
            if c:
                path.append(c)
            return path and not c

        game.wait_until(gone, 30, 0, "the pellet to fly off")
        self.assertFlight(path, PIVOT, expected)
        # It reaches the left edge: one screenshot's flight on from where it was last seen.
        step = path[-2][0] - path[-1][0]
        self.assertLess(path[-1][0] - step, 15, "pellet vanished at %r" % (path[-1],))
        self.finish(game)

    def test_hit(self):
        """Pellets that hit the ball turn it off the path it follows unshot."""
        game = self.game()

        def fire(game):
            for _ in range(3):
                game.click()
                time.sleep(0.03)

        self.assertHitTurnsTheBall(game, fire, unshot_tolerance=6)
        self.finish(game)

    def test_slide(self):
        """z and x slide the cannon, and stop its pivot at the edges."""
        game = self.game()
        self.assertSlides(game)
        self.finish(game)

    def test_speed(self):
        """+ (from the main keys or the keypad) speeds the ball up and - slows it down."""
        game = self.game()

        def across(*keys):
            # How far the ball moves across in one second after a reset.
            game.key(*keys, "p")
            time.sleep(1)
            game.key("p")
            return ball(self.frozen(game))[0] - START[0]

        self.assertSpeeds(game, across, ["plus"] * 5 + ["KP_Add"] * 5)
        self.finish(game)

    def test_pause_reset(self):
        """p freezes the picture and p again restarts from the reset state; r resets the ball
        and the cannon, staying paused when paused."""
        game = self.game()
        self.assertPauseHolds(game)
        game.key("p", "x", "x", "x")
        self.shot_where(game, lambda s: away(s, 60), "the ball to leave its start")
        game.key("p")
        self.assertAlmostEqual(pivot_column(self.frozen(game)), 336, delta=1)
        game.key("r")
        shot = self.shot_where(game, lambda s: not away(s, 4), "the reset picture")
        self.assertResetState(shot)
        time.sleep(0.5)
        self.assertTrue(game.screenshot() == shot, "r ended the pause")
        game.key("p")
        self.shot_where(game, lambda s: away(s, 30), "the ball to move again")
        self.finish(game)

    def test_uppercase(self):
        """Q, P, R, Z, X and F are not commands: the game goes on as before."""
        game = self.game()
        self.assertUpperCaseIgnored(game)
        self.assertFalse(game.ended())
        self.assertFalse(game.full_screen())
        self.finish(game)

    def test_focus(self):
        """Keys reach the game only while the canvas has the focus, and then the page does not
        scroll or act on them; without the focus the page has its keys back."""
        game = self.game()
        page = game.page
        page.evaluate("window.scrollTo(0, 0), 0")
        page.evaluate("document.body.style.minHeight = '4000px', 0")  # room to scroll
        # A listener after the page's own: did the page keep the browser from acting?
        page.evaluate("window.kept = []; window.addEventListener('keydown', "
                      "e => kept.push(e.key + ':' + e.defaultPrevented)), 0")
        self.assertEqual(game.focused(), "canvas")
        game.key("x", "space", "ArrowDown", "PageDown")
        self.shot_where(game, lambda s: abs(pivot_column(s) - 312) <= 1, "the x key")
        self.assertEqual(page.evaluate("window.scrollY"), 0)
        self.assertEqual(page.evaluate("kept"),
                         ["x:true", " :true", "ArrowDown:true", "PageDown:true"])

        page.click(900, 700)  # beside the canvas
        self.assertEqual(game.focused(), "")
        game.key("x", "x", "q")
        time.sleep(0.3)
        self.assertAlmostEqual(pivot_column(game.screenshot()), 312, delta=1)
        self.assertFalse(game.ended(), "q without the focus ended the game")
        game.key("space")
        wait_until(lambda: page.evaluate("window.scrollY") > 0, 5, what="space to scroll")
        page.evaluate("window.scrollTo(0, 0), 0")

        game.move(312, 200)  # the pointer goes on aiming without the keys
        self.shot_where(game, lambda s: s.bbox(RED)[1] == 540, "the barrel upright")
        game.click()  # gives the canvas the keys back, and fires
        self.assertEqual(game.focused(), "canvas")
        self.shot_where(game, lambda s: s.count(GREEN), "the pellet of the click")
        game.key("x")
        self.shot_where(game, lambda s: abs(pivot_column(s) - 324) <= 1, "the x key")
        self.finish(game)

    def test_quit(self):
        """q and Esc end the game as exit(0) does: the picture and the keys stop, the page says
        so and offers to play again, which starts a new game."""
        for key in ["q", "Escape"]:
            with self.subTest(key=key):
                game = self.game()
                self.shot_where(game, lambda s: away(s, 30), "the ball to leave its start")
                game.key(key)
                self.assertEnded(game)
                self.assertEqual(game.focused(), "again")
                # The loop has stopped: no motion, and neither keys nor the mouse act. The
                # canvas is looked at around the notice, whose button the click unfocuses.

                def keys_and_mouse():
                    game.key("p", "r", "x", "f")
                    game.move(100, 500)
                    game.click()

                game.assert_stopped(keys_and_mouse)
                self.assertEqual(game.output(), BANNER.decode())
                self.assertNoErrors(game)
                # Play again: a new game, with its banner and its ball.
                again = game.play_again()
                self.assertEqual(again.output(), BANNER.decode())
                self.finish(again, key)

    def test_modifiers_and_buttons(self):
        """Keys held with Ctrl, Alt or Meta stay the browser's: the game sees none, and the page
        leaves them to the browser. The buttons answer a mouse as a finger (a click sends its
        key once, Left held repeats, Pause held does not) and the keyboard (Enter on a button
        sends its key once), and give the keys back to the canvas."""
        game = self.game()
        page = game.page
        # The modifiers' own presses, which a keyboard sends as WebDriver does (and Chromium's
        # protocol does not), are left out.
        page.evaluate("window.kept = []; window.addEventListener('keydown', e =>"
                      " ['Control', 'Alt', 'Meta'].includes(e.key)"
                      " || kept.push(e.key + ':' + e.defaultPrevented)), 0")
        game.key("r", "Ctrl+x", "Alt+x", "Meta+x", "Ctrl+q", "Alt+q", "Meta+q", "Ctrl+p")
        time.sleep(0.5)
        self.assertEqual(page.evaluate("kept"), ["r:true"] + ["x:false"] * 3
                         + ["q:false"] * 3 + ["p:false"])
        self.assertAlmostEqual(pivot_column(game.screenshot()), 300, delta=1)
        self.assertFalse(game.ended())

        game.spy_keys()
        page.click(*game.button("x"))
        self.assertEqual(game.focused(), "canvas")
        page.mouse_down(*game.button("z"))
        time.sleep(0.9)
        page.mouse_up(*game.button("z"))
        held = page.evaluate("sent.length") - 1
        self.assertGreater(held, 5, "z held with the mouse did not repeat")
        time.sleep(0.5)
        self.assertEqual(page.evaluate("sent"), [ord("x")] + [ord("z")] * held)
        page.mouse_down(*game.button("p"))
        time.sleep(0.9)
        page.mouse_up(*game.button("p"))
        page.evaluate(button("x") + ".focus(), 0")
        game.key("Return")
        self.assertEqual(page.evaluate("sent.slice(%d)" % (held + 1)), [ord("p"), ord("x")])
        self.assertEqual(game.focused(), "canvas")
        column = 300 + 2 * 12 - held * 12
        self.assertAlmostEqual(pivot_column(self.frozen(game)), column, delta=1)
        game.key("p")
        self.finish(game)

    def test_heap(self):
        """The heap grows as the desktop's does: 260,000 pellets, more than a heap of 16 MB
        holds, fired while paused, and the game plays on and ends as usual."""
        game = self.game()
        page = game.page
        game.key("p")
        self.frozen(game)
        page.evaluate("(() => { for (let i = 0; i < 260000; i++) canvas.dispatchEvent("
                      "new MouseEvent('mousedown', {bubbles: true, clientX: 100,"
                      " clientY: 100})); })(), 0")
        self.assertFalse(game.ended(), game.text("ended-text"))
        self.assertEqual(page.errors(), [])
        self.finish(game)

    def test_icon(self):
        """The page's icon is the game's: docs/tolvane.svg, served as SVG, which the browser
        draws."""
        game = self.game()
        page = game.page
        link = "document.querySelector('link[rel=icon]')"
        self.assertEqual(page.evaluate(link + ".type"), "image/svg+xml")
        status, kind, text = page.evaluate(
            "fetch(%s.href).then(r => r.text().then(t => [r.status,"
            " r.headers.get('content-type'), t]))" % link)
        self.assertEqual((status, kind), (200, "image/svg+xml"))
        with open(os.path.join(HERE, "..", "..", "docs", "tolvane.svg"), encoding="utf-8") as f:
            self.assertEqual(text, f.read())
        size = page.evaluate("new Promise(done => { const i = new Image(); i.onload = () =>"
                             " done([i.naturalWidth, i.naturalHeight]); i.onerror = () =>"
                             " done(null); i.src = %s.href; })" % link)
        self.assertTrue(size and min(size) > 0, size)
        self.finish(game)

    def test_volley(self):
        """A volley of pellets in flight, paused (the play of docs/screenshot-web.png): the
        pellets on the canvas, and on the page within the canvas."""
        game = self.game()
        game.volley()
        shot = self.frozen(game)
        self.assertEqual(shot.colours(), {WHITE, BLUE, RED, GREEN})
        self.assertGreater(shot.count(GREEN), 20)
        left, top = game.page.screenshot().bbox(GREEN)[:2]
        self.assertGreater(left, game.box[0])
        self.assertGreater(top, game.box[1])
        game.key("p")
        self.finish(game)


if __name__ == "__main__":
    main(globals())
