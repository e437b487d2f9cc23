"""The web build's site served to a browser, and the screens a browser can be made to have.

Python 3 standard library only.

    Site(site_dir, preload=None)   context manager: .url, the site on 127.0.0.1, served from a
                                   thread of this process by platform/web/serve.py's server;
                                   `preload`, a script put first in the page's head, before any
                                   of its own (for an engine that cannot add one itself)
    Device(width, height, ratio=1, touch=False)
                                   a screen to emulate: CSS viewport, pixel ratio, touch alone
    game_file(site_dir, ".wasm") -> "tolvane.<hash>.wasm" or "tolvane.wasm"
                                   the name of the game's file of that kind: by content in the
                                   game's site, plain in the scene sites
    HASHED                         the pattern of a name by content
"""

import functools
import io
import os
import re
import sys
import threading

# The site's server is the one script/play --web runs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "platform", "web"))
import serve  # noqa: E402


def _preloading(script):
    """A handler of the site that serves its page with the script first in its head."""
    tag = b"<script>" + script.encode() + b"</script>"

    class Handler(serve.Handler):
        def send_head(self):
            if self.path.split("?", 1)[0] not in ("/", "/index.html"):
                return super().send_head()
            with open(os.path.join(self.directory, "index.html"), "rb") as f:
                body = f.read().replace(b"<head>", b"<head>" + tag, 1)
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            return io.BytesIO(body)

    return Handler


class Site:
    """The site folder served on 127.0.0.1 on a free port, from a thread of this process."""

    def __init__(self, site_dir, preload=None):
        self.site_dir = os.path.abspath(site_dir)
        self.preload = preload
        self.server = None
        self.url = None

    def __enter__(self):
        if self.preload is None:
            self.server = serve.make_server(self.site_dir)
        else:
            if not os.path.isfile(os.path.join(self.site_dir, "index.html")):
                raise FileNotFoundError("no index.html in %s" % self.site_dir)
            handler = functools.partial(_preloading(self.preload), directory=self.site_dir)
            self.server = serve.Server(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        return False


class Device:
    """A screen to emulate: its viewport in CSS pixels, its device pixel ratio, and whether
    it is a touch screen alone (a phone or a tablet: fingers, no hovering pointer)."""

    def __init__(self, width, height, ratio=1, touch=False):
        self.width, self.height, self.ratio, self.touch = width, height, ratio, touch

    def __repr__(self):
        return "%dx%d@%g%s" % (self.width, self.height, self.ratio, " touch" if self.touch else "")


HASHED = re.compile(r"^(?P<stem>[a-z0-9-]+)\.(?P<hash>[0-9a-f]{16})(?P<ext>\.[a-z]+)$")


def game_file(site_dir, extension, stem="tolvane"):
    """The name of the site's one file `stem` + `extension`, hashed or plain."""
    names = [n for n in os.listdir(site_dir)
             if n == stem + extension
             or (HASHED.match(n) and HASHED.match(n)["stem"] == stem
                 and HASHED.match(n)["ext"] == extension)]
    if len(names) != 1:
        raise FileNotFoundError("%s has %d files %s*%s: %r"
                                % (site_dir, len(names), stem, extension, names))
    return names[0]
