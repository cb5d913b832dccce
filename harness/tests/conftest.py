import os
import subprocess
import sys

import pytest

HARNESS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HARNESS)
ROOT = os.path.dirname(HARNESS)
SUITE = os.path.join(ROOT, "suite")
# The configuration whose programs the tests run: the one ./suite test was given first.
CONFIG = os.environ.get("SUITE_CONFIG", "gcc")


def suite(*arguments, **options):
    """Runs ./suite with the test's configuration."""
    return subprocess.run([SUITE, arguments[0], "--config", CONFIG] + list(arguments[1:]),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          **options)


def built_tree(target):
    """The test configuration's build tree of the target, or a skip when it is not built."""
    tree = os.path.join(ROOT, "build", CONFIG, target)
    if not os.path.exists(os.path.join(tree, "suite_timer")):
        pytest.skip(f"{tree} is not built (./suite test builds it)")
    return tree
