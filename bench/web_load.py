#!/usr/bin/env python3
"""The web site's cold load in headless Chromium: the time to the game's first frame on a 3G-like
network, served compressed and not, at the CPU's speed and 6 times slower, as JSON for
bench/table.py.

    bench/web_load.py --site build-bench-web/site --out build-bench/bench-results/web-load.json

Each load is cold: a browser of a new profile (no HTTP cache, no worker), the site served by
platform/web/serve.py on 127.0.0.1, gzip'd to a browser that takes it or, for "plain", from a
copy of the site without its .gz files. The network is Chromium's emulation of a slow 3G link
(400 ms round trip, 400 kbit/s each way; Network.emulateNetworkConditions), the slower CPU its
Emulation.setCPUThrottlingRate. The first frame is the first requestAnimationFrame after the
game's first WebGL draw, timed by the page from the start of the navigation. The figure is the
median of the runs of each case, in random order.
"""

import argparse
import json
import os
import random
import shutil
import statistics
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from support import chromium as engine, site  # noqa: E402

NETWORK = {"offline": False, "latency": 400, "downloadThroughput": 400 * 1000 / 8,
           "uploadThroughput": 400 * 1000 / 8}
RATES = (1, 6)

# Installed before the page's own scripts: the time of the frame that shows the first draw.
FIRST_FRAME = """(() => {
  window.__firstFrame = null;
  for (const kind of [WebGLRenderingContext, window.WebGL2RenderingContext]) {
    if (!kind) continue;
    for (const name of ['drawElements', 'drawArrays']) {
      const draw = kind.prototype[name];
      kind.prototype[name] = function (...args) {
        if (window.__firstFrame === null) {
          window.__firstFrame = 0;
          requestAnimationFrame(() => { window.__firstFrame = performance.now(); });
        }
        return draw.apply(this, args);
      };
    }
  }
})();"""


def cold_load(url, log_dir, rate):
    """Milliseconds from the start of the navigation to the first frame, in a new browser."""
    with engine.Chromium(log_dir) as chromium:
        target = chromium.call("Target.createTarget", url="about:blank")["targetId"]
        session = chromium.call("Target.attachToTarget", targetId=target,
                                flatten=True)["sessionId"]
        page = engine.Page(chromium, session)
        for domain in ("Page", "Runtime", "Network"):
            page.call(domain + ".enable")
        page.call("Network.emulateNetworkConditions", **NETWORK)
        page.call("Emulation.setCPUThrottlingRate", rate=rate)
        page.call("Page.addScriptToEvaluateOnNewDocument", source=FIRST_FRAME)
        page.call("Page.navigate", url=url)
        return page.wait_for("window.__firstFrame > 0 && window.__firstFrame", 120,
                             "the first frame")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--site", required=True, help="the game's site folder")
    parser.add_argument("--out", required=True, help="the JSON file to write")
    parser.add_argument("--runs", type=int, default=3, help="of each case")
    args = parser.parse_args()

    log_dir = os.path.join(os.path.dirname(os.path.abspath(args.out)), "web-load")
    plain = tempfile.mkdtemp(prefix="tolvane-plain-site-")
    try:
        shutil.copytree(args.site, plain, dirs_exist_ok=True)
        for name in os.listdir(plain):
            if name.endswith(".gz"):
                os.remove(os.path.join(plain, name))
        sites = {"gzip": os.path.abspath(args.site), "plain": plain}
        order = [(served, rate) for served in sites for rate in RATES] * args.runs
        random.shuffle(order)
        times = {}
        for served, rate in order:
            with site.Site(sites[served]) as served_site:
                found = cold_load(served_site.url, log_dir, rate)
            times.setdefault((served, rate), []).append(found)
            print("web load: %s at %dx CPU: %.0f ms" % (served, rate, found), file=sys.stderr)
    finally:
        shutil.rmtree(plain, ignore_errors=True)

    figures = {served: {"%dx" % rate: statistics.median(times[served, rate]) for rate in RATES}
               for served in sites}
    with open(args.out, "w") as f:
        json.dump({"context": {"network": NETWORK, "runs": args.runs,
                               "load_avg": os.getloadavg()},
                   "first_frame_ms": figures}, f, indent=1)


if __name__ == "__main__":
    main()
