"""The web build's server, the one script/play --web runs (platform/web/serve.py), without a
browser: the address it prints, the site with its types, its stops, and its answers to bad
requests and slow connections.

    PYTHONPATH=tests python3 tests/web/test_server.py --site build-web/site --out build-web/web ServerTest.test_serve
"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
import urllib.request

from support import runner
from support.site import game_file

HERE = os.path.dirname(os.path.abspath(__file__))

SERVER = os.path.join(HERE, "..", "..", "platform", "web", "serve.py")
SITE = None
OUT = None
IDLE = 4  # seconds of silence the server allows a connection in the slow connections' test


class ServerTest(unittest.TestCase):
    def test_serve(self):
        """The server of script/play --web: the address on a line of its own, the site with
        the types browsers want, and a clean stop on SIGINT (Ctrl-C) and on SIGTERM."""
        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signum.name):
                process = subprocess.Popen([sys.executable, SERVER, SITE],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.addCleanup(process.kill)
                self.addCleanup(process.stdout.close)
                self.addCleanup(process.stderr.close)
                line = process.stdout.readline().decode()
                self.assertRegex(line, r"^http://127\.0\.0\.1:[0-9]+/\n$")
                url = line.strip()
                for path, kind in [("", "text/html"), (game_file(SITE, ".js"), "text/javascript"),
                                   (game_file(SITE, ".wasm"), "application/wasm")]:
                    with urllib.request.urlopen(url + path, timeout=10) as reply:
                        self.assertEqual(reply.headers.get_content_type(), kind, path)
                        with open(os.path.join(SITE, path or "index.html"), "rb") as f:
                            self.assertEqual(reply.read(), f.read(), path)
                # A browser that goes away in the middle of a download, as on a reload: the
                # server finds the connection reset while it writes, and says nothing of it.
                dropped = socket.socket()
                dropped.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                dropped.connect(("127.0.0.1", urllib.parse.urlsplit(url).port))
                dropped.sendall(b"GET /%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                % game_file(SITE, ".wasm").encode())
                self.assertTrue(dropped.recv(1).startswith(b"H"))
                dropped.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                dropped.close()
                time.sleep(0.5)  # for the server's write to meet the reset
                process.send_signal(signum)
                self.assertEqual(process.wait(timeout=5), 0)
                self.assertEqual(process.stdout.read(), b"")
                self.assertEqual(process.stderr.read(), b"")
                with self.assertRaises(OSError):
                    urllib.request.urlopen(url, timeout=5)

    def test_serve_faults(self):
        """The server answers each bad request with an HTTP error and writes nothing on the
        terminal: a NUL byte, a way out of the site, a link in the site to outside it, a folder,
        a garbled or oversized request; it refuses a bad port or idle time in one line; and
        it closes, after its idle time (given short here), a connection that sends nothing, one
        that trickles its request and one that reads nothing of its answer."""
        bad_port = "serve: bad port %s: give a number from 0 to 65535\n"
        bad_idle = "serve: bad idle time %s: give seconds from above 0 to 86400\n"
        for option, value, message in [
                ("--port", "70000", bad_port), ("--port", "-1", bad_port),
                ("--port", "http", bad_port), ("--port", "99999999999999999999", bad_port),
                ("--idle", "0", bad_idle), ("--idle", "-5", bad_idle),
                ("--idle", "nan", bad_idle), ("--idle", "inf", bad_idle),
                ("--idle", "1e300", bad_idle), ("--idle", "soon", bad_idle)]:
            with self.subTest(option=option, value=value):
                run = subprocess.run([sys.executable, SERVER, SITE, option, value],
                                     capture_output=True, timeout=10)
                self.assertEqual((run.returncode, run.stdout), (2, b""))
                self.assertEqual(run.stderr.decode(), message % value)

        root = os.path.join(OUT, "serve_faults")
        shutil.rmtree(root, ignore_errors=True)
        self.addCleanup(shutil.rmtree, root, True)
        site = os.path.join(root, "site")
        outside = os.path.join(root, "outside")
        os.makedirs(os.path.join(site, "folder"))
        os.makedirs(outside)
        with open(os.path.join(outside, "secret"), "w") as f:
            f.write("not the site's\n")
        shutil.copy(os.path.join(SITE, "index.html"), site)
        with open(os.path.join(site, "big"), "wb") as f:
            f.write(bytes(50 << 20))  # more than the sockets' buffers hold
        os.symlink(os.path.join(outside, "secret"), os.path.join(site, "secret"))
        os.symlink(outside, os.path.join(site, "elsewhere"))
        process = subprocess.Popen([sys.executable, SERVER, site, "--idle", str(IDLE)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.stderr.close)
        port = urllib.parse.urlsplit(process.stdout.readline().decode().strip()).port

        def connect():
            s = socket.create_connection(("127.0.0.1", port), timeout=60)
            self.addCleanup(s.close)
            return s

        # The slow ones first, to be timed while the rest is asked; the last one asks for a
        # large file and reads none of it.
        silent = connect()
        trickle = connect()
        stalled = socket.socket()
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.addCleanup(stalled.close)
        stalled.connect(("127.0.0.1", port))
        stalled.sendall(b"GET /big HTTP/1.0\r\n\r\n")
        stop = time.monotonic() + IDLE + 20
        started = time.monotonic()

        def drip():
            try:
                for byte in b"GET /index.html HTTP/1.1\r\nHost: x\r\n" * 10:
                    if time.monotonic() > stop:
                        return
                    trickle.sendall(bytes([byte]))
                    time.sleep(0.5)
            except OSError:
                pass

        threading.Thread(target=drip, daemon=True).start()

        def status(request):
            s = connect()
            s.sendall(request)
            reply = b""
            while b"\r\n" not in reply:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
            return int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/") else reply

        for path, code in [("/", 200), ("/%00", 400), ("/index.html%00", 400),
                           ("/folder%00/index.html", 400), ("/../../../etc/passwd", 404),
                           ("/%2e%2e/outside/secret", 404), ("/secret", 404),
                           ("/elsewhere/secret", 404), ("/folder/", 404), ("/missing", 404),
                           ("/%ff%fe", 404)]:
            with self.subTest(path=path):
                self.assertEqual(status(b"GET %s HTTP/1.0\r\n\r\n" % path.encode()), code)
        for request, code in [(b"GARBAGE\r\n\r\n", 400), (b"GET / HTTP/9\r\n\r\n", 400),
                              (b"BREW / HTTP/1.0\r\n\r\n", 501),
                              (b"GET /" + b"a" * 70000 + b" HTTP/1.0\r\n\r\n", 414),
                              (b"GET / HTTP/1.1\r\nX: " + b"a" * 70000 + b"\r\n\r\n", 431)]:
            with self.subTest(request=request[:20]):
                self.assertEqual(status(request), code)

        for name, s in (("silent", silent), ("trickling", trickle)):
            with self.subTest(connection=name):
                try:
                    while s.recv(4096):
                        pass
                except OSError:
                    pass
                self.assertTrue(IDLE - 1 < time.monotonic() - started < IDLE + 10,
                                "%s connection closed after %.0f s"
                                % (name, time.monotonic() - started))
        # The server gave up writing to the one that stopped reading: it ends short.
        time.sleep(max(0, started + IDLE + 5 - time.monotonic()))
        stalled.settimeout(10)
        received = 0
        try:
            while True:
                chunk = stalled.recv(1 << 20)
                if not chunk:
                    break
                received += len(chunk)
        except OSError:
            pass
        self.assertLess(received, 50 << 20, "the stalled download was never dropped")
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=5), 0)
        self.assertEqual(process.stderr.read(), b"")


def arguments(parser):
    parser.add_argument("--site", required=True, help="the web build's site folder")
    parser.add_argument("--out", required=True, help="folder for scratch files")


def setup(options):
    global SITE, OUT
    SITE = os.path.abspath(options.site)
    OUT = os.path.abspath(options.out)
    os.makedirs(OUT, exist_ok=True)


if __name__ == "__main__":
    runner.main(arguments, setup)
