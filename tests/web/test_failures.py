"""The web build when things go wrong: GL errors reported on the page, a page that cannot start,
and failures during play, in a browser engine.

    PYTHONPATH=tests python3 tests/web/test_failures.py --site build-web/site \
        --out build-web/web/firefox --engine firefox FailureTest.test_failures
    PYTHONPATH=tests python3 tests/web/test_failures.py --list --engine webkit   # what it runs there

Each test opens the page in a browser of the engine (headless Chromium through the DevTools
protocol, Firefox through WebDriver BiDi, WebKitGTK's MiniBrowser through WebKitWebDriver: see
tests/support/engines.py) and drives it with real input events; pictures are checked pixel by
pixel from the browser's screenshots, with the picture checks of the desktop tests.
"""

import os
import shutil

from support.picture import away, ball, distance
from support.program import BANNER
from support.site import game_file
from support.webgame import WebGame, element
from support.webtest import WebTest, main



class FailureTest(WebTest):
    """Errors and failures, and how the page tells of them."""

    def test_errors(self):
        """The program's standard error is on the page too, in red beside the banner, as the
        console shows it: GL errors raised under the game are reported after the next frame,
        one line each with the texts of the web layer, and the game plays on."""
        game = self.game()
        page = game.page
        self.assertTrue(game.hidden("errors"))
        raise_enum, raise_value = "canvas.getContext('webgl').enable(0x1234), 0", \
            "canvas.getContext('webgl').lineWidth(-1), 0"
        if self.engine.can("one-gl-error"):  # the first error is kept until it is read
            page.evaluate(raise_enum)
            page.wait_for(element("errors") + ".textContent.length > 0", 5, "the first report")
            page.evaluate(raise_value)
        else:
            page.evaluate(raise_enum + ", " + raise_value)
        page.wait_for(element("errors") + ".textContent.split('\\n').length > 2", 5,
                      "the reports")
        lines = game.text("errors").split("\n")
        self.assertEqual(sorted(lines), ["", "OpenGL Error at after drawing: invalid enumerant",
                                         "OpenGL Error at after drawing: invalid value"])
        self.assertFalse(game.hidden("errors"))
        region = game.box_of("errors")
        # Beside the canvas, under the banner, and on the screen without scrolling.
        self.assertGreaterEqual(region[0], game.box[2])
        self.assertGreaterEqual(region[1], page.evaluate(
            element("output") + ".getBoundingClientRect().bottom"))
        self.assertLessEqual(region[3], page.evaluate("innerHeight"))
        shot = page.screenshot(region)
        red = sum(1 for y in range(shot.height) for x in range(shot.width)
                  if (lambda p: p[0] > 120 and p[1] < 60 and p[2] < 60)(shot.pixel(x, y)))
        self.assertGreater(red, 200, "no red text in %r" % (region,))
        self.assertEqual(game.output(), BANNER.decode())
        self.assertEqual(page.errors(), [])
        before = ball(game.screenshot())
        game.wait_until(lambda: distance(ball(game.screenshot()), before) > 20, 10,
                        what="the ball to move on")
        game.key("q")
        self.assertEnded(game)

    def test_not_started(self):
        """A page whose game cannot start says so where a player looks, rather than loading for
        ever: a site without its .wasm, and a page opened from the disk, which browsers do not
        let fetch the .wasm beside it."""
        self.start_browser()
        with self.subTest(site="without tolvane.wasm"):
            partial = os.path.join(self.out, "not_started", "site")
            shutil.rmtree(partial, ignore_errors=True)
            os.makedirs(partial)
            for name in ("index.html", game_file(self.site_dir, ".js")):
                shutil.copy(os.path.join(self.site_dir, name), partial)
            site = self.serve(partial)
            page = WebGame(self.browser.open(site.url))
            page.page.wait_for("!%s.hidden" % element("errors"), what="the report")
            self.assertRegex(page.errors_text(),
                             r"^The game could not start: [^\n]*wasm[^\n]*\n$")
            self.assertEqual(page.hint(), "The game could not start.")
            self.assertEqual(page.output(), "")
        with self.subTest(site="opened from the disk"):
            page = WebGame(self.browser.open("file://" + os.path.join(self.site_dir,
                                                                      "index.html")))
            if self.engine.can("file-fetch"):
                # The page from the disk may fetch the files beside it: the game plays.
                page.wait_for_banner()
                self.assertEqual(page.output(), BANNER.decode())
                return
            self.assertIn("serve its folder from a web server (script/play --web does)",
                          page.hint())
            self.assertEqual(page.output(), "")

    def test_failures(self):
        """A failure during play (the heap full, the WebGL context lost, a script error, a
        promise refused with no one to hear it) ends the game where it is, with a notice that
        says so; the hint no longer offers the keys, no input acts or throws after it, and
        Play again starts a new game."""
        failures = [
            ("out of memory", "WebAssembly.Memory.prototype.grow = function () {"
             " throw new RangeError('no more'); }, (() => { for (let i = 0; i < 400000 &&"
             " %s.hidden; i++) canvas.dispatchEvent(" % element("ended") +
             "new MouseEvent('mousedown', {bubbles: true, clientX: 100, clientY: 100})); })()",
             "The game has stopped: it ran out of memory.", "Aborted"),
            ("a lost context", "canvas.getContext('webgl').getExtension('WEBGL_lose_context')"
             ".loseContext()", "The game has stopped: the browser took its drawing (WebGL) "
             "away. Reload the page to play again.", None),
            ("a script error", "setTimeout(() => { throw new Error('broken'); }, 0)",
             "The game has stopped after an error.", "broken"),
            ("a refused promise", "setTimeout(() => Promise.reject(new Error('refused')), 0)",
             "The game has stopped after an error.", "refused"),
        ]
        for name, cause, notice, error in failures:
            with self.subTest(failure=name):
                game = self.game()
                page = game.page
                self.shot_where(game, lambda s: away(s, 30), "the ball to leave its start")
                page.evaluate(cause + ", 0")
                page.wait_for("!%s.hidden" % element("ended"), 10, "the notice")
                self.assertEqual(game.text("ended-text"), notice)
                self.assertNotIn("keys", game.hint())
                self.assertIn(notice, game.text("errors"))
                errors = page.errors()
                if error is None:
                    self.assertEqual(errors, [])
                else:
                    self.assertTrue(errors and all(error in e for e in errors), errors)
                self.assertEqual(game.focused(), "again")
                # Stopped: no motion, and neither keys nor the pointer nor the buttons act.

                def every_input():
                    page.evaluate("canvas.focus(), 0")
                    game.key("p", "r", "x", "f")
                    game.move(100, 500)
                    game.click()
                    page.click(*game.button("x"))

                game.assert_stopped(every_input)
                self.assertEqual(page.errors(), errors)
                # Play again, and the new game plays and ends without a failure of its own.
                again = game.play_again()
                again.key("q")
                self.assertEnded(again)
                self.assertEqual(again.errors_text(), "")
                self.assertEqual(page.errors(), errors)


if __name__ == "__main__":
    main(globals())
