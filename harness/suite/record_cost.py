"""What one trace record costs on each scheme of trace records the build offers.

Instructions per record: callgrind counts a fixed workload (printing small values, the
decimal text of an 8-limb number, sums of 8-limb numbers) on each scheme and with the checks
alone, at two sizes; the growth of the difference over the growth of the records pushed (which
a counting build tells) leaves start-up out. Time per record: 17 nested routines, each pushing
a record and calling the next, all inlined, against the same code untraced (one addition),
alternated round by round; cycles from the clock /proc/cpuinfo gives.
"""

import os
import re
import statistics
import subprocess

from .measures import BenchmarkTime
from .progress import progress

WORKLOADS = [("println", 100), ("decimal", 50), ("sum", 500)]
SCHEMES = ["volatile", "barrier", "register"]
RECORDS_PER_CALL = 17  # the chain of the `records` benchmark
GOAL = {"register": 5}  # instructions per record


def workload(tree, variant):
    return os.path.join(tree, "speed", "intz", f"record_workload_{variant}")


def instructions(path, work, rounds):
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                        path, work, str(rounds)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    found = re.search(r"Collected : (\d+)", r.stderr)
    return int(found.group(1)) if found and r.returncode == 0 else None


def records(path, work, rounds):
    r = subprocess.run([path, work, str(rounds)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    found = re.match(r"(\d+) records", r.stderr)
    return int(found.group(1)) if found else None


def growth(count, path, work, rounds):
    """How much `count` of the program grows from `rounds` to twice as many, or None."""
    counts = [count(path, work, n) for n in (rounds, 2 * rounds)]
    return None if None in counts else counts[1] - counts[0]


def baseline(tree, work, rounds):
    """(instructions with the checks alone, records pushed) that the work adds."""
    return (growth(instructions, workload(tree, "checked"), work, rounds),
            growth(records, workload(tree, "counted"), work, rounds))


def per_record(tree, scheme, work, rounds, base=None):
    """Instructions a record adds to the checked build's, or None when not measurable."""
    checked, pushed = base or baseline(tree, work, rounds)
    traced = growth(instructions, workload(tree, scheme), work, rounds)
    if None in (checked, pushed, traced) or pushed == 0:
        return None
    return (traced - checked) / pushed


def clock_ghz():
    try:
        with open("/proc/cpuinfo") as f:
            found = re.search(r"cpu MHz\s*:\s*([\d.]+)", f.read())
        return float(found.group(1)) / 1000 if found else None
    except OSError:
        return None


def seconds_per_record(tree, scheme, rounds, prefix=()):
    traced = BenchmarkTime(f"speed/intz/intz_bench_{scheme}", "records")
    bare = BenchmarkTime("speed/intz/intz_bench_untraced", "records")
    differences = []
    for _ in range(rounds):
        ours, _ = traced.sample(tree, prefix)
        theirs, _ = bare.sample(tree, prefix)
        if ours is None or theirs is None:
            return None
        differences.append((ours - theirs) / RECORDS_PER_CALL)
    return statistics.median(differences)


def record_costs(tree, rounds=5, prefix=()):
    """One row per scheme built in the tree: instructions per record in each workload, time
    and cycles per record."""
    ghz = clock_ghz()
    bases = {}
    rows = []
    for scheme in SCHEMES:
        if not os.path.exists(workload(tree, scheme)):
            continue
        row = {"scheme": scheme, "instructions": {}, "goal": GOAL.get(scheme)}
        for work, n in WORKLOADS:
            progress(f"instructions per record, {scheme} scheme, {work}")
            if work not in bases:
                bases[work] = baseline(tree, work, n)
            row["instructions"][work] = per_record(tree, scheme, work, n, bases[work])
        progress(f"time per record, {scheme} scheme")
        seconds = seconds_per_record(tree, scheme, rounds, prefix)
        row["ns"] = None if seconds is None else seconds * 1e9
        row["cycles"] = None if seconds is None or ghz is None else seconds * 1e9 * ghz
        measured = [v for v in row["instructions"].values() if v is not None]
        row["met"] = ("" if row["goal"] is None or not measured
                      else "met" if max(measured) <= row["goal"] else "NOT MET")
        rows.append(row)
    return rows


def format_number(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def table_lines(rows):
    """The record costs as a Markdown table."""
    works = [w for w, _ in WORKLOADS]
    lines = ["| scheme | " + " | ".join(f"instructions per record, {w}" for w in works)
             + " | ns per record | cycles per record | goal | met |",
             "|---|" + "---|" * (len(works) + 4)]
    for r in rows:
        lines.append(f"| {r['scheme']} | "
                     + " | ".join(format_number(r["instructions"][w]) for w in works)
                     + f" | {format_number(r['ns'])} | {format_number(r['cycles'], 1)} | "
                     + ("" if r["goal"] is None else f"<= {r['goal']} instructions")
                     + f" | {r['met']} |")
    return lines
