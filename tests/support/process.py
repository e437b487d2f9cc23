"""Child processes of a test: started so that they die with it, stopped by their PID.

    die_with_parent()            for preexec_fn: the child gets SIGTERM when the test dies
    stop_process(process, grace=5.0) -> status
                                 SIGTERM, then SIGKILL after `grace` seconds, by its PID
    terminate_on_sigterm()       a SIGTERM to the test unwinds its `with` blocks (SystemExit)
    wait_until(condition, timeout=10, interval=0.05, what="condition", guard=None)
                                 the first true value of condition(), or TimeoutError; guard(what),
                                 called before each try, raises to end the wait at once
"""

import ctypes
import signal
import subprocess
import time

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def die_with_parent():
    """Runs in the child before exec: if the test process is killed outright (a CTest timeout),
    the kernel ends what it started as well."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def stop_process(process, grace=5.0):
    """Ends a child by its PID: SIGTERM, then SIGKILL after `grace` seconds. Returns its status."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            process.kill()  # by its PID; a no-op if it has just ended
            process.wait()
    return process.returncode


def terminate_on_sigterm():
    """Makes a SIGTERM to the test a SystemExit, so that every `with` block unwinds and stops
    what it started. A handler already set by the test is kept."""

    def handler(signum, frame):
        raise SystemExit(128 + signum)

    if signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
        signal.signal(signal.SIGTERM, handler)


def wait_until(condition, timeout=10.0, interval=0.05, what="condition", guard=None):
    """Calls `condition()` until it returns a true value, and returns that value.

    Raises TimeoutError naming `what` once `timeout` seconds have passed without success. A
    `guard`, called with `what` before each try, ends the wait with its error when what is waited
    for can no longer come (the program has ended, the page has failed).
    """
    deadline = time.monotonic() + timeout
    while True:
        if guard is not None:
            guard(what)
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)
