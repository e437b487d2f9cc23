"""What the tolvane program says and where, on each platform: its title, its banner, and the
named differences of the Windows program under wine.

    TITLE, BANNER                the window's title; the help banner on standard output (bytes)
    Linux, Windows               .banner, .position, .window_timeout, .paused_share,
                                 .argv0(program), .stderr(argv0)
    platform_of(program)         Windows for an MZ executable, else Linux
    windows_path(path)           the path as a program under wine sees it
"""

import os

TITLE = "Zanther - Tolvane"
# The help banner on standard output, as bytes: the program writes nothing else there.
BANNER = ("\n" + "-" * 71 + "\n"
          "Zanther Programming Tolvane - Simple 2D Game\n"
          "Inputs:\n"
          "\n"
          "\tz: Move cannon to the left\n"
          "\tx: Move cannon to the right\n"
          "\tf: Toggle full screen mode\n"
          "\tr: Reset the game\n"
          "\tq: Quit (or ESC) \n"
          "\t+: Speed up the ball\n"
          "\t-: Slow down the ball\n"
          + "-" * 71 + "\n").encode()


class Linux:
    """What the Linux program shows; the tests are written against it."""

    banner = BANNER
    # Where the window's inside lies: the position the program asks for.
    position = (100, 50)
    # Seconds from the start to the window.
    window_timeout = 20
    # The share of one core that a paused game may take.
    paused_share = 0.02

    @staticmethod
    def argv0(program):
        """The program's own name for itself, when started from this path."""
        return program

    @staticmethod
    def stderr(argv0):
        """All the program writes to standard error in a run without GL errors."""
        return b""


class Windows(Linux):
    """The Windows program under wine: each difference from Linux, and why."""

    # The Windows console's C runtime writes text with CR LF line ends.
    banner = BANNER.replace(b"\n", b"\r\n")
    # Windows places a window's frame where the program asks; the inside, which X sees as the
    # window, lies within wine's default frame: 4 pixels of border, and the caption above.
    position = (104, 73)
    # wine first starts its server and its desktop process in the run's new prefix.
    window_timeout = 40
    # Under wine each pass of freeglut's main loop calls wine's server (for the messages and the
    # wait), which about doubles the cost of a paused pass: 1.7 to 2.0 % of a core here, against
    # 0.7 to 0.9 % on Linux. A game that does not wait while paused takes a whole core.
    paused_share = 0.04
    # The Windows program has no guard of its own against closed standard descriptors: its
    # streams are Windows handles, and Windows reuses no missing one. wine-run gives wine
    # /dev/null for a closed one (see there), which the streams test finds as on Linux.
    # test_server_gone does not apply: Windows has no X server to lose, and under wine the lost
    # server ends wine's own connection; tests/windows/CMakeLists.txt leaves it out.

    @staticmethod
    def argv0(program):
        return windows_path(program)

    @staticmethod
    def stderr(argv0):
        # wine hands the program X's DISPLAY variable, which freeglut for Windows takes for the
        # name of a display device; opening it fails, and freeglut warns once at start (through
        # the C runtime, so with CR LF). On Windows itself DISPLAY is not set.
        return ("freeglut (%s): fgPlatformInitialize: CreateDC failed, Screen size info may be "
                "incorrect\r\nThis is quite likely caused by a bad '-display' parameter\r\n"
                % argv0).encode()


def windows_path(path):
    """The path as a Windows program under wine sees it: on drive Z:, the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def platform_of(program):
    """Windows for a Windows program (an MZ executable), else Linux."""
    with open(program, "rb") as f:
        return Windows if f.read(2) == b"MZ" else Linux
