"""The history of results: every run and bench recorded in one store (storage.py: an
SQLite file, or a PostgreSQL database shared by many machines), and `./suite history`, each
measurement's trend in the terminal, per machine."""

import sys

from . import changes, compare, machines, output, results, storage
from .storage import HistoryError

VERSION = storage.VERSION
# How long a run's results wait for another suite writing into the same SQLite file: a run
# that took half an hour is not dropped for a report that reads meanwhile.
WRITE_TIMEOUT = 60.0


def record(location, doc, timeout=WRITE_TIMEOUT):
    """Adds a results document to the history, all of it or nothing; returns the run's id
    (the one it already had when it was recorded before)."""
    with storage.opened(location, timeout=timeout) as store:
        return store.record([doc])[0][0]


def record_or_report(location, doc, err=sys.stderr, timeout=WRITE_TIMEOUT):
    """Records the document; a history that cannot take it is reported, and the run's table
    and JSON, already out, stay as they are. True when recorded."""
    try:
        record(location, doc, timeout)
        return True
    except HistoryError as e:
        print(output.printable(f"suite: results not recorded in the history: {e}"), file=err)
        return False


def runs(location, kind=None, last=None, timeout=10.0, per_machine=False):
    """[(run id, results document)] oldest first: the last `last` runs of that kind (of each
    machine, with `per_machine`)."""
    with storage.opened(location, create=False, timeout=timeout) as store:
        return store.runs(kind, last, per_machine)


def series(recorded, program=None, last=None):
    """{(row key, machine key): [(run id, document, row)]} in the order of the runs: each
    measurement's history on each machine, one series per way it ran (natively, under an
    emulator or a run-under command, on a remote host); the last `last` runs of each. A row
    recorded before machines had names joins the series of its machine (machines.settle)."""
    found = {}
    for run_id, doc in recorded:
        for row in doc["rows"]:
            if program is None or row["program"] == program:
                key = (results.row_key(row), machines.key(row["machine"]))
                found.setdefault(key, []).append((run_id, doc, row))
    on = {}
    for measurement, machine in found:
        on.setdefault(measurement, []).append(machine)
    settled = {measurement: machines.settle(keys) for measurement, keys in on.items()}
    merged = {}
    for (measurement, machine), points in found.items():
        merged.setdefault((measurement, settled[measurement][machine]), []).extend(points)
    order = {run_id: i for i, (run_id, _) in enumerate(recorded)}
    return {key: sorted(points, key=lambda p: order[p[0]])[-last if last else 0:]
            for key, points in merged.items()}


def measurement(row):
    """A series' name: the row's, and the machine's where it is known."""
    machine = row["machine"] or {}
    return results.describe(row) + (f" on {machine['name']}" if machine.get("name") else "")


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


def _change(previous, row):
    """The step from the last right run before, with its verdict."""
    if previous is None or row["result"] != "ok":
        return ""
    found, p = compare.verdict(previous["samples"], row["samples"])
    ratio = row["median"] / previous["median"] if previous["median"] else None
    text = "" if ratio is None else f"x{ratio:.3f} "
    return text + found + ("" if p is None else f" (p={p:.2g})")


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
            rows.append([measurement(latest), str(len(points)),
                         results.format_seconds(right[0]["median"] if right else None),
                         ("WRONG" if latest["result"] != "ok"
                          else results.format_seconds(latest["median"])),
                         "-" if ratio is None else f"{ratio:.3f}",
                         sparkline([r for _, _, r in points])])
        return output.text_table(headers, rows)
    out = []
    for key, points in found.items():
        out.append(measurement(points[-1][2]) + "  " + sparkline([r for _, _, r in points]))
        rows = []
        previous = None
        for run_id, doc, row in points:
            rows.append([str(run_id), doc["context"]["date"][:16].replace("T", " "),
                         _commit(doc["context"]), row["how"], results.row_time(row),
                         str(len(row["samples"])),
                         "±" + results.row_time(row, "mad") if row["result"] == "ok" else "-",
                         row["result"] + (f" ({row['detail']})" if row["detail"] else ""),
                         _change(previous, row)])
            if row["result"] == "ok":
                previous = row
        out.append(output.text_table(["run", "date", "commit", "how", "median", "n", "mad",
                                  "result", "change from the last right run"], rows))
        out.append("")
    return "\n".join(out).rstrip()


def _where(point):
    run_id, doc, _ = point
    return f"run {run_id} ({_commit(doc['context'])}, {doc['context']['date'][:10]})"


def format_regressions(found):
    """Every step change and every change of result in each series."""
    out = []
    for key, points in found.items():
        lines = []
        for step, before, after in changes.series_steps(points):
            direction = "slower" if step.ratio > 1 else "faster"
            lines.append(f"  {_where(before)} -> {_where(after)}: x{step.ratio:.3f}, "
                         f"{abs(step.ratio - 1) * 100:.1f}% {direction} (p={step.p:.2g} over "
                         f"{step.before} runs before and {step.after} after; samples "
                         f"p={step.p_samples:.2g})")
        for point, change in changes.output_changes(points):
            detail = point[2]["detail"]
            lines.append(f"  {_where(point)}: output {change}"
                         + (f" ({detail})" if change == "WRONG" and detail else ""))
        if lines:
            out.append(f"{measurement(points[-1][2])}  {sparkline([r for _, _, r in points])}")
            out += lines
    runs_seen = len({run_id for points in found.values() for run_id, _, _ in points})
    if not out:
        return (f"no step change in {len(found)} measurements over {runs_seen} runs (a step "
                f"needs {changes.MIN_RUNS} or more runs on each side, and shows once its runs "
                "differ beyond the noise between runs)")
    return "\n".join(out)


def format_machines(found):
    """`history --machines`: every machine with its latest run."""
    if not found:
        return "no machine has recorded a run"
    rows = [[m["name"] or "-", m["machine"] or "-", m["cpu"] or "-",
             "-" if m["cores"] is None else str(m["cores"]), m["kernel"] or "-", str(m["runs"]),
             f"{m['latest'][0]} ({m['latest'][1]['context']['date'][:16].replace('T', ' ')}, "
             f"{_commit(m['latest'][1]['context'])})", f"{m['ok']}/{m['rows']}"]
            for m in found]
    return output.text_table(["machine", "uname -m", "cpu", "cores", "kernel", "runs",
                              "latest run", "rows ok"], rows)


def command(location, program=None, kind="run", last=20, out=sys.stdout, regressions=False,
            list_machines=False):
    """`./suite history [PROGRAM]`: without a program, one line per measurement; with one,
    every recorded run of each of its measurements and the step from the run before; the
    last `last` runs of each machine. With `regressions`, the step changes of every series
    (all recorded runs when `last` is None); with `list_machines`, the machines and their
    latest runs."""
    with storage.opened(location, create=False) as store:
        if list_machines:
            print(format_machines(store.machines(kind)), file=out)
            return 0
        recorded = store.runs(kind, last, per_machine=True)
    found = series(recorded, program, last)
    if program and not found:
        known = sorted({r["program"] for _, d in recorded for r in d["rows"]})
        raise HistoryError(f"no {kind} in {storage.redacted(location)} measured '{program}' "
                           "(recorded: " + (", ".join(known) or "nothing") + ")")
    if regressions:
        print(output.printable(format_regressions(found)), file=out)
    else:
        print(output.printable(format_trend(found, detailed=program is not None)), file=out)
    return 0


def publish(doc, json_path, location, err=sys.stderr, timeout=WRITE_TIMEOUT):
    """The end of a run or bench, after its table: the JSON file first, then the history, so
    that a history that cannot take the results loses neither. False when the JSON file
    asked for could not be written or the history could not take the results (each is
    reported on `err`)."""
    written = True
    if json_path:
        try:
            results.write(json_path, doc)
        except OSError as e:
            print(output.printable(f"suite: results not written to {json_path}: {e.strerror}"),
                  file=err)
            written = False
    return record_or_report(location, doc, err, timeout) and written
