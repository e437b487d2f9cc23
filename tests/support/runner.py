"""How a test script reads its options, runs its tests and exits: one rule for every suite, and
one way to report a failure (unittest's, with a FAILED line last).

    main(arguments, setup)       the whole of a script's __main__: arguments(parser) adds the
                                 script's own options to an argparse parser, setup(options)
                                 takes them; the rest of the command line names the tests to
                                 run (all if none), and the script exits by the rule of passed()
    Checks                       a TestCase mixin: self.check(ok, what) fails the test and goes
                                 on, for a test that reports every fault it finds in one run
    FailureSeen                  a TestCase mixin: cls.failure_seen, true once a test of the
                                 class has failed, for a tearDownClass that keeps what the
                                 tests made for a look after a failure
    passed(result)               the rule: it ran something, skipped nothing, failed nothing
    run_tests(names) -> status   unittest's verbose run of the tests named; 0 by that rule,
                                 else 1
"""

import argparse
import sys
import unittest


def passed(result):
    """The rule: a run that found no test, or one that skipped its checks, is not a pass."""
    return result.testsRun > 0 and result.wasSuccessful() and not result.skipped


def run_tests(names=(), module="__main__"):
    """Runs the tests of `module` named in `names` (unittest's command-line names) and returns
    the exit status by the rule of passed()."""
    result = unittest.main(module=module, argv=[sys.argv[0]] + list(names), verbosity=2,
                           exit=False).result
    if not passed(result):
        print("FAILED: %d run, %d failed, %d errors, %d skipped"
              % (result.testsRun, len(result.failures), len(result.errors),
                 len(result.skipped)), file=sys.stderr)
        return 1
    return 0


def main(arguments=None, setup=None, module="__main__"):
    """Reads the script's options (those that `arguments` adds to a parser described by the
    first line of the script's docstring), hands them to `setup`, runs the tests named in the
    rest of the command line and exits with run_tests' status."""
    doc = sys.modules[module].__doc__ or ""
    parser = argparse.ArgumentParser(description=doc.strip().splitlines()[0] if doc else None)
    if arguments:
        arguments(parser)
    options, rest = parser.parse_known_args()
    if setup:
        setup(options)
    sys.exit(run_tests(rest, module))


class Checks:
    """For a test that goes on past a failed check: each failure is reported by unittest at
    once, as a failed subtest named by the first line of `what`, and fails the test."""

    def check(self, ok, what):
        """Unless ok, fails the subtest `what` (all of it in the message) and goes on; returns
        ok."""
        with self.subTest(what.splitlines()[0] if what else what):
            if not ok:
                self.fail(what)
        return ok


class FailureSeen:
    """For a class whose tests share what setUpClass made (an unpacked package, a root): its
    tearDownClass removes that after a pass and keeps it after a failure, by failure_seen."""

    failure_seen = False

    def run(self, result=None):
        if result is None:
            result = self.defaultTestResult()
        faults = len(result.failures) + len(result.errors)
        super().run(result)
        if len(result.failures) + len(result.errors) > faults:
            type(self).failure_seen = True
        return result
