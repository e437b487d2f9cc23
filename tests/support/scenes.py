"""The named scenes of tests/web/Scenes.cpp, laid in a page of a scene site (Chromium's) or given
to the desktop's tolvane_scene, and the named ways of calling GL wrongly there.

A scene's settings are changed by keys: lay(page, "in-flight", pellets=5000) or
desktop_args("aimed-100", cannon=45). A name or key the table does not have raises ValueError.
"""

import json


def keys(settings):
    """Settings as the scene table reads them: "key=value" apart by spaces, booleans as 0 or 1."""
    return " ".join("%s=%s" % (key, int(value) if isinstance(value, bool) else repr(value))
                    for key, value in settings.items())


def _ask(page, function, *args):
    """The text that the scene site's C function of string arguments answers."""
    return page.evaluate("Module.ccall(%s, 'string', %s, %s)"
                         % (json.dumps(function), json.dumps(["string"] * len(args)),
                            json.dumps(list(args))))


def lay(page, name, frames=1, timeout=10, **settings):
    """Lays the named scene in the page and waits until it has drawn that many frames."""
    page.call("Page.bringToFront")  # a tab behind another has no animation frames
    wrong = _ask(page, "sceneLay", name, keys(settings))
    if wrong:
        raise ValueError(wrong)
    if frames:
        page.wait_for("Module._sceneFrames() >= %d" % frames, timeout,
                      "%d frames of scene %s" % (frames, name))


def desktop_args(name, **settings):
    """The command line of tolvane_scene for the named scene."""
    return ["--scene", name] + keys(settings).split()


def misuse(page, name):
    """Calls GL wrongly in the page in the named way, its errors reported as the game's."""
    wrong = _ask(page, "sceneMisuse", name)
    if wrong:
        raise ValueError(wrong)


def misuse_names(page):
    """The names of every way of misuse that the page knows."""
    return _ask(page, "sceneMisuseNames").split()
