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

and for arm64, from the same source package, on this amd64 machine:

    chroot_arm64        the arm64 root that autopkgtest unpacks, made under qemu-user
    sbuild_arm64        the cross build (sbuild --host=arm64) in the same clean amd64 root
    lintian_arm64       lintian --pedantic on it, with the same allowance
    autopkgtest_arm64   debian/tests against the arm64 package installed in the arm64 root, every
                        program of it run by qemu-user through the kernel's binfmt handler

The arm64 steps that run arm64 programs (the root's own maintainer scripts, the tests) register
that handler while they run and put the machine's binfmt_misc back as it was.

    python3 test_source_package.py --source DIR --work DIR --cache DIR [SourcePackage.test_x]
"""

import hashlib
import os
import re
import shutil
import signal
import subprocess
import tarfile
import time
import unittest
from pathlib import Path

from support import binfmt
from support.runner import main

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
# The foreign architecture of the cross build, and qemu-user-static's binfmt handler that runs its
# programs here.
FOREIGN = "arm64"
QEMU_HANDLER = "qemu-aarch64"
# The time that a step under the handler gives its command, short of CTest's limit for the step,
# so that a hung command still leaves the step the time to put binfmt_misc back.
STEP_LIMIT = 1000
# ELF's e_machine of each architecture's programs.
ELF_MACHINES = {"amd64": 62, "arm64": 183}


def run(cmd, log=None, timeout=None, **kw):
    """Runs a command, its output in the log file named if one is; returns the process. A command
    with a time limit runs in a process group of its own, which is killed whole when the time is
    up, so that the step (and what it must put back) ends before CTest's own limit kills it."""
    print("$ " + " ".join(str(c) for c in cmd), flush=True)
    started = time.monotonic()
    if log is not None:
        with open(log, "w") as out:
            with subprocess.Popen([str(c) for c in cmd], stdout=out, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, text=True, start_new_session=True,
                                  **kw) as p:
                try:
                    p.wait(timeout)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
                    raise
        r = subprocess.CompletedProcess(p.args, p.returncode)
    else:
        r = subprocess.run([str(c) for c in cmd], capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, timeout=timeout, **kw)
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


def chroot_tarball(variant, arch=None):
    """The cached tarball of a variant: its name carries the release, the architecture (this
    machine's unless named) and a digest of mmdebstrap's options, so that a change of any of them
    makes another."""
    options = CHROOTS[variant]
    digest = hashlib.sha256(" ".join(options).encode()).hexdigest()[:8]
    return Path(CACHE) / ("%s-%s-%s-%s.tar.zst" % (release(), arch or architecture(), variant,
                                                   digest))


def elf_machine(path):
    """ELF's e_machine of a program, read off its header (little-endian, as amd64's and
    arm64's are)."""
    with open(path, "rb") as f:
        header = f.read(20)
    if header[:4] != b"\x7fELF":
        raise ValueError("%s is no ELF file" % path)
    return int.from_bytes(header[18:20], "little")


class SourcePackage(unittest.TestCase):
    def setUp(self):
        self.version, self.distribution = changelog_entry()
        self.upstream = self.version.rsplit("-", 1)[0]
        self.out = Path(WORK) / "source"
        self.dsc = self.out / ("tolvane_%s.dsc" % self.version)
        self.built, self.changes, self.deb = self.binary(architecture())

    def binary(self, arch):
        """Where sbuild builds for an architecture, and its .changes and .deb there."""
        built = Path(WORK) / ("sbuild" if arch == architecture() else "sbuild-" + arch)
        return (built, built / ("tolvane_%s_%s.changes" % (self.version, arch)),
                built / ("tolvane_%s_%s.deb" % (self.version, arch)))

    def need(self, *paths):
        for path in paths:
            self.assertTrue(path.exists(), "%s is missing: its step failed" % path)

    def make_chroot(self, variant, arch=None, timeout=None):
        """Makes the cached root of a variant unless a fresh one is there."""
        Path(CACHE).mkdir(parents=True, exist_ok=True)
        tarball = chroot_tarball(variant, arch)
        if tarball.exists() and time.time() - tarball.stat().st_mtime < CHROOT_MAX_AGE:
            print("cached: %s" % tarball, flush=True)
            return
        # Made beside its place and moved there whole, so that a failed or a concurrent run
        # leaves no half tarball in the cache; mmdebstrap reads the format off the name's end.
        part = tarball.with_name(".part-%d-%s" % (os.getpid(), tarball.name))
        log = Path(WORK) / ("mmdebstrap-%s%s.log" % (variant, "-" + arch if arch else ""))
        Path(WORK).mkdir(parents=True, exist_ok=True)
        r = run(["mmdebstrap", "--mode=unshare", *(["--arch=" + arch] if arch else []),
                 *CHROOTS[variant], release(), part], log=log, timeout=timeout)
        if r.returncode != 0:
            part.unlink(missing_ok=True)
        self.assertEqual(r.returncode, 0, tail(log))
        self.assertTrue(part.is_file(), "mmdebstrap made no tarball %s" % part)
        part.rename(tarball)
        print("made: %s (%.0f MB)" % (tarball, tarball.stat().st_size / 1e6), flush=True)

    def sbuild(self, *options, arch=None):
        """sbuild's build of the source package in the clean buildd root, for this machine or
        (`arch`) across to another; returns the text of its log."""
        arch = arch or architecture()
        built, changes, deb = self.binary(arch)
        self.need(self.dsc, chroot_tarball("buildd"))
        shutil.rmtree(built, ignore_errors=True)
        built.mkdir(parents=True)
        log = Path(WORK) / (built.name + ".log")
        # The distribution is the changelog's; the root is the cached one of this release.
        r = run(["sbuild", "--chroot-mode=unshare", "--chroot=%s" % chroot_tarball("buildd"),
                 "--dist=%s" % self.distribution, *options,
                 "--source", "--arch-any", "--no-arch-all", "--no-run-lintian",
                 "--no-run-piuparts", "--no-run-autopkgtest", "--build-dir=%s" % built,
                 "--nolog", self.dsc], log=log)
        self.assertEqual(r.returncode, 0, tail(log))
        self.need(changes, deb)
        self.assertIn("tolvane_%s.dsc" % self.version, changes.read_text(),
                      "the upload has no source")
        # The package is of the architecture asked for, and so is the program in it.
        r = run(["dpkg-deb", "--field", deb, "Architecture"])
        self.assertEqual(r.stdout.strip(), arch, r.stderr)
        unpacked = Path(WORK) / ("unpacked-" + built.name)
        shutil.rmtree(unpacked, ignore_errors=True)
        r = run(["dpkg-deb", "--extract", deb, unpacked])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(elf_machine(unpacked / "usr/games/tolvane"), ELF_MACHINES[arch],
                         "the program in the package is not of the architecture %s" % arch)
        return log.read_text(errors="replace")

    def lintian(self, changes):
        self.need(changes)
        # Every tag shown, none failing lintian itself: the test judges them.
        r = run(["lintian", "--pedantic", "--display-info", "--display-experimental",
                 "--fail-on", "none", changes])
        print(r.stdout, flush=True)
        self.assertEqual(r.returncode, 0, "lintian failed:\n" + r.stderr)
        tags = re.findall(r"^([A-Z]): ([^:\n]+): (\S+)", r.stdout, re.M)
        self.assertTrue(tags, "lintian reports nothing, not even the source package's tags")
        bad = sorted({"%s: %s" % (kind, tag) for kind, _, tag in tags
                      if kind in "EW" and tag not in ALLOWED_TAGS})
        self.assertEqual(bad, [], "lintian reports errors or warnings:\n" + r.stdout)

    def autopkgtest(self, changes, arch=None, timeout=None, skip=()):
        """debian/tests, but those in `skip`, against the package of `changes`, installed in the
        clean minbase root of the architecture; returns the folder of its results."""
        tarball = chroot_tarball("minbase", arch)
        self.need(changes, tarball)
        out = Path(WORK) / ("autopkgtest" + ("-" + arch if arch else ""))
        shutil.rmtree(out, ignore_errors=True)
        log = out.with_name(out.name + ".log")
        r = run(["autopkgtest", "--apt-upgrade", "--output-dir", out,
                 *("--skip-test=" + name for name in skip), changes, "--",
                 "unshare", *(["--arch", arch] if arch else []), "--tarball", tarball], log=log,
                timeout=timeout)
        summary = (out / "summary").read_text() if (out / "summary").exists() else ""
        print(summary, flush=True)
        self.assertEqual(r.returncode, 0, summary + "\n" + tail(log))
        results = dict(line.split()[:2] for line in summary.splitlines() if line.strip())
        self.assertEqual(results, {name: "PASS" for name in ("unit", "smoke", "metadata")
                                   if name not in skip})
        return out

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
        for variant in CHROOTS:
            self.make_chroot(variant)

    def test_sbuild(self):
        text = self.sbuild()
        # The unit tests ran in the build, and every one passed.
        ran = re.search(r"(\d+)% tests passed, (\d+) tests failed out of (\d+)", text)
        self.assertIsNotNone(ran, "the build ran no tests")
        self.assertEqual((ran.group(1), ran.group(2)), ("100", "0"), ran.group(0))
        self.assertGreater(int(ran.group(3)), 0)
        self.assertIn("--label-regex ^unit$", text)

    def test_lintian(self):
        self.lintian(self.changes)

    def test_autopkgtest(self):
        self.autopkgtest(self.changes)

    def test_chroot_arm64(self):
        # Its maintainer scripts are arm64 programs, which mmdebstrap runs through the handler.
        before = binfmt.state(QEMU_HANDLER)
        with binfmt.handler(QEMU_HANDLER):
            self.make_chroot("minbase", FOREIGN, timeout=STEP_LIMIT)
        self.assertEqual(binfmt.state(QEMU_HANDLER), before, "binfmt_misc is not put back")

    def test_sbuild_arm64(self):
        # sbuild adds the architecture to the root, installs the cross compilers and the arm64
        # build dependencies, and leaves the tests out (the cross and nocheck profiles): the
        # arm64 unit tests run in autopkgtest_arm64 instead.
        text = self.sbuild("--host=" + FOREIGN, arch=FOREIGN)
        self.assertRegex(text, r"(?m)^Host Architecture: %s$" % FOREIGN)
        self.assertRegex(text, r"(?m)^Build Profiles: cross nocheck$")

    def test_lintian_arm64(self):
        self.lintian(self.binary(FOREIGN)[1])

    def test_autopkgtest_arm64(self):
        changes = self.binary(FOREIGN)[1]
        before = binfmt.state(QEMU_HANDLER)
        # The package installed and played in an arm64 root. The arm64 unit tests run in the
        # arm64 stage, from the cross build under qemu: built here again under qemu as well, they
        # took about four of this step's six minutes on two processors.
        with binfmt.handler(QEMU_HANDLER):
            out = self.autopkgtest(changes, FOREIGN, timeout=STEP_LIMIT, skip=("unit",))
        self.assertEqual(binfmt.state(QEMU_HANDLER), before, "binfmt_misc is not put back")
        self.assertRegex((out / "log").read_text(errors="replace"),
                         r"(?m)testbed dpkg architecture: %s$" % FOREIGN)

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


def arguments(parser):
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--cpack", required=True)


def setup(args):
    global SOURCE, WORK, CACHE
    SOURCE, WORK, CACHE = (os.path.abspath(p) for p in (args.source, args.work, args.cache))
    TOOLS.update(cmake=args.cmake, cpack=args.cpack)


if __name__ == "__main__":
    main(arguments, setup)
