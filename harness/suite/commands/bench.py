"""Speed comparisons, side by side in one run: each program and library operation against
its reference (bench/speed_goals.py lists them).

Each comparison alternates one measurement of ours with one of its reference, round after
round, so that both see the same state of the machine, and compares the medians. The goals
are ratios, ours over the reference: machines are noisy, so this is a report, not a test.
Where wall time is too noisy to decide, callgrind's instruction counts of one run of each
side are shown beside the times, and decide the goal where they count the same work.

A goal judged on time is met, NOT MET or "at the limit" by a sign test over the rounds
(stats/sign_test.py), shown and not failed at the limit. A goal judged on instructions, which
callgrind counts the same whatever else the machine does, is met or not by the ratio of the
counts.

Rows bound by the trace records (their floor, bench/record_cost.py, above any goal against the
reference) carry no goal of their own: they show the ratio ours would have at the floor, and
the floor table's goal binds them.

Writes build/bench/report.md, report.json and conversion.svg (big-integer decimal conversion
time against the number of limbs, ours and cpp_int); a bench of some comparisons only
(--filter) writes them in build/bench/filtered instead, and leaves the full bench's alone.
"""

import os
import shlex
import statistics
import sys

from ..bench import record_cost
from ..bench.measures import run_benchmarks
from ..bench.speed_goals import GOALS, NUMBER_BENCH
from ..formats import charts, files, markdown_table, text_table, units
from ..formats.progress import progress, progress_done
from ..paths import BUILD, ROOT
from ..runner import build, locks, machines, toolchains
from ..stats import sign_test
from ..store import recording, result_rows, results_file, run_context
from .options import (OptionError, add_config_options, add_db_option, at_least, check_options,
                      command_line, set_up)


NAME = "bench"
HELP = "compare speeds side by side"


def add_options(parser):
    add_config_options(parser)
    parser.add_argument("--filter", default="", metavar="TEXT",
                        help="only comparisons whose title has TEXT")
    parser.add_argument("--rounds", type=at_least(1, int, "a whole number"), metavar="N",
                        help="rounds per comparison instead of its own")
    parser.add_argument("--no-chart", action="store_true", help="skip the conversion sweep")
    parser.add_argument("--fail-on-unmet", action="store_true",
                        help="exit status 1 when a speed goal is not met")
    parser.add_argument("--json", metavar="FILE", help="also write the results as JSON")
    add_db_option(parser)


def run(args):
    options = check_options(args)
    if set(options.run_under) - {"x86_64"}:
        raise OptionError("--run-under: bench runs x86_64 programs only")
    try:
        selected(args.filter)
    except ValueError as e:
        raise OptionError(str(e)) from None
    started = run_context.start()
    set_up("bench", options, db=args.db)
    locks.hold([build.tree(config, "x86_64") for config, presets in options.configurations.items()
                if "x86_64" in presets], command_line(args))
    trees = {}
    for config, presets in options.configurations.items():
        if "x86_64" in presets:
            build.build_config(config, {"x86_64": presets["x86_64"]}, targets=build.SPEED)
            trees[config] = build.tree(config, "x86_64")
    prefix = options.run_under.get("x86_64", ())
    how = {(config, "x86-64"): shlex.join(prefix) or "native" for config in trees}
    ctx = run_context.context(ROOT, args.argv, toolchains.described(options, how), started)
    return bench(trees, args.filter, args.rounds, not args.no_chart, prefix, ctx,
                 args.json, args.db, args.fail_on_unmet)


REPORT = os.path.join(BUILD, "bench")
RECORDS = "what one trace record costs"
FLOORS = "instructions against their floor"


def selected(filter_text):
    """(the comparisons whose title has filter_text, whether the record costs are measured
    too); ValueError naming every title when nothing matches."""
    comparisons = [c for c in GOALS if filter_text in c.what]
    records = filter_text in RECORDS
    if not comparisons and not records and filter_text not in FLOORS:
        raise ValueError(f"--filter {filter_text!r} matches nothing; it is matched against "
                         "these titles: " + "; ".join([c.what for c in GOALS]
                                                      + [RECORDS, FLOORS]))
    return comparisons, records


def report_directory(filter_text):
    return os.path.join(REPORT, "filtered") if filter_text else REPORT


def format_time(seconds, unit):
    return f"{units.seconds(seconds)}/{unit}"


def measure_goal(goal, rounds, tree, prefix=()):
    """The row of the report for one speed goal."""
    row = {"what": goal.what, "ours": "", "reference": "", "ratio": "",
           "goal": "" if goal.goal is None else f"<= {goal.goal}", "met": "",
           "instructions": "", "unit": goal.unit, "goal_ratio": goal.goal,
           "judged_by": goal.judged_by, "floor_work": goal.floor}
    missing = goal.ours.missing(tree) + goal.reference.missing(tree)
    if missing:
        row["met"] = "not built: " + ", ".join(os.path.relpath(p, ROOT) for p in missing)
        return row
    samples = {"ours": [], "reference": []}
    for i in range(rounds + 1):  # the first round warms up and is not counted
        for side in ("ours", "reference"):
            progress(f"{goal.what}: " + (f"round {i}/{rounds}" if i else "warm-up")
                     + f", {side}")
            seconds, problem = getattr(goal, side).sample(tree, prefix)
            if seconds is None:
                row.update(met="WRONG: " + problem, wrong_side=side,
                           ours_samples=samples["ours"], reference_samples=samples["reference"])
                return row
            if i > 0:
                samples[side].append(seconds)
    ours = statistics.median(samples["ours"])
    reference = statistics.median(samples["reference"])
    ratio = ours / reference
    row.update(ours=format_time(ours, goal.unit),
               reference=format_time(reference, goal.unit), ratio=f"{ratio:.2f}",
               ours_seconds=ours, reference_seconds=reference, ratio_value=ratio,
               ours_samples=samples["ours"], reference_samples=samples["reference"])
    if goal.goal is not None:
        row["met"] = sign_test.time_verdict(samples["ours"], samples["reference"], goal.goal)
    if goal.counted:
        progress(f"{goal.what}: counting instructions")
        counts = [side.instructions(tree) for side in goal.counted]
        if None not in counts:
            row["instructions_ours"], row["instructions_reference"] = counts
            label = " ".join(os.path.basename(a) for a in goal.counted[0].argv(tree))
            row["instructions"] = (f"{counts[0] / counts[1]:.3f} "
                                   f"({counts[0]:,} / {counts[1]:,}, {label})")
            if goal.goal is not None and goal.judged_by == "instructions":
                row["met"] = "met" if counts[0] / counts[1] <= goal.goal else "NOT MET"
                row["goal"] += " instructions"
    return row


def show_floors(rows, floors):
    """Beside each row bound by the trace records, the ratio ours would have at the floor: its
    ratio, less what its instructions run above the floor of its workload (on the register
    scheme where the tree has it)."""
    by_work = {r["work"]: r["schemes"] for r in (floors or {}).get("rows", [])}
    for row in rows:
        schemes = by_work.get(row.get("floor_work"))
        if not schemes or row.get("ratio_value") is None:
            continue
        entry = schemes.get("register") or next(iter(schemes.values()))
        if entry["floor"] is None or entry["instructions"] is None:
            continue
        row["floor_ratio"] = row["ratio_value"] * entry["floor"] / entry["instructions"]
        floor = f"floor {row['floor_ratio']:.2f}"
        row["goal"] = f"{row['goal']}, {floor}" if row["goal"] else f"none, {floor}"


def unmet_goals(rows, records, floors):
    """A line for each goal not met: the comparisons', the instructions per record's and the
    floors'. Those at the limit are not among them."""
    unmet = [f"{r['what']} [{r['config']}]: {r['ratio']}, goal {r['goal']}"
             for r in rows if r["met"] == "NOT MET"]
    unmet += [f"instructions per trace record, {r['scheme']} scheme: "
              + ", ".join(f"{v:.2f}" for v in r["instructions"].values() if v is not None)
              + f", goal <= {r['goal']}" for r in records if r["met"] == "NOT MET"]
    unmet += [f"{r['what']}, {scheme} instructions / floor: {e['ratio']:.3f}, goal <= {e['goal']}"
              for r in (floors or {}).get("rows", []) for scheme, e in r["schemes"].items()
              if e["met"] == "NOT MET"]
    return unmet


COLUMNS = ["config", "what", "ours", "reference", "ratio", "goal", "met", "instructions"]


def print_table(rows):
    print(text_table.text(COLUMNS, [[r[c] for c in COLUMNS] for r in rows]))


def conversion_sweep(tree, prefix=()):
    """{"ours"|"cpp_int": {limbs: seconds}} of decimal conversion, for the chart."""
    progress("decimal conversion at 1 to 256 limbs, for the chart")
    times = run_benchmarks(os.path.join(tree, NUMBER_BENCH), "^decimal_(ours|cpp_int)/", 0.1,
                           prefix)
    sweep = {"ours": {}, "cpp_int": {}}
    for name, seconds in times.items():
        kind, limbs = name[len("decimal_"):].split("/")
        sweep[kind][int(limbs)] = seconds
    return sweep


def write_report(directory, rows, sweep, doc):
    """report.md for people, report.json, the results document, and the conversion chart
    when there is one. OSError when the directory cannot take them."""
    os.makedirs(directory, exist_ok=True)
    results_file.write(os.path.join(directory, "report.json"), doc)
    if sweep and any(sweep.values()):
        files.write_whole(os.path.join(directory, "conversion.svg"),
                          charts.conversion_chart("conversion", sweep))
    ctx = doc["context"]
    host = ctx["host"]
    lines = ["# Speed comparisons", "",
             f"{ctx['date']}, {host['cpu']}, {host['cores']} cores, {host['distribution']}, "
             f"kernel {host['kernel']}, load {host['load']} at the start. Reproduce with "
             "`./suite bench`.", "",
             "Medians of alternated runs; the ratio is ours over the reference. Instruction "
             "counts (callgrind, one run of each side) are shown where wall time is too noisy "
             "to decide.", "",
             markdown_table.text(COLUMNS, [[r[c] for c in COLUMNS] for r in rows]).rstrip()]
    if sweep and any(sweep.values()):
        limbs = sorted(set(sweep["ours"]) & set(sweep["cpp_int"]))
        lines += ["", "![decimal conversion time against limbs](conversion.svg)", "",
                  markdown_table.text(
                      ["limbs", "ours", "cpp_int", "ratio"],
                      [[n, format_time(sweep["ours"][n], "value"),
                        format_time(sweep["cpp_int"][n], "value"),
                        f"{sweep['ours'][n] / sweep['cpp_int'][n]:.2f}"] for n in limbs]).rstrip()]
    if doc.get("records"):
        lines += ["", "## What one trace record costs", ""] + record_cost.table_lines(
            doc["records"])
    if doc.get("floors"):
        lines += ["", "## Instructions against their floor", ""] + record_cost.floor_lines(
            doc["floors"])
    files.write_whole(os.path.join(directory, "report.md"), "\n".join(lines) + "\n")


def bench(trees, filter_text="", rounds=None, chart=True, prefix=(), ctx=None, json_path=None,
          db_path=None, fail_on_unmet=False):
    """Runs the comparisons whose title has filter_text on the programs of each host build
    tree ({config: tree}), prints one table, writes the report (the chart from the first
    tree) and the results (`ctx` is their context), and records them in the history; the
    exit status: 1 when an output was wrong, or with fail_on_unmet when a goal was not met;
    2 when the report or the results file asked for could not be written."""
    comparisons, with_records = selected(filter_text)
    directory = report_directory(filter_text)
    rows = [dict(measure_goal(c, rounds or c.rounds, tree, prefix), config=config)
            for config, tree in trees.items() for c in comparisons]
    sweep = {}
    first = next(iter(trees.values()), None)
    if chart and first and os.path.exists(os.path.join(first, NUMBER_BENCH)):
        sweep = conversion_sweep(first, prefix)
    records, floors = [], None
    if first and with_records:
        records = record_cost.record_costs(first, prefix=prefix)
    if first and filter_text in FLOORS:
        floors = record_cost.floors(first)
    show_floors([r for r in rows if r["config"] == next(iter(trees))], floors)
    progress_done()
    if rows:
        print_table(rows)
    if records:
        print("\nWhat one trace record costs\n")
        print("\n".join(record_cost.table_lines(records)))
    if floors and floors["rows"]:
        print("\nInstructions against their floor\n")
        print("\n".join(record_cost.floor_lines(floors)))
    measured, compared = result_rows.from_bench(rows, "x86-64", shlex.join(prefix) or "native")
    for row in measured:
        row["machine"] = machines.of_row(machines.local(), shlex.join(prefix))
    doc = results_file.document("bench", run_context.finish(ctx), measured, compared,
                                {kind: {str(n): t for n, t in points.items()}
                                 for kind, points in sweep.items()}, filter_text)
    if records:
        doc["records"] = records
    if floors and floors["rows"]:
        doc["floors"] = floors
    # What was measured is printed and still goes to the history when the report cannot be
    # written (a full disk after half an hour of runs).
    try:
        write_report(directory, rows, sweep, doc)
        print(f"\nReport: {os.path.relpath(os.path.join(directory, 'report.md'), ROOT)}, "
              "report.json" + (", conversion.svg" if any(sweep.values()) else ""))
        report_written = True
    except OSError as e:
        print(f"suite: report not written to {os.path.relpath(directory, ROOT)}: {e.strerror}",
              file=sys.stderr)
        report_written = False
    if not recording.publish(doc, json_path, db_path) or not report_written:
        return 2
    unmet = unmet_goals(rows, records, floors)
    if fail_on_unmet and unmet:
        print(f"\n{len(unmet)} goal{'s' if len(unmet) > 1 else ''} not met:\n"
              + "\n".join(f"  {line}" for line in unmet))
    wrong = any(r["met"].startswith("WRONG") for r in rows)
    return 1 if wrong or (fail_on_unmet and unmet) else 0
