"""What one trace record costs on each scheme of trace records the build offers, and how far the
traced build stands above its floor.

Instructions per record: callgrind counts a fixed workload (printing small values, the
decimal text of an 8-limb number, sums of 8-limb numbers) on each scheme and with the checks
alone, at two sizes; the growth of the difference over the growth of the records pushed (which
a counting build tells) leaves start-up out. Time per record: 17 nested routines, each pushing
a record and calling the next, all inlined, against the same code untraced (one addition),
alternated round by round; cycles from the clock /proc/cpuinfo gives.

The floor of a workload: the instructions of the build with the checks alone, plus the records
the workload pushes times the cost of one record, plus one instruction for each position store
of their steps. The cost of one record is counted the same way on the 17 nested routines, where
a record is its push and its pop and nothing else: that is the record at its floor. The counting
build pushes exactly the records the trace model requires (every routine, loop body and check
keeps one), so what a traced build runs above the floor is what its records cost beyond their
stores: spilled registers, calls the checked build inlines, publishing the chain around the C
library.
"""

import os
import re
import statistics
import subprocess

from ..formats import markdown_table
from ..formats.progress import progress
from .measures import BenchmarkTime

# (name in the results, workload, rounds) for the instructions per record.
WORKLOADS = [("println", "println", 100), ("decimal", "decimal_8", 50), ("sum", "sum_8", 500)]
SCHEMES = ["volatile", "barrier", "register"]
RECORDS_PER_CALL = 17  # the chain of the `records` benchmark
GOAL = {"register": 5}  # instructions per record
BARE = ("records", 1000)  # the nested routines: records and nothing else
# (workload, rounds, what one round does) measured against their floor.
FLOOR_WORKLOADS = [("println", 100, "println of 4 small values"),
                   ("decimal_2", 100, "decimal text of 2 limbs"),
                   ("decimal_8", 50, "decimal text of 8 limbs"),
                   ("decimal_32", 10, "decimal text of 32 limbs"),
                   ("decimal_128", 4, "decimal text of 128 limbs"),
                   ("sum_2", 500, "big + big of 2 limbs"),
                   ("sum_8", 500, "big + big of 8 limbs"),
                   ("sum_32", 200, "big + big of 32 limbs"),
                   ("sum_128", 50, "big + big of 128 limbs")]
FLOOR_SCHEMES = ["register", "barrier"]
FLOOR_GOAL = {"register": 1.02}  # instructions over the floor


def workload(tree, variant):
    return os.path.join(tree, "speed", "intz", f"record_workload_{variant}")


def instructions(path, work, rounds):
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                        path, work, str(rounds)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    found = re.search(r"Collected : (\d+)", r.stderr)
    return int(found.group(1)) if found and r.returncode == 0 else None


def counted(path, work, rounds):
    """(records pushed, position stores) as the counting build reports them, or None."""
    r = subprocess.run([path, work, str(rounds)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    found = re.match(r"(\d+) records, (\d+) position stores", r.stderr)
    return (int(found.group(1)), int(found.group(2))) if found else None


def records(path, work, rounds):
    found = counted(path, work, rounds)
    return None if found is None else found[0]


def stores(path, work, rounds):
    found = counted(path, work, rounds)
    return None if found is None else found[1]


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
        for name, work, n in WORKLOADS:
            progress(f"instructions per record, {scheme} scheme, {name}")
            if work not in bases:
                bases[work] = baseline(tree, work, n)
            row["instructions"][name] = per_record(tree, scheme, work, n, bases[work])
        progress(f"time per record, {scheme} scheme")
        seconds = seconds_per_record(tree, scheme, rounds, prefix)
        row["ns"] = None if seconds is None else seconds * 1e9
        row["cycles"] = None if seconds is None or ghz is None else seconds * 1e9 * ghz
        measured = [v for v in row["instructions"].values() if v is not None]
        row["met"] = ("" if row["goal"] is None or not measured
                      else "met" if max(measured) <= row["goal"] else "NOT MET")
        rows.append(row)
    return rows


def floors(tree):
    """The instructions of each floor workload, per round, on the schemes built in the tree,
    beside their floor: {"record": {scheme: instructions of one bare record}, "rows": [...]}."""
    schemes = [s for s in FLOOR_SCHEMES if os.path.exists(workload(tree, s))]
    if not schemes or not os.path.exists(workload(tree, "checked")):
        return {"record": {}, "rows": []}
    cost = {}
    for scheme in schemes:
        progress(f"instructions of one record, {scheme} scheme")
        cost[scheme] = per_record(tree, scheme, *BARE)
    rows = []
    for work, rounds, what in FLOOR_WORKLOADS:
        progress(f"instructions against their floor, {what}")
        checked, pushed = baseline(tree, work, rounds)
        moved = growth(stores, workload(tree, "counted"), work, rounds)
        untraced = growth(instructions, workload(tree, "untraced"), work, rounds)
        row = {"what": what, "work": work,
               "records": None if pushed is None else pushed / rounds,
               "stores": None if moved is None else moved / rounds,
               "checked": None if checked is None else checked / rounds,
               "untraced": None if untraced is None else untraced / rounds,
               "schemes": {}}
        for scheme in schemes:
            traced = growth(instructions, workload(tree, scheme), work, rounds)
            entry = {"instructions": None if traced is None else traced / rounds,
                     "floor": None, "ratio": None, "goal": FLOOR_GOAL.get(scheme), "met": ""}
            if None not in (checked, pushed, moved, cost[scheme]):
                entry["floor"] = (checked + pushed * cost[scheme] + moved) / rounds
                if traced is not None:
                    entry["ratio"] = traced / rounds / entry["floor"]
            if entry["goal"] is not None and entry["ratio"] is not None:
                entry["met"] = "met" if entry["ratio"] <= entry["goal"] else "NOT MET"
            row["schemes"][scheme] = entry
        rows.append(row)
    return {"record": cost, "rows": rows}


def format_number(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def format_count(value):
    return "-" if value is None else f"{value:,.0f}"


def table_lines(rows):
    """The record costs as a Markdown table."""
    names = [name for name, _, _ in WORKLOADS]
    headers = (["scheme"] + [f"instructions per record, {n}" for n in names]
               + ["ns per record", "cycles per record", "goal", "met"])
    cells = [[r["scheme"]] + [format_number(r["instructions"][n]) for n in names]
             + [format_number(r["ns"]), format_number(r["cycles"], 1),
                "" if r["goal"] is None else f"<= {r['goal']} instructions", r["met"]]
             for r in rows]
    return markdown_table.text(headers, cells).splitlines()


def floor_lines(found):
    """The floor table as Markdown: per round of each workload, the records and position
    stores it needs, the checked and untraced builds' instructions, and each scheme's
    instructions beside its floor."""
    schemes = list(found["record"])
    headers = ["per round", "records", "position stores", "checks alone", "untraced"]
    for s in schemes:
        headers += [s, f"{s} floor", f"{s} / floor", "goal", "met"]
    cells = []
    for r in found["rows"]:
        cells.append([r["what"], format_count(r["records"]), format_count(r["stores"]),
                      format_count(r["checked"]), format_count(r["untraced"])])
        for s in schemes:
            e = r["schemes"][s]
            cells[-1] += [format_count(e["instructions"]), format_count(e["floor"]),
                          format_number(e["ratio"], 3),
                          "" if e["goal"] is None else f"<= {e['goal']}", e["met"]]
    return markdown_table.text(headers, cells).splitlines() + [
        "", "One record at its floor, its push and pop alone: "
        + ", ".join(f"{s} {format_number(c)} instructions" for s, c in found["record"].items())
        + "; a position store is one."]
