"""Build, run, verify, time and test the suite.

  ./suite run [--full] [--json FILE] [PROGRAM...]   run every program with a standard workload
  ./suite test [CTEST ARGUMENT...]                  run every test of every target
  ./suite bench [--filter TEXT] [--rounds N] [--no-chart]
                                                    compare speeds side by side
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

from . import bench, build, packages, run
from .paths import BUILD, ROOT
from .progress import progress_done
from .workloads import WORKLOADS


def command_run(args):
    packages.set_up()
    build.build(build.TREES)
    names = set(args.programs)
    known = {w[0] for w in WORKLOADS} | {"widemath", "hexval"}
    unknown = names - known
    if unknown:
        sys.exit("suite: unknown program " + ", ".join(sorted(unknown)))
    if names & {"widemath", "hexval"}:
        names.add("libm")
    selected = [w for w in WORKLOADS if (not names or w[0] in names) and run.present(w)]
    results = [row for w in selected for row in run.run_workload(w, args.full)]
    progress_done()
    run.print_table(results)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    return 0 if all(r["result"] == "ok" for r in results) else 1


def python_tests():
    """The ctest entry that runs the driver's own tests under Debian's Python."""
    tests = os.path.join(ROOT, "harness", "tests")
    return (f'add_test(suite.pytest "/usr/bin/python3" "-m" "pytest" "-q" "-p" '
            f'"no:cacheprovider" "{tests}")\n')


def command_test(args):
    packages.set_up()
    trees = dict(build.TREES, **build.TEST_TREES)
    build.build(trees)
    with open(os.path.join(BUILD, "CTestTestfile.cmake"), "w") as f:
        f.write("subdirs(" + " ".join(f'"{t}"' for t in trees) + ")\n")
        f.write(python_tests())
    jobs = str(os.cpu_count() or 2)
    return subprocess.run(["ctest", "--test-dir", BUILD, "--output-on-failure", "-j", jobs]
                          + args.ctest).returncode


def command_bench(args):
    packages.set_up()
    build.build(build.TREES)
    return bench.bench(os.path.join(BUILD, "x86_64"), args.filter, args.rounds,
                       not args.no_chart)


def parser():
    top = argparse.ArgumentParser(prog="suite", description=__doc__,
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = top.add_subparsers(dest="command", required=True)
    run_ = sub.add_parser("run", help="run every program with a standard workload")
    run_.add_argument("--full", action="store_true", help="the classic workloads")
    run_.add_argument("--json", metavar="FILE", help="also write the results as JSON")
    run_.add_argument("programs", nargs="*", metavar="PROGRAM")
    sub.add_parser("test", help="run every test of every target; other arguments go to ctest")
    bench_ = sub.add_parser("bench", help="compare speeds side by side")
    bench_.add_argument("--filter", default="", help="only comparisons whose title has TEXT")
    bench_.add_argument("--rounds", type=int, help="rounds per comparison instead of its own")
    bench_.add_argument("--no-chart", action="store_true", help="skip the conversion sweep")
    return top


def parse(argv):
    """The options; "--" after the command is optional, and the arguments that test does not
    know go to ctest."""
    if len(argv) > 1 and argv[1] == "--":
        argv = [argv[0]] + argv[2:]
    top = parser()
    args, rest = top.parse_known_args(argv)
    if args.command == "test":
        args.ctest = rest
    elif rest:
        top.error("unrecognized arguments: " + " ".join(rest))
    return args


def main(argv=None):
    args = parse(sys.argv[1:] if argv is None else argv)
    if not shutil.which("dpkg-query"):
        sys.exit("suite: this driver expects a Debian system")
    commands = {"run": command_run, "test": command_test, "bench": command_bench}
    return commands[args.command](args)
