"""What the test suites of tolvane share: Python 3 standard library only.

    process    child processes that die with the test and stop by their PID; wait_until
    image      the Image type; PNG read and written, XWD read
    program    the program's title and banner, and how the Windows program differs
    picture    the colours and the layout at start; the ball, marker, barrel and pellets found
               in a picture; PictureChecks, the picture checks as a TestCase mixin
    x11        Xvfb, the ctypes X client XClient, and Game, the program run on a server
    site       Site, the web build served (with a script put first in its page if asked);
               Device, a screen for a browser to emulate
    engine     what every browser engine's driver shares: Browser, Channel (numbered commands
               and events), Page (the one page interface), the one key table, Unsupported
    engines    the registry of the engines: each one's module, tools, environment,
               capabilities and the tests it cannot run
    chromium   headless Chromium and its Page, driven over DevTools on a pipe
    firefox    Firefox and its Page, driven over WebDriver BiDi
    webkit     WebKit (MiniBrowser) and its Page, driven through WebKitWebDriver
    webdriver  what those two share: W3C input actions, a WebSocket client, the page-side
               error collector
    webgame    WebGame, the game in a page by the page's ids, with the plays the tests share
    webtest    WebTest, the web tests' test case, and their scripts' command line
    session    a short scripted session of the game
    figures    figures of a run: memory, the libraries loaded, the time
    pe         Windows programs and DLLs read: flags, imports, exports, icon groups, version;
               .ico files
    runner     main, the whole of a test script's __main__; Checks, for a test that goes on
               past a fault; FailureSeen, for a class that keeps what its tests made after a
               failure; the exit rule of every script (ran something, skipped nothing, failed
               nothing)

A script imports it as `from support.x11 import Game, Xvfb`, with tests/ on PYTHONPATH and no
bytecode written, as CTest runs every Python test (tolvane_python_tests), and as by hand:

    PYTHONPATH=tests python3 tests/e2e/test_game.py --program build/tolvane --out build/e2e

No test module imports another: what two suites need lives here.
"""
