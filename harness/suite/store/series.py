"""A history's series: each measurement (a program, target, workload and configuration, run
one way) on each machine, its recorded runs oldest first as [(run id, document, row)], and what
the statistics find in it: the steps flagged run by run, the change points over the whole, and
the runs at which its output went wrong or came right again."""

import math

from ..runner import machines
from ..stats import change_points, step_flags, verdicts
from ..stats.count_changes import changes as count_changes_of
from . import result_rows


def series(recorded, program=None, last=None):
    """{(row key, machine key): [(run id, document, row)]} in the order of the runs: each
    measurement's history on each machine, one series per way it ran (natively, under an
    emulator or a run-under command, on a remote host); the last `last` runs of each. A row
    recorded before machines had names joins the series of its machine (machines.settle)."""
    found = {}
    for run_id, doc in recorded:
        for row in doc["rows"]:
            if program is None or row["program"] == program:
                key = (result_rows.row_key(row), machines.key(row["machine"]))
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
    return result_rows.describe(row) + (f" on {machine['name']}" if machine.get("name") else "")


def is_timing(row):
    """Whether a row's samples are a timing: a right run's, each above 0 (a history may hold
    a right run recorded, before rows were checked so, with a time of 0 or none)."""
    return row["result"] == "ok" and bool(row["samples"]) and min(row["samples"]) > 0


def right_points(points):
    """The points of a series whose samples are a timing."""
    return [p for p in points if is_timing(p[2])]


def series_flags(points):
    """[(flag, its right points)] of one series, [(run id, document, row)] oldest first."""
    right = right_points(points)
    return [(f, right) for f in step_flags.flags([p[2]["samples"] for p in right])]


def series_steps(points):
    """The steps of one measurement's history, [(run id, document, row)] oldest first: its
    right runs only, for a wrong run's time is no timing. [(step, point before, point
    after)]."""
    right = right_points(points)
    return [(s, right[s.index - 1], right[s.index]) for s in change_points.steps([p[2]["samples"]
                                                                                  for p in right])]


def latest_change(points):
    """How a series' latest right run stands against the runs before it: (ratio, flag).
    `flag` is the step flag that stands at its latest runs, the last one not cleared whose
    first run is among the last step_flags.REFERENCE right runs, or None; `ratio` is then
    the flag's, the new level over the one before the step, and otherwise the latest run's
    level over that of the up to step_flags.REFERENCE right runs before it (None when there
    is no run before it)."""
    right = right_points(points)
    current = [f for f, _ in series_flags(points)
               if f.status != step_flags.CLEARED and f.start >= len(right) - step_flags.REFERENCE]
    if current:
        return current[-1].ratio, current[-1]
    if len(right) < 2:
        return None, None
    levels = [step_flags.level(p[2]["samples"]) for p in right[-step_flags.REFERENCE - 1:]]
    return math.exp(levels[-1] - verdicts.pseudo_median(levels[:-1])), None


def output_changes(points):
    """[(point, "WRONG" | "right again")]: the runs at which the output went wrong or came
    right again."""
    changes = []
    previous = None
    for point in points:
        result = point[2]["result"]
        if previous is not None and result != previous:
            changes.append((point, "WRONG" if result != "ok" else "right again"))
        previous = result
    return changes


def point_instructions(point):
    """The median count of instructions of a point's run, or None when it was not counted (or
    its output was wrong)."""
    return result_rows.median_instructions(point[2])


def count_changes(points):
    """[(change, point before, point after)]: the runs of a series that changed its counts of
    instructions (stats/count_changes.py), each against the last counted run before it. Runs
    counted another way (another emulator or processor) start afresh: their counts are not
    the same measure."""
    found = []
    counted = [p for p in right_points(points) if p[2].get("instructions")]
    for i in range(1, len(counted)):
        before, after = counted[i - 1], counted[i]
        if before[2].get("counted_by") != after[2].get("counted_by"):
            continue
        for change in count_changes_of([before[2]["instructions"], after[2]["instructions"]]):
            found.append((change, before, after))
    return found
