#!/usr/bin/env python3
"""Serves the web build's site on 127.0.0.1, on a free port unless one is given.

    python3 serve.py build-web/site [--port N]

Prints the address, http://127.0.0.1:PORT/, on a line of its own once it is listening, and
stops cleanly on SIGINT (Ctrl-C) or SIGTERM. The tests import make_server() from here.
"""

import argparse
import functools
import http.server
import os
import signal
import sys

# Browsers compile WebAssembly while it downloads only when it comes with its own type.
TYPES = {".wasm": "application/wasm", ".js": "text/javascript", ".html": "text/html",
         ".svg": "image/svg+xml"}


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **TYPES)

    def end_headers(self):
        # A rebuilt site is loaded afresh on the next reload.
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, format, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A browser that reloads or closes the page drops the downloads it has under way; that
        # is no fault to report on the terminal.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)


def make_server(site, port=0):
    """An HTTP server of the folder `site` on 127.0.0.1:port, not yet serving."""
    if not os.path.isfile(os.path.join(site, "index.html")):
        raise FileNotFoundError("no index.html in %s" % site)
    handler = functools.partial(Handler, directory=os.path.abspath(site))
    return Server(("127.0.0.1", port), handler)


def _stop(signum, frame):
    raise KeyboardInterrupt


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("site", help="the folder to serve")
    parser.add_argument("--port", type=int, default=0, help="port (default: a free one)")
    args = parser.parse_args()
    try:
        server = make_server(args.site, args.port)
    except (OSError, FileNotFoundError) as e:
        print("serve: %s" % e, file=sys.stderr)
        return 1
    signal.signal(signal.SIGTERM, _stop)
    print("http://127.0.0.1:%d/" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
