#!/usr/bin/env python3
"""Installs the Debian package with apt into a clean Debian 12 root, as a user would, and checks
what they get: every dependency from the archive, `man 6 tolvane`, the installed game playing in
Xvfb, and no file of the package left after `apt purge`.

    PYTHONPATH=tests python3 tests/package/install_in_root.py --deb D --cache DIR --work DIR \\
        InstallTest
    PYTHONPATH=tests python3 tests/package/install_in_root.py --deb D --cache DIR --work DIR \\
        --chroot DIR ChrootTest

The root is made by mmdebstrap (minbase, with man-db for `man`) from the Debian 12 suites that
this machine's apt uses, and kept as a tarball in the cache folder, beside the packages that apt
has downloaded into it; every run unpacks a fresh copy, which its tests share (InstallTest). The
run happens in a mount namespace of its own, so that /proc and the X socket mounted into the root
never show outside it and are gone with the process whatever happens; they are also unmounted one
by one at the end, and a process left in the namespace that the run came from checks that none of
them shows there. This works where / is not a mount point too, as in a chroot: ChrootTest makes
such a chroot of this machine's own system and runs InstallTest inside it. Needs root.
"""

import ctypes
import hashlib
import os
import re
import shutil
import subprocess
import time
import unittest
from pathlib import Path

from support import runner
from support.picture import BLUE, GREEN, RED, WHITE
from support.program import BANNER
from support.x11 import Game, Xvfb

ARGS = None
SUITES = {"bookworm", "bookworm-updates", "bookworm-security"}
DEBIAN_KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
INCLUDE = ["man-db"]
# A cached root older than this is made anew, so that it stays close to a new installation.
MAX_AGE = 7 * 24 * 3600
# What changes in a root by using it, and is no file of any package.
VOLATILE = ("proc/", "tmp/", "run/", "dev/", "root/", "var/cache/", "var/log/", "var/lib/apt/",
            "var/lib/dpkg/", "var/lib/dbus/", "var/lib/systemd/", "etc/ld.so.cache",
            "etc/resolv.conf")
CHROOT_ENV = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
              "HOME": "/root", "LC_ALL": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive",
              "TERM": "dumb"}


def run(cmd, timeout=600, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=timeout, **kw)


def step(what, started):
    print("%6.1f s  %s" % (time.monotonic() - started, what), flush=True)


# ---- A mount namespace of the run's own ----------------------------------------------------------

CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 0x40000
MS_SHARED = 0x100000
libc = ctypes.CDLL(None, use_errno=True)


def os_error(what):
    err = ctypes.get_errno()
    return OSError(err, "%s: %s" % (what, os.strerror(err)))


def enter_private_namespace(shared_inside=False):
    """Moves this process into a copy of its mount namespace in which every mount is private, so
    that no mount made here shows outside, and all of them go when the process does. With
    `shared_inside` the mounts are then shared again, between copies made in this namespace only,
    as systemd shares every mount of a machine."""
    if libc.unshare(CLONE_NEWNS) != 0:
        raise os_error("unshare(CLONE_NEWNS)")
    # In a chroot / is a folder of a mount that no path from here names, and `unshare --mount`
    # fails to make it private. Joining the namespace one is in takes a process to its very root;
    # from there every mount of the copy is made private, and the process goes back.
    top = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
    namespace = os.open("/proc/self/ns/mnt", os.O_RDONLY)
    folder = os.getcwd()
    try:
        if libc.setns(namespace, CLONE_NEWNS) != 0:
            raise os_error("setns into its own mount namespace")
        if libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            raise os_error("making every mount private")
        if shared_inside and libc.mount(None, b"/", None, MS_REC | MS_SHARED, None) != 0:
            raise os_error("making every mount shared")
    finally:
        os.fchdir(top)
        os.chroot(".")
        os.chdir(folder)
        os.close(top)
        os.close(namespace)


class Witness:
    """A process that stays in the mount namespace where the run began, to say what shows there.
    It ends when asked, or when this process ends and its pipe closes."""

    def __init__(self):
        ask_r, self.ask = os.pipe()
        self.answer, tell_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            os.close(self.ask)
            os.close(self.answer)
            path = os.read(ask_r, 4096).decode()
            if path:
                os.write(tell_w, "\n".join(mounts_under(path)).encode())
            os._exit(0)
        os.close(ask_r)
        os.close(tell_w)

    def mounts_under(self, path):
        os.write(self.ask, str(path).encode())
        os.close(self.ask)
        with os.fdopen(self.answer, "rb") as f:
            seen = f.read().decode()
        os.waitpid(self.pid, 0)
        return seen.split("\n") if seen else []


def namespace_of_its_own(shared_inside):
    """Leaves a Witness where the run began and moves this process into a mount namespace of its
    own (enter_private_namespace); returns the witness. Needs root."""
    if os.geteuid() != 0:
        raise AssertionError("the install test needs root, for chroot and mount")
    witness = Witness()
    try:
        enter_private_namespace(shared_inside)
    except OSError as e:
        raise AssertionError("no mount namespace of the run's own: %s" % e)
    if not ARGS.deb.is_file():
        raise AssertionError("no package at %s" % ARGS.deb)
    return witness


# ---- The clean root ------------------------------------------------------------------------------


def debian_sources():
    """The Debian 12 entries of this machine's apt sources, as one-line entries."""
    found = set()

    def add(options, uri, suite, components):
        if suite in SUITES and (options is None or DEBIAN_KEYRING in options):
            found.add("deb [signed-by=%s] %s %s %s" % (DEBIAN_KEYRING, uri, suite, components))

    apt = Path("/etc/apt")
    for f in [apt / "sources.list"] + sorted((apt / "sources.list.d").glob("*")):
        if not f.is_file():
            continue
        if f.name == "sources.list" or f.suffix == ".list":
            for line in f.read_text().splitlines():
                m = re.match(r"deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+([^#]+)", line.strip())
                if m:
                    add(m.group(1), m.group(2), m.group(3), " ".join(m.group(4).split()))
        elif f.suffix == ".sources":
            for stanza in re.split(r"\n\s*\n", f.read_text()):
                fields = {}
                for line in stanza.splitlines():
                    if ":" in line and not line.startswith(("#", " ", "\t")):
                        key, value = line.split(":", 1)
                        fields[key.strip().lower()] = value.strip()
                if ("deb" not in fields.get("types", "").split()
                        or fields.get("enabled", "yes").lower() == "no"):
                    continue
                for uri in fields.get("uris", "").split():
                    for suite in fields.get("suites", "").split():
                        add(fields.get("signed-by"), uri, suite, fields.get("components", "main"))
    return sorted(found)


def root_tarball(cache, started):
    """The tarball of a clean root in `cache`, made anew when there is none or it is old."""
    sources = debian_sources()
    if not any(" bookworm " in s for s in sources):
        raise AssertionError("this machine's apt has no Debian 12 (bookworm) source: %s"
                             % sources)
    key = hashlib.sha256("\n".join(sources + INCLUDE).encode()).hexdigest()[:12]
    tar = cache / ("debian12-minbase-%s.tar" % key)
    if tar.exists() and time.time() - tar.stat().st_mtime < MAX_AGE:
        step("cached root " + str(tar), started)
        return tar
    cache.mkdir(parents=True, exist_ok=True)
    for old in cache.glob("debian12-minbase-*.tar"):
        old.unlink()
    listing = cache / "sources.list"
    listing.write_text("\n".join(sources) + "\n")
    partial = tar.with_suffix(".partial.tar")
    r = run(["mmdebstrap", "--variant=minbase", "--include=" + ",".join(INCLUDE), "bookworm",
             str(partial), str(listing)], timeout=900)
    if r.returncode != 0:
        partial.unlink(missing_ok=True)
        raise AssertionError("mmdebstrap failed:\n" + r.stdout[-3000:] + r.stderr[-3000:])
    partial.rename(tar)
    step("made the root " + str(tar), started)
    return tar


def mounts_under(path):
    """Mount points at or below `path`, deepest first."""
    points = []
    prefix = str(path).rstrip("/") + "/"
    with open("/proc/self/mountinfo") as f:
        for line in f:
            point = line.split()[4].encode().decode("unicode_escape")
            if point == str(path) or point.startswith(prefix):
                points.append(point)
    return sorted(points, key=len, reverse=True)


class Root:
    """A fresh root unpacked from the tarball; every mount made into it is undone on leaving."""

    def __init__(self, tarball, path, archives):
        self.tarball = tarball
        self.path = path
        self.archives = archives
        self.mounted = []

    def __enter__(self):
        if not self.remove():
            raise RuntimeError("%s still has mounts: %s" % (self.path, mounts_under(self.path)))
        self.path.mkdir(parents=True)
        r = run(["tar", "-C", str(self.path), "--numeric-owner", "-xpf", str(self.tarball)])
        if r.returncode != 0:
            raise RuntimeError("tar failed: " + r.stderr)
        shutil.copy("/etc/resolv.conf", self.path / "etc/resolv.conf")
        try:
            self.mount(["-t", "proc", "proc"], "proc")
            self.archives.mkdir(parents=True, exist_ok=True)
            self.mount(["--bind", str(self.archives)], "var/cache/apt/archives")
        except BaseException:
            self.unmount_all()
            raise
        return self

    def __exit__(self, *exc):
        left = self.unmount_all()
        if left and exc[0] is None:
            raise AssertionError("still mounted after the run: %s" % left)
        return False

    def mount(self, args, target):
        where = self.path / target
        if not where.exists():
            where.parent.mkdir(parents=True, exist_ok=True)
            if args[0] == "--bind" and not Path(args[1]).is_dir():
                where.touch()
            else:
                where.mkdir()
        r = run(["mount"] + args + [str(where)])
        if r.returncode != 0:
            raise RuntimeError("mount %s %s failed: %s" % (" ".join(args), where, r.stderr))
        self.mounted.append(where)

    def unmount(self, where):
        r = run(["umount", str(where)])
        if r.returncode != 0:
            run(["umount", "--lazy", str(where)])
        self.mounted.remove(where)

    def unmount_all(self):
        """Undoes every mount made into the root; returns what is still mounted in it."""
        for where in reversed(list(self.mounted)):
            self.unmount(where)
        return mounts_under(self.path)

    def remove(self):
        """Deletes the root, unless something is still mounted in it."""
        if mounts_under(self.path):
            return False
        shutil.rmtree(self.path, ignore_errors=True)
        return not self.path.exists()

    def run(self, command, timeout=600):
        """A shell command inside the root, as root."""
        return run(["chroot", str(self.path), "/bin/sh", "-c", command], timeout=timeout,
                   env=CHROOT_ENV)

    def files(self):
        """Every path in the root, relative, but those that using a system changes anyway."""
        found = set()
        for dirpath, dirnames, filenames in os.walk(self.path):
            rel = os.path.relpath(dirpath, self.path)
            rel = "" if rel == "." else rel + "/"
            for name in dirnames + filenames:
                path = rel + name
                if not (path + "/").startswith(VOLATILE) and not path.startswith(VOLATILE):
                    found.add(path)
            dirnames[:] = [d for d in dirnames if not (rel + d + "/").startswith(VOLATILE)]
        return found


# ---- The package installed ----------------------------------------------------------------


class InstallTest(runner.Checks, runner.FailureSeen, unittest.TestCase):
    """The package installed with apt into a fresh root that the tests share. Each test that
    needs the package installs it first unless it is there; test_purge, last by name, takes it
    away. The root stays for a look when a test failed."""

    @classmethod
    def setUpClass(cls):
        cls.started = time.monotonic()
        # Every mount of this run stays in a namespace that ends with the process.
        cls.witness = namespace_of_its_own(shared_inside=False)
        step("in a mount namespace of its own", cls.started)
        cls.deb = ARGS.deb.resolve()
        cache = ARGS.cache.resolve()
        tarball = root_tarball(cache, cls.started)
        work = ARGS.work.resolve()
        work.mkdir(parents=True, exist_ok=True)
        cls.root = Root(tarball, work / "root", cache / "archives")
        cls.root.__enter__()
        cls.addClassCleanup(cls.leave_root)
        step("unpacked a fresh root", cls.started)
        cls.before = cls.root.files()
        cls.installed = False
        cls.install_fault = None

    @classmethod
    def leave_root(cls):
        cls.root.__exit__(None, None, None)
        print("install check: %.1f s" % (time.monotonic() - cls.started))
        if cls.failure_seen:
            print("the root stays in %s" % cls.root.path)
        else:
            cls.root.remove()

    def install(self):
        """Installs the package with apt unless it is installed; fails the test if apt does."""
        cls = type(self)
        if cls.install_fault:
            self.fail(cls.install_fault)
        if cls.installed:
            return
        root, deb = self.root, self.deb
        shutil.copy(deb, root.path / "root" / deb.name)
        r = root.run("apt-get -q update")
        if r.returncode != 0:
            cls.install_fault = "apt-get update failed:\n" + r.stdout + r.stderr
            self.fail(cls.install_fault)
        # apt keeps what it downloads, so that the next run takes it from the cache.
        r = root.run("cd /root && apt -o APT::Keep-Downloaded-Packages=true -y install ./%s"
                     % deb.name)
        print("\n".join(line for line in r.stdout.splitlines() if "newly installed" in line))
        if r.returncode != 0:
            cls.install_fault = "apt install ./%s failed:\n%s%s" % (
                deb.name, r.stdout[-4000:], r.stderr[-4000:])
            self.fail(cls.install_fault)
        (root.path / "root" / deb.name).unlink()
        cls.installed = True
        step("installed with apt", self.started)

    def test_installed(self):
        """apt installs the package with every dependency, and neither apt nor dpkg finds a
        fault in the root; the installed program finds all its libraries."""
        self.install()
        root = self.root
        r = root.run("dpkg-query -W -f='${db:Status-Status}' tolvane")
        self.check(r.stdout == "installed", "tolvane is %r after apt install" % r.stdout)
        r = root.run("apt-get check")
        self.check(r.returncode == 0,
                   "apt-get check finds broken dependencies:\n" + r.stdout + r.stderr)
        r = root.run("dpkg --audit")
        self.check(r.returncode == 0 and r.stdout == "", "dpkg --audit:\n" + r.stdout + r.stderr)
        r = root.run("ldd /usr/games/tolvane")
        self.check(r.returncode == 0 and "not found" not in r.stdout,
                   "the installed program misses libraries:\n" + r.stdout + r.stderr)
        listed = root.run("dpkg -L tolvane").stdout.split()
        self.check("/usr/games/tolvane" in listed, "dpkg -L lists no /usr/games/tolvane")

    def test_man_page(self):
        """`man 6 tolvane` finds the installed page and shows it."""
        self.install()
        r = self.root.run("man -w 6 tolvane")
        self.check(r.stdout.strip() == "/usr/share/man/man6/tolvane.6.gz",
                   "man -w 6 tolvane finds %r %s" % (r.stdout.strip(), r.stderr))
        r = self.root.run("MANPAGER=cat MANWIDTH=80 man 6 tolvane")
        text = r.stdout
        self.check(r.returncode == 0 and "TOLVANE(6)" in text and "\nNAME\n" in text
                   and "\nCONTROLS\n" in text,
                   "man 6 tolvane shows no page:\n" + text[:500] + r.stderr)

    def test_game(self):
        """The installed game, run in the root on an Xvfb whose socket alone is mounted there:
        the field with the ball and the cannon, a pellet on a click, the banner, nothing on
        standard error and status 0 on q."""
        self.install()
        root, out = self.root, ARGS.work.resolve() / "game"
        with Xvfb(1024, 768, log_dir=str(out)) as xvfb:
            # Only this server's socket goes into the root.
            socket = "/tmp/.X11-unix/X%d" % xvfb.number
            root.mount(["--bind", socket], socket.lstrip("/"))
            try:
                with Game("/usr/sbin/chroot", xvfb, str(out), name="installed",
                          args=[str(root.path), "/usr/games/tolvane"]) as game:
                    game.wait_until(lambda: {WHITE, BLUE, RED} <= game.screenshot().colours(),
                                    10, what="a white field with the blue ball and the red"
                                    " cannon")
                    game.move(100, 300)
                    game.click()
                    seen = game.wait_until(lambda: game.screenshot().centroid(GREEN), 10,
                                           what="a green pellet after the click")
                    print("pellet at (%.0f, %.0f)" % seen, flush=True)
                    status = game.quit()
                    self.check(status == 0, "exit status on q is %s, not 0" % status)
                    self.check(game.stdout() == BANNER, "standard output is not the banner")
                    self.check(game.stderr() == b"",
                               "standard error is not empty: %r" % game.stderr())
            finally:
                root.unmount(root.path / socket.lstrip("/"))
        step("played the installed game", self.started)

    def test_mounts(self):
        """The root's mounts, while they are up, show in the run's namespace alone, not where
        the run began."""
        inside = mounts_under(self.root.path)
        outside = self.witness.mounts_under(self.root.path)
        print("mounts in the root: %d in the run's namespace, %d outside it"
              % (len(inside), len(outside)), flush=True)
        self.check(len(inside) >= 2, "the root's mounts are not there: %s" % inside)
        self.check(not outside, "mounts of the run show outside its namespace: %s" % outside)

    def test_purge(self):
        """`apt purge` leaves no file of the package, and once its dependencies go too the root
        is as it was before the package came, whatever its maintainer scripts made."""
        self.install()
        root = self.root
        listed = root.run("dpkg -L tolvane").stdout.split()
        self.assertIn("/usr/games/tolvane", listed, "dpkg -L lists no /usr/games/tolvane")
        type(self).installed = False
        r = root.run("apt -y purge tolvane")
        self.assertEqual(r.returncode, 0, "apt purge tolvane failed:\n" + r.stdout + r.stderr)
        r = root.run("dpkg-query -W -f='${db:Status-Status}' tolvane")
        self.check(r.stdout in ("", "not-installed"), "tolvane is still %r after purge" % r.stdout)
        left = [p for p in listed if os.path.lexists(root.path / p.lstrip("/"))
                and not (root.path / p.lstrip("/")).is_dir()]
        self.check(not left, "files of the package left after apt purge: %s" % left)
        r = root.run("apt-get -y autoremove --purge")
        self.check(r.returncode == 0,
                   "apt-get autoremove --purge failed:\n" + r.stdout + r.stderr)
        after = root.files()
        self.check(after == self.before, "after apt purge and autoremove the root differs: new"
                   " %s, gone %s" % (sorted(after - self.before)[:20],
                                     sorted(self.before - after)[:20]))
        named = []
        for dirpath, dirnames, filenames in os.walk(root.path):
            rel = os.path.relpath(dirpath, root.path)
            dirnames[:] = [d for d in dirnames if rel != "." or d not in ("proc", "dev")]
            named += [os.path.join(rel, n) for n in dirnames + filenames if "tolvane" in n]
        self.check(not named, "paths named after the package left after purge: %s"
                   % sorted(named))
        step("purged", self.started)


# ---- The same in a chroot -------------------------------------------------------------------


class ChrootTest(runner.Checks, runner.FailureSeen, unittest.TestCase):
    """InstallTest run inside a chroot at --chroot whose / is a plain folder, not a mount point,
    with every mount around it shared, as systemd shares them, so that a leaked mount would show.
    The chroot and the run's folder stay for a look when it failed."""

    @classmethod
    def setUpClass(cls):
        cls.started = time.monotonic()
        if ARGS.chroot is None:
            raise AssertionError("ChrootTest needs --chroot, the folder to make the chroot in")
        # The mounts are shared in here: one that leaked out of the chroot would show in this
        # namespace, where the run inside looks for it.
        cls.witness = namespace_of_its_own(shared_inside=True)
        step("in a mount namespace of its own", cls.started)
        cls.top = ARGS.chroot.resolve()
        cls.work = ARGS.work.resolve()

    @classmethod
    def tearDownClass(cls):
        print("install check in a chroot: %.1f s" % (time.monotonic() - cls.started))
        if not cls.failure_seen:
            shutil.rmtree(cls.top, ignore_errors=True)
            shutil.rmtree(cls.work, ignore_errors=True)

    def test_install_in_chroot(self):
        """InstallTest passes in a chroot made of this machine's /usr, /etc and dpkg database,
        and of the folders the run needs, each at its own path; none of the mounts shows
        outside, none is left by the run inside, and none is left once the chroot is undone."""
        top, work = self.top, self.work
        self.assertEqual(mounts_under(top), [], "%s still has mounts" % top)
        shutil.rmtree(top, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
        for name in ["tmp", "var/tmp", "var/lib/xkb", "var/cache", "var/log", "root", "run"]:
            (top / name).mkdir(parents=True)
        for name in ["tmp", "var/tmp"]:
            (top / name).chmod(0o1777)
        for name in ["bin", "sbin", "lib", "lib32", "lib64", "libx32"]:
            if os.path.islink("/" + name):
                os.symlink(os.readlink("/" + name), top / name)
        script = Path(__file__).resolve()
        cache = ARGS.cache.resolve()
        cache.mkdir(parents=True, exist_ok=True)
        work.mkdir(parents=True)
        binds = [("/usr", True), ("/etc", True), ("/var/lib/dpkg", True)]
        binds += [("/" + n, True) for n in ["bin", "sbin", "lib", "lib32", "lib64", "libx32"]
                  if os.path.isdir("/" + n) and not os.path.islink("/" + n)]
        # The script and the test support beside it, the package, the cache and this run's
        # folder; the deeper ones after the folders that hold them.
        binds += sorted([(str(script.parent.parent), True),
                         (str(ARGS.deb.resolve().parent), True),
                         (str(cache), False), (str(work), False)], key=lambda b: len(b[0]))
        mounted = []

        def mount(options, source, target):
            where = top / target.lstrip("/")
            where.mkdir(parents=True, exist_ok=True)
            r = run(["mount"] + options + [source, str(where)])
            if r.returncode != 0:
                raise RuntimeError("mount %s %s failed: %s"
                                   % (" ".join(options), where, r.stderr))
            mounted.append(where)

        try:
            for source, read_only in binds:
                mount(["-o", "bind,ro" if read_only else "bind"], source, source)
            mount(["-t", "proc"], "proc", "/proc")
            mount(["--rbind"], "/dev", "/dev")
            ours = set(mounts_under(top))
            outside = self.witness.mounts_under(top)
            self.check(not outside,
                       "mounts of the chroot show outside its namespace: %s" % outside)
            step("made a chroot of %d mounts in %s" % (len(ours), top), self.started)
            r = run(["chroot", str(top), "python3", str(script), "--deb",
                     str(ARGS.deb.resolve()), "--cache", str(cache), "--work", str(work / "run"),
                     "InstallTest"], timeout=1100,
                    env=dict(CHROOT_ENV, PYTHONPATH=str(script.parent.parent),
                             PYTHONDONTWRITEBYTECODE="1"))
            print("\n".join("  | " + line for line in (r.stdout + r.stderr).splitlines()),
                  flush=True)
            self.check(r.returncode == 0,
                       "the install check in the chroot failed with %s" % r.returncode)
            left = sorted(set(mounts_under(top)) - ours)
            self.check(not left, "the install check in the chroot left mounts: %s" % left)
        finally:
            for where in reversed(mounted):
                r = run(["umount", "--recursive", str(where)])
                if r.returncode != 0:
                    run(["umount", "--recursive", "--lazy", str(where)])
            left = mounts_under(top)
            self.check(not left, "still mounted after the chroot's run: %s" % left)


def arguments(parser):
    parser.add_argument("--deb", required=True, type=Path)
    parser.add_argument("--cache", required=True, type=Path, help="folder of the cached root")
    parser.add_argument("--work", required=True, type=Path, help="folder of this run's root")
    parser.add_argument("--chroot", type=Path,
                        help="where ChrootTest makes its chroot, whose / is no mount point")


def setup(options):
    global ARGS
    ARGS = options


if __name__ == "__main__":
    runner.main(arguments, setup)
