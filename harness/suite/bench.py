"""Speed comparisons, side by side in one run: each program and library operation against
its reference (comparisons.py lists them).

Each comparison alternates one measurement of ours with one of its reference, round after
round, so that both see the same state of the machine, and compares the medians. The goals
are ratios, ours over the reference: machines are noisy, so this is a report, not a test.
Where wall time is too noisy to decide, callgrind's instruction counts of one run of each
side are shown beside the times.

Writes build/bench/report.md, report.json and conversion.svg (big-integer decimal conversion
time against the number of limbs, ours and cpp_int).
"""

import datetime
import json
import math
import os
import platform
import statistics

from . import record_cost
from .comparisons import COMPARISONS, NUMBER_BENCH
from .measures import run_benchmarks
from .paths import BUILD, ROOT
from .progress import progress, progress_done

REPORT = os.path.join(BUILD, "bench")


def format_time(seconds, unit):
    for scale, name in ((1, "s"), (1e-3, "ms"), (1e-6, "us"), (1e-9, "ns")):
        if seconds >= scale or name == "ns":
            return f"{seconds / scale:.3g} {name}/{unit}"


def run(comparison, rounds, tree, prefix=()):
    """The row of the report for one comparison."""
    row = {"what": comparison.what, "ours": "", "reference": "", "ratio": "",
           "goal": "" if comparison.goal is None else f"<= {comparison.goal}", "met": "",
           "instructions": "", "unit": comparison.unit, "goal_ratio": comparison.goal}
    missing = comparison.ours.missing(tree) + comparison.reference.missing(tree)
    if missing:
        row["met"] = "not built: " + ", ".join(os.path.relpath(p, ROOT) for p in missing)
        return row
    samples = {"ours": [], "reference": []}
    for i in range(rounds + 1):  # the first round warms up and is not counted
        for side in ("ours", "reference"):
            progress(f"{comparison.what}: round {i}/{rounds}, {side}")
            seconds, problem = getattr(comparison, side).sample(tree, prefix)
            if seconds is None:
                row["met"] = "WRONG: " + problem
                return row
            if i > 0:
                samples[side].append(seconds)
    ours = statistics.median(samples["ours"])
    reference = statistics.median(samples["reference"])
    ratio = ours / reference
    row.update(ours=format_time(ours, comparison.unit),
               reference=format_time(reference, comparison.unit), ratio=f"{ratio:.2f}",
               ours_seconds=ours, reference_seconds=reference, ratio_value=ratio,
               ours_samples=samples["ours"], reference_samples=samples["reference"])
    if comparison.goal is not None:
        row["met"] = "met" if ratio <= comparison.goal else "NOT MET"
    if comparison.counted:
        progress(f"{comparison.what}: counting instructions")
        counts = [side.instructions(tree) for side in comparison.counted]
        if None not in counts:
            row["instructions_ours"], row["instructions_reference"] = counts
            label = " ".join(os.path.basename(a) for a in comparison.counted[0].argv(tree))
            row["instructions"] = (f"{counts[0] / counts[1]:.3f} "
                                   f"({counts[0]:,} / {counts[1]:,}, {label})")
    return row


COLUMNS = ["config", "what", "ours", "reference", "ratio", "goal", "met", "instructions"]


def print_table(rows):
    widths = [max(len(c), *(len(r[c]) for r in rows)) for c in COLUMNS]
    line = "  ".join(c.ljust(w) for c, w in zip(COLUMNS, widths))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join(r[c].ljust(w) for c, w in zip(COLUMNS, widths)).rstrip())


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


def chart_svg(sweep):
    """Time against limbs on log scales, one line per implementation."""
    width, height, left, right, top, bottom = 640, 420, 70, 20, 40, 50
    points = [(n, t) for series in sweep.values() for n, t in series.items()]
    xs = [math.log2(n) for n, _ in points]
    ys = [math.log10(t) for _, t in points]
    x0, x1 = min(xs), max(xs)
    y0, y1 = math.floor(min(ys)), math.ceil(max(ys))

    def px(n):
        return left + (math.log2(n) - x0) / (x1 - x0) * (width - left - right)

    def py(t):
        return height - bottom - (math.log10(t) - y0) / (y1 - y0) * (height - top - bottom)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{width / 2}" y="20" text-anchor="middle" font-size="14">'
           'Decimal text of a big integer: time against size</text>']
    for e in range(y0, y1 + 1):
        y = py(10 ** e)
        label = {-9: "1 ns", -8: "10 ns", -7: "100 ns", -6: "1 us", -5: "10 us",
                 -4: "100 us", -3: "1 ms", -2: "10 ms"}.get(e, f"1e{e} s")
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{width - right}" y2="{y:.1f}" '
                   'stroke="#ddd"/>')
        out.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{label}</text>')
    for n in sorted({n for n, _ in points}):
        x = px(n)
        out.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{height - bottom}" '
                   'stroke="#eee"/>')
        out.append(f'<text x="{x:.1f}" y="{height - bottom + 16}" text-anchor="middle">{n}</text>')
    out.append(f'<text x="{(left + width - right) / 2}" y="{height - 12}" '
               'text-anchor="middle">limbs (64 bits each)</text>')
    colours = {"ours": "#c0392b", "cpp_int": "#2e6da4"}
    names = {"ours": "INTZ_BIG append_in, traced and checked", "cpp_int": "cpp_int str()"}
    for i, (kind, series) in enumerate(sweep.items()):
        if not series:
            continue
        path = " ".join(f"{px(n):.1f},{py(t):.1f}" for n, t in sorted(series.items()))
        out.append(f'<polyline points="{path}" fill="none" stroke="{colours[kind]}" '
                   'stroke-width="2"/>')
        for n, t in series.items():
            out.append(f'<circle cx="{px(n):.1f}" cy="{py(t):.1f}" r="3" '
                       f'fill="{colours[kind]}"/>')
        y = top + 10 + 18 * i
        out.append(f'<line x1="{left + 10}" y1="{y}" x2="{left + 30}" y2="{y}" '
                   f'stroke="{colours[kind]}" stroke-width="2"/>')
        out.append(f'<text x="{left + 36}" y="{y + 4}">{names[kind]}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((line.split(":", 1)[1].strip() for line in f
                          if line.startswith("model name")), "")
    except OSError:
        pass
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else float("nan")
    return {"cpu": model, "cores": os.cpu_count(), "system": platform.platform(),
            "load": round(load, 2)}


def write_report(rows, sweep, about, records=()):
    os.makedirs(REPORT, exist_ok=True)
    with open(os.path.join(REPORT, "report.json"), "w") as f:
        json.dump({"machine": about, "comparisons": rows, "conversion": sweep,
                   "records": list(records)}, f, indent=2)
    lines = ["# Speed comparisons", "",
             f"{about['date']}, {about['cpu']}, {about['cores']} cores, {about['system']}, "
             f"load {about['load']} at the start. Reproduce with `./suite bench`.", "",
             "Medians of alternated runs; the ratio is ours over the reference. Instruction "
             "counts (callgrind, one run of each side) are shown where wall time is too noisy "
             "to decide.", "",
             "| " + " | ".join(COLUMNS) + " |",
             "|" + "---|" * len(COLUMNS)]
    for r in rows:
        lines.append("| " + " | ".join(r[c].replace("|", "/") for c in COLUMNS) + " |")
    if sweep and any(sweep.values()):
        lines += ["", "![decimal conversion time against limbs](conversion.svg)", "",
                  "| limbs | ours | cpp_int | ratio |", "|---|---|---|---|"]
        for n in sorted(set(sweep["ours"]) & set(sweep["cpp_int"])):
            ours, theirs = sweep["ours"][n], sweep["cpp_int"][n]
            lines.append(f"| {n} | {format_time(ours, 'value')} | "
                         f"{format_time(theirs, 'value')} | {ours / theirs:.2f} |")
    if records:
        lines += ["", "## What one trace record costs", ""] + record_cost.table_lines(records)
    with open(os.path.join(REPORT, "report.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


def bench(trees, filter_text="", rounds=None, chart=True, prefix=()):
    """Runs the comparisons whose title has filter_text on the programs of each host build
    tree ({config: tree}), prints one table and writes the report (the chart from the first
    tree); the exit status."""
    about = machine()
    about["date"] = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    selected = [c for c in COMPARISONS if filter_text in c.what]
    rows = [dict(run(c, rounds or c.rounds, tree, prefix), config=config)
            for config, tree in trees.items() for c in selected]
    sweep = {}
    first = next(iter(trees.values()), None)
    if chart and first and os.path.exists(os.path.join(first, NUMBER_BENCH)):
        sweep = conversion_sweep(first, prefix)
        if any(sweep.values()):
            os.makedirs(REPORT, exist_ok=True)
            with open(os.path.join(REPORT, "conversion.svg"), "w") as f:
                f.write(chart_svg(sweep))
    records = []
    if first and filter_text in "what one trace record costs":
        records = record_cost.record_costs(first, prefix=prefix)
    progress_done()
    print_table(rows)
    if records:
        print("\nWhat one trace record costs\n")
        print("\n".join(record_cost.table_lines(records)))
    write_report(rows, sweep, about, records)
    print(f"\nReport: {os.path.relpath(os.path.join(REPORT, 'report.md'), ROOT)}, report.json"
          + (", conversion.svg" if sweep else ""))
    # Unmet goals are reported, not failed: only a wrong output fails the run.
    return 1 if any(r["met"].startswith("WRONG") for r in rows) else 0
