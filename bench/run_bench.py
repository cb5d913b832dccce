#!/usr/bin/env python3
"""Speed comparisons, side by side in one run: each program against a reference.

Each comparison alternates one measurement of ours with one of its reference, round after
round, so that both see the same state of the machine, and compares the medians. The goals
are ratios, ours over the reference: machines are noisy, so this is a report, not a test.

  bench/run_bench.py [--filter TEXT] [--rounds N]

To add a comparison, append a Comparison to COMPARISONS. Its two sides are measures: objects
with a `missing()` method (the files not built) and a `sample()` method (one measurement, in
seconds per unit of work, or None with a reason when the output is wrong). ProcessTime runs
a program; a measure of a Google Benchmark binary would run it with --benchmark_filter and
--benchmark_format=json and return the real time it reports.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = os.path.join(ROOT, "build", "x86_64")
REFERENCES = os.path.join(HOST, "bench", "references")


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


@dataclass
class Comparison:
    what: str
    ours: object
    reference: object
    goal: float = None  # ours / reference at most; None: shown for information
    rounds: int = 5
    unit: str = "run"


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
               goal=0.55, rounds=7),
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
               goal=1.05, rounds=9),
    Comparison("spiral 11 / the same functions as plain C",
               ProcessTime(os.path.join(HOST, "spiral"), [11], SPIRAL_11),
               ProcessTime(os.path.join(REFERENCES, "spiral_plain"), [11], SPIRAL_11),
               goal=1.05, rounds=7),
    Comparison("spiral 11 / plain C with tail calls as jumps (fewer calls)",
               ProcessTime(os.path.join(HOST, "spiral"), [11], SPIRAL_11),
               ProcessTime(os.path.join(REFERENCES, "spiral_plain_sibling_calls"), [11],
                           SPIRAL_11),
               rounds=3),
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
    """The row of the table for one comparison."""
    row = {"what": comparison.what, "ours": "", "reference": "", "ratio": "",
           "goal": "" if comparison.goal is None else f"<= {comparison.goal}", "met": ""}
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
               reference=format_time(reference, comparison.unit), ratio=f"{ratio:.2f}")
    if comparison.goal is not None:
        row["met"] = "met" if ratio <= comparison.goal else "NOT MET"
    return row


def print_table(rows):
    columns = ["what", "ours", "reference", "ratio", "goal", "met"]
    widths = [max(len(c), *(len(r[c]) for r in rows)) for c in columns]
    line = "  ".join(c.ljust(w) for c, w in zip(columns, widths))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join(r[c].ljust(w) for c, w in zip(columns, widths)))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--filter", default="", help="only comparisons whose title has TEXT")
    parser.add_argument("--rounds", type=int, help="rounds per comparison instead of its own")
    args = parser.parse_args()
    selected = [c for c in COMPARISONS if args.filter in c.what]
    rows = [run(c, args.rounds or c.rounds) for c in selected]
    progress_done()
    print_table(rows)
    # Unmet goals are reported, not failed: only a wrong output fails the run.
    return 1 if any(r["met"].startswith("WRONG") for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
