"""./suite test: builds the chosen trees with their tests and runs them under ctest, with the
driver's own tests where this machine's target is among them."""

import os
import subprocess
import sys
import tempfile

from ..formats import files
from ..paths import BUILD, ROOT
from ..runner import build, configs, locks, targets
from .options import (OptionError, add_config_options, add_target_option, check_options,
                      command_line, configuration_trees, set_up)


NAME = "test"
HELP = "run every test of every target; other arguments go to ctest"


def add_options(parser):
    add_config_options(parser)
    add_target_option(parser)
    parser.add_argument("--junit", metavar="FILE", help="also write the results as JUnit XML")
    parser.add_argument("--beyond-default", action="store_true",
                        help="leave out what ./suite test without options tests (the default "
                             "configuration's default targets, the sanitizer and fuzz trees and "
                             "the driver's own tests), for a run after it")


def run(args):
    options = check_options(args)
    for target, words in options.run_under.items():
        try:
            build.cmake_list(words)
        except ValueError as e:
            raise OptionError(f"--run-under {target}: {e}") from None
    tested = trees_to_test(options, args.beyond_default)
    set_up("test", options)
    locks.hold(trees_to_lock(options), command_line(args))
    trees = []
    build_references(tested)
    for config, presets in tested.items():
        build.build_config(config, presets, options.run_under, targets=None)
        trees += [f"{config}/{target}" for target in presets]
    # This machine's target brings the driver's own tests, and in the default configuration
    # the test-only trees: beyond the default, those are tested already.
    if targets.HOST in tested.get(configs.DEFAULT, {}):
        build.build_test_trees(options.configurations[configs.DEFAULT])
        trees += list(build.TEST_TREES)
    with open(os.path.join(BUILD, "CTestTestfile.cmake"), "w") as f:
        f.write("subdirs(" + " ".join(f'"{t}"' for t in trees) + ")\n")
        if targets.HOST in options.targets and not args.beyond_default:
            f.write(python_tests(next(iter(options.configurations))))
    jobs = str(os.cpu_count() or 2)
    command = ["ctest", "--test-dir", BUILD, "--output-on-failure", "-j", jobs] + args.ctest
    if not args.junit:
        return subprocess.run(command).returncode
    with tempfile.TemporaryDirectory(prefix="suite-junit-") as scratch:
        written = os.path.join(scratch, "junit.xml")
        status = subprocess.run(command + ["--output-junit", written]).returncode
        try:
            with open(written) as f:
                files.write_whole(args.junit, f.read())
        except OSError as e:
            print(f"suite: JUnit report not written to {args.junit}: {e.strerror}",
                  file=sys.stderr)
            return status or 2
    return status


def trees_to_lock(options):
    """The trees a test builds and runs: its configurations' own, the x86-64 trees whose
    programs the other targets' are compared with, and the test-only trees."""
    trees = configuration_trees(options)
    for config, presets in options.configurations.items():
        if any(build.compares_with_host(t) for t in presets):
            trees.append(build.tree(build.serving_config(config, targets.HOST), targets.HOST))
    if targets.HOST in options.configurations.get(configs.DEFAULT, {}):
        trees += [os.path.join(BUILD, name) for name in build.TEST_TREES]
    return trees


def python_tests(config):
    """The ctest entry that runs the driver's own tests under Debian's Python, on the
    programs of the given configuration."""
    tests = os.path.join(ROOT, "harness", "tests")
    return (f'add_test(suite.pytest "/usr/bin/python3" "-m" "pytest" "-q" "-p" '
            f'"no:cacheprovider" "{tests}")\n'
            # The longest test starts first.
            f'set_tests_properties(suite.pytest PROPERTIES COST 10000 '
            f'ENVIRONMENT "SUITE_CONFIG={config}")\n')


def build_references(tested):
    """The x86-64 programs that the tested targets' tests compare with, where the x86-64
    tree they come from is not among the trees tested."""
    for config, presets in tested.items():
        if not any(build.compares_with_host(t) for t in presets):
            continue
        reference = build.serving_config(config, targets.HOST)
        if targets.HOST not in tested.get(reference, {}):
            preset = configs.configurations()[reference][targets.HOST]
            build.build_config(reference, {targets.HOST: preset}, targets=build.REFERENCES)


def trees_to_test(options, beyond_default):
    """{config: {target: preset}} of the trees to test: those chosen, less, beyond the default,
    those that `./suite test` without options tests (the default configuration's default
    targets), for a run that follows one. OptionError when none is left."""
    tested = {}
    for config, presets in options.configurations.items():
        left = {t: p for t, p in presets.items()
                if not (beyond_default and config == configs.DEFAULT
                        and t in targets.defaults())}
        if left:
            tested[config] = left
    if not tested:
        raise OptionError("--beyond-default: ./suite test without options tests every tree "
                          "chosen; choose others with --config or --target")
    return tested
