"""Build, run, verify, time and test the suite; compare, keep and show the results.

run, test and bench take --config NAME (a configuration of CMakePresets.json or
CMakeUserPresets.json; repeat it to run each in turn; gcc by default) and
--run-under TARGET=COMMAND (run that target's programs under COMMAND); run and test take
--target NAME (a target of cmake/targets.cmake, or all; repeat it for more; the default
targets of the table otherwise). run and bench record
their results in the history (--db PATH; build/results.sqlite by default) and write them to
--json FILE; docs/results.md describes both. ./suite COMMAND --help shows a command's options.
"""

import argparse
import contextlib
import os
import shlex
import shutil
import subprocess
import sys
from dataclasses import dataclass, field

from . import (bench, build, configs, context, history, output, packages, remote, results, run,
               targets, workloads)
from .paths import BUILD, ROOT
from .progress import progress, progress_done
from .workloads import MIN_SAMPLES, RUN_BUDGET_SECONDS


class OptionError(Exception):
    pass


@dataclass
class Options:
    configurations: dict  # {config: {target: preset}}, of the chosen targets
    targets: list = field(default_factory=list)  # the chosen targets, in the table's order
    run_under: dict = field(default_factory=dict)  # {target: command words}
    remotes: dict = field(default_factory=dict)  # {target: host}


def target_pairs(option, values):
    """{target: value} of TARGET=VALUE options."""
    pairs = {}
    for text in values or []:
        name, equals, value = text.partition("=")
        if not equals:
            raise OptionError(f"{option} {text!r}: write TARGET=VALUE")
        target = targets.named(name)
        if target is None:
            raise OptionError(f"{option} {text!r}: unknown target '{name}' "
                              f"({', '.join(targets.names())})")
        if not value.strip():
            raise OptionError(f"{option} {text!r}: nothing after '='")
        if target in pairs:
            raise OptionError(f"{option}: {target} is given twice")
        pairs[target] = value
    return pairs


def run_under_commands(values, remotes):
    """{target: command words}; a command run here must be found here."""
    commands = {}
    for target, text in target_pairs("--run-under", values).items():
        try:
            words = shlex.split(text)
        except ValueError as e:
            raise OptionError(f"--run-under {target}={text}: {e}") from None
        if not words:
            raise OptionError(f"--run-under {target}=: no command")
        if target not in remotes and not shutil.which(words[0]):
            raise OptionError(f"--run-under {target}: '{words[0]}' is not a command here")
        commands[target] = words
    return commands


def chosen_configurations(known, names, chosen):
    """{config: {target: preset}} of the chosen configurations and targets; each
    configuration must build one of the targets at least."""
    found = {}
    for name in names:
        found[name] = {t: p for t, p in known[name].items() if t in chosen}
        if not found[name]:
            raise OptionError(f"--config {name} builds none of the targets chosen; it builds "
                              + ", ".join(known[name]))
    return found


def check_options(args):
    """The options of any command, checked before anything is built."""
    try:
        known = configs.configurations()
        names = configs.check(args.config, known)
        chosen = targets.chosen(getattr(args, "target", None))
    except (configs.ConfigError, targets.TargetError) as e:
        raise OptionError(str(e)) from None
    remotes = target_pairs("--remote", getattr(args, "remote", None))
    for target, host in remotes.items():
        try:
            remote.parse_host(host)
        except ValueError as e:
            raise OptionError(f"--remote {target}: {e}") from None
    ssh_config = getattr(args, "ssh_config", None)
    if ssh_config and not os.path.isfile(ssh_config):
        raise OptionError(f"--ssh-config {ssh_config}: no such file")
    check_files(args, ("json", "csv", "markdown"))
    run_under = run_under_commands(args.run_under, remotes)
    for option, given in (("--run-under", run_under), ("--remote", remotes)):
        for target in given:
            if target not in chosen:
                raise OptionError(f"{option} {target}: {target} is not among the targets "
                                  f"chosen; add --target {target}")
    return Options(chosen_configurations(known, names, chosen), chosen, run_under, remotes)


def check_files(args, names):
    """The files the command is to write must have a directory to go to."""
    for name in names:
        path = getattr(args, name, None)
        problem = path and output.check_writable("--" + name, path)
        if problem:
            raise OptionError(problem)


def check_remote_machines(options, sessions):
    """A host runs a target's programs itself only where its machine can; elsewhere they
    need a run-under command there, an emulator for instance."""
    for target, host in options.remotes.items():
        machine = sessions[host].machine
        if target not in options.run_under and not targets.runs_itself(machine, target):
            example = shlex.join(targets.table()[target].emulator or ["COMMAND"])
            raise remote.RemoteError(
                f"{host} is a {machine} machine, which cannot run {target} programs itself: "
                f"give the command that runs them there, as in "
                f"--run-under {target}={shlex.quote(example)}")


def selected_workloads(programs, chosen):
    names = set(programs)
    known = {w[0] for w in workloads.PROGRAMS} | {"widemath", "hexval"}
    unknown = names - known
    if unknown:
        raise OptionError("unknown program " + ", ".join(sorted(unknown)))
    if names & {"widemath", "hexval"}:
        names.add("libm")
    return [w for w in workloads.workloads(chosen) if not names or w[0] in names]


def open_sessions(stack, options, ssh_config):
    """{host: connected session}, each closed by the stack."""
    sessions = {}
    for host in dict.fromkeys(options.remotes.values()):
        session = remote.Session(host, ssh_config)
        stack.callback(session.close)
        session.open()
        sessions[host] = session
    return sessions


def run_configuration(config, presets, workloads, options, sessions, args, rows):
    """Adds the rows of one configuration to rows, in the order of the workloads."""
    launchers = {}
    chosen = {}
    for target in presets:
        tree = build.tree(config, target)
        chosen[target] = [w for w in workloads if w[1] == target and run.present(w, tree)]
        session = sessions.get(options.remotes.get(target))
        if session and chosen[target]:
            # The timing helper runs on the host itself, whatever runs the programs there.
            native = targets.of_machine(session.machine)
            timer_tree = (build.tree(build.serving_config(config, native), native) if native
                          else tree)
            progress(f"copying the {target} programs of {config} to {session.host}")
            session.copy(run.files_to_copy(chosen[target], tree, timer_tree),
                         f"{config}/{target}")
        launchers[target] = run.launcher(tree, target, options.run_under.get(target), session)
    for w in workloads:
        target = w[1]
        if w in chosen.get(target, []):
            rows += run.run_workload(w, config, build.tree(config, target), launchers[target],
                                     args.full, args.runs, f"{config}/{target}", args.budget)


def described(options, how):
    """The results' `configs`: for each configuration and target that ran ({(config, target
    as the rows name it): how its programs ran}), the compilers and flags built with, and
    how the programs ran."""
    found = context.context(options.configurations, options.run_under, options.remotes)
    return {config: {targets.label(t): dict(facts, how=how[config, targets.label(t)])
                     for t, facts in chosen.items() if (config, targets.label(t)) in how}
            for config, chosen in found.items()}


def build_remote_timers(options, sessions):
    """The timing helper of each remote host's own machine, built where its target is not
    among the chosen ones: a host that runs armv7 programs on a 64-bit ARM kernel times them
    with an aarch64 helper."""
    natives = {targets.of_machine(sessions[host].machine) for host in options.remotes.values()}
    extra = [t for t in targets.names() if t in natives and t not in options.targets]
    if not extra:
        return
    set_up("run", options, extra)
    for config in options.configurations:
        for target in extra:
            chosen = build.serving_config(config, target)
            preset = configs.configurations()[chosen][target]
            build.build_config(chosen, {target: preset}, targets=build.TIMER)


INTERRUPTED = 130  # as a shell reports a command that SIGINT ended


def command_run(args):
    started = results.start()
    options = check_options(args)
    chosen = selected_workloads(args.programs, options.targets)
    set_up("run", options)
    rows = []
    try:
        with contextlib.ExitStack() as stack:
            sessions = open_sessions(stack, options, args.ssh_config)
            check_remote_machines(options, sessions)
            build_remote_timers(options, sessions)
            for config, presets in options.configurations.items():
                build.build_config(config, presets)
            for config, presets in options.configurations.items():
                run_configuration(config, presets, chosen, options, sessions, args, rows)
    except KeyboardInterrupt as stop:
        # What was measured is shown; nothing half-made is recorded.
        progress_done()
        shown = rows + ([stop.row] if isinstance(stop, run.Interrupted) else [])
        if shown:
            run.print_table(shown)
        print("suite: interrupted; nothing was recorded", file=sys.stderr)
        return INTERRUPTED
    progress_done()
    run.print_table(rows)
    how = {(r["config"], r["target"]): r["how"] for r in rows}
    ctx = results.context(ROOT, args.argv, described(options, how), started)
    doc = results.document("run", results.finish(ctx), results.from_run(rows))
    written = history.publish(doc, args.json, args.db)
    problems = run.write_tables(rows, args.csv, args.markdown)
    for problem in problems:
        print(f"suite: table not written to {problem}", file=sys.stderr)
    if not written or problems:
        return 2
    return 0 if all(r["result"] == "ok" for r in rows) else 1


def set_up(command, options=None, more_targets=()):
    """Installs what the command needs, with what its targets need, the compilers of its
    configurations and ssh for remote hosts."""
    compilers = configs.compilers(options.configurations) if options else ()
    remote = bool(options and options.remotes)
    chosen = (options.targets if options else targets.defaults()) + list(more_targets)
    packages.set_up(packages.needs(command, compilers, remote, chosen))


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


def tested_trees(options, beyond_default):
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


def command_test(args):
    options = check_options(args)
    tested = tested_trees(options, args.beyond_default)
    set_up("test", options)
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
    return subprocess.run(["ctest", "--test-dir", BUILD, "--output-on-failure", "-j", jobs]
                          + args.ctest).returncode


def command_bench(args):
    options = check_options(args)
    if set(options.run_under) - {"x86_64"}:
        raise OptionError("--run-under: bench runs x86_64 programs only")
    try:
        bench.selected(args.filter)
    except ValueError as e:
        raise OptionError(str(e)) from None
    started = results.start()
    set_up("bench", options)
    trees = {}
    for config, presets in options.configurations.items():
        if "x86_64" in presets:
            build.build_config(config, {"x86_64": presets["x86_64"]}, targets=build.SPEED)
            trees[config] = build.tree(config, "x86_64")
    prefix = options.run_under.get("x86_64", ())
    how = {(config, "x86-64"): shlex.join(prefix) or "native" for config in trees}
    ctx = results.context(ROOT, args.argv, described(options, how), started)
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
        print(f"suite: {e}", file=sys.stderr)
        return 2
    except BrokenPipeError:
        raise  # the reader went away: main's concern
    except OSError as e:
        print(f"suite: {e.filename}: {e.strerror}", file=sys.stderr)
        return 2


def command_history(args):
    set_up("history")
    last = args.last or (None if args.regressions else HISTORY_RUNS)
    try:
        return history.command(args.db, args.program, "bench" if args.bench else "run",
                               last, regressions=args.regressions)
    except history.HistoryError as e:
        print(f"suite: {e}", file=sys.stderr)
        return 2


def command_report(args):
    set_up("report")
    from . import report  # Matplotlib is loaded only where it is used
    try:
        return report.command(args.db, args.out)
    except history.HistoryError as e:
        print(f"suite: {e}", file=sys.stderr)
        return 2
    except BrokenPipeError:
        raise
    except OSError as e:
        print(f"suite: report not written: {e.filename or args.out}: {e.strerror}",
              file=sys.stderr)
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
DB_HELP = "the history database (build/results.sqlite)"
HISTORY_RUNS = 20


def parser():
    top = Parser(prog="suite", description=__doc__,
                 formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = top.add_subparsers(dest="command", required=True, metavar="COMMAND")
    run_ = sub.add_parser("run", help="run every program with a standard workload")
    add_common(run_)
    add_targets(run_)
    run_.add_argument("--remote", action="append", metavar="TARGET=HOST",
                      help="run the programs of TARGET on HOST ([USER@]NAME[:PORT]) over ssh")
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
    run_.add_argument("--db", metavar="PATH", default=DEFAULT_DB, help=DB_HELP)
    run_.add_argument("programs", nargs="*", metavar="PROGRAM")
    test = sub.add_parser("test", help="run every test of every target; other arguments go to "
                          "ctest")
    add_common(test)
    add_targets(test)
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
    bench_.add_argument("--db", metavar="PATH", default=DEFAULT_DB, help=DB_HELP)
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
    history_.add_argument("--bench", action="store_true",
                          help="the bench's measurements instead of the run's")
    history_.add_argument("--db", metavar="PATH", default=DEFAULT_DB, help=DB_HELP)
    report_ = sub.add_parser("report", help="the recorded results as one HTML page")
    report_.add_argument("--out", metavar="DIR", default=os.path.join(BUILD, "report"),
                         help="where index.html goes (build/report)")
    report_.add_argument("--db", metavar="PATH", default=DEFAULT_DB, help=DB_HELP)
    return top


def parse(argv):
    """The options; "--" after the command is optional, and the arguments that test does not
    know go to ctest."""
    if len(argv) > 1 and argv[1] == "--":
        argv = [argv[0]] + argv[2:]
    top = parser()
    args, rest = top.parse_known_args(argv)
    if args.command == "test":
        for option in ("--remote", "--ssh-config", "--runs", "--budget", "--csv", "--markdown"):
            if any(a == option or a.startswith(option + "=") for a in rest):
                top.error(f"{option} is an option of run")
        args.ctest = rest
    elif rest:
        top.error("unrecognized arguments: " + " ".join(rest))
    args.argv = list(argv)
    return args


def main(argv=None):
    commands = {"run": command_run, "test": command_test, "bench": command_bench,
                "compare": command_compare, "history": command_history,
                "report": command_report}
    try:
        args = parse(sys.argv[1:] if argv is None else argv)
        if not shutil.which("dpkg-query"):
            sys.exit("suite: this driver expects a Debian system")
        status = commands[args.command](args)
        sys.stdout.flush()  # a reader that went away shows here, not when Python exits
        return status
    except (OptionError, targets.TargetError) as e:
        progress_done()
        print(f"suite: {e}", file=sys.stderr)
        return 2
    except remote.RemoteError as e:
        progress_done()
        print(f"suite: {e}", file=sys.stderr)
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
