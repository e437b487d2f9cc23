"""The table that ends script/test: each stage's tests counted from its CTest JUnit file, and the
sum on the last line. Exits 1 when anything failed.

    python3 summary.py RESULTS [STAGE SECONDS NOTE]...

RESULTS holds STAGE.xml for each stage whose tests ran. NOTE is empty for a stage that passed,
"tests failed" when its ctest failed, or what else went wrong ("did not build", ...).
"""

import os
import sys
import xml.etree.ElementTree as ET


def count(path):
    """[passed, failed, skipped] of a JUnit file; a missing file counts nothing."""
    counts = [0, 0, 0]
    if not os.path.exists(path):
        return counts
    for case in ET.parse(path).getroot().iter("testcase"):
        status, skipped = case.get("status"), case.find("skipped")
        # A test that did not run because its fixture failed, or its program is missing,
        # failed; only a test that skipped itself, or was disabled, is skipped.
        asked = status == "disabled" or (
            skipped is not None and skipped.get("message", "").startswith("SKIP_"))
        counts[0 if status == "run" else 2 if asked else 1] += 1
    return counts


def main(results, rest):
    rows, total = [], [0, 0, 0]
    for i in range(0, len(rest), 3):
        stage, secs, note = rest[i:i + 3]
        counts = count(os.path.join(results, stage + ".xml"))
        # A stage that failed counts at least one failure, so that the sum never reads
        # "0 failed" for a run that failed: one that did not build or lacks a suite, and one
        # whose ctest failed while its JUnit file holds no failed test, as when CTest found no
        # tests or was interrupted.
        if note and counts[1] == 0:
            counts[1] = 1
            if note == "tests failed":
                note = "ctest failed"
        rows.append((stage, *counts, int(secs), note))
        total = [t + c for t, c in zip(total, counts)]

    print()
    print(f"{'stage':<10} {'passed':>7} {'failed':>7} {'skipped':>8} {'seconds':>8}  note")
    for stage, passed, failed, skipped, secs, note in rows:
        print(f"{stage:<10} {passed:>7} {failed:>7} {skipped:>8} {secs:>8}  {note}")
    line = f"{total[0]} passed, {total[1]} failed"
    if total[2]:
        line += f", {total[2]} skipped"
    print()
    print(line)
    return 1 if total[1] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
