"""What the web tests' scripts share: the test case that opens the site in the engine of the
run, its checks of a page, and the scripts' command line.

Python 3 standard library only.

    SCREEN                         the browsers' screen, which full screen fills
    PORTRAIT, LANDSCAPE, NARROW, DENSE
                                   site.Devices: phones upright and turned, the narrowest
                                   phone, a desktop of a pixel ratio of 2; PHONE_PICTURE, the
                                   phone of the docs' picture
    WebTest                        unittest.TestCase with PictureChecks: .engine (an
                                   engines.Engine), .site_dir, .out, .game(device=None) ->
                                   WebGame, .finish(game), .finish_by_touch(game), ...
    print_tests(cases, engine)     a script's --list, for one with options of its own
    main(cases, arguments=None, setup=None)
                                   a test script's command line, by runner.main:
        --site DIR --out DIR [--engine E] [unittest arguments]; a script whose tests are no
                                   WebTest gets them in its globals SITE, OUT and ENGINE
        --list [--engine E]        the names of the script's tests (test_<name> as <name>) that
                                   engine E runs, one a line, for CMake to register
"""

import os
import sys
import unittest

from . import engines, runner
from .picture import PictureChecks
from .process import wait_until
from .program import BANNER
from .site import Device, Site
from .webgame import WebGame

SCREEN = (1600, 1200)  # the browser's screen, which full screen fills
# Phones in portrait and in landscape, the narrowest phone, and a desktop of a high density.
PORTRAIT = Device(390, 844, 3, touch=True)
LANDSCAPE = Device(844, 390, 3, touch=True)
NARROW = Device(320, 568, 2, touch=True)
DENSE = Device(1480, 900, 2)
PHONE_PICTURE = Device(390, 844, 2, touch=True)  # the phone of docs/screenshot-phone.png


class Options:
    site_dir = None
    out = None
    engine = engines.ENGINES["chromium"]


class WebTest(PictureChecks, unittest.TestCase):
    """A test of the site in one engine's browser, started at its first page and ended with it."""

    @property
    def engine(self):
        return Options.engine

    @property
    def site_dir(self):
        return Options.site_dir

    @property
    def out(self):
        return Options.out

    def setUp(self):
        self.log_dir = os.path.join(self.out, self._testMethodName[len("test_"):])
        os.makedirs(self.log_dir, exist_ok=True)
        self.browser = None
        self.site = None

    def start_browser(self):
        self.browser = self.engine.browser()(self.log_dir).__enter__()
        self.addCleanup(self.browser.__exit__, None, None, None)
        return self.browser

    def serve(self, site_dir):
        """The site served for this test's engine, with the script its page needs, if any."""
        site = Site(site_dir, preload=self.engine.browser().preload).__enter__()
        self.addCleanup(site.__exit__, None, None, None)
        return site

    def game(self, device=None):
        """The page, loaded, with the banner written and a first frame drawn; on the screen of
        `device`, a site.Device, if given."""
        if self.browser is None:
            self.site = self.serve(self.site_dir)
            self.start_browser()
        page = self.browser.open(self.site.url, device=device)
        self.addCleanup(save_failure, self, page)
        game = WebGame(page)
        game.wait_for_banner()
        return game.first_frame()

    # -- the end of a game

    def finish(self, game, key="q"):
        """Every game ends the same way: the key ends it and the page says so; the banner is
        all the standard output, nothing was written to standard error, and no script failed."""
        game.key(key)
        self.assertEnded(game)
        self.assertEqual(game.output(), BANNER.decode())
        self.assertNoErrors(game)

    def finish_by_touch(self, game):
        """The end of a game of fingers alone: the Quit button ends it, with nothing on the
        page's standard error and no script error; fingers on the stopped game and its buttons
        change nothing and throw nothing."""
        game.press("q")
        self.assertEnded(game)
        width, height = game.buffer()

        def fingers():
            game.tap(width * 0.1, height * 0.9)
            game.press("x", "p", "f", "r")
            game.hold("z", 0.8)

        game.assert_stopped(fingers, settle=0)
        self.assertEqual(game.output(), BANNER.decode())
        self.assertNoErrors(game)

    def assertNoErrors(self, game):
        self.assertEqual(game.page.errors(), [])
        self.assertEqual(game.errors_text(), "")
        self.assertTrue(game.hidden("errors"))

    def assertEnded(self, game):
        wait_until(game.ended, 5, what="the page to say that the game has ended")
        self.assertEqual(game.text("ended-text"), "The game has ended.")
        self.assertEqual(game.text("again"), "Play again")
        # The notice covers the middle of the canvas: dark text on white inside a black frame.
        # WebKit's pictures are of its last paint, which may come after the notice is shown.
        region = game.box_of("ended")
        wait_until(lambda: game.page.screenshot(region).count((0x11, 0x11, 0x11)) > 200, 5,
                   what="text in the notice")


def test_names(cases):
    """The test_<name> methods of the TestCase classes in `cases` (a module's namespace), as
    names."""
    names = []
    for case in cases.values():
        if isinstance(case, type) and issubclass(case, unittest.TestCase):
            names += [n[len("test_"):] for n in unittest.TestLoader().getTestCaseNames(case)]
    return sorted(set(names))


def print_tests(cases, engine):
    """Prints the names of the tests in `cases` (a module's namespace) that the engine of that
    name runs, one a line, and exits: the --list of a web test script."""
    for name in test_names(cases):
        if name not in engines.ENGINES[engine].excluded:
            print(name)
    sys.exit(0)


def main(cases, arguments=None, setup=None):
    """Runs a web test script, by runner.main: `cases` is its namespace (globals()). A script
    whose tests are no WebTest reads the options from its globals SITE, OUT and ENGINE, where it
    has them; `arguments` and `setup` add and take options of its own."""

    def all_arguments(parser):
        parser.add_argument("--list", action="store_true",
                            help="print the names of the tests the engine runs, and stop")
        parser.add_argument("--site", help="the web build's site folder")
        parser.add_argument("--out", help="folder for logs and pictures")
        parser.add_argument("--engine", choices=list(engines.ENGINES), default="chromium",
                            help="the browser engine (default: chromium)")
        if arguments:
            arguments(parser)

    def all_setup(options):
        Options.engine = engines.ENGINES[options.engine]
        if options.list:
            print_tests(cases, options.engine)
        if not options.site or not options.out:
            sys.exit("--site and --out are needed to run tests")
        Options.site_dir = os.path.abspath(options.site)
        Options.out = os.path.abspath(options.out)
        os.makedirs(Options.out, exist_ok=True)
        for name, value in (("SITE", Options.site_dir), ("OUT", Options.out),
                            ("ENGINE", options.engine)):
            if name in cases:
                cases[name] = value
        if setup:
            setup(options)

    runner.main(all_arguments, all_setup)


def save_failure(case, page):
    """Keeps the last picture of the page in the test's log folder when the test `case` has
    failed, for the reader of its log (a cleanup of the test)."""
    result = getattr(getattr(case, "_outcome", None), "result", None)
    failed = [t for t, _ in (result.failures + result.errors if result else [])
              if getattr(t, "test_case", t) is case]
    if failed or not getattr(case._outcome, "success", True):
        try:
            path = os.path.join(case.log_dir, "page.png")
            page.screenshot().save_png(path)
            print("last picture of the page: %s" % path, file=sys.stderr)
        except Exception as e:  # the browser may be gone
            print("no picture of the page: %s" % e, file=sys.stderr)
