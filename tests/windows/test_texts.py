"""The CR LF copy that writes the Windows download's text files (cmake/CrlfCopy.cmake), run as a
script on small files of each kind of line end: every line comes out ending in CR LF, once.

    PYTHONPATH=tests python3 tests/windows/test_texts.py --cmake cmake \\
        --script cmake/CrlfCopy.cmake [TextsTest.test_crlf_copy]
"""

import os
import subprocess
import tempfile
import unittest

from support import runner

ARGS = None


class TextsTest(unittest.TestCase):
    def test_crlf_copy(self):
        """LF line ends become CR LF, and CR LF ones stay CR LF, never CR CR LF, in files of
        either kind or both, and in one converted twice; a last line without a line end keeps
        none."""
        cases = [
            ("LF", b"one\ntwo\n", b"one\r\ntwo\r\n"),
            ("CR LF", b"one\r\ntwo\r\n", b"one\r\ntwo\r\n"),
            ("both", b"one\r\ntwo\nthree\r\n", b"one\r\ntwo\r\nthree\r\n"),
            ("converted twice", b"one\r\r\ntwo\r\r\r\n", b"one\r\ntwo\r\n"),
            ("blank lines in CR LF", b"one\r\n\r\n\r\ntwo\r\n", b"one\r\n\r\n\r\ntwo\r\n"),
            ("no line end at the end", b"one\r\ntwo", b"one\r\ntwo"),
            ("empty", b"", b""),
        ]
        with tempfile.TemporaryDirectory(prefix="tolvane-crlf-") as scratch:
            for what, text, expected in cases:
                with self.subTest(what):
                    source = os.path.join(scratch, "in.txt")
                    copy = os.path.join(scratch, "out.txt")
                    with open(source, "wb") as f:
                        f.write(text)
                    done = subprocess.run([ARGS.cmake, "-DFROM=" + source, "-DTO=" + copy,
                                           "-P", ARGS.script], capture_output=True, text=True,
                                          timeout=60)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    with open(copy, "rb") as f:
                        written = f.read()
                    self.assertNotIn(b"\r\r\n", written)
                    self.assertEqual(written, expected)


def arguments(parser):
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--script", required=True)


def setup(options):
    global ARGS
    ARGS = options


if __name__ == "__main__":
    runner.main(arguments, setup)
