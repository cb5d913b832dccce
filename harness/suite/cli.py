"""Build, run, verify, time and test the suite; compare, keep and show the results.

run, test and bench take --config NAME (a configuration of CMakePresets.json or
CMakeUserPresets.json; repeat it to run each in turn; gcc by default) and
--run-under TARGET=COMMAND (run that target's programs under COMMAND); run and test take
--target NAME (a target of cmake/targets.cmake, or all; repeat it for more; the default
targets of the table otherwise). run and bench record
their results in the history (--db PATH or postgresql://USER@HOST/DB, or the variable
SUITE_DB; build/results.sqlite by default) and write them to --json FILE; import adds results
files to it; docs/results.md describes both. ./suite COMMAND --help shows a command's options.
"""

import argparse
import os
import shlex
import shutil
import sys

from . import (baseline, bench, bisect, build, configs, history, importing, limits, locks,
               output, remote, results, run_command, storage, targets, test_command, workloads)
from .options import (INTERRUPTED, OptionError, check_database, check_files, check_options,
                      command_line, program_names, set_up)
from .paths import BUILD, ROOT
from .progress import progress_done
from .vm import command as vm_command
from .workloads import MIN_SAMPLES, RUN_BUDGET_SECONDS


def command_bench(args):
    options = check_options(args)
    if set(options.run_under) - {"x86_64"}:
        raise OptionError("--run-under: bench runs x86_64 programs only")
    try:
        bench.selected(args.filter)
    except ValueError as e:
        raise OptionError(str(e)) from None
    started = results.start()
    set_up("bench", options, database=args.db)
    locks.hold([build.tree(config, "x86_64") for config, presets in options.configurations.items()
                if "x86_64" in presets], command_line(args))
    trees = {}
    for config, presets in options.configurations.items():
        if "x86_64" in presets:
            build.build_config(config, {"x86_64": presets["x86_64"]}, targets=build.SPEED)
            trees[config] = build.tree(config, "x86_64")
    prefix = options.run_under.get("x86_64", ())
    how = {(config, "x86-64"): shlex.join(prefix) or "native" for config in trees}
    ctx = results.context(ROOT, args.argv, run_command.described(options, how), started)
    return bench.bench(trees, args.filter, args.rounds, not args.no_chart, prefix, ctx,
                       args.json, args.db, args.fail_on_unmet)


def command_compare(args):
    check_files(args, ("json", "csv", "markdown"))
    set_up("compare")
    from . import compare  # SciPy is loaded only where it is used
    try:
        return compare.command(args.files, args.config, args.threshold, csv_path=args.csv,
                               markdown_path=args.markdown, json_path=args.json)
    except (results.ResultsError, compare.CompareError) as e:
        print(output.printable(f"suite: {e}"), file=sys.stderr)
        return 2
    except BrokenPipeError:
        raise  # the reader went away: main's concern
    except OSError as e:
        print(output.printable(f"suite: {e.filename}: {e.strerror}"), file=sys.stderr)
        return 2


def command_bisect(args):
    options = check_options(args)
    if len(options.configurations) != 1:
        raise OptionError("bisect takes one --config")
    known = {w.program for w in workloads.PROGRAMS} - {"libm"} | set(workloads.LIBM_MODULES)
    if args.program not in known:
        raise OptionError(f"unknown program {args.program} (known: "
                          + ", ".join(sorted(known)) + ")")
    set_up("run", options)
    try:
        return bisect.command(args.program, args.good, args.bad, options, args.threshold,
                              args.runs)
    except bisect.BisectError as e:
        progress_done()
        print(f"suite: {e}", file=sys.stderr)
        return 2


def command_history(args):
    if args.fail and not args.regressions:
        raise OptionError("--fail goes with --regressions")
    check_database(args)
    set_up("history", database=args.db)
    last = args.last or (None if args.regressions else HISTORY_RUNS)
    try:
        return history.command(args.db, args.program, "bench" if args.bench else "run",
                               last, regressions=args.regressions,
                               list_machines=args.machines, fail=args.fail)
    except history.HistoryError as e:
        print(output.printable(f"suite: {e}"), file=sys.stderr)
        return 2


def command_import(args):
    check_database(args)
    set_up("import", database=args.db)
    return importing.command(args.files, args.db)


def command_report(args):
    check_database(args)
    set_up("report", database=args.db)
    from . import report  # Matplotlib is loaded only where it is used
    try:
        return report.command(args.db, args.out)
    except history.HistoryError as e:
        print(output.printable(f"suite: {e}"), file=sys.stderr)
        return 2
    except BrokenPipeError:
        raise
    except OSError as e:
        print(output.printable(f"suite: report not written: {e.filename or args.out}: "
                               f"{e.strerror}"), file=sys.stderr)
        return 2


def add_common(parser):
    parser.add_argument("--config", action="append", metavar="NAME",
                        help=f"a configuration (a CMake preset NAME-TARGET); {configs.DEFAULT} "
                             "by default; repeat to run each in turn")
    parser.add_argument("--run-under", action="append", metavar="TARGET=COMMAND",
                        help="run the programs of TARGET under COMMAND")


def add_targets(parser):
    parser.add_argument("--target", action="append", metavar="NAME",
                        help="a target of cmake/targets.cmake, or all; repeat for more (by "
                             "default " + ", ".join(targets.defaults()) + ")")


def at_least(lowest, kind, what):
    """An argparse type: a number of that kind, lowest or more."""
    def convert(text):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not {what}") from None
        if not value >= lowest:
            raise argparse.ArgumentTypeError(f"must be at least {lowest:g}, not {text}")
        return value
    return convert


class Parser(argparse.ArgumentParser):
    """Usage errors in one line, with where to find the options."""

    def error(self, message):
        self.exit(2, f"suite: {message} (./{self.prog} --help shows the "
                     "options)\n")


DEFAULT_DB = os.path.join(BUILD, "results.sqlite")
DB_HELP = ("the history: an SQLite file, or a PostgreSQL database as postgresql://USER@HOST/DB "
           "(SUITE_DB; build/results.sqlite)")


def add_db(parser):
    parser.add_argument("--db", metavar="PATH|URI",
                        default=os.environ.get("SUITE_DB") or DEFAULT_DB, help=DB_HELP)


HISTORY_RUNS = 20


def programs_and_targets():
    """What run --help says of the programs and targets."""
    table = targets.table()
    width = max(len(name) for name in table)
    lines = ["programs (every one by default): " + " ".join(program_names()),
             "targets (cmake/targets.cmake; --target all for every one):"]
    for name, target in table.items():
        lines.append(f"  {name.ljust(width)}  {'default' if target.default else '       '}  "
                     + " ".join(target.programs))
    return "\n".join(lines)


def parser():
    top = Parser(prog="suite", description=__doc__,
                 formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = top.add_subparsers(dest="command", required=True, metavar="COMMAND")
    run_ = sub.add_parser("run", help="run every program with a standard workload",
                          epilog=programs_and_targets(),
                          formatter_class=argparse.RawDescriptionHelpFormatter)
    add_common(run_)
    add_targets(run_)
    run_.add_argument("--remote", action="append", metavar="TARGET=HOST",
                      help="run the programs of TARGET on HOST ([USER@]NAME[:PORT], or "
                           "ssh://[USER@]NAME[:PORT]) over ssh")
    run_.add_argument("--ssh-config", metavar="FILE", help="ssh's configuration file (ssh -F)")
    run_.add_argument("--full", action="store_true", help="the classic workloads")
    run_.add_argument("--runs", type=at_least(1, int, "a whole number"), metavar="N",
                      help="at most N timed runs per workload")
    run_.add_argument("--budget", type=at_least(0, float, "a number of seconds"),
                      default=RUN_BUDGET_SECONDS, metavar="SECONDS",
                      help="stop a workload's runs once they took this long, after "
                           f"{MIN_SAMPLES} runs at least ({RUN_BUDGET_SECONDS:g})")
    run_.add_argument("--json", metavar="FILE", help="also write the results as JSON")
    run_.add_argument("--csv", metavar="FILE", help="also write the table as CSV")
    run_.add_argument("--markdown", metavar="FILE", help="also write the table as Markdown")
    run_.add_argument("--junit", metavar="FILE",
                      help="also write the rows as JUnit XML, a wrong row a failure")
    run_.add_argument("--timeout", type=at_least(1, float, "a number of seconds"),
                      metavar="SECONDS",
                      help="kill a program run, and what it started, after this long "
                           f"({limits.DEFAULT_SECONDS:g}; {limits.FULL_SECONDS:g} with --full)")
    run_.add_argument("--wide", action="store_true",
                      help="every column of the table, however wide the terminal")
    add_db(run_)
    run_.add_argument("--baseline", metavar="REV",
                      help="also build git revision REV and run it in alternation with the "
                           "checkout, side by side")
    run_.add_argument("--threshold", type=at_least(0, float, "a percentage"), metavar="PCT",
                      help="with --baseline: exit status 1 on a significant slowdown beyond "
                           "PCT percent")
    run_.add_argument("--fail-on-regression", action="store_true",
                      help="exit status 1 when this run is flagged as a step slower in the "
                           "history")
    run_.add_argument("programs", nargs="*", metavar="PROGRAM",
                      help="run only these programs (below)")
    test = sub.add_parser("test", help="run every test of every target; other arguments go to "
                          "ctest")
    add_common(test)
    add_targets(test)
    test.add_argument("--junit", metavar="FILE", help="also write the results as JUnit XML")
    test.add_argument("--beyond-default", action="store_true",
                      help="leave out what ./suite test without options tests (the default "
                           "configuration's default targets, the sanitizer and fuzz trees and "
                           "the driver's own tests), for a run after it")
    bench_ = sub.add_parser("bench", help="compare speeds side by side")
    add_common(bench_)
    bench_.add_argument("--filter", default="", metavar="TEXT",
                        help="only comparisons whose title has TEXT")
    bench_.add_argument("--rounds", type=at_least(1, int, "a whole number"), metavar="N",
                        help="rounds per comparison instead of its own")
    bench_.add_argument("--no-chart", action="store_true", help="skip the conversion sweep")
    bench_.add_argument("--fail-on-unmet", action="store_true",
                        help="exit status 1 when a speed goal is not met")
    bench_.add_argument("--json", metavar="FILE", help="also write the results as JSON")
    add_db(bench_)
    compare_ = sub.add_parser("compare", help="compare two results files, or two "
                              "configurations of one")
    compare_.add_argument("files", nargs="+", metavar="FILE")
    compare_.add_argument("--config", action="append", metavar="NAME",
                          help="twice: compare these two configurations")
    compare_.add_argument("--threshold", type=at_least(0, float, "a percentage"),
                          metavar="PCT",
                          help="exit status 1 on a significant slowdown beyond PCT percent "
                          "or a wrong output")
    compare_.add_argument("--json", metavar="FILE", help="also write the comparison as JSON")
    compare_.add_argument("--csv", metavar="FILE", help="also write the comparison as CSV")
    compare_.add_argument("--markdown", metavar="FILE",
                          help="also write the comparison as Markdown")
    history_ = sub.add_parser("history", help="the trend of the recorded results")
    history_.add_argument("program", nargs="?", metavar="PROGRAM")
    history_.add_argument("--last", type=at_least(1, int, "a whole number"), metavar="N",
                          help=f"the last N runs ({HISTORY_RUNS}; every run with "
                               "--regressions)")
    history_.add_argument("--regressions", action="store_true",
                          help="every step change of each measurement, and where its "
                               "output went wrong")
    history_.add_argument("--fail", action="store_true",
                          help="with --regressions: exit status 1 when the latest run of a "
                               "measurement is wrong or flagged slower")
    history_.add_argument("--bench", action="store_true",
                          help="the bench's measurements instead of the run's")
    history_.add_argument("--machines", action="store_true",
                          help="the machines that ran the recorded runs, with their latest")
    add_db(history_)
    bisect_ = sub.add_parser("bisect", help="the first revision at which a program's output "
                             "turns wrong or it runs slower")
    add_common(bisect_)
    add_targets(bisect_)
    bisect_.add_argument("program", metavar="PROGRAM")
    bisect_.add_argument("good", metavar="GOOD", help="a revision where it is right and fast")
    bisect_.add_argument("bad", metavar="BAD", help="a later revision where it is not")
    bisect_.add_argument("--threshold", type=at_least(0, float, "a percentage"),
                         default=bisect.THRESHOLD, metavar="PCT",
                         help="slower than at GOOD by more than PCT percent is bad "
                              f"({bisect.THRESHOLD:g})")
    bisect_.add_argument("--runs", type=at_least(1, int, "a whole number"), metavar="N",
                         help="at most N alternated runs of each revision")
    report_ = sub.add_parser("report", help="the recorded results as one HTML page")
    report_.add_argument("--out", metavar="DIR", default=os.path.join(BUILD, "report"),
                         help="where index.html goes (build/report)")
    add_db(report_)
    import_ = sub.add_parser("import", help="add results files (--json) to the history")
    import_.add_argument("files", nargs="+", metavar="FILE")
    add_db(import_)
    vm_command.add_options(sub)
    return top


def parse(argv):
    """The options; "--" after the command is optional, and the arguments that test does not
    know go to ctest."""
    if len(argv) > 1 and argv[1] == "--":
        argv = [argv[0]] + argv[2:]
    top = parser()
    args, rest = top.parse_known_args(argv)
    if args.command == "test":
        for option in ("--remote", "--ssh-config", "--runs", "--budget", "--csv", "--markdown",
                       "--wide", "--timeout", "--baseline", "--fail-on-regression"):
            if any(a == option or a.startswith(option + "=") for a in rest):
                top.error(f"{option} is an option of run")
        args.ctest = rest
    elif rest:
        top.error("unrecognized arguments: " + " ".join(rest))
    args.argv = [without_password(a) for a in argv]
    return args


def without_password(argument):
    """An argument as it may be recorded: a URI's password (`--db URI`, `--db=URI`) is
    never kept."""
    option, equals, value = argument.partition("=")
    if equals and option.startswith("--") and storage.is_uri(value):
        return f"{option}={storage.redacted(value)}"
    return storage.redacted(argument)


def main(argv=None):
    commands = {"run": run_command.command, "test": test_command.command, "bench": command_bench,
                "compare": command_compare, "history": command_history,
                "report": command_report, "import": command_import, "bisect": command_bisect,
                "vm": vm_command.command}
    try:
        args = parse(sys.argv[1:] if argv is None else argv)
        if not shutil.which("dpkg-query"):
            sys.exit("suite: this driver expects a Debian system")
        status = commands[args.command](args)
        sys.stdout.flush()  # a reader that went away shows here, not when Python exits
        return status
    except (OptionError, targets.TargetError, locks.NotWritable, baseline.BaselineError) as e:
        progress_done()
        print(output.printable(f"suite: {e}"), file=sys.stderr)
        return 2
    except remote.RemoteError as e:
        progress_done()
        print(output.printable(f"suite: {e}"), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        progress_done()
        print("suite: interrupted", file=sys.stderr)
        return INTERRUPTED
    except BrokenPipeError:
        # The reader went away (`| head`): the rest of the output goes nowhere.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 141  # as a shell reports a command that SIGPIPE ended
