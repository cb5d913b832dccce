"""Rows of results, one per program, target and configuration (or per side of a speed
comparison): how they are made, named and matched across runs, and how the rows of a run
with a baseline split into its two sides."""

import statistics

from ..formats import units

# The side of a baseline's rows in the results of run --baseline; the checkout's side is None.
BASELINE = "baseline"
# The result of a row whose runs could not be made (a remote host that could not be reached
# or went away): neither a wrong output nor a timing. The table and JUnit show it; it is
# neither written to a results file nor recorded.
NOT_RUN = "not run"


def summary(samples):
    """Median, minimum, maximum and median absolute deviation of the samples, in seconds; all
    None when there is no sample."""
    if not samples:
        return {"median": None, "min": None, "max": None, "mad": None}
    median = statistics.median(samples)
    return {"median": median, "min": min(samples), "max": max(samples),
            "mad": statistics.median(abs(s - median) for s in samples)}


def make_row(config, program, target, how, workload, result, detail, samples, side=None,
             unit="run", output_sha256=None, size_bytes=None, text_bytes=None,
             build_seconds=None, timed=None, machine=None, user_seconds=None,
             system_seconds=None, peak_rss_bytes=None, program_sha256=None, instructions=None,
             counted_by=None, not_counted=None):
    row = {"config": config, "program": program, "target": target, "how": how,
           "workload": workload, "side": side, "unit": unit, "result": result,
           "detail": detail, "samples": list(samples), "timed": timed or program}
    row.update(summary(row["samples"]))
    row.update(output_sha256=output_sha256, size_bytes=size_bytes, text_bytes=text_bytes,
               build_seconds=build_seconds, machine=machine,
               user_seconds=None if user_seconds is None else list(user_seconds),
               system_seconds=None if system_seconds is None else list(system_seconds),
               peak_rss_bytes=None if peak_rss_bytes is None else list(peak_rss_bytes),
               program_sha256=program_sha256,
               instructions=None if instructions is None else list(instructions),
               counted_by=counted_by, not_counted=not_counted)
    return row


# What a row of a run keeps beside its times: each sample's peak memory, the program's digest,
# and the instructions of its counted runs with how they were counted or why they were not.
COUNTED_FIELDS = ("peak_rss_bytes", "program_sha256", "instructions", "counted_by",
                  "not_counted")


def median_instructions(row):
    """The median count of a row's counted runs, or None when it was not counted or its
    output was wrong."""
    if row.get("result") != "ok" or not row.get("instructions"):
        return None
    return statistics.median(row["instructions"])


def processor_seconds(row):
    """Each sample's processor seconds (user and system), or None where the row has none."""
    if not row.get("user_seconds") or not row.get("system_seconds"):
        return None
    return [u + s for u, s in zip(row["user_seconds"], row["system_seconds"])]


def row_key(row, with_config=True, with_how=True):
    """What identifies a measurement across runs: the same program, target, workload and side,
    run the same way (natively, under the same emulator or run-under command, on the same
    host), and of the same configuration unless configurations are what is being compared.
    Without `with_how`, rows that differ only in how they ran share a key."""
    key = (row["program"], row["target"], row["workload"], row["side"] or "")
    if with_how:
        key += (row["how"],)
    return ((row["config"],) + key) if with_config else key


def timing_key(row):
    """Rows that share one timing (widemath and hexval, timed by one check program) share
    this key, so that a mean counts their timing once."""
    return (row["config"], row["target"], row["workload"], row["side"] or "", row["how"],
            row["timed"])


def row_time(row, field="median"):
    """A row's time as text: "-" for a wrong run, whose time is no timing."""
    return units.seconds(row[field]) if row["result"] == "ok" else "-"


def describe(row, with_config=True, with_how=True):
    """A row's name for people: program, target, workload, side, then in brackets the
    configuration and how it ran, unless natively."""
    parts = [row["program"], row["target"]]
    if row["workload"]:
        parts.append(row["workload"])
    if row["side"]:
        parts.append(row["side"])
    bracket = ([row["config"]] if with_config else []) + (
        [row["how"]] if with_how and row["how"] != "native" else [])
    if bracket:
        parts.append("[" + ", ".join(bracket) + "]")
    return " ".join(parts)


def from_run(rows):
    """The rows of `./suite run` in this format."""
    return [make_row(r["config"], r["program"], r["target"], r["how"], r["workload"],
                     r["result"], r["detail"], r["samples"], output_sha256=r["output_sha256"],
                     size_bytes=r["size_bytes"], text_bytes=r["text_bytes"],
                     build_seconds=r["build_seconds"], timed=r["timed"],
                     machine=r.get("machine"), user_seconds=r.get("user_seconds"),
                     system_seconds=r.get("system_seconds"), side=r.get("side"),
                     **{name: r.get(name) for name in COUNTED_FIELDS})
            for r in rows]


def from_bench(rows, target, how):
    """Two rows per comparison of `./suite bench`, ours and the reference, each with its
    samples; and the comparisons themselves, as the bench table shows them."""
    measured, comparisons = [], []
    for r in rows:
        for side in ("ours", "reference"):
            if f"{side}_samples" not in r:
                continue  # not built
            wrong = r.get("wrong_side") == side
            if not wrong and not r[f"{side}_samples"]:
                continue  # not measured: the other side went wrong first
            measured.append(make_row(r["config"], r["what"], target, how, "",
                                     "WRONG" if wrong else "ok", r["met"] if wrong else "",
                                     r[f"{side}_samples"], side=side, unit=r["unit"]))
        comparisons.append({k: v for k, v in r.items()
                            if not k.endswith("_samples") and k != "wrong_side"})
    return measured, comparisons


def sides(rows, side=BASELINE):
    """(the rows of that side, standing as the others' would so that the two pair; the other
    rows): a run with a baseline split into the baseline's rows and the checkout's."""
    theirs = [dict(r, side=None) for r in rows if r.get("side") == side]
    ours = [r for r in rows if r.get("side") != side]
    return theirs, ours
