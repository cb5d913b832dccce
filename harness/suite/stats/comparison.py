"""Two sets of results side by side, the model every comparison shares (compare, run
--baseline, bisect): the rows of A and B paired by what they measured, each pair's B/A with its
confidence interval and verdict (verdicts.judge), the rows that ran differently or on one side
only, the geometric mean, and what fails a threshold.

Beside the time, each pair has the verdict on its counts of instructions where both sides were
counted (verdicts.judge_counts); such a pair is gated by its counts, which no load moves, and
not by its times. Alternated sides on a machine whose load exceeded its cores are judged by
their processor time (user and system), which waiting for a core does not inflate, where both
have it. Two sides that ran byte-identical programs are said to; alternated, on one machine in
one session, they are never called slower or faster: what differs there is the machine."""

import math
import statistics

from ..store import result_rows
from . import verdicts

# The verdicts a comparison's lines carry, as verdicts.py gives them.
FASTER, SLOWER, SAME, TOO_FEW = verdicts.FASTER, verdicts.SLOWER, verdicts.SAME, verdicts.TOO_FEW
IDENTICAL = "same program"
BY_CPU = "cpu time"

WRONG = "WRONG"


def enough_for_verdict(n):
    """Whether n samples against n can ever reach a verdict."""
    return n >= verdicts.SEPARATE_MIN


def compare(rows_a, rows_b, with_config=True, overload_a=None, overload_b=None, paired=False,
            threshold=None):
    """Rows paired by program, target, workload, side and how they ran (and configuration
    when `with_config`), in A's order; the rows that differ only in how they ran, which get
    no verdict ("ran differently"); and the rows found on one side only. overload_a and
    overload_b say why a side's times are unreliable (context.overload), or are None. paired:
    the two sides' samples were taken in alternation, sample i of each in round i. threshold:
    the percentage within which a change of counts is no change."""
    index_a = {result_rows.row_key(r, with_config): r for r in rows_a}
    index_b = {result_rows.row_key(r, with_config): r for r in rows_b}
    # Alternated sides share the load, which a verdict on their paired samples allows for.
    unreliable = [] if paired else [f"{side} ran at {why}" for side, why
                                    in (("A", overload_a), ("B", overload_b)) if why]
    lines = []
    for key, a in index_a.items():
        b = index_b.get(key)
        if b is None:
            continue
        line = {"a": a, "b": b, "ratio": None, "low": None, "high": None, "verdict": WRONG,
                "p": None, "paired": paired, "unreliable": unreliable, "by": None,
                "counts": None, "identical": identical(a, b)}
        if a["result"] == "ok" and b["result"] == "ok":
            line.update(time_verdict(a, b, paired, overload_a, overload_b))
            if a.get("instructions") or b.get("instructions"):
                line["counts"] = verdicts.judge_counts(a.get("instructions"),
                                                       b.get("instructions"), paired, threshold)
        lines.append(line)
    left_a = [r for k, r in index_a.items() if k not in index_b]
    left_b = {result_rows.row_key(r, with_config, with_how=False): r
              for k, r in index_b.items() if k not in index_a}
    differently = []
    for a in left_a:
        b = left_b.pop(result_rows.row_key(a, with_config, with_how=False), None)
        if b is not None:
            differently.append({"a": a, "b": b})
    paired = {id(x["a"]) for x in differently}
    # One ratio per timing: widemath and hexval share the timing of their check program.
    ratios = {}
    for line in lines:
        if line["verdict"] != WRONG and line["ratio"]:
            timings = (result_rows.timing_key(line["a"]), result_rows.timing_key(line["b"]))
            ratios.setdefault(timings, line["ratio"])
    return {
        "lines": lines,
        "overload": (overload_a, overload_b),
        "ran_differently": differently,
        "only_a": [r for r in left_a if id(r) not in paired],
        "only_b": list(left_b.values()),
        "geomean": (math.exp(statistics.fmean(map(math.log, ratios.values())))
                    if ratios else None),
        "geomean_rows": len(ratios),
    }


def identical(a, b):
    """Whether both rows ran byte-identical programs, as far as their digests tell."""
    return bool(a.get("program_sha256")) and a.get("program_sha256") == b.get("program_sha256")


def time_verdict(a, b, paired, overload_a, overload_b):
    """The fields of a line's time verdict: by wall time, or by processor time where the two
    sides alternated on a loaded machine and both have it (`by`). There the processor time
    decides unless it finds no difference and the wall time does: a program that sleeps or
    waits for another process longer takes no more processor time, but is slower all the same.
    The same holds where the wall time moved beyond doubt further than the processor time
    did (waited()): a program that sleeps 40 ms longer uses a little more processor time,
    and is slower by its 40 ms. Alternated identical programs are the same program, however
    their times came out."""
    used_a, used_b = result_rows.processor_seconds(a), result_rows.processor_seconds(b)
    found = verdicts.judge(a["samples"], b["samples"], paired, overload_a, overload_b)
    by_cpu = False
    if paired and (overload_a or overload_b) and used_a and used_b:
        used = verdicts.judge(used_a, used_b, True)
        by_cpu = used.verdict != TOO_FEW and not (used.verdict == SAME
                                                  and found.verdict in (SLOWER, FASTER)
                                                  or waited(found, used))
        found = used if by_cpu else found
    verdict = found.verdict
    if paired and identical(a, b):
        verdict = IDENTICAL
    return {"ratio": found.ratio, "low": found.low, "high": found.high, "verdict": verdict,
            "p": found.p, "by": BY_CPU if by_cpu else None}


def waited(wall, used):
    """Whether the wall time changed beyond doubt by more than the processor time did: time
    spent off the processor (sleeping, waiting for another process), which the processor
    time cannot see."""
    if wall.verdict == SLOWER and used.high is not None:
        return wall.low > used.high
    if wall.verdict == FASTER and used.low is not None:
        return wall.high < used.low
    return False


def count_failure(line, threshold):
    """Why a line's counts fail the threshold (more instructions beyond it), or None."""
    counts = line["counts"]
    if counts is None or counts.verdict != verdicts.MORE or (counts.ratio - 1) * 100 <= threshold:
        return None
    a, b = line["a"]["instructions"], line["b"]["instructions"]
    return (f"{result_rows.describe(line['b'])}: {(counts.ratio - 1) * 100:.2f}% more "
            f"instructions ({statistics.median(a):.0f} to {statistics.median(b):.0f}"
            + (f", {interval_text(vars(counts))}, p={counts.p:.3g}" if counts.p else "")
            + f"), beyond {threshold:g}%")


def counted(line):
    """Whether both sides of a line were counted: its counts decide the gate, not its times."""
    return bool(line["counts"]) and line["counts"].verdict != verdicts.NOT_COUNTED


def timed_gate(comparison):
    """{(timing of A, timing of B): [its lines]} of the lines the gate judges by time: both
    sides right, enough samples, not counted on both sides, and not the same program
    alternated. widemath and hexval, which share one timing, are one test."""
    timings = {}
    for line in comparison["lines"]:
        if line["verdict"] in (WRONG, TOO_FEW, IDENTICAL) or counted(line):
            continue
        key = (result_rows.timing_key(line["a"]), result_rows.timing_key(line["b"]))
        timings.setdefault(key, []).append(line)
    return timings


def beyond(comparison, threshold):
    """{id of a line: Holm's adjusted p-value} of the rows slower than A by more than
    `threshold` percent beyond doubt, their tests corrected for their number (verdicts.py,
    the gate); a line judged by processor time is gated by it too."""
    overload_a, overload_b = comparison.get("overload", (None, None))
    groups = list(timed_gate(comparison).values())
    p_values = []
    for lines in groups:
        line = lines[0]
        if line["by"] == BY_CPU:
            a = result_rows.processor_seconds(line["a"])
            b = result_rows.processor_seconds(line["b"])
        else:
            a, b = line["a"]["samples"], line["b"]["samples"]
        p_values.append(verdicts.beyond_threshold(a, b, threshold, line["paired"], overload_a,
                                                  overload_b))
    rejected = verdicts.holm(p_values)
    return {id(line): rejected[i] for i, lines in enumerate(groups) if i in rejected
            for line in lines}


def failures(comparison, threshold):
    """Why a CI job should fail: every WRONG output on either side, every row slower by more
    than `threshold` percent (unless it is None) beyond doubt, whatever the load (beyond()),
    and every row of A that B lacks. Rows that ran differently on the two sides have no
    verdict to fail on, but a wrong output there still fails."""
    reasons = []
    gated = beyond(comparison, threshold) if threshold is not None else {}
    tests = len(timed_gate(comparison))
    for line in comparison["lines"]:
        name = result_rows.describe(line["b"])
        if line["verdict"] == WRONG:
            detail = "; ".join(f"{side}: {r['detail'] or 'WRONG'}"
                               for side, r in (("A", line["a"]), ("B", line["b"]))
                               if r["result"] != "ok")
            reasons.append(f"{name}: WRONG output ({detail})")
        elif threshold is not None and counted(line):
            # Counted on both sides: the counts decide, which no load moves.
            failure = count_failure(line, threshold)
            reasons += [failure] if failure else []
        elif id(line) in gated:
            corrected = (f", p={gated[id(line)]:.2g} corrected for {tests} rows (Holm)"
                         if tests > 1 else "")
            reasons.append(f"{name}: {(line['ratio'] - 1) * 100:.1f}% slower "
                           f"({interval_text(line)}, p={line['p']:.3g}), beyond {threshold:g}% "
                           f"by its whole interval{corrected}"
                           + (", on a loaded machine" if line["unreliable"] else ""))
    wrong_alone = [(side, r) for pair in comparison["ran_differently"]
                   for side, r in (("A", pair["a"]), ("B", pair["b"]))]
    wrong_alone += [("B", r) for r in comparison["only_b"]]
    for side, r in wrong_alone:
        if r["result"] != "ok":
            reasons.append(f"{result_rows.describe(r)}: WRONG output in {side} "
                           f"({r['detail'] or 'WRONG'})")
    for r in comparison["only_a"]:
        reasons.append(f"{result_rows.describe(r)}: measured in A, missing in B"
                       + ("" if r["result"] == "ok" else f" (WRONG in A: {r['detail']})"))
    return reasons


def notes(comparison, overload_a=None, overload_b=None):
    """What a reader of the verdicts should know: a side that ran on a loaded machine."""
    loaded = [f"{side} ran at {why}" for side, why in (("A", overload_a), ("B", overload_b))
              if why]
    if not comparison["lines"] or not (overload_a or overload_b):
        return []
    if comparison["lines"][0]["paired"]:
        return [f"the run was at {overload_a or overload_b}; the two sides ran in "
                "alternation, so the load fell on both alike, and the processor times show "
                "what their work took"]
    return [f"{' and '.join(loaded)}: its times are unreliable, so its verdicts allow for "
            f"{verdicts.LOADED_RUN_NOISE:.0%} between runs and only a large difference shows; "
            "on a busy machine, `./suite run --baseline REV` times both builds in alternation, "
            "where the load falls on both alike"]


def inconclusive(comparison, threshold):
    """The rows that pass the gate although their interval reaches beyond the threshold:
    more samples could fail them."""
    found = []
    gated = beyond(comparison, threshold) if threshold is not None else {}
    for line in comparison["lines"]:
        if (threshold is not None and line["verdict"] in (SAME, SLOWER)
                and id(line) not in gated and line["high"] is not None
                and (line["high"] - 1) * 100 > threshold and not counted(line)):
            where = ("lies beyond" if (line["low"] - 1) * 100 > threshold
                     else "reaches beyond")
            corrected = (", but not beyond doubt among the rows tested (Holm)"
                         if where == "lies beyond" else "")
            found.append(f"{result_rows.describe(line['b'])}: inconclusive: B/A "
                         f"{interval_text(line)} {where} {threshold:g}%{corrected}; more "
                         "samples would tell")
    return found


def interval_text(line):
    """B/A's 95% interval as text, or "" when there is none."""
    if line["low"] is None:
        return ""
    return f"{line['low']:.3f} to {line['high']:.3f}"


def processor_ratio(line):
    """B/A of the median processor seconds (user and system) per run, or None."""
    used = []
    for row in (line["a"], line["b"]):
        seconds = result_rows.processor_seconds(row)
        if row["result"] != "ok" or not seconds:
            return None
        used.append(statistics.median(seconds))
    return used[1] / used[0] if used[0] > 0 else None
