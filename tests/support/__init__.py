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
    session    a short scripted session of the game, and figures of a run (memory, libraries)
    pe         Windows programs and DLLs read: flags, imports, exports, icon groups, version;
               .ico files
    runner     run_tests: the exit rule of every unittest script (ran something, skipped
               nothing, failed nothing)
    checks     check and failures, for the scripts that go on past a failed check

A script imports it from the folder above, leaving no bytecode in the source tree:

    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    from support.x11 import Game, Xvfb  # noqa: E402

No test module imports another: what two suites need lives here.
"""
