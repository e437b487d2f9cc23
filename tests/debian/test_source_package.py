#!/usr/bin/env python3
"""The Debian source package, made from this tree and taken through Debian's own tools, one step
a test, each taking what the steps before it left in the work folder:

    source        script/orig-tarball's upstream tarball and dpkg-source's source package
    chroots       the clean roots that sbuild and autopkgtest unpack, made by mmdebstrap once per
                  release, architecture and variant, and cached
    sbuild        the build in a clean root in user namespaces, with the unit tests
    lintian       lintian --pedantic on what sbuild made: no error, no warning but one
    autopkgtest   debian/tests against the package installed in a clean root
    reprotest     two builds, with the path, time, file order, locale, time zone, umask, host
                  name and more varied between them, give the same packages
    same_files    the package that CPack makes holds the same files as sbuild's

    python3 test_source_package.py --source DIR --work DIR --cache DIR [SourcePackage.test_x]
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from support.runner import run_tests  # noqa: E402

SOURCE = WORK = CACHE = None
# The CMake and CPack that build the CPack package.
TOOLS = {}
# lintian's one warning that stays: a first upload closes the bug that asks for the package in
# Debian's tracker, and there is none yet.
ALLOWED_TAGS = {"initial-upload-closes-no-bugs"}
# A cached root is made anew after this long: sbuild and autopkgtest bring it up to date before
# each use, which takes longer the older it is.
CHROOT_MAX_AGE = 7 * 24 * 3600
CHROOTS = {
    # sbuild's: what Debian's build daemons start from.
    "buildd": ["--variant=buildd"],
    # autopkgtest's: the least system in which the package and its tests' needs are installed.
    "minbase": ["--variant=minbase", "--include=apt-utils"],
}


def run(cmd, log=None, **kw):
    """Runs a command, its output in the log file named if one is; returns the process."""
    print("$ " + " ".join(str(c) for c in cmd), flush=True)
    started = time.monotonic()
    if log is not None:
        with open(log, "w") as out:
            r = subprocess.run([str(c) for c in cmd], stdout=out, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, text=True, **kw)
    else:
        r = subprocess.run([str(c) for c in cmd], capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, **kw)
    print("  status %d after %.0f s" % (r.returncode, time.monotonic() - started), flush=True)
    return r


def tail(path, lines=60):
    text = Path(path).read_text(errors="replace").splitlines()
    return "\n".join(text[-lines:])


def changelog_entry():
    """The version and the distribution of the latest entry of debian/changelog."""
    first = (Path(SOURCE) / "debian/changelog").read_text().splitlines()[0]
    return re.match(r"tolvane \(([^)]+)\) ([a-z-]+);", first).groups()


def release():
    """The codename of this machine's Debian release, the one its packages are built for."""
    for line in Path("/etc/os-release").read_text().splitlines():
        if line.startswith("VERSION_CODENAME="):
            return line.split("=", 1)[1].strip('"')
    raise RuntimeError("/etc/os-release names no VERSION_CODENAME")


def architecture():
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()


def chroot_tarball(variant):
    """The cached tarball of a variant: its name carries the release, the architecture and a
    digest of mmdebstrap's options, so that a change of any of them makes another."""
    options = CHROOTS[variant]
    digest = hashlib.sha256(" ".join(options).encode()).hexdigest()[:8]
    return Path(CACHE) / ("%s-%s-%s-%s.tar.zst" % (release(), architecture(), variant, digest))


class SourcePackage(unittest.TestCase):
    def setUp(self):
        self.version, self.distribution = changelog_entry()
        self.upstream = self.version.rsplit("-", 1)[0]
        self.out = Path(WORK) / "source"
        self.built = Path(WORK) / "sbuild"
        self.dsc = self.out / ("tolvane_%s.dsc" % self.version)
        self.changes = self.built / ("tolvane_%s_%s.changes" % (self.version, architecture()))
        self.deb = self.built / ("tolvane_%s_%s.deb" % (self.version, architecture()))

    def need(self, *paths):
        for path in paths:
            self.assertTrue(path.exists(), "%s is missing: its step failed" % path)

    def test_source(self):
        shutil.rmtree(self.out, ignore_errors=True)
        self.out.mkdir(parents=True)
        r = run([Path(SOURCE) / "script/orig-tarball", self.out])
        self.assertEqual(r.returncode, 0, r.stderr)
        orig = Path(r.stdout.strip())
        self.assertEqual(orig.name, "tolvane_%s.orig.tar.xz" % self.upstream)
        top = "tolvane-%s" % self.upstream
        with tarfile.open(orig) as tar:
            names = tar.getnames()
        self.assertTrue(names and all(n == top or n.startswith(top + "/") for n in names),
                        "the upstream tarball does not hold one folder %s" % top)
        self.assertIn(top + "/CMakeLists.txt", names)
        self.assertFalse([n for n in names if n.startswith(top + "/debian")],
                         "the upstream tarball holds debian/, which the package adds")
        # The tarball again from the same tree is the same, byte for byte.
        first = orig.read_bytes()
        r = run([Path(SOURCE) / "script/orig-tarball", self.out])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(orig.read_bytes(), first, "the upstream tarball changes from run to run")

        with tarfile.open(orig) as tar:
            tar.extractall(self.out)
        shutil.copytree(Path(SOURCE) / "debian", self.out / top / "debian", symlinks=True)
        r = run(["dpkg-source", "--build", top], cwd=self.out)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("warning", r.stdout + r.stderr)
        self.need(self.dsc)
        dsc = self.dsc.read_text()
        self.assertRegex(dsc, r"(?m)^Format: 3\.0 \(quilt\)$")
        self.assertRegex(dsc, r"(?m)^Version: %s$" % re.escape(self.version))
        for name in [orig.name, "tolvane_%s.debian.tar.xz" % self.version]:
            self.assertIn(name, dsc)
            self.need(self.out / name)

    def test_chroots(self):
        Path(CACHE).mkdir(parents=True, exist_ok=True)
        for variant, options in CHROOTS.items():
            tarball = chroot_tarball(variant)
            if tarball.exists() and time.time() - tarball.stat().st_mtime < CHROOT_MAX_AGE:
                print("cached: %s" % tarball, flush=True)
                continue
            # Made beside its place and moved there whole, so that a failed or a concurrent run
            # leaves no half tarball in the cache; mmdebstrap reads the format off the name's end.
            part = tarball.with_name(".part-%d-%s" % (os.getpid(), tarball.name))
            log = Path(WORK) / ("mmdebstrap-%s.log" % variant)
            Path(WORK).mkdir(parents=True, exist_ok=True)
            r = run(["mmdebstrap", "--mode=unshare", *options, release(), part], log=log)
            if r.returncode != 0:
                part.unlink(missing_ok=True)
            self.assertEqual(r.returncode, 0, tail(log))
            self.assertTrue(part.is_file(), "mmdebstrap made no tarball %s" % part)
            part.rename(tarball)
            print("made: %s (%.0f MB)" % (tarball, tarball.stat().st_size / 1e6), flush=True)

    def test_sbuild(self):
        self.need(self.dsc, chroot_tarball("buildd"))
        shutil.rmtree(self.built, ignore_errors=True)
        self.built.mkdir(parents=True)
        log = Path(WORK) / "sbuild.log"
        # The distribution is the changelog's; the root is the cached one of this release.
        r = run(["sbuild", "--chroot-mode=unshare", "--chroot=%s" % chroot_tarball("buildd"),
                 "--dist=%s" % self.distribution,
                 "--source", "--arch-any", "--no-arch-all", "--no-run-lintian",
                 "--no-run-piuparts", "--no-run-autopkgtest", "--build-dir=%s" % self.built,
                 "--nolog", self.dsc], log=log)
        self.assertEqual(r.returncode, 0, tail(log))
        self.need(self.changes, self.deb)
        text = log.read_text(errors="replace")
        # The unit tests ran in the build, and every one passed.
        ran = re.search(r"(\d+)% tests passed, (\d+) tests failed out of (\d+)", text)
        self.assertIsNotNone(ran, "the build ran no tests")
        self.assertEqual((ran.group(1), ran.group(2)), ("100", "0"), ran.group(0))
        self.assertGreater(int(ran.group(3)), 0)
        self.assertIn("--label-regex ^unit$", text)
        changes = self.changes.read_text()
        self.assertIn("tolvane_%s.dsc" % self.version, changes, "the upload has no source")

    def test_lintian(self):
        self.need(self.changes)
        # Every tag shown, none failing lintian itself: the test judges them.
        r = run(["lintian", "--pedantic", "--display-info", "--display-experimental",
                 "--fail-on", "none", self.changes])
        print(r.stdout, flush=True)
        self.assertEqual(r.returncode, 0, "lintian failed:\n" + r.stderr)
        tags = re.findall(r"^([A-Z]): ([^:\n]+): (\S+)", r.stdout, re.M)
        self.assertTrue(tags, "lintian reports nothing, not even the source package's tags")
        bad = sorted({"%s: %s" % (kind, tag) for kind, _, tag in tags
                      if kind in "EW" and tag not in ALLOWED_TAGS})
        self.assertEqual(bad, [], "lintian reports errors or warnings:\n" + r.stdout)

    def test_autopkgtest(self):
        self.need(self.changes, chroot_tarball("minbase"))
        out = Path(WORK) / "autopkgtest"
        shutil.rmtree(out, ignore_errors=True)
        log = Path(WORK) / "autopkgtest.log"
        r = run(["autopkgtest", "--apt-upgrade", "--output-dir", out, self.changes, "--",
                 "unshare", "--tarball", chroot_tarball("minbase")], log=log)
        summary = (out / "summary").read_text() if (out / "summary").exists() else ""
        print(summary, flush=True)
        self.assertEqual(r.returncode, 0, summary + "\n" + tail(log))
        results = dict(line.split()[:2] for line in summary.splitlines() if line.strip())
        self.assertEqual(results, {"unit": "PASS", "smoke": "PASS", "metadata": "PASS"})

    def test_reprotest(self):
        self.need(self.dsc)
        work = Path(WORK) / "reprotest"
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        log = Path(WORK) / "reprotest.log"
        # Every variation but a second user, which would need one set up for it.
        r = run(["reprotest", "--vary=-user_group", "--min-cpus=%d" % min(os.cpu_count(), 2),
                 "--store-dir=%s" % (work / "store"), self.dsc, "--", "null"], log=log,
                cwd=work)
        text = log.read_text(errors="replace")
        self.assertEqual(r.returncode, 0, tail(log))
        self.assertIn("Reproduction successful", text)
        self.assertRegex(text, r"No differences in \S*deb")

    def test_same_files(self):
        self.need(self.deb)
        # Built as the README tells a user to build it, with the project's defaults, which the
        # Debian build takes too.
        tree, out = Path(WORK) / "cpack-tree", Path(WORK) / "cpack"
        shutil.rmtree(tree, ignore_errors=True)
        shutil.rmtree(out, ignore_errors=True)
        for step, cmd in [("configure", [TOOLS["cmake"], "-S", SOURCE, "-B", tree,
                                         "-DBUILD_TESTING=OFF"]),
                          ("build", [TOOLS["cmake"], "--build", tree, "-j", os.cpu_count()]),
                          ("cpack", [TOOLS["cpack"], "--config", tree / "CPackConfig.cmake",
                                     "-B", out])]:
            log = Path(WORK) / ("cpack-%s.log" % step)
            r = run(cmd, log=log)
            self.assertEqual(r.returncode, 0, "%s failed:\n%s" % (step, tail(log)))
        cpack = out / self.deb.name
        self.need(cpack)
        listed = {}
        for name, deb in [("sbuild", self.deb), ("cpack", cpack)]:
            r = run(["dpkg-deb", "--contents", deb])
            self.assertEqual(r.returncode, 0, r.stderr)
            # Mode and path; the top folder "./" is the archive's, no file of the package.
            entries = [line.split(None, 5) for line in r.stdout.splitlines()]
            listed[name] = sorted("%s %s" % (e[0], e[5]) for e in entries if e[5] != "./")
        self.assertTrue(listed["sbuild"], "sbuild's package holds nothing")
        self.assertEqual(listed["cpack"], listed["sbuild"])
        # The same bytes too, but for the program, which each builds with flags of its own.
        trees = {}
        for name, deb in [("sbuild", self.deb), ("cpack", cpack)]:
            trees[name] = Path(WORK) / ("unpacked-" + name)
            shutil.rmtree(trees[name], ignore_errors=True)
            r = run(["dpkg-deb", "--extract", deb, trees[name]])
            self.assertEqual(r.returncode, 0, r.stderr)
        differ = []
        for path in sorted(trees["sbuild"].rglob("*")):
            relative = path.relative_to(trees["sbuild"])
            if path.is_file() and str(relative) != "usr/games/tolvane":
                if path.read_bytes() != (trees["cpack"] / relative).read_bytes():
                    differ.append(str(relative))
        self.assertEqual(differ, [], "files of the two packages differ")


def main():
    global SOURCE, WORK, CACHE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--cpack", required=True)
    args, rest = parser.parse_known_args()
    SOURCE, WORK, CACHE = (os.path.abspath(p) for p in (args.source, args.work, args.cache))
    TOOLS.update(cmake=args.cmake, cpack=args.cpack)
    sys.exit(run_tests(rest))


if __name__ == "__main__":
    main()
