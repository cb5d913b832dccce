"""./suite history: each recorded measurement's trend in the terminal, per machine, its step
changes (--regressions) and the machines (--machines); and the flags a new run raises against
the runs recorded before it, which ./suite run prints. The history itself is the store's
(store/recording.py, store/series.py)."""

import sys

from ..formats import terminal, text_table, units
from ..stats import change_points, step_flags, verdicts
from ..store import database, redaction, result_rows, run_context, series
from ..store.database import HistoryError
from .options import OptionError, add_db_option, at_least, check_database, set_up


NAME = "history"
HELP = "the trend of the recorded results"
RUNS = 20  # of each machine, shown by default


def add_options(parser):
    parser.add_argument("program", nargs="?", metavar="PROGRAM")
    parser.add_argument("--last", type=at_least(1, int, "a whole number"), metavar="N",
                        help=f"the last N runs ({RUNS}; every run with --regressions)")
    parser.add_argument("--regressions", action="store_true",
                        help="every step change of each measurement, and where its output went "
                             "wrong")
    parser.add_argument("--fail", action="store_true",
                        help="with --regressions: exit status 1 when the latest run of a "
                             "measurement is wrong or flagged slower")
    parser.add_argument("--bench", action="store_true",
                        help="the bench's measurements instead of the run's")
    parser.add_argument("--machines", action="store_true",
                        help="the machines that ran the recorded runs, with their latest")
    add_db_option(parser)


def run(args):
    if args.fail and not args.regressions:
        raise OptionError("--fail goes with --regressions")
    check_database(args)
    set_up("history", db=args.db)
    last = args.last or (None if args.regressions else RUNS)
    try:
        return command(args.db, args.program, "bench" if args.bench else "run",
                       last, regressions=args.regressions,
                       list_machines=args.machines, fail=args.fail)
    except database.HistoryError as e:
        print(terminal.printable(f"suite: {e}"), file=sys.stderr)
        return 2


SPARKS = "▁▂▃▄▅▆▇█"
WRONG_MARK = "×"


def sparkline(rows):
    """The medians of the rows as bars; a wrong run, whose time is no timing, as a cross."""
    present = [r["median"] for r in rows if r["result"] == "ok" and r["median"] is not None]
    if not present:
        return WRONG_MARK * len(rows)
    low, high = min(present), max(present)

    def mark(r):
        if r["result"] != "ok":
            return WRONG_MARK
        if r["median"] is None:
            return " "
        return SPARKS[3] if high == low else SPARKS[round((r["median"] - low) / (high - low) * 7)]

    return "".join(mark(r) for r in rows)


def _commit(ctx):
    return (ctx["commit"] or "-")[:9] + ("+" if ctx["dirty"] else "")


def _change(previous, point):
    """The step from the last right run before, with its verdict."""
    if previous is None or not series.is_timing(point[2]):
        return ""
    found = verdicts.judge(previous[2]["samples"], point[2]["samples"], False,
                           run_context.overload(previous[1]["context"]),
                           run_context.overload(point[1]["context"]))
    text = "" if found.ratio is None else f"x{found.ratio:.3f} "
    return text + found.verdict + ("" if found.p is None else f" (p={found.p:.2g})")


def format_trend(found, detailed):
    if not found:
        return "no recorded measurement matches"
    if not detailed:
        headers = ["measurement", "runs", "first", "latest", "latest/first", "trend"]
        rows = []
        for key, points in found.items():
            right = [r for _, _, r in points if r["result"] == "ok" and r["median"]]
            latest = points[-1][2]
            ratio = right[-1]["median"] / right[0]["median"] if right else None
            rows.append([series.measurement(latest), str(len(points)),
                         units.seconds(right[0]["median"] if right else None),
                         ("WRONG" if latest["result"] != "ok"
                          else units.seconds(latest["median"])),
                         "-" if ratio is None else f"{ratio:.3f}",
                         sparkline([r for _, _, r in points])])
        return text_table.text(headers, rows)
    out = []
    for key, points in found.items():
        out.append(series.measurement(points[-1][2]) + "  " + sparkline([r for _, _, r in points]))
        rows = []
        previous = None
        for point in points:
            run_id, doc, row = point
            rows.append([str(run_id), doc["context"]["date"][:16].replace("T", " "),
                         _commit(doc["context"]), row["how"], result_rows.row_time(row),
                         str(len(row["samples"])),
                         "±" + result_rows.row_time(row, "mad") if row["result"] == "ok" else "-",
                         row["result"] + (f" ({row['detail']})" if row["detail"] else ""),
                         _change(previous, point)])
            if series.is_timing(row):
                previous = point
        out.append(text_table.text(["run", "date", "commit", "how", "median", "n", "mad",
                                    "result", "change from the last right run"], rows))
        out.append("")
    return "\n".join(out).rstrip()


def _run_name(point):
    """A recorded run by its id; a run not recorded yet is "this run"."""
    return "this run" if point[0] is None else f"run {point[0]}"


def _where(point):
    _, doc, _ = point
    return f"{_run_name(point)} ({_commit(doc['context'])}, {doc['context']['date'][:10]})"


def _loaded(point):
    why = run_context.overload(point[1]["context"])
    return f"; {_where(point)} ran at {why}" if why else ""


def flag_text(flag, right):
    """A flag as a line: where the new level starts, its size, against what, and its state."""
    first = right[flag.start]
    direction = "slower" if flag.slower else "faster"
    text = (f"{_where(first)}: x{flag.ratio:.3f}, {abs(flag.ratio - 1) * 100:.1f}% "
            f"{direction} than the {flag.reference} runs before (z={flag.z:.1f}; their "
            f"noise between runs {flag.sigma * 100:.1f}%), flagged by "
            f"{_run_name(right[flag.raised])}")
    if flag.status == step_flags.CONFIRMED:
        text += f", confirmed by {_run_name(right[flag.confirmed])}"
    elif flag.status in (step_flags.NEW, step_flags.PENDING):
        text += ", not confirmed yet: the next runs confirm or clear it"
    return text + _loaded(first)


FLAG_LIMITS = "\n".join([
    f"Flags: each run against the up to {step_flags.REFERENCE} runs before it, when it lies "
    f"beyond {step_flags.Z:g} times",
    f"their noise between runs (taken as {verdicts.RUN_NOISE:.0%} at least): a step that large "
    "shows on its first run,",
    "a smaller one after 2 or 3 runs, or only among the change points; a series needs "
    f"{step_flags.MIN_REFERENCE} runs",
    f"first. Change points: the history as a whole, {change_points.MIN_RUNS} or more runs on each "
    "side of a step.",
    "Instructions: a run whose counts differ from the last counted run's (beyond their own "
    "spread, where they move)."])


def count_change_text(change, before, after):
    """A change of counts as a line: the run that made it, and the counts on either side."""
    direction = "more" if change.ratio > 1 else "fewer"
    return (f"{_where(after)}: {abs(change.ratio - 1) * 100:.3g}% {direction} instructions "
            f"({units.count(change.before)} to {units.count(change.after)}) than "
            f"{_where(before)}")


def format_regressions(found):
    """Every step change and every change of result in each series: the flags of its runs,
    the change points of its whole history."""
    out = []
    for key, points in found.items():
        lines = []
        for flag, right in series.series_flags(points):
            if flag.status != step_flags.CLEARED:
                lines.append("  step " + flag_text(flag, right))
        for step, before, after in series.series_steps(points):
            direction = "slower" if step.ratio > 1 else "faster"
            lines.append(f"  change point {_where(before)} -> {_where(after)}: "
                         f"x{step.ratio:.3f}, {abs(step.ratio - 1) * 100:.1f}% {direction} "
                         f"(p={step.p:.2g} over {step.before} runs before and {step.after} "
                         f"after; samples p={step.p_samples:.2g})")
        for change, before, after in series.count_changes(points):
            lines.append("  instructions " + count_change_text(change, before, after))
        for point, change in series.output_changes(points):
            detail = point[2]["detail"]
            lines.append(f"  {_where(point)}: output {change}"
                         + (f" ({detail})" if change == "WRONG" and detail else ""))
        if lines:
            out.append(f"{series.measurement(points[-1][2])}  "
                       f"{sparkline([r for _, _, r in points])}")
            out += lines
    runs_seen = len({run_id for points in found.values() for run_id, _, _ in points})
    if not out:
        out.append(f"no step change in {len(found)} measurements over {runs_seen} runs")
    return "\n".join(out + ["", FLAG_LIMITS])


def format_machines(found):
    """`history --machines`: every machine with its latest run."""
    if not found:
        return "no machine has recorded a run"
    rows = [[m["name"] or "-", m["machine"] or "-", m["cpu"] or "-",
             "-" if m["cores"] is None else str(m["cores"]), m["kernel"] or "-", str(m["runs"]),
             f"{m['latest'][0]} ({m['latest'][1]['context']['date'][:16].replace('T', ' ')}, "
             f"{_commit(m['latest'][1]['context'])})", f"{m['ok']}/{m['rows']}"]
            for m in found]
    return text_table.text(["machine", "uname -m", "cpu", "cores", "kernel", "runs",
                            "latest run", "rows ok"], rows)


def latest_failures(found):
    """What fails at the latest run of each series: a slowdown flagged by that run, or a
    wrong output."""
    reasons = []
    for key, points in found.items():
        latest = points[-1]
        name = result_rows.describe(latest[2])
        if latest[2]["result"] != "ok":
            reasons.append(f"{name}: {_where(latest)}: output WRONG"
                           + (f" ({latest[2]['detail']})" if latest[2]["detail"] else ""))
            continue
        for flag, right in series.series_flags(points):
            if flag.slower and right[flag.raised] is latest and flag.status != step_flags.CLEARED:
                reasons.append(f"{name}: step {flag_text(flag, right)}")
        reasons += [f"{name}: instructions {count_change_text(*change)}"
                    for change in series.count_changes(points)
                    if change[2] is latest and change[0].ratio > 1]
    return reasons


def flags_after(recorded, doc):
    """The flags a new run raises, confirms or clears, and its new wrong outputs, against the
    runs recorded before it ([(run id, document)]): (lines, what fails at this run)."""
    before = series.series(recorded)
    after = series.series(recorded + [(None, doc)])
    lines, failing = [], []
    for key, points in after.items():
        if points[-1][1] is not doc:
            continue
        name = result_rows.describe(points[-1][2])
        if points[-1][2]["result"] != "ok":
            if len(points) < 2 or points[-2][2]["result"] == "ok":
                lines.append(f"WRONG: {name}: output wrong at this run, for the first time"
                             + ("" if len(points) < 2 else f" since {_where(points[-2])}"))
            continue
        old = {f.start: f.status for f, _ in series.series_flags(before.get(key, []))}
        for flag, right in series.series_flags(points):
            text = f"{name}: {flag_text(flag, right)}"
            if right[flag.raised][1] is doc:
                lines.append("step flagged: " + text)
                if flag.slower:
                    failing.append(text)
            elif flag.status != old.get(flag.start):
                if flag.status == step_flags.CONFIRMED:
                    lines.append("step confirmed: " + text)
                elif flag.status == step_flags.CLEARED:
                    lines.append(f"step cleared: {name}: {_where(right[flag.start])} was one odd "
                                 f"run (x{flag.ratio:.3f})")
        for change, earlier, later in series.count_changes(points):
            if later[1] is doc:
                text = f"{name}: {count_change_text(change, earlier, later)}"
                lines.append("instructions changed: " + text)
                if change.ratio > 1:
                    failing.append(text)
    return lines, failing


def command(location, program=None, kind="run", last=20, out=sys.stdout, regressions=False,
            list_machines=False, fail=False):
    """`./suite history [PROGRAM]`: without a program, one line per measurement; with one,
    every recorded run of each of its measurements and the step from the run before; the
    last `last` runs of each machine. With `regressions`, the step changes of every series
    (all recorded runs when `last` is None), and with `fail` too, exit status 1 when a
    series' latest run is wrong or flagged slower; with `list_machines`, the machines and
    their latest runs."""
    with database.opened(location, create=False) as store:
        if list_machines:
            print(terminal.printable(format_machines(store.machines(kind))), file=out)
            return 0
        recorded = store.runs(kind, last, per_machine=True)
    found = series.series(recorded, program, last)
    if program and not found:
        known = sorted({r["program"] for _, d in recorded for r in d["rows"]})
        raise HistoryError(f"no {kind} in {redaction.redacted(location)} measured '{program}' "
                           "(recorded: " + (", ".join(known) or "nothing") + ")")
    if regressions:
        print(terminal.printable(format_regressions(found)), file=out)
        failing = latest_failures(found) if fail else []
        for reason in failing:
            print(terminal.printable(f"FAIL {reason}"), file=out)
        return 1 if failing else 0
    print(terminal.printable(format_trend(found, detailed=program is not None)), file=out)
    return 0
