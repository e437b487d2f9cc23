"""The web site as a host serves it: under Debian's nginx, offline, across an update, installable.

    python3 test_hosting.py --site build-web/site --other build-web/site-other \\
        --out build-web/web/chromium --engine chromium HostingTest.test_nginx

The site and another build of the game that cannot be paired with it (its imports named
differently) are served by nginx from a folder of the test's, which an update replaces with the
other build's files as a deploy does. Every load must show the game playing, with no error on
the page.
"""

import gzip
import json
import os
import shutil
import sys
import time
import unittest
import urllib.parse
import urllib.request

from support import engines, webtest
from support.image import read_png
from support.nginx import Nginx, docs_server
from support.picture import BLUE
from support.process import wait_until
from support.program import BANNER
from support.site import HASHED, Site, game_file

SITE = None
OTHER = None
OUT = None
ENGINE = "chromium"
ENGINES = {name: entry.browser() for name, entry in engines.ENGINES.items()}

# A host that keeps the script a year and never stores the WebAssembly, and asks anew for the
# page: with fixed names, a reload after an update pairs the old script with the new module.
HOSTILE = """server {
    listen 80;
    root /srv/tolvane;
    index index.html;
    location ~ "(/|\\.html)$" { add_header Cache-Control "no-cache"; }
    location ~ "\\.js$" { add_header Cache-Control "max-age=31536000"; }
    location ~ "\\.wasm$" { add_header Cache-Control "no-store"; }
}
"""

PLAYING = ("document.getElementById('output').textContent.length > 0 ||"
           " !document.getElementById('errors').hidden")
# The game's script and WebAssembly as the page loaded them.
LOADED = """[Array.from(document.scripts, s => s.src).filter(s => /tolvane[.]/.test(s)),
  performance.getEntriesByType('resource').map(e => e.name).filter(n => /[.]wasm$/.test(n))]
  .map(names => names.map(n => n.split('/').pop()))"""
WORKER_READY = ("navigator.serviceWorker.ready.then(r => !!r.active &&"
                " caches.keys().then(k => k.length > 0))")
# The browser looks for a new worker a second or so after a load; a page reloaded sooner never
# would. The test asks at once, as the browser will, and waits until a worker found is in place.
UPDATED = """navigator.serviceWorker.getRegistration().then(r => !r ? true :
  r.update().catch(() => null).then(() => r))"""
SETTLED = ("navigator.serviceWorker.getRegistration().then(r => !r || (!r.installing &&"
           " !r.waiting && !!r.active))")


class PolicyChecks:
    def assertServedAsDocsSay(self, url, folder):
        """Each file of the site in `folder`, served at `url`, comes as docs/web.md says: gzip'd
        to a client that takes it where the build compressed it and plain to one that does not,
        of its type, asked anew (the page, the worker, the manifest) or kept a year by its name."""
        policy = {"": ("text/html", "no-cache"), "sw.js": (None, "no-cache"),
                  "manifest.webmanifest": ("application/manifest+json", "no-cache")}
        for name in os.listdir(folder):
            if HASHED.match(name):
                # nginx and serve.py name JavaScript's type differently, both rightly.
                kind = {".js": None, ".wasm": "application/wasm", ".svg": "image/svg+xml",
                        ".png": "image/png"}[HASHED.match(name)["ext"]]
                policy[name] = (kind, "public, max-age=31536000, immutable")
        for name, (kind, cache) in sorted(policy.items()):
            with open(os.path.join(folder, name or "index.html"), "rb") as f:
                plain = f.read()
            for coding in ("gzip", None):
                with self.subTest(file=name or "/", accept=coding):
                    request = urllib.request.Request(
                        url + name, headers={"Accept-Encoding": coding} if coding else {})
                    with urllib.request.urlopen(request, timeout=10) as reply:
                        body = reply.read()
                        headers = reply.headers
                    self.assertEqual(headers["Cache-Control"], cache)
                    if kind:
                        self.assertEqual(headers.get_content_type(), kind)
                    if coding and not name.endswith(".png"):
                        self.assertEqual(headers["Content-Encoding"], "gzip")
                        self.assertLess(int(headers["Content-Length"]), len(plain))
                        body = gzip.decompress(body)
                    else:
                        self.assertIsNone(headers["Content-Encoding"])
                    self.assertEqual(body, plain)


class ServeTest(PolicyChecks, unittest.TestCase):
    def test_serve(self):
        """platform/web/serve.py (script/play --web's server) sends the site as docs/web.md
        says a host should."""
        with Site(SITE) as site:
            self.assertServedAsDocsSay(site.url, SITE)


class HostingTest(PolicyChecks, unittest.TestCase):
    def setUp(self):
        self.log_dir = os.path.join(OUT, "hosting_" + self._testMethodName[len("test_"):])
        shutil.rmtree(self.log_dir, ignore_errors=True)
        os.makedirs(self.log_dir)
        # The served folder, readable by nginx's workers (as nobody).
        self.root = os.path.join(self.log_dir, "root")
        os.makedirs(self.root)
        self.browser = ENGINES[ENGINE](self.log_dir).__enter__()
        self.addCleanup(self.browser.__exit__, None, None, None)

    def put(self, site):
        """The folder served becomes `site`'s files, copied anew as a deploy copies them. For
        WebKit, which has no console channel under automation, the page gets the error
        collector first in its head, and its .gz anew."""
        for name in os.listdir(self.root):
            os.remove(os.path.join(self.root, name))
        # Each deploy's files get times of their own, ten seconds after the last's: nginx's
        # ETag is a file's time and size, and two builds copied within one second would send
        # the new worker, of the old one's size, as not modified.
        self.deploys = getattr(self, "deploys", 0) + 1
        when = time.time() + 10 * self.deploys
        for name in os.listdir(site):
            shutil.copy(os.path.join(site, name), self.root)
            os.utime(os.path.join(self.root, name), (when, when))
        preload = getattr(ENGINES[ENGINE], "preload", None)
        if preload:
            page = os.path.join(self.root, "index.html")
            with open(page, "rb") as f:
                text = f.read().replace(b"<head>", b"<head><script>" + preload.encode()
                                        + b"</script>", 1)
            with open(page, "wb") as f:
                f.write(text)
            if os.path.exists(page + ".gz"):
                with gzip.open(page + ".gz", "wb") as f:
                    f.write(text)
            for name in (page, page + ".gz"):
                if os.path.exists(name):
                    os.utime(name, (when, when))

    def serve(self, site, server):
        self.put(site)
        host = Nginx(self.root, os.path.join(self.log_dir, "nginx"), server).__enter__()
        self.addCleanup(host.__exit__, None, None, None)
        return host

    def assertPlays(self, page, what):
        """The game has started, with its banner and a first frame, and nothing failed."""
        page.wait_for(PLAYING, 30, "the banner or a failure (%s)" % what)
        self.assertEqual(page.evaluate("document.getElementById('errors').textContent"), "",
                         what)
        self.assertEqual(page.evaluate("document.getElementById('output').textContent"),
                         BANNER.decode(), what)
        box = page.canvas_box()
        wait_until(lambda: page.screenshot(box).count(BLUE) > 1000, 10,
                   what="the ball drawn (%s)" % what)
        self.assertEqual(page.errors(), [], what)

    def reload(self, page):
        """A reload as a player makes one: the page asked anew, the rest as the cache has it."""
        origin = page.evaluate("performance.timeOrigin")
        page.evaluate("setTimeout(() => location.reload(), 0), true")
        page.wait_for("performance.timeOrigin !== %r && document.readyState === 'complete'"
                      % origin, 30, "the page loaded again")

    def loaded(self, page):
        """The names of the game's script and WebAssembly that the page loaded."""
        scripts, modules = page.evaluate(LOADED)
        return scripts, modules

    def names(self, site):
        return [game_file(site, ".js")], [game_file(site, ".wasm")]

    # ---- Tests ----------------------------------------------------------------------------------

    def test_nginx(self):
        """Under nginx with the configuration of docs/web.md the game plays, and each file
        comes as the docs say: compressed where it can be, of its type, kept by its name."""
        host = self.serve(SITE, docs_server())
        page = self.browser.open(host.url)
        self.assertPlays(page, "under nginx")
        self.assertEqual(self.loaded(page), self.names(SITE))
        self.assertServedAsDocsSay(host.url, self.root)

    def test_hostile_update(self):
        """An update under a host that keeps scripts a year, never stores the WebAssembly and
        asks anew for the page: no reload shows an error, and by the third the new build runs."""
        host = self.serve(SITE, HOSTILE)
        page = self.browser.open(host.url)
        self.assertPlays(page, "the first build")
        # A site of fixed names, as of old, has no worker to wait for.
        if os.path.exists(os.path.join(SITE, "sw.js")):
            page.wait_for(WORKER_READY, 30, "the worker in place")
        self.put(OTHER)
        for n in range(1, 4):
            self.reload(page)
            self.assertPlays(page, "reload %d after the update" % n)
            page.evaluate(UPDATED)
            page.wait_for(SETTLED, 30, "a new worker, if any, in place (reload %d)" % n)
        self.assertEqual(self.loaded(page), self.names(OTHER), "the new build is not running")

    def test_offline(self):
        """Once loaded, the game plays with the server gone."""
        host = self.serve(SITE, docs_server())
        page = self.browser.open(host.url)
        self.assertPlays(page, "online")
        page.wait_for(WORKER_READY, 30, "the worker in place")
        host.stop()
        self.reload(page)
        self.assertPlays(page, "offline")
        self.assertEqual(self.loaded(page), self.names(SITE))

    def test_worker_update(self):
        """A new build comes through the worker on a load after the one that found it: the
        game in play is not reloaded under the player, no load mixes the two builds, and the
        old build's cache goes."""
        host = self.serve(SITE, docs_server())
        page = self.browser.open(host.url)
        self.assertPlays(page, "the first build")
        page.wait_for(WORKER_READY, 30, "the worker in place")
        self.reload(page)
        self.assertPlays(page, "the first build from its worker")
        self.assertTrue(page.evaluate("!!navigator.serviceWorker.controller"))
        first_caches = page.evaluate("caches.keys()")
        self.assertEqual(len(first_caches), 1, first_caches)
        self.put(OTHER)
        self.reload(page)
        # The old build, whole, from its worker, while the new one installs beside it.
        self.assertPlays(page, "the load that finds the update")
        self.assertEqual(self.loaded(page), self.names(SITE))
        page.evaluate("window.stillHere = true")
        page.evaluate(UPDATED)
        page.wait_for(SETTLED, 30, "the new worker in place")
        # The game went on: the same document, still drawing.
        self.assertTrue(page.evaluate("window.stillHere === true"))
        self.assertEqual(page.evaluate("document.getElementById('ended').hidden"), True)
        self.reload(page)
        self.assertPlays(page, "the load after the update")
        self.assertEqual(self.loaded(page), self.names(OTHER))
        caches = page.evaluate("caches.keys()")
        self.assertEqual(len(caches), 1, caches)
        self.assertNotEqual(caches, first_caches)

    def test_installable(self):
        """Chromium finds the page installable: its manifest without errors, with the name,
        full screen in landscape, and the icons, whose PNGs have the sizes they claim."""
        host = self.serve(SITE, docs_server())
        page = self.browser.open(host.url)
        self.assertPlays(page, "under nginx")
        found = page.call("Page.getAppManifest")
        self.assertEqual(found.get("errors"), [])
        manifest = json.loads(found["data"])
        for key, value in [("name", "Zanther - Tolvane"), ("short_name", "Tolvane"),
                           ("start_url", "./"), ("scope", "./"), ("display", "fullscreen"),
                           ("display_override", ["fullscreen", "standalone"]),
                           ("orientation", "landscape")]:
            self.assertEqual(manifest.get(key), value, key)
        for key in ("theme_color", "background_color"):
            self.assertRegex(manifest.get(key, ""), r"^#[0-9a-f]{6}$", key)
        self.assertEqual(page.call("Page.getInstallabilityErrors")["installabilityErrors"], [])
        icons = [(i["src"], i["sizes"], i.get("purpose", "any")) for i in manifest["icons"]]
        self.assertEqual(sorted(s for _, s, _ in icons), ["192x192", "512x512", "512x512"])
        self.assertIn("maskable", [p for _, _, p in icons])
        touch = page.evaluate("document.querySelector('link[rel=apple-touch-icon]').href")
        icons.append((touch, "180x180", "apple"))
        for src, sizes, purpose in icons:
            with self.subTest(icon=src):
                with urllib.request.urlopen(urllib.parse.urljoin(host.url, src),
                                            timeout=10) as reply:
                    self.assertEqual(reply.headers.get_content_type(), "image/png")
                    image = read_png(reply.read())
                self.assertEqual("%dx%d" % (image.width, image.height), sizes)
        self.assertEqual(page.evaluate("document.querySelector('meta[name=theme-color]')"
                                       ".content"), manifest["theme_color"])


def other(parser):
    parser.add_argument("--other", help="another build's site folder")


def take_other(options):
    global OTHER
    if not options.other:
        sys.exit("--other is needed to run tests")
    OTHER = os.path.abspath(options.other)


if __name__ == "__main__":
    webtest.main(globals(), other, take_other)
