#!/usr/bin/env python3
"""Unpacks the Debian package into a scratch root and checks what a user would get: the file name
and computed dependencies, the installed files, the man page, the licence and changelog, the
desktop entry, the icons and the AppStream file, and the installed game itself in its own Xvfb.

    PYTHONPATH=tests python3 tests/package/check_package.py --deb D --version V \\
        [--revision R] --license LICENSE --scratch DIR [PackageTest.test_hardening]
"""

import gzip
import os
import re
import shutil
import subprocess
import time
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

from support import runner
from support.figures import ldd_paths
from support.image import png_header
from support.program import BANNER
from support.x11 import Game, Xvfb

ARGS = None
APP_ID = "tolvane.game.tolvane"
ICON_SIZES = [16, 32, 48, 64, 128, 256]
INSTALLED = {
    "usr/games/tolvane",
    "usr/share/man/man6/tolvane.6.gz",
    "usr/share/doc/tolvane/copyright",
    "usr/share/doc/tolvane/changelog.gz",
    "usr/share/applications/%s.desktop" % APP_ID,
    "usr/share/metainfo/%s.metainfo.xml" % APP_ID,
    "usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID,
} | {"usr/share/icons/hicolor/%dx%d/apps/%s.png" % (n, n, APP_ID) for n in ICON_SIZES}
# A package of a tree with debian/ has its revision and its Debian changelog.
DEBIAN_CHANGELOG = "usr/share/doc/tolvane/changelog.Debian.gz"
PROGRAM = "usr/games/tolvane"
MAN_PAGE = "usr/share/man/man6/tolvane.6.gz"
DESKTOP_ENTRY = "usr/share/applications/%s.desktop" % APP_ID
METAINFO = "usr/share/metainfo/%s.metainfo.xml" % APP_ID
SVG_ICON = "usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID
# Tags of the man page's key list, as they start a line of the rendered page.
KEY_TAGS = ["q, Esc", "+", "-", "z", "x", "f", "p", "r", "Motion", "Left button"]


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def owner_package(path):
    """The installed Debian package that holds a shared library, or None."""
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        if p.startswith("/usr/"):
            candidates.append(p[4:])
        else:
            candidates.append("/usr" + p)
    for p in candidates:
        r = run(["dpkg-query", "-S", p])
        if r.returncode == 0:
            return r.stdout.split(":")[0].strip()
    return None


def dynamic_symbols(elf, defined):
    """The names, without versions, of the dynamic symbols that an ELF file defines or imports."""
    names = set()
    for line in run(["readelf", "--dyn-syms", "-W", str(elf)]).stdout.splitlines():
        f = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(f) >= 8 and f[0].endswith(":") and (f[6] != "UND") == defined:
            names.add(f[7].split("@")[0])
    return names


def png_size(path):
    try:
        return png_header(path.read_bytes())[:2]
    except ValueError:
        return None


class PackageTest(runner.Checks, runner.FailureSeen, unittest.TestCase):
    """The package, unpacked once into the scratch folder for every test; the folder stays for a
    look when a test failed."""

    @classmethod
    def setUpClass(cls):
        cls.started = time.monotonic()
        cls.scratch = ARGS.scratch
        shutil.rmtree(cls.scratch, ignore_errors=True)
        cls.scratch.mkdir(parents=True)
        cls.arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        cls.deb = ARGS.deb
        if not cls.deb.is_file():
            raise AssertionError("no package at %s" % cls.deb)
        cls.root = cls.scratch / "root"
        r = run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)])
        if r.returncode != 0:
            raise AssertionError("dpkg-deb -x failed: " + r.stderr)
        print("Files:\n  " + "\n  ".join(sorted(
            "/" + str(p.relative_to(cls.root)) for p in cls.root.rglob("*") if not p.is_dir())))

    @classmethod
    def tearDownClass(cls):
        print("package check: %.1f s" % (time.monotonic() - cls.started))
        if not cls.failure_seen:
            shutil.rmtree(cls.scratch, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", str(self.deb), name]).stdout.strip()

    def installed(self, path):
        """The unpacked file at `path`, which must be there."""
        file = self.root / path
        self.assertTrue(file.is_file(), "the package has no /" + path)
        return file

    def gunzip_as_debian_wants(self, path):
        """The text of a file that Debian wants compressed with gzip -9n."""
        data = path.read_bytes()
        self.assertEqual(data[:2], b"\x1f\x8b", "%s is not compressed with gzip" % path.name)
        # gzip -n leaves out the name and the time stamp (flags and mtime zero), -9 sets XFL 2.
        self.check(data[3] == 0 and data[4:8] == b"\0\0\0\0" and data[8] == 2,
                   "%s is not compressed with gzip -9n" % path.name)
        return gzip.decompress(data).decode()

    # ---- The package -----------------------------------------------------------------------

    def test_control(self):
        """The file name and the control fields; the version with its Debian revision, if the
        tree has one."""
        version = ARGS.version + ("-" + ARGS.revision if ARGS.revision else "")
        self.check(self.deb.name == "tolvane_%s_%s.deb" % (version, self.arch),
                   "file name is " + self.deb.name)
        for name, value in [("Package", "tolvane"), ("Version", version),
                            ("Architecture", self.arch), ("Section", "games")]:
            given = self.field(name)
            self.check(given == value, "%s is %s, not %s" % (name, given, value))
        maintainer = self.field("Maintainer")
        self.check(re.fullmatch(r"[^<>]*\w[^<>]* <[^@<> ]+@[^@<> ]+\.[^@<> ]+>", maintainer),
                   "Maintainer is not a name and an address: " + maintainer)
        description = self.field("Description").splitlines()
        self.check(len(description) >= 2 and all(len(line) < 80 for line in description),
                   "Description needs a summary and a long text in short lines")

    def test_depends(self):
        """Depends, as dpkg-shlibdeps computes it, with version bounds from the libraries'
        symbol files, names a package of every library that the program links directly."""
        depends = self.field("Depends")
        print("Depends: " + depends, flush=True)
        alternatives = [set(re.sub(r"\(.*?\)", "", a).strip() for a in clause.split("|"))
                        for clause in depends.split(",")]
        names = set().union(*alternatives) if alternatives else set()
        self.check(any(n.startswith("libglut") for n in names), "Depends names no libglut package")
        self.check(any(n.startswith("libglu1") for n in names), "Depends names no libglu package")
        self.check(any(re.match(r"libgl(1|x0)$|libopengl0$", n) for n in names),
                   "Depends names no libgl package")
        self.check(re.search(r"libc6 \(>= [0-9.]+\)", depends) is not None,
                   "Depends has no computed version bound on libc6")
        binary = self.installed(PROGRAM)
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]",
                            run(["readelf", "-d", str(binary)]).stdout)
        self.check(needed, "readelf finds no libraries that the binary needs")
        ldd = run(["ldd", str(binary)])
        self.check(ldd.returncode == 0, "ldd failed: " + ldd.stderr)
        paths = ldd_paths(ldd.stdout)
        for soname in needed:
            if not self.check(soname in paths, "ldd does not find " + soname):
                continue
            owner = owner_package(paths[soname])
            if self.check(owner is not None, "no package holds " + paths[soname]):
                self.check(any(owner in a for a in alternatives),
                           "%s (%s) is linked but Depends does not name it" % (owner, soname))

    def test_hardening(self):
        """What Debian's hardening flags leave in the program's ELF file."""
        binary = self.installed(PROGRAM)
        header = run(["readelf", "-hW", str(binary)]).stdout
        dynamic = run(["readelf", "-dW", str(binary)]).stdout
        segments = run(["readelf", "-lW", str(binary)]).stdout
        flags = " ".join(re.findall(r"\((?:FLAGS|FLAGS_1)\)\s+(?:Flags: )?(.*)", dynamic)).split()
        kind = re.search(r"Type:\s+(\S+)", header)
        self.assertIsNotNone(kind, "readelf -h gives no ELF type:\n" + header)
        print("ELF type: %s; dynamic flags: %s" % (kind.group(1), " ".join(flags)), flush=True)
        # -pie: a position-independent executable, one that the loader may put anywhere.
        self.check(re.search(r"Type:\s+DYN\b", header) and "PIE" in flags,
                   "the program is no position-independent executable (-pie)")
        # -z relro and -z now: the relocated data read-only once the loader has bound every
        # symbol.
        self.check(re.search(r"^\s*GNU_RELRO\s", segments, re.M),
                   "the program has no GNU_RELRO segment (-Wl,-z,relro)")
        self.check("BIND_NOW" in flags or "NOW" in flags,
                   "the program binds its symbols lazily, not BIND_NOW (-Wl,-z,now)")
        # -fstack-protector-strong guards the functions with arrays or taken addresses, which the
        # game has; a guarded function calls __stack_chk_fail when its canary is overwritten.
        imports = dynamic_symbols(binary, defined=False)
        self.check("__stack_chk_fail" in imports, "the program calls no __stack_chk_fail: no"
                   " stack protector (-fstack-protector-strong)")
        # -D_FORTIFY_SOURCE=2 turns calls of C library functions that have a __*_chk form into
        # calls of that form: printf's always, memcpy's where the size of the target is known. So
        # plain calls with no checked one mean fortify was off; a program that makes neither (the
        # game's one candidate, open with constant flags, is checked when compiled) shows nothing.
        ldd = ldd_paths(run(["ldd", str(binary)]).stdout)
        self.assertIn("libc.so.6", ldd, "ldd finds no libc.so.6 for the program")
        checked_forms = {n for n in dynamic_symbols(ldd["libc.so.6"], defined=True)
                         if n.startswith("__") and n.endswith("_chk")}
        fortifiable = {n[2:-4] for n in checked_forms}
        plain = sorted(imports & fortifiable)
        checked = sorted(imports & checked_forms)
        print("fortified calls: %s; fortifiable plain calls: %s"
              % (" ".join(checked) or "none", " ".join(plain) or "none"), flush=True)
        self.check(checked or not plain, "the program calls %s and no checked form of any"
                   " function (-D_FORTIFY_SOURCE=2)" % ", ".join(plain))

    # ---- The installed files ---------------------------------------------------------------

    def test_files(self):
        """The package installs these files and no other, the program an ELF executable."""
        files = {str(p.relative_to(self.root)) for p in self.root.rglob("*") if not p.is_dir()}
        expected = INSTALLED | ({DEBIAN_CHANGELOG} if ARGS.revision else set())
        self.check(files == expected, "installed files are %s; missing %s, unexpected %s"
                   % (sorted(files), sorted(expected - files), sorted(files - expected)))
        binary = self.installed(PROGRAM)
        self.check(os.access(binary, os.X_OK) and binary.read_bytes()[:4] == b"\x7fELF",
                   PROGRAM + " is no executable program")

    def test_changelogs(self):
        """The changelog, and the Debian changelog of a package with a revision, compressed as
        Debian wants, their latest entries for this version."""
        text = self.gunzip_as_debian_wants(self.installed("usr/share/doc/tolvane/changelog.gz"))
        self.check(text.startswith("tolvane (%s) " % ARGS.version),
                   "the changelog's latest entry is not for " + ARGS.version)
        if ARGS.revision:
            text = self.gunzip_as_debian_wants(self.installed(DEBIAN_CHANGELOG))
            self.check(text.startswith("tolvane (%s-%s) " % (ARGS.version, ARGS.revision)),
                       "the Debian changelog's latest entry is not for %s-%s"
                       % (ARGS.version, ARGS.revision))

    def test_copyright(self):
        """Debian's machine-readable format, with the holder and the text of LICENSE."""
        text = self.installed("usr/share/doc/tolvane/copyright").read_text()
        licence = ARGS.license.read_text()
        stanzas = [dict(re.findall(r"^([A-Za-z-]+): ?(.*(?:\n .*)*)", s, re.M))
                   for s in text.strip().split("\n\n")]
        self.check(stanzas[0].get("Format") ==
                   "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
                   "copyright has no Format line of the machine-readable format")
        files = [s for s in stanzas if "Files" in s]
        holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M)
        self.check(len(files) == 1 and files[0]["Files"] == "*" and holder
                   and files[0].get("Copyright") == holder.group(1)
                   and files[0].get("License") == "Expat",
                   "copyright does not give every file to %r under Expat"
                   % (holder and holder.group(1)))
        texts = [s["License"] for s in stanzas if "Files" not in s and "License" in s]
        body = licence[holder.end():].strip() if holder else ""
        lines = texts[0].split("\n") if len(texts) == 1 else []
        # Continuation lines start with a space; " ." stands for an empty line.
        given = "\n".join("" if line == " ." else line[1:] for line in lines[1:])
        self.check(lines[:1] == ["Expat"] and given == body,
                   "copyright does not carry the text of LICENSE as the Expat licence")

    def test_icons(self):
        """The scalable icon is an SVG image in the game's colours; each PNG icon has the size
        of its folder."""
        svg = ET.parse(self.installed(SVG_ICON)).getroot()
        self.check(svg.tag == "{http://www.w3.org/2000/svg}svg", "icon is no SVG image")
        fills = {e.get("fill", "").lower() for e in svg.iter()}
        for colour, what in [("#ffffff", "white"), ("#0000ff", "blue"), ("#ff0000", "red"),
                             ("#00ff00", "green")]:
            self.check(colour in fills, "icon has no %s (%s)" % (what, colour))
        for n in ICON_SIZES:
            png = self.root / ("usr/share/icons/hicolor/%dx%d/apps/%s.png" % (n, n, APP_ID))
            if self.check(png.is_file(), "the package has no %dx%d icon" % (n, n)):
                self.check(png_size(png) == (n, n), "%dx%d icon is %s" % (n, n, png_size(png)))

    def test_man_page(self):
        """The man page: compressed as Debian wants, for this version, no warning from groff,
        and rendered by man with its sections, every key and the program's promises."""
        page = self.installed(MAN_PAGE)
        text = self.gunzip_as_debian_wants(page)
        self.check(text.startswith('.TH TOLVANE 6 "" "tolvane %s"' % ARGS.version),
                   "man page header does not carry the version " + ARGS.version)
        self.check("@" not in text, "man page has an unsubstituted variable")
        plain = self.scratch / "tolvane.6"
        plain.write_bytes(gzip.decompress(page.read_bytes()))
        lint = run(["groff", "-man", "-ww", "-z", str(plain)])
        self.check(lint.returncode == 0 and lint.stderr == "", "groff warns:\n" + lint.stderr)
        env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
        man = run(["man", "-l", str(page)], env=env, stdin=subprocess.DEVNULL)
        text = man.stdout
        self.assertTrue(man.returncode == 0 and "TOLVANE(6)" in text,
                        "man -l did not render the page:\n" + man.stderr)
        for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CONTROLS", "EXIT STATUS",
                        "STANDARD OUTPUT", "STANDARD ERROR", "ENVIRONMENT", "FILES"]:
            self.check(re.search("^" + section + "$", text, re.M), "man page has no " + section)
        controls = text[text.find("\nCONTROLS\n"):text.find("\nEXIT STATUS\n")]
        for tag in KEY_TAGS:
            self.check(re.search(r"^ {7}" + re.escape(tag) + r"(\s|$)", controls, re.M),
                       "man page lists no key or button " + repr(tag))
        flat = " ".join(text.split())
        for phrase in ["upper-case letters", "-display", "DISPLAY", "OpenGL Error at",
                       "The player pressed q or Esc", "reads and writes no files"]:
            self.check(phrase in flat, "man page does not say " + repr(phrase))

    def test_desktop_entry(self):
        """desktop-file-validate has nothing to say; the entry starts the installed program,
        outside a terminal, among the games, with the installed icon."""
        entry = self.installed(DESKTOP_ENTRY)
        r = run(["desktop-file-validate", str(entry)])
        self.check(r.returncode == 0 and (r.stdout + r.stderr).strip() == "",
                   "desktop-file-validate:\n" + r.stdout + r.stderr)
        keys = dict(line.split("=", 1) for line in entry.read_text().splitlines() if "=" in line)
        self.check(keys.get("Type") == "Application", "desktop entry Type is not Application")
        self.check(keys.get("Terminal") == "false", "desktop entry runs in a terminal")
        # The class of the game's window, by which docks tie the running game to this entry.
        self.check(keys.get("StartupWMClass") == APP_ID,
                   "desktop entry StartupWMClass is not " + APP_ID)
        self.check("Game" in keys.get("Categories", "").split(";"), "desktop entry is not in Game")
        program = self.root / PROGRAM
        self.check(program.parent / keys.get("Exec", "-") == program,
                   "desktop entry Exec is not the installed program")
        self.check(keys.get("Icon") == APP_ID and (self.root / SVG_ICON).is_file(),
                   "desktop entry Icon is not the installed icon " + APP_ID)

    def test_metainfo(self):
        """The AppStream file passes appstreamcli, alone and with the tree, and names this
        version, the desktop entry and the icons that the package installs."""
        path = self.installed(METAINFO)
        r = run(["appstreamcli", "validate", "--no-net", str(path)])
        self.assertEqual(r.returncode, 0, "appstreamcli validate --no-net:\n" + r.stdout + r.stderr)
        print("appstreamcli: " + " ".join(r.stdout.split()), flush=True)
        # The whole tree too: the desktop entry that the file names must be there.
        r = run(["appstreamcli", "validate-tree", "--no-net", str(self.root)])
        self.check(r.returncode == 0,
                   "appstreamcli validate-tree --no-net:\n" + r.stdout + r.stderr)
        info = ET.parse(path).getroot()
        text = {tag: (info.findtext(tag) or "").strip() for tag in
                ["id", "project_license", "metadata_license", "summary", "launchable", "icon"]}
        self.check(text["id"] == APP_ID and path.name == APP_ID + ".metainfo.xml",
                   "AppStream id %r does not name its file %s" % (text["id"], path.name))
        self.check(text["project_license"] == "MIT",
                   "AppStream licence is %r" % text["project_license"])
        self.check(text["summary"] != "" and info.find("description/p") is not None,
                   "AppStream file has no summary and description")
        desktop = self.root / "usr/share/applications" / text["launchable"]
        self.check(desktop.is_file(), "AppStream launchable %r is no installed desktop entry"
                   % text["launchable"])
        icons = list((self.root / "usr/share/icons/hicolor").glob("*/apps/%s.*" % text["icon"]))
        self.check(len(icons) == len(ICON_SIZES) + 1, "AppStream icon %r has %d installed"
                   " pictures" % (text["icon"], len(icons)))
        self.check(info.find("screenshots/screenshot/image") is not None,
                   "AppStream file has no screenshot")
        self.check(info.find("content_rating[@type='oars-1.1']") is not None,
                   "AppStream file has no content rating")
        controls = {c.text for c in info.findall("supports/control")}
        self.check(controls == {"pointing", "keyboard"}, "AppStream controls are %s" % controls)
        releases = [r.get("version") for r in info.findall("releases/release")]
        self.check(releases[:1] == [ARGS.version], "AppStream's latest release is %s, not %s"
                   % (releases[:1], ARGS.version))

    # ---- The installed game ----------------------------------------------------------------

    def test_game(self):
        """The unpacked game, in the shared server as the end-to-end tests run it: an 800x600
        window, a few seconds of play on its own, the banner, nothing on standard error and
        status 0 on q."""
        binary = self.installed(PROGRAM)
        with Xvfb(1024, 768, log_dir=str(self.scratch)) as xvfb, \
                Game(str(binary), xvfb, str(self.scratch), name="unpacked",
                     env={"LIBGL_ALWAYS_SOFTWARE": "1"}) as game:
            self.check(game.geometry()[2:] == (800, 600), "window is not 800x600")
            time.sleep(3)
            self.assertTrue(game.running(), "the game ended by itself")
            status = game.quit()
            self.check(status == 0, "exit status on q is %s, not 0" % status)
            self.check(game.stdout() == BANNER, "standard output is not the banner")
            self.check(game.stderr() == b"", "standard error is not empty: %r" % game.stderr())


def arguments(parser):
    parser.add_argument("--deb", required=True, type=Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--revision", default="", help="the Debian revision, if the tree has one")
    parser.add_argument("--license", required=True, type=Path, help="the project's LICENSE")
    parser.add_argument("--scratch", required=True, type=Path)


def setup(options):
    global ARGS
    ARGS = options


if __name__ == "__main__":
    runner.main(arguments, setup)
