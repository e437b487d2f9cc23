"""Checks the cross-built tolvane.exe from its PE headers: a console program that enters GLUT
through the functions that pass the program's exit, reads the clock through _ftime64 alone, and
needs only system DLLs, GL, GLU and GLUT. With --glut, checks that the GLUT DLL exports those
functions and needs no MinGW runtime DLL either.

    PYTHONPATH=tests python3 tests/windows/test_program.py --program path/to/tolvane.exe \\
        [--glut path/to/glut32.dll] [ProgramTest.test_program]
"""

import struct
import unittest

from support import pe, runner

CONSOLE_SUBSYSTEM = 3
# Every way of reading the clock but the one the Windows build is to use.
OTHER_CLOCKS = {"ftime", "_ftime", "_ftime32", "_ftime32_s", "_ftime64_s", "_ftime_s"}
CRT_DLLS = ("msvcrt.dll", "ucrtbase.dll", "api-ms-win-crt-")
MINGW_DLLS = ("libstdc++", "libgcc_s", "libwinpthread")
GLUT_ENTRIES = ("__glutInitWithExit", "__glutCreateWindowWithExit")


def read_pe(path):
    """Returns the subsystem, a {dll name (lower case): set of imported names} map and the set
    of exported names."""
    program = pe.PE(path)
    return program.subsystem, program.imports(), program.exports()


def mingw_dlls(imports):
    return ["needs the MinGW runtime DLL %s" % dll for dll in sorted(imports)
            if dll.startswith(MINGW_DLLS)]


def glut_problems(path):
    try:
        _, imports, exports = read_pe(path)
    except (OSError, ValueError, struct.error) as e:
        return ["%s is not a readable Windows DLL: %s" % (path, e)]
    found = ["does not export %s" % name for name in GLUT_ENTRIES if name not in exports]
    return found + mingw_dlls(imports)


def problems(path):
    try:
        subsystem, imports, _ = read_pe(path)
    except (OSError, ValueError, struct.error) as e:
        return ["%s is not a readable Windows program: %s" % (path, e)]
    found = []
    if subsystem != CONSOLE_SUBSYSTEM:
        found.append("subsystem is %d, not %d (console)" % (subsystem, CONSOLE_SUBSYSTEM))

    glut = imports.get("glut32.dll")
    if glut is None:
        found.append("imports nothing from glut32.dll")
    else:
        for name in GLUT_ENTRIES:
            if name not in glut:
                found.append("does not import %s from glut32.dll" % name)
        for name in ("glutInit", "glutCreateWindow"):
            if name in glut:
                found.append("imports %s instead of its variant that takes exit" % name)
    for dll in ("opengl32.dll", "glu32.dll"):
        if dll not in imports:
            found.append("imports nothing from %s" % dll)

    crt = {dll: names for dll, names in imports.items() if dll.startswith(CRT_DLLS)}
    if not any("_ftime64" in names for names in crt.values()):
        found.append("does not import _ftime64 from the C runtime")
    for dll, names in sorted(imports.items()):
        for name in sorted(names & OTHER_CLOCKS):
            found.append("imports %s from %s" % (name, dll))
    return found + mingw_dlls(imports)


OPTIONS = None


class ProgramTest(unittest.TestCase):
    def test_program(self):
        """The program's subsystem, its GLUT entries, its clock and the DLLs it needs."""
        self.assertEqual(problems(OPTIONS.program), [])

    def test_glut(self):
        """The GLUT DLL's exports, and no MinGW DLL."""
        if not OPTIONS.glut:
            self.skipTest("no --glut given")
        self.assertEqual(glut_problems(OPTIONS.glut), [])


def arguments(parser):
    parser.add_argument("--program", required=True, help="tolvane.exe")
    parser.add_argument("--glut", help="the GLUT DLL beside it")


def setup(options):
    global OPTIONS
    OPTIONS = options


if __name__ == "__main__":
    runner.main(arguments, setup)
