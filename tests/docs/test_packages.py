"""The README's table of dependencies against script/packages, which script/bootstrap installs.

    PYTHONPATH=tests python3 tests/docs/test_packages.py --list script/packages --readme README.md

Each purpose of the list has one row in the table, `| \\`purpose\\` | for | packages |`, naming
exactly its packages (in backticks, in any order); the table has no row for any other purpose.
"""

import re
import unittest

from support import runner

OPTIONS = None


def read_list(path):
    purposes = {}
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        name, colon, names = line.partition(":")
        if not colon or not re.fullmatch(r"[a-z0-9-]+", name):
            raise SystemExit(f"{path}:{number}: not 'purpose: packages...': {line}")
        if name in purposes:
            raise SystemExit(f"{path}:{number}: purpose {name} twice")
        purposes[name] = names.split()
    return purposes


def read_table(path):
    rows = {}
    for line in open(path, encoding="utf-8"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 3 and re.fullmatch(r"`[a-z0-9-]+`", cells[0]):
            rows[cells[0].strip("`")] = re.findall(r"`([a-z0-9.+-]+(?::[a-z0-9]+)?)`", cells[2])
    return rows


def compare(listed, documented):
    problems = []
    for purpose, packages in listed.items():
        if purpose not in documented:
            problems.append(f"the README has no row for purpose {purpose}")
            continue
        shown = documented[purpose]
        for twice in sorted({p for p in shown if shown.count(p) > 1}):
            problems.append(f"{purpose}: the README names {twice} twice")
        for p in sorted(set(packages) - set(shown)):
            problems.append(f"{purpose}: {p} is in script/packages, not in the README")
        for p in sorted(set(shown) - set(packages)):
            problems.append(f"{purpose}: {p} is in the README, not in script/packages")
    for purpose in sorted(set(documented) - set(listed)):
        problems.append(f"the README has a row for {purpose}, which script/packages lacks")
    return problems


class PackagesTest(unittest.TestCase):
    def test_packages_listed(self):
        """Every purpose of the list has its row, with the same packages, and no other row."""
        listed = read_list(OPTIONS.list)
        self.assertTrue(listed, f"{OPTIONS.list} lists no purpose")
        self.assertEqual(compare(listed, read_table(OPTIONS.readme)), [])
        print(f"{len(listed)} purposes, the same in both")


def arguments(parser):
    parser.add_argument("--list", required=True)
    parser.add_argument("--readme", required=True)


def setup(options):
    global OPTIONS
    OPTIONS = options


if __name__ == "__main__":
    runner.main(arguments, setup)
