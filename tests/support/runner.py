"""How a test script runs its tests and exits: one rule for every suite.

    status = run_tests(rest)     unittest's verbose run of the tests named in `rest` (all if
                                 none); 0 when it ran something, skipped nothing and failed
                                 nothing, else 1
    sys.exit(status)
"""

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
