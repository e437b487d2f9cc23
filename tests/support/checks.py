"""Checks of a script that goes on past a failure: each failure is said at once, and all of them
decide the script's status at the end.

    check(ok, what) -> ok    unless ok, records `what` and prints "FAIL: what" on standard output
    failures                 what has failed so far, in order
"""

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return ok
