#!/usr/bin/env python3
"""Unpacks the Debian package into a scratch root and checks what a user would get: the file name
and computed dependencies, the installed files, the man page, the licence and changelog, the
desktop entry, the icons and the AppStream file, and the installed game itself in its own Xvfb."""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
from pathlib import Path

# The banner, the PNG header and the private X server of the shared test support.
from support.checks import check, failures
from support.image import png_header
from support.program import BANNER
from support.x11 import Game, Xvfb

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
# Tags of the man page's key list, as they start a line of the rendered page.
KEY_TAGS = ["q, Esc", "+", "-", "z", "x", "f", "p", "r", "Motion", "Left button"]

def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


# ---- The package ---------------------------------------------------------------------------------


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


def check_control(deb, version, arch):
    """The control fields; version is the package's, with its Debian revision if it has one."""
    check(deb.name == "tolvane_%s_%s.deb" % (version, arch), "file name is " + deb.name)
    fields = {}
    for name in ["Package", "Version", "Architecture", "Section", "Maintainer", "Depends",
                 "Description"]:
        fields[name] = run(["dpkg-deb", "-f", str(deb), name]).stdout.strip()
    print("Depends: " + fields["Depends"], flush=True)
    check(fields["Package"] == "tolvane", "Package is " + fields["Package"])
    check(fields["Version"] == version, "Version is " + fields["Version"])
    check(fields["Architecture"] == arch, "Architecture is " + fields["Architecture"])
    check(fields["Section"] == "games", "Section is " + fields["Section"])
    check(re.fullmatch(r"[^<>]*\w[^<>]* <[^@<> ]+@[^@<> ]+\.[^@<> ]+>", fields["Maintainer"]),
          "Maintainer is not a name and an address: " + fields["Maintainer"])
    description = fields["Description"].splitlines()
    check(len(description) >= 2 and all(len(line) < 80 for line in description),
          "Description needs a summary and a long text in short lines")
    return fields["Depends"]


def check_depends(depends, binary):
    # What dpkg-shlibdeps computes carries version bounds from the libraries' symbol files.
    alternatives = [set(re.sub(r"\(.*?\)", "", a).strip() for a in clause.split("|"))
                    for clause in depends.split(",")]
    names = set().union(*alternatives) if alternatives else set()
    check(any(n.startswith("libglut") for n in names), "Depends names no libglut package")
    check(any(n.startswith("libglu1") for n in names), "Depends names no libglu package")
    check(any(re.match(r"libgl(1|x0)$|libopengl0$", n) for n in names),
          "Depends names no libgl package")
    check(re.search(r"libc6 \(>= [0-9.]+\)", depends) is not None,
          "Depends has no computed version bound on libc6")
    # Every library that the binary links directly must come from a package that Depends names.
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]",
                        run(["readelf", "-d", str(binary)]).stdout)
    check(needed, "readelf finds no libraries that the binary needs")
    ldd = run(["ldd", str(binary)])
    check(ldd.returncode == 0, "ldd failed: " + ldd.stderr)
    paths = dict(re.findall(r"^\s*(\S+) => (/\S+)", ldd.stdout, re.M))
    for soname in needed:
        if not check(soname in paths, "ldd does not find " + soname):
            continue
        owner = owner_package(paths[soname])
        if check(owner is not None, "no package holds " + paths[soname]):
            check(any(owner in a for a in alternatives),
                  "%s (%s) is linked but Depends does not name it" % (owner, soname))


def dynamic_symbols(elf, defined):
    """The names, without versions, of the dynamic symbols that an ELF file defines or imports."""
    names = set()
    for line in run(["readelf", "--dyn-syms", "-W", str(elf)]).stdout.splitlines():
        f = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(f) >= 8 and f[0].endswith(":") and (f[6] != "UND") == defined:
            names.add(f[7].split("@")[0])
    return names


def check_hardening(binary):
    """What Debian's hardening flags leave in the program's ELF file."""
    header = run(["readelf", "-hW", str(binary)]).stdout
    dynamic = run(["readelf", "-dW", str(binary)]).stdout
    segments = run(["readelf", "-lW", str(binary)]).stdout
    flags = " ".join(re.findall(r"\((?:FLAGS|FLAGS_1)\)\s+(?:Flags: )?(.*)", dynamic)).split()
    print("ELF type: %s; dynamic flags: %s" % (
        re.search(r"Type:\s+(\S+)", header).group(1), " ".join(flags)), flush=True)
    # -pie: a position-independent executable, one that the loader may put anywhere.
    check(re.search(r"Type:\s+DYN\b", header) and "PIE" in flags,
          "the program is no position-independent executable (-pie)")
    # -z relro and -z now: the relocated data read-only once the loader has bound every symbol.
    check(re.search(r"^\s*GNU_RELRO\s", segments, re.M), "the program has no GNU_RELRO segment"
          " (-Wl,-z,relro)")
    check("BIND_NOW" in flags or "NOW" in flags, "the program binds its symbols lazily, not"
          " BIND_NOW (-Wl,-z,now)")
    # -fstack-protector-strong guards the functions with arrays or taken addresses, which the
    # game has; a guarded function calls __stack_chk_fail when its canary is overwritten.
    imports = dynamic_symbols(binary, defined=False)
    check("__stack_chk_fail" in imports, "the program calls no __stack_chk_fail: no stack"
          " protector (-fstack-protector-strong)")
    # -D_FORTIFY_SOURCE=2 turns calls of C library functions that have a __*_chk form into
    # calls of that form: printf's always, memcpy's where the size of the target is known. So
    # plain calls with no checked one mean fortify was off; a program that makes neither (the
    # game's one candidate, open with constant flags, is checked when compiled) shows nothing.
    ldd = dict(re.findall(r"^\s*(\S+) => (/\S+)", run(["ldd", str(binary)]).stdout, re.M))
    if not check("libc.so.6" in ldd, "ldd finds no libc.so.6 for the program"):
        return
    checked_forms = {n for n in dynamic_symbols(ldd["libc.so.6"], defined=True)
                     if n.startswith("__") and n.endswith("_chk")}
    fortifiable = {n[2:-4] for n in checked_forms}
    plain = sorted(imports & fortifiable)
    checked = sorted(imports & checked_forms)
    print("fortified calls: %s; fortifiable plain calls: %s"
          % (" ".join(checked) or "none", " ".join(plain) or "none"), flush=True)
    check(checked or not plain, "the program calls %s and no checked form of any function"
          " (-D_FORTIFY_SOURCE=2)" % ", ".join(plain))


# ---- The installed files --------------------------------------------------------------------------


def gunzip_as_debian_wants(path):
    """The text of a file that Debian wants compressed with gzip -9n, or None if it is not."""
    data = path.read_bytes()
    if not check(data[:2] == b"\x1f\x8b", "%s is not compressed with gzip" % path.name):
        return None
    # gzip -n leaves out the name and the time stamp (flags and mtime zero), -9 sets XFL 2.
    check(data[3] == 0 and data[4:8] == b"\0\0\0\0" and data[8] == 2,
          "%s is not compressed with gzip -9n" % path.name)
    return gzip.decompress(data).decode()


def png_size(path):
    try:
        return png_header(path.read_bytes())[:2]
    except ValueError:
        return None


def check_files(root, version, revision, licence):
    files = {str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir()}
    expected = INSTALLED | ({DEBIAN_CHANGELOG} if revision else set())
    check(files == expected, "installed files are %s" % sorted(files))
    binary = root / PROGRAM
    if binary.exists():
        check(os.access(binary, os.X_OK) and binary.read_bytes()[:4] == b"\x7fELF",
              PROGRAM + " is no executable program")
    page = root / "usr/share/man/man6/tolvane.6.gz"
    text = gunzip_as_debian_wants(page) if page.exists() else None
    if text is not None:
        check(text.startswith('.TH TOLVANE 6 "" "tolvane %s"' % version),
              "man page header does not carry the version " + version)
        check("@" not in text, "man page has an unsubstituted variable")
    changelog = root / "usr/share/doc/tolvane/changelog.gz"
    text = gunzip_as_debian_wants(changelog) if changelog.exists() else None
    if text is not None:
        check(text.startswith("tolvane (%s) " % version),
              "the changelog's latest entry is not for " + version)
    debian = root / DEBIAN_CHANGELOG
    text = gunzip_as_debian_wants(debian) if debian.exists() else None
    if text is not None:
        check(text.startswith("tolvane (%s-%s) " % (version, revision)),
              "the Debian changelog's latest entry is not for %s-%s" % (version, revision))
    copyright = root / "usr/share/doc/tolvane/copyright"
    if copyright.exists():
        check_copyright(copyright.read_text(), licence)
    icons = root / "usr/share/icons/hicolor"
    svg_path = icons / "scalable/apps" / (APP_ID + ".svg")
    if svg_path.exists():
        svg = ET.parse(svg_path).getroot()
        check(svg.tag == "{http://www.w3.org/2000/svg}svg", "icon is no SVG image")
        fills = {e.get("fill", "").lower() for e in svg.iter()}
        for colour, what in [("#ffffff", "white"), ("#0000ff", "blue"), ("#ff0000", "red"),
                             ("#00ff00", "green")]:
            check(colour in fills, "icon has no %s (%s)" % (what, colour))
    for n in ICON_SIZES:
        png = icons / ("%dx%d/apps" % (n, n)) / (APP_ID + ".png")
        if png.exists():
            check(png_size(png) == (n, n), "%dx%d icon is %s" % (n, n, png_size(png)))


def check_copyright(text, licence):
    """Debian's machine-readable format, with the holder and the text of LICENSE."""
    stanzas = [dict(re.findall(r"^([A-Za-z-]+): ?(.*(?:\n .*)*)", s, re.M))
               for s in text.strip().split("\n\n")]
    check(stanzas[0].get("Format") ==
          "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
          "copyright has no Format line of the machine-readable format")
    files = [s for s in stanzas if "Files" in s]
    holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M)
    check(len(files) == 1 and files[0]["Files"] == "*" and holder
          and files[0].get("Copyright") == holder.group(1) and files[0].get("License") == "Expat",
          "copyright does not give every file to %r under Expat" % (holder and holder.group(1)))
    texts = [s["License"] for s in stanzas if "Files" not in s and "License" in s]
    body = licence[holder.end():].strip() if holder else ""
    lines = texts[0].split("\n") if len(texts) == 1 else []
    # Continuation lines start with a space; " ." stands for an empty line.
    given = "\n".join("" if line == " ." else line[1:] for line in lines[1:])
    check(lines[:1] == ["Expat"] and given == body,
          "copyright does not carry the text of LICENSE as the Expat licence")


def check_metainfo(path, root, version):
    r = run(["appstreamcli", "validate", "--no-net", str(path)])
    if not check(r.returncode == 0, "appstreamcli validate --no-net:\n" + r.stdout + r.stderr):
        return
    print("appstreamcli: " + " ".join(r.stdout.split()), flush=True)
    # The whole tree too: the desktop entry that the file names must be there.
    r = run(["appstreamcli", "validate-tree", "--no-net", str(root)])
    check(r.returncode == 0, "appstreamcli validate-tree --no-net:\n" + r.stdout + r.stderr)
    info = ET.parse(path).getroot()
    text = {tag: (info.findtext(tag) or "").strip() for tag in
            ["id", "project_license", "metadata_license", "summary", "launchable", "icon"]}
    check(text["id"] == APP_ID and path.name == APP_ID + ".metainfo.xml",
          "AppStream id %r does not name its file %s" % (text["id"], path.name))
    check(text["project_license"] == "MIT", "AppStream licence is %r" % text["project_license"])
    check(text["summary"] != "" and info.find("description/p") is not None,
          "AppStream file has no summary and description")
    desktop = root / "usr/share/applications" / text["launchable"]
    check(desktop.is_file(), "AppStream launchable %r is no installed desktop entry"
          % text["launchable"])
    icons = list((root / "usr/share/icons/hicolor").glob("*/apps/%s.*" % text["icon"]))
    check(len(icons) == len(ICON_SIZES) + 1, "AppStream icon %r has %d installed pictures"
          % (text["icon"], len(icons)))
    check(info.find("screenshots/screenshot/image") is not None, "AppStream file has no screenshot")
    check(info.find("content_rating[@type='oars-1.1']") is not None,
          "AppStream file has no content rating")
    controls = {c.text for c in info.findall("supports/control")}
    check(controls == {"pointing", "keyboard"}, "AppStream controls are %s" % controls)
    releases = [r.get("version") for r in info.findall("releases/release")]
    check(releases[:1] == [version], "AppStream's latest release is %s, not %s"
          % (releases[:1], version))


def check_man_page(page, scratch):
    if not page.exists():
        return
    plain = scratch / "tolvane.6"
    plain.write_bytes(gzip.decompress(page.read_bytes()))
    lint = run(["groff", "-man", "-ww", "-z", str(plain)])
    check(lint.returncode == 0 and lint.stderr == "", "groff warns:\n" + lint.stderr)
    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    man = run(["man", "-l", str(page)], env=env, stdin=subprocess.DEVNULL)
    text = man.stdout
    if not check(man.returncode == 0 and "TOLVANE(6)" in text,
                 "man -l did not render the page:\n" + man.stderr):
        return
    for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CONTROLS", "EXIT STATUS",
                    "STANDARD OUTPUT", "STANDARD ERROR", "ENVIRONMENT", "FILES"]:
        check(re.search("^" + section + "$", text, re.M), "man page has no " + section)
    controls = text[text.find("\nCONTROLS\n"):text.find("\nEXIT STATUS\n")]
    for tag in KEY_TAGS:
        check(re.search(r"^ {7}" + re.escape(tag) + r"(\s|$)", controls, re.M),
              "man page lists no key or button " + repr(tag))
    flat = " ".join(text.split())
    for phrase in ["upper-case letters", "-display", "DISPLAY", "OpenGL Error at",
                   "The player pressed q or Esc", "reads and writes no files"]:
        check(phrase in flat, "man page does not say " + repr(phrase))


def check_desktop_entry(entry, root):
    r = run(["desktop-file-validate", str(entry)])
    check(r.returncode == 0 and (r.stdout + r.stderr).strip() == "",
          "desktop-file-validate:\n" + r.stdout + r.stderr)
    keys = dict(line.split("=", 1) for line in entry.read_text().splitlines() if "=" in line)
    check(keys.get("Type") == "Application", "desktop entry Type is not Application")
    check(keys.get("Terminal") == "false", "desktop entry runs in a terminal")
    check("Game" in keys.get("Categories", "").split(";"), "desktop entry is not in Game")
    check((root / PROGRAM).parent / keys.get("Exec", "-") == root / PROGRAM,
          "desktop entry Exec is not the installed program")
    icons = root / "usr/share/icons/hicolor"
    check(keys.get("Icon") == APP_ID and (icons / "scalable/apps" / (APP_ID + ".svg")).is_file(),
          "desktop entry Icon is not the installed icon " + APP_ID)


# ---- The installed game ----------------------------------------------------------------------------


def check_game(binary, scratch):
    # The shared server and game, as the end-to-end tests run them.
    with Xvfb(1024, 768, log_dir=str(scratch)) as xvfb:
        try:
            with Game(str(binary), xvfb, str(scratch), name="unpacked",
                      env={"LIBGL_ALWAYS_SOFTWARE": "1"}) as game:
                check(game.geometry()[2:] == (800, 600), "window is not 800x600")
                # A few seconds of play: the game must keep running on its own.
                time.sleep(3)
                check(game.running(), "the game ended by itself")
                status = game.quit()
                check(status == 0, "exit status on q is %s, not 0" % status)
                check(game.stdout() == BANNER, "standard output is not the banner")
                check(game.stderr() == b"", "standard error is not empty: %r" % game.stderr())
        except (RuntimeError, TimeoutError, subprocess.TimeoutExpired) as e:
            check(False, "the unpacked game: %s" % e)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--deb", required=True, type=Path)
    ap.add_argument("--version", required=True)
    ap.add_argument("--revision", default="", help="the Debian revision, if the tree has one")
    ap.add_argument("--license", required=True, type=Path, help="the project's LICENSE")
    ap.add_argument("--scratch", required=True, type=Path)
    args = ap.parse_args()

    started = time.monotonic()
    scratch = args.scratch
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()

    deb = args.deb
    if check(deb.is_file(), "no package at %s" % deb):
        full = args.version + ("-" + args.revision if args.revision else "")
        depends = check_control(deb, full, arch)
        root = scratch / "root"
        r = run(["dpkg-deb", "-x", str(deb), str(root)])
        if check(r.returncode == 0, "dpkg-deb -x failed: " + r.stderr):
            print("Files:\n  " + "\n  ".join(sorted(
                "/" + str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())))
            check_files(root, args.version, args.revision, args.license.read_text())
            check_depends(depends, root / PROGRAM)
            check_hardening(root / PROGRAM)
            check_man_page(root / "usr/share/man/man6/tolvane.6.gz", scratch)
            check_desktop_entry(root / "usr/share/applications" / (APP_ID + ".desktop"), root)
            check_metainfo(root / "usr/share/metainfo" / (APP_ID + ".metainfo.xml"), root,
                           args.version)
            check_game(root / PROGRAM, scratch)

    print("package check: %.1f s" % (time.monotonic() - started))
    if failures:
        print("%d failed" % len(failures))
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
