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
import contextlib
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import textwrap
from dataclasses import dataclass, field

from . import (alternate, baseline, bench, bisect, build, configs, context, history, importing,
               junit, limits, locks, output, packages, remote, results, run, storage, targets,
               workloads)
from .paths import BUILD, ROOT
from .progress import progress_done
from .workloads import MIN_SAMPLES, RUN_BUDGET_SECONDS


class OptionError(Exception):
    pass


@dataclass
class Options:
    configurations: dict  # {config: {target: preset}}, of the chosen targets
    targets: list = field(default_factory=list)  # the chosen targets, in the table's order
    run_under: dict = field(default_factory=dict)  # {target: command words}
    remotes: dict = field(default_factory=dict)  # {target: [host]}


def target_pairs(option, values, several=False):
    """{target: value} of TARGET=VALUE options; with `several`, {target: [value]}, a target
    given more than once with as many values."""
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
        if several:
            if value in pairs.setdefault(target, []):
                raise OptionError(f"{option}: {target}={value} is given twice")
            pairs[target].append(value)
            continue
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
    remotes = target_pairs("--remote", getattr(args, "remote", None), several=True)
    for target, hosts in remotes.items():
        for host in hosts:
            try:
                remote.parse_host(host)
            except ValueError as e:
                raise OptionError(f"--remote {target}: {e}") from None
    ssh_config = getattr(args, "ssh_config", None)
    if ssh_config and not os.path.isfile(ssh_config):
        raise OptionError(f"--ssh-config {ssh_config}: no such file")
    check_files(args, ("json", "csv", "markdown", "junit"))
    check_database(args)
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


def check_database(args):
    """--db names the database file, which need not exist yet; its directory is made."""
    path = getattr(args, "db", None)
    if path and os.path.isdir(path):
        raise OptionError(f"--db {path}: is a directory; --db takes the database file, as in "
                          f"--db {os.path.join(path, 'results.sqlite')}")


def check_remote_machines(options, sessions):
    """Each target needs a host that could be reached (a board that cannot be, among others
    that can, has its rows marked instead). A host runs a target's programs itself only
    where its machine can; elsewhere they need a run-under command there, an emulator for
    instance."""
    for target, hosts in options.remotes.items():
        if all(sessions[host].failed for host in hosts):
            raise remote.RemoteError(sessions[hosts[0]].failed)
    for target, hosts in options.remotes.items():
        for host in hosts:
            machine = sessions[host].machine
            if sessions[host].failed or target in options.run_under or targets.runs_itself(
                    machine, target):
                continue
            example = shlex.join(targets.table()[target].emulator or ["COMMAND"])
            raise remote.RemoteError(
                f"{host} is a {machine} machine, which cannot run {target} programs itself: "
                f"give the command that runs them there, as in "
                f"--run-under {target}={shlex.quote(example)}")


def program_names():
    """Every program run can run, in the order of its table."""
    return [w.program for w in workloads.PROGRAMS if w.program != "libm"] + list(
        workloads.LIBM_MODULES)


def selected_workloads(programs, chosen):
    """The workloads of the programs named (every one when none is), on the chosen targets;
    each program named must be built for one of them at least."""
    names = set(programs)
    unknown = names - set(program_names())
    if unknown:
        raise OptionError("unknown program " + ", ".join(sorted(unknown)) + " (programs: "
                          + ", ".join(program_names()) + ")")
    unbuilt = [p for p in program_names()
               if p in names and not any(workloads.builds(t, p) for t in chosen)]
    if unbuilt:
        raise OptionError("; ".join(not_built(p, chosen) for p in unbuilt))
    if names & set(workloads.LIBM_MODULES):
        names.add("libm")
    return [w for w in workloads.workloads(chosen) if not names or w[0] in names]


def not_built(program, chosen):
    """Which targets build a program that none of the chosen ones builds."""
    found = [t for t in targets.names() if workloads.builds(t, program)]
    return (f"{program} is not built for {', '.join(chosen)}: "
            f"{', '.join(found)} build{'s' if len(found) == 1 else ''} it (add --target "
            f"{found[0]})")


def lanes(config, presets, workloads, options, sessions):
    """{lane: [remote.Batch]} of one configuration: this machine's targets run here, each
    remote target's on each of its hosts."""
    found = {}
    for target in presets:
        tree = build.tree(config, target)
        present = [(i, w) for i, w in enumerate(workloads)
                   if w[1] == target and run.present(w, tree)]
        if not present:
            continue
        hosts = options.remotes.get(target) or [None]
        for place, host in enumerate(hosts):
            session = sessions.get(host)
            files = []
            if session and not session.failed:
                # The timing helper runs on the host itself, whatever runs the programs there.
                native = targets.of_machine(session.machine)
                timer_tree = (build.tree(build.serving_config(config, native), native)
                              if native else tree)
                files = run.files_to_copy([w for _, w in present], tree, timer_tree)
            launcher = run.launcher(tree, target, options.run_under.get(target), session)
            found.setdefault(host or remote.HERE, []).append(remote.Batch(
                config, target, tree, launcher, [((i, place), w) for i, w in present], files))
    return found


def time_limit(args):
    """--timeout, or its default: above the slowest run of the workloads chosen."""
    return args.timeout or (limits.FULL_SECONDS if args.full else limits.DEFAULT_SECONDS)


def table_width(args):
    """The width the run table must fit: the terminal's, unless --wide; none when standard
    output is not a terminal, which gets the whole table."""
    if args.wide or not sys.stdout.isatty():
        return None
    return shutil.get_terminal_size().columns


def command_line(args):
    """The command as another command that waits for it is told."""
    return "./suite " + shlex.join(args.argv)


def configuration_trees(options):
    return [build.tree(config, target) for config, presets in options.configurations.items()
            for target in presets]


def run_trees(options, sessions):
    """The trees a run builds or times: its configurations' own, and those of the timing
    helper of each remote host's machine."""
    trees = configuration_trees(options)
    for host in dict.fromkeys(h for hosts in options.remotes.values() for h in hosts):
        native = sessions[host].machine and targets.of_machine(sessions[host].machine)
        if native:
            trees += [build.tree(build.serving_config(config, native), native)
                      for config in options.configurations]
    return trees


def test_trees(options):
    """The trees a test builds and runs: its configurations' own, the x86-64 trees whose
    programs the other targets' are compared with, and the test-only trees."""
    trees = configuration_trees(options)
    for config, presets in options.configurations.items():
        if any(build.compares_with_host(t) for t in presets):
            trees.append(build.tree(build.serving_config(config, targets.HOST), targets.HOST))
    if targets.HOST in options.configurations.get(configs.DEFAULT, {}):
        trees += [os.path.join(BUILD, name) for name in build.TEST_TREES]
    return trees


NOTE_WIDTH = 80
LOAD_ADVICE = ("other work shared the machine, so these times are unreliable; to compare with "
               "another revision, --baseline REV times both side by side in one run")


def configuration_build(config, presets, workloads, options):
    """The checkout's build of one configuration, as alternate.py runs it, here: its trees,
    the launcher of each target, and the workloads whose programs its trees have."""
    trees = {target: build.tree(config, target) for target in presets}
    return alternate.Build(
        config, trees,
        {t: run.launcher(tree, t, options.run_under.get(t)) for t, tree in trees.items()},
        {t: [w for w in workloads if w[1] == t and run.present(w, tree)]
         for t, tree in trees.items()})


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
    natives = {targets.of_machine(sessions[host].machine)
               for hosts in options.remotes.values() for host in hosts if not sessions[host].failed}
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


def check_baseline_options(args, options):
    if args.threshold is not None and not args.baseline:
        raise OptionError("--threshold gates on a comparison with a baseline: add "
                          "--baseline REV")
    if args.baseline and options.remotes:
        raise OptionError("--baseline runs both sides on this machine; leave out --remote")


def command_run(args):
    started = results.start()
    options = check_options(args)
    check_baseline_options(args, options)
    chosen = selected_workloads(args.programs, options.targets)
    if args.baseline:
        baseline.resolve(args.baseline)  # a revision that does not exist stops it here
    set_up("run", options, database=args.db)
    rows = []
    failed = []
    base = None
    recorded = history.recorded_before(args.db)
    try:
        with contextlib.ExitStack() as stack:
            sessions = remote.open_all(
                list(dict.fromkeys(h for hosts in options.remotes.values() for h in hosts)),
                args.ssh_config, stack)
            check_remote_machines(options, sessions)
            locks.hold(run_trees(options, sessions), command_line(args))
            build_remote_timers(options, sessions)
            for config, presets in options.configurations.items():
                build.build_config(config, presets)
            # Builds alternate run by run on this machine: a baseline's with the checkout's, and
            # several configurations. With remote hosts, each host runs the configurations in
            # turn, the hosts at once.
            alternating = bool(args.baseline) or (len(options.configurations) > 1
                                                   and not options.remotes)
            if alternating:
                builds = [configuration_build(config, presets, chosen, options)
                          for config, presets in options.configurations.items()]
                if args.baseline:
                    base = baseline.prepare(args.baseline, builds, options.configurations)
                    builds = [side for b in builds for side in (baseline.build_of(base, b), b)]
                alternate.run_all(chosen, builds, rows, args.full, args.runs, args.budget,
                                  time_limit(args))
            else:
                every = {}
                for number, (config, presets) in enumerate(options.configurations.items()):
                    for lane, batches in lanes(config, presets, chosen, options,
                                               sessions).items():
                        for batch in batches:
                            batch.workloads = [((number,) + order, w)
                                               for order, w in batch.workloads]
                        every.setdefault(lane, []).extend(batches)
                remote.run_lanes(every, {"full": args.full, "max_runs": args.runs,
                                         "budget": args.budget, "timeout": time_limit(args)},
                                 rows)
                failed = [session.failed for session in sessions.values() if session.failed]
    except KeyboardInterrupt as stop:
        # What was measured is shown; nothing half-made is recorded.
        progress_done()
        shown = rows + ([stop.row] if isinstance(stop, run.Interrupted) else [])
        shown = [dict(r, config=f"{r['config']} ({r['side']})") if r.get("side") else r
                 for r in shown]
        if shown:
            run.print_table(shown, table_width(args))
        print("suite: interrupted; nothing was recorded", file=sys.stderr)
        return INTERRUPTED
    progress_done()
    how = {(r["config"], r["target"]): r["how"] for r in rows}
    ctx = results.finish(results.context(ROOT, args.argv, described(options, how), started))
    doc = results.document("run", ctx, results.from_run(rows))
    if alternating:
        doc["alternated"] = True
    failing = []
    overload = results.overload(ctx)
    if base:
        doc["baseline"] = baseline.describe(base)
        failing = baseline.print_table(doc["rows"], doc, args.threshold)
        problems = baseline.write_tables(doc["rows"], args.csv, args.markdown)
    else:
        run.print_table(rows, table_width(args), cpu=overload is not None)
        problems = run.write_tables(rows, args.csv, args.markdown)
    # A blank line ends the table, so that what a reader or a script takes for rows is rows.
    if overload and not base:
        print()
        print(textwrap.fill(f"note: {overload} during the run: {LOAD_ADVICE}",
                            width=min(table_width(args) or NOTE_WIDTH, NOTE_WIDTH)))
    # The history keeps the checkout's rows; the results file has the baseline's too.
    own = dict(doc, rows=[r for r in doc["rows"] if r["side"] is None])
    written = history.publish(doc, args.json, args.db, recorded=own)
    lines, regressions = history.flags_after(recorded, own)
    if lines and not (overload and not base):
        print()
    for line in lines:
        line = output.printable(line)
        # Within the terminal's width, as the table is.
        print(textwrap.fill(line, width=table_width(args), subsequent_indent="  ")
              if table_width(args) else line)
    for problem in problems:
        print(output.printable(f"suite: table not written to {problem}"), file=sys.stderr)
    if args.junit:
        try:
            output.write_whole(args.junit, junit.document(rows, "./suite run", ctx["date"]))
        except OSError as e:
            print(output.printable(f"suite: JUnit report not written to {args.junit}: "
                                   f"{e.strerror}"), file=sys.stderr)
            problems.append(args.junit)
    for reason in failed:
        print(output.printable(f"suite: a host failed, its rows are marked: {reason}"),
              file=sys.stderr)
    if not written or problems or failed:
        return 2
    if failing or (args.fail_on_regression and regressions):
        return 1
    return 0 if all(r["result"] == "ok" for r in rows) else 1


def set_up(command, options=None, more_targets=(), database=None):
    """Installs what the command needs, with what its targets need, the compilers of its
    configurations, ssh for remote hosts and the PostgreSQL client for a history there."""
    compilers = configs.compilers(options.configurations) if options else ()
    remote = bool(options and options.remotes)
    chosen = (options.targets if options else targets.defaults()) + list(more_targets)
    packages.set_up(packages.needs(command, compilers, remote, chosen,
                                   bool(database and storage.is_uri(database))))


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
    for target, words in options.run_under.items():
        try:
            build.cmake_list(words)
        except ValueError as e:
            raise OptionError(f"--run-under {target}: {e}") from None
    tested = tested_trees(options, args.beyond_default)
    set_up("test", options)
    locks.hold(test_trees(options), command_line(args))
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
                output.write_whole(args.junit, f.read())
        except OSError as e:
            print(f"suite: JUnit report not written to {args.junit}: {e.strerror}",
                  file=sys.stderr)
            return status or 2
    return status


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
    commands = {"run": command_run, "test": command_test, "bench": command_bench,
                "compare": command_compare, "history": command_history,
                "report": command_report, "import": command_import, "bisect": command_bisect}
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
