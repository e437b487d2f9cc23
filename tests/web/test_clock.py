"""The web game's clock while the page is out of sight: a pellet flies as fast after the page was
hidden or frozen for a while as before.

    python3 test_clock.py --site build-web/site --out build-web/web/chromium --engine chromium

The browser stops drawing a page that is hidden or frozen, and slows or stops its timers; the
game must measure only the time in play, or it races when the page comes back. Each test fires
one slow pellet, measures its speed from pictures taken over a few seconds, puts the page out of
sight for some seconds in one of the ways the engine offers, and measures the same pellet again.
The browsers keep their ordinary slowing of hidden pages here, as a player's do.
"""

import os
import time
import unittest

from support import chromium, engines, firefox, webkit, webtest
from support.picture import BLUE, GREEN
from support.process import wait_until
from support.site import Site

SITE = None
OUT = None
ENGINE = "chromium"
AWAY = 8.0  # seconds out of sight
MEASURE = 3.0  # seconds of pictures for each speed
SETTLE = 2.0  # seconds after a reset for the estimate of the time step to settle
GAP = 0.3  # seconds between pictures
# The time step is the mean of the idle steps' times since the reset, some 6 s of play when
# the page goes away: a clock that counted the 8 s away would make the pellet 1.9 to 2.4 times
# as fast on its return. A machine whose load changes between the two measurements moves the
# speed too, by a tenth now and then.
TOLERANCE = 0.25

# The page's record of its own sight, for the test to see that the page was really put away.
WATCH = """(() => {
  window.sightLog = [];
  for (const type of ['visibilitychange', 'freeze', 'resume'])
    document.addEventListener(type, () => sightLog.push(type + ':' + document.visibilityState));
  for (const type of ['pagehide', 'pageshow'])
    window.addEventListener(type, () => sightLog.push(type));
  return true;
})()"""

# Two frames drawn: the page is back in front and the game draws again.
FRAMES = "new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))"


def track(page, region, seconds):
    """The pellet's centre in pictures of the canvas for `seconds`, or until it is gone, with
    the time of each picture (the middle of its request). The pictures come some tenths of a
    second apart, so that taking them weighs little on the game's pace."""
    samples = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if samples:
            time.sleep(GAP)
        before = time.monotonic()
        shot = page.screenshot(region)
        after = time.monotonic()
        centre = shot.centroid(GREEN)
        # At the canvas's edge the pellet is partly cut off, and its centre not where it is.
        if centre is None or min(centre[0], centre[1]) < 8:
            break
        samples.append(((before + after) / 2, centre))
    return samples


def speed(samples):
    """Pixels a second along the pellet's path: the least-squares slope of the distance from
    its first place against the time."""
    t0, (x0, y0) = samples[0]
    points = [(t - t0, ((x - x0) ** 2 + (y - y0) ** 2) ** 0.5) for t, (x, y) in samples]
    n = len(points)
    mean_t = sum(t for t, _ in points) / n
    mean_d = sum(d for _, d in points) / n
    spread = sum((t - mean_t) ** 2 for t, _ in points)
    return sum((t - mean_t) * (d - mean_d) for t, d in points) / spread


class ClockTest(unittest.TestCase):
    def setUp(self):
        self.log_dir = os.path.join(OUT, "clock_" + self._testMethodName[len("test_"):])
        os.makedirs(self.log_dir, exist_ok=True)
        self.site = Site(SITE, preload=engines.ENGINES[ENGINE].browser().preload).__enter__()
        self.addCleanup(self.site.__exit__, None, None, None)
        if ENGINE == "chromium":
            made = chromium.Chromium(self.log_dir, backgrounding=True)
        elif ENGINE == "webkit":
            made = webkit.WebKit(self.log_dir)
        else:
            # Firefox's own slowing of timers in a background tab, which the suite's profile
            # turns off.
            made = firefox.Firefox(self.log_dir, preferences={
                "dom.min_background_timeout_value": 1000,
                "dom.timeout.enable_budget_timer_throttling": True})
        self.browser = made.__enter__()
        self.addCleanup(self.browser.__exit__, None, None, None)

    def fly(self, hide, seen):
        """Fires a slow pellet, measures it, puts the page away with `hide` (which returns once
        the page is back) and measures it again; the page's sight log must hold `seen`."""
        page = self.browser.open(self.site.url)
        page.wait_for("document.getElementById('output').textContent.length > 0",
                      what="the banner")
        box = page.canvas_box()
        wait_until(lambda: page.screenshot(box).count(BLUE), 10, what="a first frame")
        self.assertTrue(page.evaluate(WATCH))
        # An eighth of the speed, and a reset, so that the estimate of the time step starts anew
        # and a gap in it would weigh much; once it has settled, a pellet.
        page.key(*["minus"] * 20)
        page.key("r")
        time.sleep(SETTLE)
        # From the cannon's foot leftward and up, clear of the ball, which starts above it and
        # moves right.
        page.click(box[0] + 20, box[1] + 380)
        wait_until(lambda: page.screenshot(box).centroid(GREEN), 5, what="the pellet")
        before = track(page, box, MEASURE)
        self.assertGreater(len(before), 4, "too few pictures of the pellet before: %r" % before)
        hide(page)
        page.wait_for("document.visibilityState === 'visible'", what="the page in front")
        self.assertTrue(page.evaluate(FRAMES))
        log = page.evaluate("sightLog")
        self.assertIn(seen, log, "the page was not put away")
        after = track(page, box, MEASURE)
        self.assertGreater(len(after), 2,
                           "the pellet was gone at once after the return: %r" % after)
        normal, back = speed(before), speed(after)
        self.assertGreater(normal, 10, "the pellet stood still: %r" % before)
        self.assertLess(abs(back / normal - 1), TOLERANCE,
                        "%.1f px/s after %g s away, %.1f before (%s)"
                        % (back, AWAY, normal, " ".join(log)))
        self.assertEqual(page.errors(), [])

    def other_tab(self, page, seconds):
        """Another tab in front of the page for `seconds`, then the page again; in WebKitGTK,
        whose tabs are windows of their own that leave the page in sight, the window
        minimised and restored."""
        if ENGINE == "webkit":
            rect = self.browser.session_call("GET", "/window/rect")
            self.browser.session_call("POST", "/window/minimize", {})
            page.wait_for("document.visibilityState === 'hidden'", what="the page hidden")
            time.sleep(seconds)
            self.browser.session_call("POST", "/window/rect", rect)
        elif ENGINE == "chromium":
            own = page.call("Target.getTargetInfo")["targetInfo"]["targetId"]
            other = self.browser.call("Target.createTarget", url="about:blank")["targetId"]
            self.browser.call("Target.activateTarget", targetId=other)
            page.wait_for("document.visibilityState === 'hidden'", what="the page hidden")
            time.sleep(seconds)
            self.browser.call("Target.activateTarget", targetId=own)
            self.browser.call("Target.closeTarget", targetId=other)
        else:
            other = self.browser.call("browsingContext.create", type="tab")["context"]
            self.browser.call("browsingContext.activate", context=other)
            page.wait_for("document.visibilityState === 'hidden'", what="the page hidden")
            time.sleep(seconds)
            self.browser.call("browsingContext.activate", context=page.context)
            self.browser.call("browsingContext.close", context=other)

    def test_frozen(self):
        """Frozen by the browser, as a tab long in the background is (Chromium alone can freeze
        a page from outside). A frozen page is hidden too, and stays hidden when it thaws until
        its tab comes to the front again."""

        def hide(page):
            page.call("Page.setWebLifecycleState", state="frozen")
            time.sleep(AWAY)
            page.call("Page.setWebLifecycleState", state="active")
            self.other_tab(page, 0)

        self.fly(hide, "freeze:hidden")

    def test_background_tab(self):
        """Another tab in front for a while, then the game's tab again."""
        self.fly(lambda page: self.other_tab(page, AWAY), "visibilitychange:hidden")


if __name__ == "__main__":
    webtest.main(globals())
