#!/usr/bin/env python3
"""Speed comparisons, side by side in one run: each program and library operation against
its reference.

Each comparison alternates one measurement of ours with one of its reference, round after
round, so that both see the same state of the machine, and compares the medians. The goals
are ratios, ours over the reference: machines are noisy, so this is a report, not a test.
Where wall time is too noisy to decide, callgrind's instruction counts of one run of each
side are shown beside the times.

  harness/run_bench.py [--filter TEXT] [--rounds N] [--no-chart]

Writes build/bench/report.md, report.json and conversion.svg (big-integer decimal conversion
time against the number of limbs, ours and cpp_int).

To add a comparison, append a Comparison to COMPARISONS. Its two sides are measures: objects
with a `missing()` method (the files not built) and a `sample()` method (one measurement, in
seconds per unit of work, or None with a reason when the output is wrong). ProcessTime runs
a program; a measure of a Google Benchmark binary would run it with --benchmark_filter and
--benchmark_format=json and return the real time it reports.
"""

import argparse
import datetime
import json
import math
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = os.path.join(ROOT, "build", "x86_64")
REFERENCES = os.path.join(HOST, "speed", "references")
REPORT = os.path.join(ROOT, "build", "bench")
INTZ_BENCH = os.path.join(HOST, "speed", "intz")
NUMBER_BENCH = os.path.join(HOST, "speed", "number", "number_bench")


class ProcessTime:
    """Wall time of running a program, per unit of work (a step, a hand-off, a run).

    `repeat` runs make one sample, for programs too quick to time once; the first run of a
    sample is checked against the expected standard output."""

    def __init__(self, path, arguments=(), expected=None, units=1, repeat=1):
        self.path = path
        self.argv = [path] + [str(a) for a in arguments]
        self.expected = expected
        self.units = units
        self.repeat = repeat

    def missing(self):
        return [] if os.path.exists(self.path) else [os.path.relpath(self.path, ROOT)]

    def sample(self):
        start = time.perf_counter()
        r = subprocess.run(self.argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for _ in range(self.repeat - 1):
            subprocess.run(self.argv, stdout=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        output = r.stdout.decode("latin-1")
        if r.returncode != 0 or (self.expected is not None and output != self.expected):
            return None, f"{os.path.basename(self.path)}: status {r.returncode}, output {output!r}"
        return seconds / (self.repeat * self.units), ""

    def instructions(self):
        """Instructions of one run, counted by callgrind: the same for the same binary and
        input, whatever else the machine is doing."""
        r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                           + self.argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True)
        found = re.search(r"Collected : (\d+)", r.stderr)
        return int(found.group(1)) if found else None


class BenchmarkTime:
    """Real time per iteration of one benchmark of a Google Benchmark binary, read from its
    JSON output. Standard output goes to /dev/null: some benchmarks print."""

    SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

    def __init__(self, path, name, min_time=0.2):
        self.path = path
        self.name = name
        self.min_time = min_time

    def missing(self):
        return [] if os.path.exists(self.path) else [os.path.relpath(self.path, ROOT)]

    def sample(self):
        times = run_benchmarks(self.path, "^" + re.escape(self.name) + "$", self.min_time)
        if self.name not in times:
            return None, f"{os.path.basename(self.path)} did not run {self.name}"
        return times[self.name], ""


def run_benchmarks(path, pattern, min_time):
    """{benchmark name: seconds per iteration} of the benchmarks matching the pattern."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "out.json")
        subprocess.run([path, f"--benchmark_filter={pattern}",
                        f"--benchmark_min_time={min_time}", f"--benchmark_out={out}",
                        "--benchmark_out_format=json"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not os.path.exists(out):
            return {}
        with open(out) as f:
            data = json.load(f)
    return {b["name"]: b["real_time"] * BenchmarkTime.SCALE[b["time_unit"]]
            for b in data.get("benchmarks", []) if b.get("run_type") != "aggregate"}


@dataclass
class Comparison:
    what: str
    ours: object
    reference: object
    goal: float = None  # ours / reference at most; None: shown for information
    rounds: int = 5
    unit: str = "run"
    # Two ProcessTime runs whose instructions callgrind counts, where the times are too
    # noisy to decide; None: not counted.
    counted: tuple = None


def orrery(steps, energy):
    return ProcessTime(os.path.join(HOST, "orrery"), [steps],
                       f"-0.169075164\n{energy}\n")


def relay(count):
    return ProcessTime(os.path.join(HOST, "relay"), [count], f"{count % 503 + 1}\n",
                       units=count)


SPIRAL_11 = ("Ack(3,11): 16381\nFib(38.0): 63245986.0\nTak(30,20,10): 11\nFib(3): 3\n"
             "Tak(3.0,2.0,1.0): 2.0\n")
HANDOFFS = 200000

COMPARISONS = [
    Comparison("orrery 5000000 steps / plain scalar, sqrt and division per pair",
               orrery(5000000, "-0.169083134"),
               ProcessTime(os.path.join(REFERENCES, "orrery_scalar"), [5000000],
                           "-0.169075164\n-0.169083134\n"),
               goal=0.55, rounds=7,
               counted=(ProcessTime(os.path.join(HOST, "orrery"), [20000]),
                        ProcessTime(os.path.join(REFERENCES, "orrery_scalar"), [20000]))),
    Comparison(f"relay {HANDOFFS} / two threads ping-ponging through semaphores",
               relay(HANDOFFS),
               ProcessTime(os.path.join(REFERENCES, "relay_pingpong"), [HANDOFFS], "0\n",
                           units=HANDOFFS),
               goal=1.3, unit="hand-off"),
    Comparison(f"relay {HANDOFFS} / 503-thread ring on mutex and condition variable",
               relay(HANDOFFS),
               ProcessTime(os.path.join(REFERENCES, "relay_condvar"), [HANDOFFS],
                           f"{HANDOFFS % 503 + 1}\n", units=HANDOFFS),
               goal=0.6, unit="hand-off"),
    Comparison("greet / plain C fwrite",
               ProcessTime(os.path.join(HOST, "greet"), [], "hello world\n", repeat=200),
               ProcessTime(os.path.join(REFERENCES, "greet_plain"), [], "hello world\n",
                           repeat=200),
               goal=1.05, rounds=9,
               counted=(ProcessTime(os.path.join(HOST, "greet")),
                        ProcessTime(os.path.join(REFERENCES, "greet_plain")))),
    Comparison("spiral 11 / the same functions as plain C",
               ProcessTime(os.path.join(HOST, "spiral"), [11], SPIRAL_11),
               ProcessTime(os.path.join(REFERENCES, "spiral_plain"), [11], SPIRAL_11),
               goal=1.05, rounds=7,
               counted=(ProcessTime(os.path.join(HOST, "spiral"), [7]),
                        ProcessTime(os.path.join(REFERENCES, "spiral_plain"), [7]))),
    Comparison("spiral 11 / plain C with tail calls as jumps (fewer calls)",
               ProcessTime(os.path.join(HOST, "spiral"), [11], SPIRAL_11),
               ProcessTime(os.path.join(REFERENCES, "spiral_plain_sibling_calls"), [11],
                           SPIRAL_11),
               rounds=3),
    Comparison("INTZ println of small values, traced and checked / untraced",
               BenchmarkTime(os.path.join(INTZ_BENCH, "intz_bench_traced"), "println_small"),
               BenchmarkTime(os.path.join(INTZ_BENCH, "intz_bench_untraced"), "println_small"),
               goal=1.5, unit="4 values"),
    Comparison("INTZ append_in of small values, traced and checked / untraced",
               BenchmarkTime(os.path.join(INTZ_BENCH, "intz_bench_traced"), "append_small"),
               BenchmarkTime(os.path.join(INTZ_BENCH, "intz_bench_untraced"), "append_small"),
               unit="4 values"),
    Comparison("pool add_last and pop, traced and checked / untraced",
               BenchmarkTime(os.path.join(INTZ_BENCH, "intz_bench_traced"), "pool_add_pop"),
               BenchmarkTime(os.path.join(INTZ_BENCH, "intz_bench_untraced"), "pool_add_pop"),
               unit="4 pairs"),
] + [
    Comparison(f"decimal text of {n} limbs / cpp_int str()",
               BenchmarkTime(NUMBER_BENCH, f"decimal_ours/{n}"),
               BenchmarkTime(NUMBER_BENCH, f"decimal_cpp_int/{n}"),
               goal=2 if n <= 8 else 1.5, unit="value")
    for n in (2, 8, 32, 128)
] + [
    Comparison(f"big + big of {n} limbs / cpp_int +",
               BenchmarkTime(NUMBER_BENCH, f"add_ours/{n}"),
               BenchmarkTime(NUMBER_BENCH, f"add_cpp_int/{n}"),
               goal=1.5, unit="sum")
    for n in (2, 8, 32, 128)
]


def progress(text):
    if sys.stderr.isatty():
        sys.stderr.write("\r\033[K" + text)
    else:
        sys.stderr.write(text + "\n")
    sys.stderr.flush()


def progress_done():
    if sys.stderr.isatty():
        sys.stderr.write("\r\033[K")
        sys.stderr.flush()


def format_time(seconds, unit):
    for scale, name in ((1, "s"), (1e-3, "ms"), (1e-6, "us"), (1e-9, "ns")):
        if seconds >= scale or name == "ns":
            return f"{seconds / scale:.3g} {name}/{unit}"


def run(comparison, rounds):
    """The row of the report for one comparison."""
    row = {"what": comparison.what, "ours": "", "reference": "", "ratio": "",
           "goal": "" if comparison.goal is None else f"<= {comparison.goal}", "met": "",
           "instructions": "", "unit": comparison.unit, "goal_ratio": comparison.goal}
    missing = comparison.ours.missing() + comparison.reference.missing()
    if missing:
        row["met"] = "not built: " + ", ".join(missing)
        return row
    samples = {"ours": [], "reference": []}
    for i in range(rounds + 1):  # the first round warms up and is not counted
        for side in ("ours", "reference"):
            progress(f"{comparison.what}: round {i}/{rounds}, {side}")
            seconds, problem = getattr(comparison, side).sample()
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
        counts = [side.instructions() for side in comparison.counted]
        if None not in counts:
            row["instructions_ours"], row["instructions_reference"] = counts
            label = " ".join(os.path.basename(a) for a in comparison.counted[0].argv)
            row["instructions"] = (f"{counts[0] / counts[1]:.3f} "
                                   f"({counts[0]:,} / {counts[1]:,}, {label})")
    return row


COLUMNS = ["what", "ours", "reference", "ratio", "goal", "met", "instructions"]


def print_table(rows):
    widths = [max(len(c), *(len(r[c]) for r in rows)) for c in COLUMNS]
    line = "  ".join(c.ljust(w) for c, w in zip(COLUMNS, widths))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join(r[c].ljust(w) for c, w in zip(COLUMNS, widths)).rstrip())


def conversion_sweep():
    """{"ours"|"cpp_int": {limbs: seconds}} of decimal conversion, for the chart."""
    progress("decimal conversion at 1 to 256 limbs, for the chart")
    times = run_benchmarks(NUMBER_BENCH, "^decimal_(ours|cpp_int)/", 0.1)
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


def write_report(rows, sweep, about):
    os.makedirs(REPORT, exist_ok=True)
    with open(os.path.join(REPORT, "report.json"), "w") as f:
        json.dump({"machine": about, "comparisons": rows, "conversion": sweep}, f, indent=2)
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
    with open(os.path.join(REPORT, "report.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--filter", default="", help="only comparisons whose title has TEXT")
    parser.add_argument("--rounds", type=int, help="rounds per comparison instead of its own")
    parser.add_argument("--no-chart", action="store_true", help="skip the conversion sweep")
    args = parser.parse_args()
    about = machine()
    about["date"] = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    selected = [c for c in COMPARISONS if args.filter in c.what]
    rows = [run(c, args.rounds or c.rounds) for c in selected]
    sweep = {}
    if not args.no_chart and os.path.exists(NUMBER_BENCH):
        sweep = conversion_sweep()
        if any(sweep.values()):
            os.makedirs(REPORT, exist_ok=True)
            with open(os.path.join(REPORT, "conversion.svg"), "w") as f:
                f.write(chart_svg(sweep))
    progress_done()
    print_table(rows)
    write_report(rows, sweep, about)
    print(f"\nReport: {os.path.relpath(os.path.join(REPORT, 'report.md'), ROOT)}, report.json"
          + (", conversion.svg" if sweep else ""))
    # Unmet goals are reported, not failed: only a wrong output fails the run.
    return 1 if any(r["met"].startswith("WRONG") for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
