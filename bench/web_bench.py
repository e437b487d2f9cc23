#!/usr/bin/env python3
"""The web build's frame and step in headless Chromium, written as JSON for bench/table.py.

    bench/web_bench.py --scenes build-bench-web/site-scenes \
        --reference build-bench-web/site-reference --out build-bench/bench-results/web.json

Both sites are the game with worlds laid from the page (tests/web/SceneHook.cpp), the scene
in-flight of tests/web/Scenes.cpp: n pellets in flight as bench/Scene.cpp lays them, running at a
speed that moves nothing visibly: --scenes
draws with the web layer's batches, --reference with Emscripten's emulation of fixed-function
GL. A frame is one of the game's frames as the page presents it, one per requestAnimationFrame:
the time between them over a spell of some seconds, counted by the page. It is measured twice:
at the display's rate (60 Hz, which a player sees) and with the browser's frame rate unlimited
(which shows what a frame costs when it costs less than 1/60 s). With each frame go the page's
time in drawing it and, of that, in WebGL's getError (which waits for the browser's GPU process).
The simulation step, timed apart over many steps as the desktop's step benchmark times it, gives
its time per pellet. Rounds go in random order, so that a noisy spell of a
shared machine falls on all alike; the figures are medians over the rounds. Last, the largest n
that holds 60 frames a second, found by halving: with the frame rate unlimited for each site
(a frame of at most 1/60 s, as the desktop's is judged), and at 60 Hz for the layer's.
"""

import argparse
import json
import os
import random
import statistics
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from support.chromium import Chromium  # noqa: E402
from support.scenes import lay  # noqa: E402
from support.site import Site  # noqa: E402

COUNTS = (0, 100, 1000, 10000)
# 100,000 pellets and their list do not fit beside the stack and the layer in the 16 MB heap.
STEP_COUNTS = (1000, 10000)
UNLIMITED = ["--disable-frame-rate-limit", "--disable-gpu-vsync"]
HOLDS_60 = 1000 / 60 * 1.05  # a frame within 5 % of the display's 1/60 s

# Wraps WebGL's getError, as the layer calls it (its own copy of the context's methods) or as the
# emulation does, to add up the time spent waiting in it.
TIME_GET_ERROR = """(() => {
  if (window.getErrorMillis !== undefined) return;
  var gl = typeof webBatch !== 'undefined' ? webBatch.gl : GLctx;
  var getError = gl.getError;
  window.getErrorMillis = 0;
  gl.getError = function() {
    var start = performance.now();
    var error = getError.apply(this, arguments);
    getErrorMillis += performance.now() - start;
    return error;
  };
})()"""

MEASURE = """(async () => {
  var frames = Module._sceneFrames(), draw = Module._sceneDrawMillis(),
      getError = getErrorMillis, start = performance.now();
  await new Promise(done => setTimeout(done, %d));
  var n = Module._sceneFrames() - frames;
  return {frames: n, frame_ms: (performance.now() - start) / n,
          draw_ms: (Module._sceneDrawMillis() - draw) / n,
          get_error_ms: (getErrorMillis - getError) / n};
})()"""


class Bench:
    def __init__(self, sites, log_dir, seconds):
        self.sites = sites
        self.log_dir = log_dir
        self.seconds = seconds
        self.pages = {}

    def __enter__(self):
        self.servers = {name: Site(path).__enter__() for name, path in self.sites.items()}
        self.browsers = {}
        for rate, flags in (("60hz", []), ("unlimited", UNLIMITED)):
            self.browsers[rate] = Chromium(os.path.join(self.log_dir, rate), width=1000,
                                           height=700, flags=flags).__enter__()
            for name, server in self.servers.items():
                page = self.browsers[rate].open(server.url)
                page.wait_for("typeof Module._sceneLay === 'function' && Module.calledRun",
                              30, "the game to start")
                # The layer sets itself up at its first call, in the first frame.
                page.wait_for("typeof webBatch === 'undefined' || webBatch.gl !== null", 30,
                              "the first frame")
                page.evaluate(TIME_GET_ERROR)
                self.pages[rate, name] = page
        return self

    def __exit__(self, *exc):
        for b in self.browsers.values():
            b.__exit__(None, None, None)
        for s in self.servers.values():
            s.__exit__(None, None, None)
        return False

    def measure(self, rate, name, n):
        page = self.pages[rate, name]
        # The first frames of a new world upload and build what later ones reuse.
        lay(page, "in-flight", frames=3, timeout=60, pellets=n)
        time.sleep(0.3)
        result = page.evaluate(MEASURE % int(self.seconds * 1000))
        if result["frames"] < 3:  # a spell too short for a slow frame: measure it longer
            result = page.evaluate(MEASURE % int(self.seconds * 1000 * 4))
        lay(page, "empty", frames=0)  # quiet while another is measured
        return result

    def step(self, n):
        """The simulation step's time per pellet in ns, n pellets in flight, in the layer's page:
        the mean of some 0.1 s of steps."""
        page = self.pages["unlimited", "layer"]
        ms = page.evaluate("Module._sceneStepMillis(%d, %d)" % (n, max(10, 20000000 // n)))
        lay(page, "empty", frames=0)
        return ms * 1e6 / n

    def holds_60(self, rate, name, low, high):
        """The largest n in [low, high) whose frame takes at most 1/60 s, to within a tenth, on
        the assumption that low does and high does not; each n judged by the median of three
        measurements, so that one stall of a busy machine decides nothing."""
        while high > low * 1.1:
            middle = int((low * high) ** 0.5)
            frames = [self.measure(rate, name, middle)["frame_ms"] for _ in range(3)]
            if statistics.median(frames) <= HOLDS_60:
                low = middle
            else:
                high = middle
        return low


def median(runs, key):
    values = [r[key] for r in runs if r[key] is not None]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenes", required=True, help="the scene site over the web layer")
    parser.add_argument("--reference", required=True, help="the scene site over the emulation")
    parser.add_argument("--out", required=True, help="the JSON file to write")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=2.0, help="of each measurement")
    args = parser.parse_args()

    sites = {"layer": os.path.abspath(args.scenes), "emulation": os.path.abspath(args.reference)}
    log_dir = os.path.join(os.path.dirname(os.path.abspath(args.out)), "web-bench")
    runs = {}
    with Bench(sites, log_dir, args.seconds) as bench:
        order = [(rate, name, n) for rate in ("60hz", "unlimited") for name in sites
                 for n in COUNTS]
        order += [("step", n) for n in STEP_COUNTS]
        for round_ in range(args.rounds):
            random.shuffle(order)
            for key in order:
                found = bench.step(key[1]) if key[0] == "step" else bench.measure(*key)
                runs.setdefault(key, []).append(found)
            print("web bench: round %d of %d" % (round_ + 1, args.rounds), file=sys.stderr)
        # Unlimited, a frame holds 60 a second when it costs no more than 1/60 s, the desktop's
        # rule; at 60 Hz, when the browser's own pipeline also presents it in time.
        holds = {"layer": bench.holds_60("unlimited", "layer", 100, 50000),
                 "layer_60hz": bench.holds_60("60hz", "layer", 100, 50000),
                 "emulation": bench.holds_60("unlimited", "emulation", 10, 10000)}
        version = bench.pages["60hz", "layer"].evaluate("navigator.userAgent")

    figures = {"step_ns_per_pellet": {}}
    for key, found in runs.items():
        if key[0] == "step":
            figures["step_ns_per_pellet"][str(key[1])] = statistics.median(found)
            continue
        rate, name, n = key
        figures.setdefault(name, {}).setdefault(rate, {})[str(n)] = {
            k: median(found, k) for k in ("frame_ms", "draw_ms", "get_error_ms")}
    with open(args.out, "w") as f:
        json.dump({"context": {"browser": version, "rounds": args.rounds,
                               "seconds": args.seconds, "load_avg": os.getloadavg()},
                   "figures": figures, "holds_60": holds}, f, indent=1)


if __name__ == "__main__":
    main()
