#!/usr/bin/env python3
"""Serves the web build's site on 127.0.0.1, on a free port unless one is given.

    python3 serve.py build-web/site [--port N] [--idle SECONDS]

Prints the address, http://127.0.0.1:PORT/, on a line of its own once it is listening, and
stops cleanly on SIGINT (Ctrl-C) or SIGTERM. The tests import make_server() from here.

Only the files of the site folder are served, never what a link in it points to outside it, and
no folder listing; a bad request gets an HTTP error. A connection that sends nothing for IDLE
seconds (30 unless --idle says otherwise), takes longer than that to send a request, or reads
nothing of the answer for that long, is closed.

A client that accepts gzip gets X.gz for X where the build wrote one, with Content-Encoding. The
page, its worker and its manifest are sent with Cache-Control: no-cache, so that a new build is
seen at the next load; the files named by a hash of their content (tolvane.<hash>.js) are kept
for a year, immutable, since a new content comes under a new name.
"""

import argparse
import email.utils
import functools
import http.server
import os
import re
import signal
import socket
import sys
import threading
import urllib.parse

IDLE = 30  # seconds

# Browsers compile WebAssembly while it downloads only when it comes with its own type.
TYPES = {".wasm": "application/wasm", ".js": "text/javascript", ".html": "text/html",
         ".svg": "image/svg+xml", ".webmanifest": "application/manifest+json",
         ".png": "image/png"}
HASHED = re.compile(r"\.[0-9a-f]{16}\.[a-z]+$")  # a name by content: tolvane.<hash>.js
YEAR = "public, max-age=31536000, immutable"


def accepts_gzip(header):
    """Whether an Accept-Encoding header takes gzip (named, or by *, with no q=0)."""
    found = {}
    for part in (header or "").split(","):
        coding, _, params = part.strip().partition(";")
        quality = 1.0
        for param in params.split(";"):
            name, _, value = param.strip().partition("=")
            if name == "q":
                try:
                    quality = float(value)
                except ValueError:
                    quality = 0.0
        if coding:
            found[coding.strip().lower()] = quality
    return found.get("gzip", found.get("*", 0.0)) > 0


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **TYPES)
    timeout = IDLE  # for each read and write of the connection
    # A request line too garbled to name its version still gets a status line in its answer.
    default_request_version = "HTTP/1.0"
    _timer = None
    _status = None

    # A request trickled in a byte at a time never lets the per-read timeout expire: its line
    # and headers get the same seconds in all, then the connection is shut.
    def handle_one_request(self):
        self._timer = threading.Timer(self.timeout, self._drop)
        self._timer.daemon = True
        self._timer.start()
        try:
            super().handle_one_request()
        finally:
            self._timer.cancel()

    def parse_request(self):
        # The line and the headers are in once this returns; the answer may take its time.
        ready = super().parse_request()
        self._timer.cancel()
        return ready

    def _drop(self):
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send_head(self):
        if "\0" in urllib.parse.unquote(self.path.split("?", 1)[0].split("#", 1)[0]):
            self.send_error(400, "Bad path")
            return None
        site = os.path.realpath(self.directory)
        real = os.path.realpath(self.translate_path(self.path))
        if real != site and not real.startswith(site + os.sep):
            self.send_error(404, "File not found")
            return None
        try:
            if os.path.isdir(real) and self.path.split("?", 1)[0].endswith("/"):
                real = os.path.join(real, "index.html")
            if os.path.isfile(real) and accepts_gzip(self.headers.get("Accept-Encoding")) \
                    and os.path.isfile(real + ".gz"):
                return self._send_gzip(real)
            return super().send_head()
        except (ValueError, UnicodeError, OSError):
            self.send_error(400, "Bad path")
            return None

    def _send_gzip(self, path):
        f = open(path + ".gz", "rb")
        try:
            stat = os.fstat(f.fileno())
            self.send_response(200)
            self.send_header("Content-Type", self.guess_type(path))
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(stat.st_size))
            self.send_header("Last-Modified", email.utils.formatdate(stat.st_mtime, usegmt=True))
            self.end_headers()
            return f
        except BaseException:
            f.close()
            raise

    def list_directory(self, path):
        self.send_error(404, "File not found")
        return None

    def send_response(self, code, message=None):
        self._status = code
        super().send_response(code, message)

    def end_headers(self):
        # A rebuilt site is loaded afresh on the next reload, and a name by content never
        # changes its content.
        # A request too garbled to parse has no path.
        path = urllib.parse.urlsplit(getattr(self, "path", "")).path
        kept = HASHED.search(path) and self._status in (200, 304)
        self.send_header("Cache-Control", YEAR if kept else "no-cache")
        if os.path.splitext(path)[1] in (".js", ".wasm", ".html", ".svg", ".webmanifest", "") \
                or path.endswith("/"):
            self.send_header("Vary", "Accept-Encoding")
        super().end_headers()

    def log_message(self, format, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A browser that reloads or closes the page drops the downloads it has under way, and a
        # silent one is dropped: neither is a fault to report on the terminal. Anything else is
        # one line, never a traceback.
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, TimeoutError)):
            return
        print("serve: %s: %s" % (type(error).__name__, error), file=sys.stderr)


def make_server(site, port=0, idle=IDLE):
    """An HTTP server of the folder `site` on 127.0.0.1:port, not yet serving, which closes a
    connection silent for `idle` seconds."""
    if not os.path.isfile(os.path.join(site, "index.html")):
        raise FileNotFoundError("no index.html in %s" % site)
    handler = functools.partial(type("Handler", (Handler,), {"timeout": idle}),
                                directory=os.path.abspath(site))
    return Server(("127.0.0.1", port), handler)


def _stop(signum, frame):
    raise KeyboardInterrupt


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("site", help="the folder to serve")
    parser.add_argument("--port", default="0", help="port (default: a free one)")
    parser.add_argument("--idle", default=str(IDLE),
                        help="seconds a connection may keep silent (default: %d)" % IDLE)
    args = parser.parse_args()
    try:
        port = int(args.port)
    except ValueError:
        port = -1
    if not 0 <= port <= 65535:
        print("serve: bad port %s: give a number from 0 to 65535" % args.port, file=sys.stderr)
        return 2
    try:
        idle = float(args.idle)
    except ValueError:
        idle = 0
    # A timer's limit: no NaN, no infinity, and none past what a socket's timeout takes.
    if not 0 < idle <= 86400:
        print("serve: bad idle time %s: give seconds from above 0 to 86400" % args.idle,
              file=sys.stderr)
        return 2
    try:
        server = make_server(args.site, port, idle)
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
