#!/usr/bin/env python3
"""Builds the Debian package from a configured build, unpacks it into a scratch root and checks
what a user would get: the file name and computed dependencies, the installed files, the man
page, the desktop entry, and the installed game itself in its own Xvfb."""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
from pathlib import Path

# The title, the banner and the private X server of the end-to-end harness beside this folder.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from harness import BANNER, TITLE, Xvfb  # noqa: E402

INSTALLED = {
    "usr/bin/tolvane",
    "usr/share/man/man6/tolvane.6",
    "usr/share/applications/tolvane.desktop",
    "usr/share/icons/hicolor/scalable/apps/tolvane.svg",
}
# Tags of the man page's key list, as they start a line of the rendered page.
KEY_TAGS = ["q, Esc", "+", "-", "z", "x", "f", "p", "r", "Motion", "Left button"]

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return ok


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def wait_for(predicate, seconds, step=0.1):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


# ---- The package ---------------------------------------------------------------------------------


def build_package(build_dir, config, out):
    r = run(["cpack", "--config", str(build_dir / "CPackConfig.cmake"), "-C", config, "-B",
             str(out)])
    if not check(r.returncode == 0, "cpack failed:\n" + r.stdout + r.stderr):
        return None
    debs = sorted(p.name for p in out.glob("*.deb"))
    check(len(debs) == 1, "cpack made %s, not one package" % debs)
    return out / debs[0] if debs else None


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
    check("tolvane" in fields["Maintainer"], "Maintainer does not name the project: "
          + fields["Maintainer"])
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


# ---- The installed files --------------------------------------------------------------------------


def check_files(root, version):
    files = {str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir()}
    check(files == INSTALLED, "installed files are %s" % sorted(files))
    binary = root / "usr/bin/tolvane"
    if binary.exists():
        check(os.access(binary, os.X_OK) and binary.read_bytes()[:4] == b"\x7fELF",
              "usr/bin/tolvane is no executable program")
    page = root / "usr/share/man/man6/tolvane.6"
    if page.exists():
        text = page.read_text()
        check(text.startswith('.TH TOLVANE 6 "" "tolvane %s"' % version),
              "man page header does not carry the version " + version)
        check("@" not in text, "man page has an unsubstituted variable")
    icon = root / "usr/share/icons/hicolor/scalable/apps/tolvane.svg"
    if icon.exists():
        svg = ET.parse(icon).getroot()
        check(svg.tag == "{http://www.w3.org/2000/svg}svg", "icon is no SVG image")
        fills = {e.get("fill", "").lower() for e in svg.iter()}
        for colour, what in [("#ffffff", "white"), ("#0000ff", "blue"), ("#ff0000", "red"),
                             ("#00ff00", "green")]:
            check(colour in fills, "icon has no %s (%s)" % (what, colour))


def check_man_page(page):
    lint = run(["groff", "-man", "-ww", "-z", str(page)])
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
    check((root / "usr/bin" / keys.get("Exec", "-")).is_file(),
          "desktop entry Exec is not the installed program")
    icons = root / "usr/share/icons/hicolor/scalable/apps"
    check((icons / (keys.get("Icon", "-") + ".svg")).is_file(),
          "desktop entry Icon is not the installed icon")


# ---- The installed game ----------------------------------------------------------------------------


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def check_game(binary, scratch):
    # The harness's server: it checks that the display answers, and never resets.
    with Xvfb(1024, 768, log_dir=str(scratch)) as xvfb:
        game = None
        try:
            env = xvfb.env(LIBGL_ALWAYS_SOFTWARE="1")
            out, err = open(scratch / "stdout", "w+"), open(scratch / "stderr", "w+")
            game = subprocess.Popen([str(binary)], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err)

            def window():
                r = run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE], env=env)
                return r.stdout.split()[0] if r.returncode == 0 and r.stdout.split() else None

            win = wait_for(window, 20)
            if check(win is not None, "no visible window titled %r" % TITLE):
                info = run(["xwininfo", "-id", win], env=env).stdout
                check("Width: 800" in info and "Height: 600" in info, "window is not 800x600")
                # A few seconds of play: the game must keep running on its own.
                time.sleep(3)
                check(game.poll() is None, "the game ended by itself")
                # No window manager: the keyboard follows the pointer into the window.
                run(["xdotool", "mousemove", "--window", win, "400", "300"], env=env)
                run(["xdotool", "key", "q"], env=env)
            try:
                status = game.wait(15)
            except subprocess.TimeoutExpired:
                status = None
            check(status == 0, "exit status on q is %s, not 0" % status)
            out.seek(0)
            err.seek(0)
            check(out.read() == BANNER.decode(), "standard output is not the banner")
            errors = err.read()
            check(errors == "", "standard error is not empty:\n" + errors)
        finally:
            if game is not None:
                stop(game)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True, type=Path)
    ap.add_argument("--config", default="Release")
    ap.add_argument("--version", required=True)
    ap.add_argument("--scratch", required=True, type=Path)
    args = ap.parse_args()

    started = time.monotonic()
    scratch = args.scratch
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()

    deb = build_package(args.build_dir, args.config, scratch / "out")
    if deb is not None:
        depends = check_control(deb, args.version, arch)
        root = scratch / "root"
        r = run(["dpkg-deb", "-x", str(deb), str(root)])
        if check(r.returncode == 0, "dpkg-deb -x failed: " + r.stderr):
            print("Files:\n  " + "\n  ".join(sorted(
                "/" + str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())))
            check_files(root, args.version)
            check_depends(depends, root / "usr/bin/tolvane")
            check_man_page(root / "usr/share/man/man6/tolvane.6")
            check_desktop_entry(root / "usr/share/applications/tolvane.desktop", root)
            check_game(root / "usr/bin/tolvane", scratch)

    print("package check: %.1f s" % (time.monotonic() - started))
    if failures:
        print("%d failed" % len(failures))
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
