"""Debian's nginx serving a folder on 127.0.0.1, as a host serves the web site.

    block = docs_server()                   the nginx server block that docs/web.md gives
    with Nginx(root, work_dir, block) as server:
        server.url                          http://127.0.0.1:PORT/
        server.stop()                       ends it (by its PID) before the block ends

The server block's `listen 80;` and `root /srv/tolvane;` become the free port and `root`. nginx
runs in the foreground with a prefix, configuration, error log and pid file of its own in
work_dir (-p, -c, -e, -g 'daemon off;'). Started as root, its workers run as nobody: the served
folder and the folders above it must be readable by all (Nginx makes `root` so).
"""

import os
import re
import shutil
import socket
import subprocess

from .process import die_with_parent, stop_process, terminate_on_sigterm, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(HERE, "..", "..", "docs", "web.md")

CONF = """pid nginx.pid;
worker_processes 1;
events { worker_connections 64; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log access.log;
    client_body_temp_path temp/body;
    proxy_temp_path temp/proxy;
    fastcgi_temp_path temp/fastcgi;
    uwsgi_temp_path temp/uwsgi;
    scgi_temp_path temp/scgi;
%s
}
"""


def find_nginx():
    path = os.environ.get("TOLVANE_NGINX") or shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(path):
        raise RuntimeError("no nginx (Debian's package nginx)")
    return path


def docs_server(path=DOCS):
    """The server block of the first ```nginx block of docs/web.md."""
    with open(path, encoding="utf-8") as f:
        found = re.search(r"^```nginx\n(.*?)^```", f.read(), re.S | re.M)
    if not found:
        raise ValueError("no ```nginx block in %s" % path)
    return found.group(1)


class Nginx:
    """nginx serving `root` with the server block `server`, on a free port of 127.0.0.1."""

    def __init__(self, root, work_dir, server):
        self.root = os.path.abspath(root)
        self.work_dir = os.path.abspath(work_dir)
        self.server = server
        self.process = None
        self.port = None
        self.url = None

    def __enter__(self):
        terminate_on_sigterm()
        for line in ("listen 80;", "root /srv/tolvane;"):
            if self.server.count(line) != 1:
                raise ValueError("the server block must hold %r once" % line)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        shutil.rmtree(self.work_dir, ignore_errors=True)
        os.makedirs(os.path.join(self.work_dir, "temp"))
        server = self.server.replace("listen 80;", "listen 127.0.0.1:%d;" % self.port)
        server = server.replace("root /srv/tolvane;", "root %s;" % self.root)
        conf = os.path.join(self.work_dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(CONF % server)
        # The workers, as nobody, read the site; the folders above it must let them through.
        os.chmod(self.root, 0o755)
        for folder, _, files in os.walk(self.root):
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        log = open(os.path.join(self.work_dir, "nginx.log"), "ab")
        try:
            self.process = subprocess.Popen(
                [find_nginx(), "-p", self.work_dir, "-c", conf,
                 "-e", os.path.join(self.work_dir, "error.log"), "-g", "daemon off;"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=die_with_parent)
        finally:
            log.close()
        try:
            wait_until(self._listening, 10, 0.05, "nginx to listen on port %d" % self.port)
        except BaseException:
            self.stop()
            raise
        self.url = "http://127.0.0.1:%d/" % self.port
        return self

    def _listening(self):
        if self.process.poll() is not None:
            with open(os.path.join(self.work_dir, "error.log"), errors="replace") as f:
                raise RuntimeError("nginx ended with status %d: %s"
                                   % (self.process.returncode, f.read()))
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def stop(self):
        if self.process is not None:
            stop_process(self.process)
            self.process = None

    def __exit__(self, *exc):
        self.stop()
        return False
