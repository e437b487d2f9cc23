"""The files of a web site that the build made: the game's by their names, which are plain
(tolvane.js) in the scene sites and by content (tolvane.<hash>.js) in the game's site.

    game_file(site_dir, ".wasm") -> "tolvane.<hash>.wasm" or "tolvane.wasm"
    HASHED                          the pattern of a name by content
"""

import os
import re

HASHED = re.compile(r"^(?P<stem>[a-z0-9-]+)\.(?P<hash>[0-9a-f]{16})(?P<ext>\.[a-z]+)$")


def game_file(site_dir, extension, stem="tolvane"):
    """The name of the site's one file `stem` + `extension`, hashed or plain."""
    names = [n for n in os.listdir(site_dir)
             if n == stem + extension
             or (HASHED.match(n) and HASHED.match(n)["stem"] == stem
                 and HASHED.match(n)["ext"] == extension)]
    if len(names) != 1:
        raise FileNotFoundError("%s has %d files %s*%s: %r"
                                % (site_dir, len(names), stem, extension, names))
    return names[0]
