"""./suite run: builds the chosen configurations, runs every workload on each target (here,
under a run-under command, or on remote hosts), verifies and times it, shows the table and
records the run. run(args) is its three steps: prepare (the options checked and what they need
installed), measure (the builds and the runs) and report (the table, the files, the history)."""

import contextlib
import shlex
import shutil
import statistics
import sys
import textwrap
from dataclasses import dataclass, field

from .. import formats
from ..formats import files, junit, progress, terminal, text_table, units
from ..formats.progress import progress_done
from ..paths import ROOT
from ..runner import (alternate, baseline, build, configs, counting, launch, limits, load,
                      local_starter, locks, packages, remote, targets, toolchains, workloads)
from ..runner.workloads import MIN_SAMPLES, RUN_BUDGET_SECONDS
from ..stats import comparison
from ..store import recording, result_rows, results_file, run_context
from . import compare, history
from .options import (FILE_OPTIONS, INTERRUPTED, OptionError, Options, add_config_options,
                      add_db_option, add_measure_option, add_target_option, at_least,
                      check_options, command_line, configuration_trees, history_ready,
                      percentage, set_up, threshold_warning)


NAME = "run"
HELP = "run every program with a standard workload"


def epilog():
    """What run --help says of the programs and targets."""
    table = targets.table()
    width = max(len(name) for name in table)
    lines = ["programs (every one by default): " + " ".join(program_names()),
             "targets (cmake/targets.cmake; --target all for every one):"]
    for name, target in table.items():
        lines.append(f"  {name.ljust(width)}  {'default' if target.default else '       '}  "
                     + " ".join(target.programs))
    return "\n".join(lines)


def add_options(parser):
    add_config_options(parser)
    add_target_option(parser)
    parser.add_argument("--remote", action="append", metavar="TARGET=HOST",
                        help="run the programs of TARGET on HOST ([USER@]NAME[:PORT], or "
                             "ssh://[USER@]NAME[:PORT]) over ssh")
    parser.add_argument("--ssh-config", metavar="FILE", help="ssh's configuration file (ssh -F)")
    parser.add_argument("--full", action="store_true", help="the classic workloads")
    add_measure_option(parser)
    parser.add_argument("--runs", type=at_least(1, int, "a whole number"), metavar="N",
                        help="at most N timed runs per workload")
    parser.add_argument("--budget", type=at_least(0, float, "a number of seconds"),
                        default=RUN_BUDGET_SECONDS, metavar="SECONDS",
                        help="stop a workload's runs once they took this long, after "
                             f"{MIN_SAMPLES} runs at least ({RUN_BUDGET_SECONDS:g})")
    parser.add_argument("--json", metavar="FILE", help="also write the results as JSON")
    formats.add_table_options(parser)
    parser.add_argument("--junit", metavar="FILE",
                        help="also write the rows as JUnit XML, a wrong row a failure")
    parser.add_argument("--timeout", type=at_least(1, float, "a number of seconds",
                                                    results_file.MAX_SECONDS),
                        metavar="SECONDS",
                        help="kill a program run, and what it started, after this long "
                             f"({limits.DEFAULT_SECONDS:g}; {limits.FULL_SECONDS:g} with --full)")
    parser.add_argument("--wide", action="store_true",
                        help="every column of the table, however wide the terminal")
    add_db_option(parser)
    parser.add_argument("--baseline", metavar="REV",
                        help="also build git revision REV and run it in alternation with the "
                             "checkout, side by side")
    parser.add_argument("--threshold", type=percentage, metavar="PCT",
                        help="with --baseline: exit status 1 on a significant slowdown beyond "
                             "PCT percent")
    parser.add_argument("--fail-on-regression", action="store_true",
                        help="exit status 1 when this run is flagged as a step slower in the "
                             "history")
    parser.add_argument("programs", nargs="*", metavar="PROGRAM",
                        help="run only these programs (below)")


@dataclass
class Plan:
    """What a run is to do, checked before anything is built."""
    options: Options
    workloads: list
    recorded: list  # the history's runs before this one, which its step flags judge it by


@dataclass
class Measured:
    """What a run measured: its rows, as far as it got."""
    rows: list = field(default_factory=list)
    failed: list = field(default_factory=list)  # why each remote host that failed did
    base: baseline.Baseline = None  # with --baseline
    alternated: bool = False
    load: float = None  # the runnable processes, on average, while the programs ran here


def run(args):
    started = run_context.start()
    plan = prepare(args)
    measured = Measured()
    try:
        measure(args, plan, measured)
    except KeyboardInterrupt as stop:
        return interrupted(args, measured.rows, stop)
    progress_done()
    return report(args, plan, measured, started)


def prepare(args):
    """The options checked, the workloads chosen and what they need installed; a baseline
    revision that does not exist stops the run here."""
    options = check_options(args)
    check_baseline_options(args, options)
    chosen = selected_workloads(args.programs, options.targets)
    if args.baseline:
        baseline.resolve(args.baseline)
    set_up("run", options, db=args.db)
    if counting.INSTRUCTIONS in args.measure:
        set_up_counting()
    set_up_local_starter(options)
    return Plan(options, chosen, history_ready(args.db))


def set_up_counting():
    """What counting needs installed, and its plugin built: a plugin that cannot be built stops
    the run before anything else is."""
    packages.set_up([counting.PACKAGES])
    try:
        counting.plugin()
    except (build.HostBuildError, OSError) as e:
        raise OptionError(str(e)) from None


def set_up_local_starter(options):
    """The helper that starts the programs run here built, where a target runs here: one that
    cannot be built stops the run before anything else is."""
    if all(target in options.remotes for target in options.targets):
        return
    try:
        local_starter.path()
    except (build.HostBuildError, OSError) as e:
        raise OptionError(str(e)) from None


def measure(args, plan, measured):
    """Builds the trees and runs the workloads, adding the rows to `measured` as they come."""
    options, chosen = plan.options, plan.workloads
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
        measured.alternated = bool(args.baseline) or (len(options.configurations) > 1
                                                      and not options.remotes)
        if measured.alternated:
            builds = [configuration_build(config, presets, chosen, options)
                      for config, presets in options.configurations.items()]
            if args.baseline:
                measured.base = baseline.prepare(args.baseline, builds, options.configurations)
                builds = [side for b in builds
                          for side in (baseline.build_of(measured.base, b), b)]
            with measuring_load(measured):
                alternate.run_all(chosen, builds, measured.rows, args.full, args.runs,
                                  args.budget, time_limit(args))
            return
        every = {}
        for number, (config, presets) in enumerate(options.configurations.items()):
            for lane, batches in lanes(config, presets, chosen, options, sessions).items():
                for batch in batches:
                    batch.workloads = [((number,) + order, w) for order, w in batch.workloads]
                every.setdefault(lane, []).extend(batches)
        with measuring_load(measured):
            remote.run_lanes(every, {"full": args.full, "max_runs": args.runs,
                                     "budget": args.budget, "timeout": time_limit(args)},
                             measured.rows)
        measured.failed = [session.failed for session in sessions.values() if session.failed]


@contextlib.contextmanager
def measuring_load(measured):
    """The load of this machine over the programs' runs, into measured.load."""
    meter = load.Meter().start()
    try:
        yield
    finally:
        measured.load = meter.stop()


def interrupted(args, rows, stop):
    """Ctrl-C: what was measured is shown, the workload in progress marked; nothing half made
    is recorded."""
    progress_done()
    shown = rows + ([stop.row] if isinstance(stop, launch.Interrupted) else [])
    shown = [dict(r, config=f"{r['config']} ({r['side']})") if r.get("side") else r
             for r in shown]
    if shown:
        print_run_table(shown, table_width(args))
    print("suite: interrupted; nothing was recorded", file=sys.stderr)
    return INTERRUPTED


def report(args, plan, measured, started):
    """The table (side by side with a baseline), its notes and files, the results file and
    the history, and the step flags this run raised: the exit status. When a file option
    writes to standard output (`-`), what people read goes to standard error."""
    rows = measured.rows
    out = people_stream(args)
    width = table_width(args, out)
    how = {(r["config"], r["target"]): r["how"] for r in rows}
    ctx = run_context.finish(run_context.context(ROOT, args.argv,
                                                 toolchains.described(plan.options, how), started),
                             measured.load)
    # A row that could not be run measured nothing: the table shows it, no file keeps it.
    doc = results_file.document("run", ctx, result_rows.from_run(
        [r for r in rows if r["result"] != result_rows.NOT_RUN]))
    if measured.alternated:
        doc["alternated"] = True
    failing, notes = [], []
    overload = run_context.overload(ctx)
    if measured.base:
        doc["baseline"] = baseline.describe(measured.base)
        found = side_by_side(doc["rows"], args.threshold, overload)
        failing = print_side_by_side(found, doc, args.threshold, out)
        problems = files.write_each(formats.table_files(
            vars(args), lambda machines: compare.file_table(found, machines)))
    else:
        notes = print_run_table(rows, width, cpu=overload is not None, out=out)
        problems = files.write_each(formats.table_files(
            vars(args), lambda machines: table(rows, machines)))
        if overload:
            notes.append(f"note: {overload} (the processes runnable, on average): "
                         f"{LOAD_ADVICE}")
    # A blank line ends the table, so that what a reader or a script takes for rows is rows.
    print(file=out)
    for note in notes:
        print(textwrap.fill(note, width=min(width or NOTE_WIDTH, NOTE_WIDTH)), file=out)
    # The history keeps the checkout's rows; the results file has the baseline's too.
    own = dict(doc, rows=result_rows.sides(doc["rows"])[1])
    written, run_id = recording.publish(doc, args.json, args.db, recorded=own)
    lines, regressions = history.flags_after(plan.recorded, own)
    if lines and notes:
        print(file=out)
    for line in lines:
        line = terminal.printable(line)
        # Within the terminal's width, as the table is.
        print(textwrap.fill(line, width=width, subsequent_indent="  ") if width else line,
              file=out)
    for problem in problems:
        print(terminal.printable(f"suite: table not written to {problem}"), file=sys.stderr)
    if args.junit:
        try:
            files.write_whole(args.junit, junit.document(rows, "./suite run", ctx["date"]))
        except OSError as e:
            print(terminal.printable(f"suite: JUnit report not written to {args.junit}: "
                                     f"{e.strerror}"), file=sys.stderr)
            problems.append(args.junit)
    for reason in measured.failed:
        print(terminal.printable(f"suite: a host failed, its rows are marked: {reason}"),
              file=sys.stderr)
    if run_id is not None:
        if lines or notes:
            print(file=out)
        line = terminal.printable(recording.recorded_line(run_id, args.db))
        print(textwrap.fill(line, width=width, subsequent_indent="  ") if width else line,
              file=out)
    not_run = any(r["result"] == result_rows.NOT_RUN for r in rows)
    if not written or problems or measured.failed or not_run:
        return 2
    if failing or (args.fail_on_regression and regressions):
        return 1
    return 0 if all(r["result"] == "ok" for r in rows) else 1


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


def lanes(config, presets, workloads, options, sessions):
    """{lane: [remote.Batch]} of one configuration: this machine's targets run here, each
    remote target's on each of its hosts."""
    found = {}
    for target in presets:
        tree = build.tree(config, target)
        present = [(i, w) for i, w in enumerate(workloads)
                   if w[1] == target and launch.present(w, tree)]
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
                files = launch.files_to_copy([w for _, w in present], tree, timer_tree)
            launcher = launch.launcher(tree, target, options.run_under.get(target), session,
                                       options.measures)
            found.setdefault(host or remote.HERE, []).append(remote.Batch(
                config, target, tree, launcher, [((i, place), w) for i, w in present], files))
    return found


def time_limit(args):
    """--timeout, or its default: above the slowest run of the workloads chosen."""
    return args.timeout or (limits.FULL_SECONDS if args.full else limits.DEFAULT_SECONDS)


def people_stream(args):
    """Where the table and its notes go: standard output, unless a file option writes there
    (`--json -`), whose data must come out alone; standard error then."""
    paths = [getattr(args, name, None) for name in FILE_OPTIONS] + [
        getattr(args, found.OPTION, None) for found in formats.TABLE_FORMATS]
    return sys.stderr if any(files.to_standard_output(p) for p in paths) else sys.stdout


def table_width(args, out=None):
    """The width the run table must fit: the terminal's, unless --wide; none when the table
    does not go to a terminal (standard output, or `out`), which gets the whole table."""
    out = out or sys.stdout
    if args.wide or not out.isatty():
        return None
    return progress.terminal_width(out) or shutil.get_terminal_size().columns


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


NOTE_WIDTH = 80


LOAD_ADVICE = ("other work shared the machine, so these times are unreliable; to compare with "
               "another revision, --baseline REV times both side by side in one run")


def configuration_build(config, presets, workloads, options):
    """The checkout's build of one configuration, as alternate.py runs it, here: its trees,
    the launcher of each target, and the workloads whose programs its trees have."""
    trees = {target: build.tree(config, target) for target in presets}
    return alternate.Build(
        config, trees,
        {t: launch.launcher(tree, t, options.run_under.get(t), measures=options.measures)
         for t, tree in trees.items()},
        {t: [w for w in workloads if w[1] == t and launch.present(w, tree)]
         for t, tree in trees.items()})


def build_remote_timers(options, sessions):
    """The timing helper of each remote host's own machine, built where its target is not
    among the chosen ones: a host that runs armv7 programs on a 64-bit ARM kernel times them
    with an aarch64 helper."""
    natives = {targets.of_machine(sessions[host].machine) for hosts in options.remotes.values()
               for host in hosts if not sessions[host].failed}
    extra = [t for t in targets.names() if t in natives and t not in options.targets]
    if not extra:
        return
    set_up("run", options, extra)
    for config in options.configurations:
        for target in extra:
            chosen = build.serving_config(config, target)
            preset = configs.configurations()[chosen][target]
            build.build_config(chosen, {target: preset}, targets=build.TIMER)


def check_baseline_options(args, options):
    if args.baseline is not None and not args.baseline.strip():
        raise OptionError("--baseline '': no revision (an unset variable?); name one, as in "
                          "--baseline HEAD~1")
    if args.threshold is not None and not args.baseline:
        raise OptionError("--threshold gates on a comparison with a baseline: add "
                          "--baseline REV")
    if args.baseline and options.remotes:
        raise OptionError("--baseline runs both sides on this machine; leave out --remote")
    warning = threshold_warning(args.threshold)
    if warning:
        print(warning, file=sys.stderr)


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


def format_runs(row):
    n = row["runs"]
    if row["result"] == "ok" and not comparison.enough_for_verdict(n):
        return f"{n} (too few for a verdict)"
    return str(n)


HEADERS = ["config", "program", "target", "how", "workload", "result", "median time", "runs",
           "size", ".text", "build"]


def timed(row):
    """Whether a row's samples are a timing: not those of a wrong run, nor of one that could
    not be made."""
    return row["result"] not in ("WRONG", result_rows.NOT_RUN)


def processor_median(row):
    """The median of a row's processor seconds (user and system) per run, or None."""
    seconds = result_rows.processor_seconds(row)
    if not seconds or not timed(row):
        return None
    return statistics.median(seconds)


def format_time(row, cpu=False):
    """A row's median time; with cpu, and where the row has them, its processor seconds."""
    text = units.seconds(row["seconds"] if timed(row) else None)
    used = processor_median(row) if cpu else None
    return text if used is None else f"{text} (cpu {units.seconds(used)})"


def counted(rows):
    """Whether the rows were counted (--measure instructions): the table shows their counts."""
    return any(r.get("instructions") or r.get("not_counted") for r in rows)


def headers(rows):
    return HEADERS + (["instructions"] if counted(rows) else [])


def format_instructions(row):
    """A row's median count of instructions, "(varies)" where its counted runs differ; or
    why it has none."""
    median = result_rows.median_instructions(row)
    if median is None:
        return row.get("not_counted") or "-"
    return units.count(median) + ("" if len(set(row["instructions"])) == 1 else " (varies)")


SMALLER = "(smaller)"


def table_notes(rows, headers):
    """The lines under the table that say what it does not show: the columns a narrow
    terminal hides, and what the smaller workloads stand for."""
    notes = []
    hidden = [h for h in HEADERS if h not in headers]
    if hidden:
        notes.append(f"not shown at this width: {', '.join(hidden)} (--wide shows every "
                     "column)")
    if any(r.get("smaller") for r in rows):
        native = ", ".join(f"{w.program} {w.quick[0]}" for w in workloads.PROGRAMS
                           if w.quick[0] is not None)
        notes.append(f"{SMALLER}: the workload of a program run under an emulator or a "
                     f"run-under command, not the native one ({native}; --full: larger)")
    return notes


def table_cells(rows, cpu=False):
    """The table's rows as text. A wrong run's time is no timing, and is not shown. cpu: the
    processor time beside each median, which tells more than the wall time of a program that
    waited for a processor on a loaded machine."""
    counts = counted(rows)
    return [[r["config"], r["program"], r["target"], r["how"],
             r["workload"] + (f" {SMALLER}" if r.get("smaller") else ""),
             r["result"] + (f" ({r['detail']})" if r["detail"] else ""),
             format_time(r, cpu), format_runs(r),
             units.size(r["size_bytes"]), units.size(r["text_bytes"]),
             units.seconds(r["build_seconds"])] + ([format_instructions(r)] if counts else [])
            for r in rows]


CSV_HEADERS = ["config", "program", "target", "how", "workload", "result", "detail",
               "median_seconds", "samples", "min_seconds", "max_seconds", "mad_seconds",
               "size_bytes", "text_bytes", "build_seconds", "median_peak_rss_bytes",
               "median_instructions", "program_sha256"]


def csv_cells(rows):
    """The rows with numbers as numbers, seconds and bytes; a wrong run has no times."""
    cells = []
    for r in rows:
        times = result_rows.summary(r["samples"] if timed(r) else [])
        peaks = r.get("peak_rss_bytes")
        cells.append([r["config"], r["program"], r["target"], r["how"], r["workload"],
                      r["result"], r["detail"], times["median"], len(r["samples"]),
                      times["min"], times["max"], times["mad"], r["size_bytes"],
                      r["text_bytes"], r["build_seconds"],
                      round(statistics.median(peaks)) if peaks else None,
                      result_rows.median_instructions(r), r.get("program_sha256")])
    return cells


# What a narrow terminal shows of the table: these columns always, then the others, first
# named first, as long as the table still fits; and where the table is still too wide, the
# cells of the columns that can be cut, the widest column first.
ESSENTIAL = ("program", "target", "how", "result", "median time", "runs")
OPTIONAL = ("workload", "config", "build", "size", ".text")
CUT = ("result", "how", "runs")


def fitted(headers, cells, width, essential=ESSENTIAL):
    """(headers, cells) of the table fitted to a terminal of width columns."""
    return text_table.fitted(headers, cells, width, essential, OPTIONAL, CUT)


def print_run_table(rows, width=None, cpu=False, out=None):
    """The table on standard output (or `out`): whole, or fitted to a terminal of width
    columns; with the processor time of each row when `cpu`. Returns the notes that must
    follow it (table_notes)."""
    # Escaped before fitting, so that an escape cannot widen a cell past the terminal.
    shown = headers(rows)
    cells = [[terminal.printable(c, one_line=True) for c in row]
             for row in table_cells(rows, cpu)]
    if width:
        # Rows of several configurations differ by their configuration alone, rows of one
        # program by their workload where it is not the same.
        several = len({r["config"] for r in rows}) > 1
        mixed = any(len({r["workload"] for r in rows if r["program"] == p}) > 1
                    for p in {r["program"] for r in rows})
        shown, cells = fitted(shown, cells, width,
                              ESSENTIAL + (("config",) if several else ())
                              + (("workload",) if mixed else ())
                              + (("instructions",) if counted(rows) else ()))
    print(text_table.text(shown, cells), file=out or sys.stdout)
    return table_notes(rows, shown)


def table(rows, for_machines=False):
    """(headers, rows) of the run table: as text for people, or for machines (CSV) with its
    numbers bare, in seconds and bytes, and the samples' spread."""
    if for_machines:
        return CSV_HEADERS, csv_cells(rows)
    return headers(rows), table_cells(rows)


def side_by_side(rows, threshold=None, overload=None):
    """The checkout's rows against the baseline's, as they alternated; overload: why the
    machine was loaded, when it was (its load fell on both sides alike)."""
    theirs, ours = result_rows.sides(rows)
    return comparison.compare(theirs, ours, True, overload, overload, paired=True,
                              threshold=threshold)


def print_side_by_side(found, doc, threshold=None, out=sys.stdout):
    """The side-by-side table of the comparison found, its notes and, with a threshold, what
    fails it; the reasons for exit status 1 (every wrong output on either side, and with a
    threshold every significant slowdown beyond it)."""
    ctx = doc["context"]
    label_a = f"the baseline, {doc['baseline']['revision']} ({doc['baseline']['commit'][:10]})"
    label_b = ("this checkout" + (f" ({ctx['commit'][:10]}" + (", dirty)" if ctx["dirty"]
                                                               else ")")
                                  if ctx["commit"] else ""))
    # What the programs said is in the rows: escaped, as compare escapes it.
    print(terminal.printable(compare.format_comparison(found, label_a, label_b)), file=out)
    for remark in comparison.notes(found, run_context.overload(ctx)):
        print(terminal.printable(f"note: {remark}"), file=out)
    reasons = comparison.failures(found, threshold)
    for reason in reasons:
        print(terminal.printable(f"FAIL {reason}"), file=out)
    for remark in comparison.inconclusive(found, threshold):
        print(terminal.printable(f"note: {remark} (--runs N --budget SECONDS: N rounds, in that "
                                 "time)"), file=out)
    return reasons
