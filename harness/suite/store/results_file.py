"""Results files: one JSON document per `./suite run` or `./suite bench` that says what was
measured, where, with which compilers, and keeps every sample.

docs/results.md describes the format. Any change to it that a reader must know about raises
VERSION; a reader refuses every other version with a message rather than guessing."""

import json
import math
import os
import re

from ..formats import files, json_document
from ..runner import machines
from ..runner.workloads import LIBM_CHECK, LIBM_MODULES

FORMAT = "machine-suite-results"
VERSION = 4
KINDS = ("run", "bench")
RESULTS = ("ok", "WRONG")


class ResultsError(Exception):
    """A results file that cannot be used: unreadable, not JSON, not ours, another version, or
    missing a field."""


def document(kind, ctx, rows, comparisons=None, conversion=None, bench_filter=None):
    doc = {"format": FORMAT, "version": VERSION, "kind": kind, "context": ctx, "rows": rows}
    if kind == "bench":
        doc["comparisons"] = comparisons or []
        doc["conversion"] = conversion or {}
        doc["filter"] = bench_filter or None
    return doc


def filter_of_command(command):
    """The --filter text of a bench's command line, or None: how a bench recorded before
    benches kept their filter tells whether it was filtered."""
    for i, argument in enumerate(command):
        if not isinstance(argument, str):
            continue
        if argument == "--filter" and i + 1 < len(command):
            following = command[i + 1]
            return following if isinstance(following, str) and following else None
        if argument.startswith("--filter="):
            return argument[len("--filter="):] or None
    return None


def upgrade(doc):
    """A document of an earlier version brought to this version, a version at a time: the
    fields added since are filled with what the older version implies."""
    if doc.get("version") == 1:
        doc = _upgrade_from_1(doc)
    if doc.get("version") == 2:
        doc = _upgrade_from_2(doc)
    if doc.get("version") == 3:
        doc = dict(doc, version=4)  # version 4 adds optional fields only: counts, memory, digest
    return doc


def _upgrade_from_1(doc):
    """Version 1 to 2: no load at the end; widemath and hexval timed by their one check
    program; a bench's filter from its command line."""
    doc = dict(doc, version=2)
    if isinstance(doc.get("context"), dict) and isinstance(doc["context"].get("host"), dict):
        doc["context"] = dict(doc["context"], host=dict(doc["context"]["host"]))
        doc["context"]["host"].setdefault("load_end", None)
    if isinstance(doc.get("rows"), list):
        doc["rows"] = [dict(r, timed=LIBM_CHECK if r.get("program") in LIBM_MODULES
                            and r.get("side") is None else r.get("program"))
                       if isinstance(r, dict) else r for r in doc["rows"]]
    if doc.get("kind") == "bench" and isinstance(doc.get("context"), dict):
        command = doc["context"].get("command")
        doc.setdefault("filter", filter_of_command(command if isinstance(command, list) else []))
    return doc


def _upgrade_from_2(doc):
    """Version 2 to 3: no run identity (the history tells the run by what it measured), no
    name of the machine and no processor times; each row ran on the run's machine, or on an
    unknown one when it ran on a remote host."""
    doc = dict(doc, version=3)
    ctx = doc.get("context")
    host = ctx.get("host") if isinstance(ctx, dict) else None
    if isinstance(host, dict):
        host = dict(host)
        host.setdefault("name", None)
        doc["context"] = dict(ctx, host=host)
    if isinstance(doc.get("rows"), list):
        doc["rows"] = [dict(r, machine=machines.default_for(r, host), user_seconds=None,
                            system_seconds=None) if isinstance(r, dict)
                       and isinstance(r.get("how", ""), str) else r for r in doc["rows"]]
    return doc


ROW_FIELDS = {
    "config": str, "program": str, "target": str, "how": str, "workload": str,
    "side": (str, type(None)), "unit": str, "result": str, "detail": str, "samples": list,
    "median": (float, int, type(None)), "min": (float, int, type(None)),
    "max": (float, int, type(None)), "mad": (float, int, type(None)),
    "output_sha256": (str, type(None)), "size_bytes": (int, type(None)),
    "text_bytes": (int, type(None)), "build_seconds": (float, int, type(None)),
    "timed": str,
}
CONTEXT_FIELDS = {"date": str, "commit": (str, type(None)), "dirty": (bool, type(None)),
                  "host": dict, "command": list, "configs": dict}
# What a host may say about itself; each is optional (a file of version 1 has no load_end).
HOST_FIELDS = {"name": (str, type(None)), "cpu": (str, type(None)), "cores": (int, type(None)),
               "kernel": (str, type(None)), "distribution": (str, type(None)),
               "machine": (str, type(None)), "load": (float, int, type(None)),
               "load_end": (float, int, type(None))}
TARGET_TEXTS = ("preset", "build_type", "toolchain_file", "cxx_flags", "c_flags",
                "run_under", "remote", "how")
# Numbers are read only within these bounds: no run of the suite lasts eleven days, and a
# number past them (a negative time, 1e400, infinity, NaN) is no measurement.
MAX_SECONDS = 1e6
MAX_COUNT = 2 ** 63 - 1  # what a database's 64-bit integer holds
SECONDS_FIELDS = ("median", "min", "max", "mad", "build_seconds")


def _shown(value):
    """A value for a message: its repr, cut short."""
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


TEXT_OR_NULL = (str, type(None))
COUNTED_FIELDS = {"instructions": (list, type(None)), "peak_rss_bytes": (list, type(None)),
                  "program_sha256": TEXT_OR_NULL, "counted_by": TEXT_OR_NULL,
                  "not_counted": TEXT_OR_NULL}
# Fields a document of this version may leave out: a reader takes them as null.
OPTIONAL_CONTEXT_FIELDS = {"uuid": TEXT_OR_NULL}
MACHINE_FIELDS = {"name": TEXT_OR_NULL, "machine": TEXT_OR_NULL, "cpu": TEXT_OR_NULL,
                  "cores": (int, type(None)), "kernel": TEXT_OR_NULL, "launcher": TEXT_OR_NULL}


def _check_fields(record, fields, where, optional=False):
    for name, kind in fields.items():
        if name not in record:
            if optional:
                continue
            raise ResultsError(f"{where} has no \"{name}\"")
        value = record[name]
        kinds = kind if isinstance(kind, tuple) else (kind,)
        if not isinstance(value, kinds) or (isinstance(value, bool) and bool not in kinds):
            raise ResultsError(f"{where}: \"{name}\" is {type(value).__name__}: "
                               f"{_shown(value)}")


def _within(value, highest):
    """Whether value is a number from 0 to highest: a comparison that a NaN, an infinity or
    an integer too large for a float fails without converting it."""
    return (isinstance(value, (int, float)) and not isinstance(value, bool)
            and 0 <= value <= highest)


def _all_seconds(samples):
    """Whether every sample is a number of seconds within the bounds; in C loops, since a
    file may hold millions (a NaN fails the sum, an integer past the bound the maximum)."""
    if not set(map(type, samples)) <= {int, float}:
        return False
    return not samples or (0 <= min(samples) and max(samples) <= MAX_SECONDS
                           and not math.isnan(math.fsum(samples)))


def _check_number(record, name, highest, where):
    value = record.get(name)
    if value is not None and not _within(value, highest):
        raise ResultsError(f"{where}: \"{name}\" is {_shown(value)}, not a number from 0 to "
                           f"{highest:g}")


def _check_context(ctx, source):
    _check_fields(ctx, CONTEXT_FIELDS, f"{source}: the context")
    _check_fields(ctx, OPTIONAL_CONTEXT_FIELDS, f"{source}: the context", optional=True)
    host = ctx["host"]
    _check_fields(host, HOST_FIELDS, f"{source}: the host", optional=True)
    for name in ("load", "load_end"):
        _check_number(host, name, MAX_SECONDS, f"{source}: the host")
    if host.get("cores") is not None and not 1 <= host["cores"] <= MAX_COUNT:
        raise ResultsError(f"{source}: the host: \"cores\" is {_shown(host['cores'])}")
    if not all(isinstance(a, str) for a in ctx["command"]):
        raise ResultsError(f"{source}: the context: \"command\" must be a list of texts")
    for config, chosen in ctx["configs"].items():
        if not isinstance(chosen, dict) or not all(isinstance(t, dict)
                                                   for t in chosen.values()):
            raise ResultsError(f"{source}: the context: configuration {_shown(config)} must "
                               "name an object per target")
        for target, facts in chosen.items():
            where = f"{source}: configuration {_shown(config)}, target {_shown(target)}"
            _check_fields(facts, {name: (str, type(None)) for name in TARGET_TEXTS}, where,
                          optional=True)
            _check_number(facts, "build_seconds", MAX_SECONDS, where)
            for name in ("cxx_compiler", "c_compiler"):
                compiler = facts.get(name)
                if compiler is not None and not (
                        isinstance(compiler, dict)
                        and all(isinstance(v, (str, type(None))) for v in compiler.values())):
                    raise ResultsError(f"{where}: \"{name}\" must be an object of texts")


def _check_bench(doc, source):
    """What a bench adds to its rows, as the report reads it: its comparisons and its
    conversion sweep ({"ours"|"cpp_int": {limbs: seconds}})."""
    comparisons = doc.get("comparisons", [])
    if not isinstance(comparisons, list) or not all(isinstance(c, dict) for c in comparisons):
        raise ResultsError(f"{source}: \"comparisons\" must be a list of objects")
    sweep = doc.get("conversion") or {}
    if not isinstance(sweep, dict) or not all(
            isinstance(points, dict) and all(
                isinstance(n, str) and n.isdigit() and len(n) <= 6
                and _within(t, MAX_SECONDS) for n, t in points.items())
            for points in sweep.values()):
        raise ResultsError(f"{source}: \"conversion\" must map limbs to seconds")
    if not isinstance(doc.get("filter"), (str, type(None))):
        raise ResultsError(f"{source}: \"filter\" is {_shown(doc.get('filter'))}")


def check_row(row, where, recorded=False):
    """ResultsError unless the row has every field, of its type, and its numbers within
    their bounds; a right row has samples, each above 0 (a time of 0 is no timing, and the
    statistics take logarithms), and the processor times come both or neither. `recorded`:
    a row read back from a history, which may hold a right row recorded before rows were
    checked so (the series take only samples above 0 as a timing)."""
    if not isinstance(row, dict):
        raise ResultsError(f"{where} is not an object")
    _check_fields(row, ROW_FIELDS, where)
    if row.get("machine") is not None:
        if not isinstance(row["machine"], dict):
            raise ResultsError(f"{where}: \"machine\" is not an object")
        _check_fields(row["machine"], MACHINE_FIELDS, f"{where}: the machine")
        cores = row["machine"].get("cores")
        if cores is not None and not 1 <= cores <= MAX_COUNT:
            raise ResultsError(f"{where}: the machine: \"cores\" is {_shown(cores)}")
    if row["result"] not in RESULTS:
        raise ResultsError(f"{where}: \"result\" is {_shown(row['result'])}")
    if not _all_seconds(row["samples"]):
        raise ResultsError(f"{where}: \"samples\" must be seconds, from 0 to "
                           f"{MAX_SECONDS:g}")
    if row["result"] == "ok" and not recorded and not (row["samples"]
                                                       and min(row["samples"]) > 0):
        raise ResultsError(f"{where}: a right row's \"samples\" must be times above 0, one "
                           "at least")
    for name in ("user_seconds", "system_seconds"):
        cpu = row.get(name)
        if cpu is not None and not (isinstance(cpu, list) and _all_seconds(cpu)
                                    and len(cpu) == len(row["samples"])):
            raise ResultsError(f"{where}: \"{name}\" must be seconds, one per sample")
    if (row.get("user_seconds") is None) != (row.get("system_seconds") is None):
        raise ResultsError(f"{where}: \"user_seconds\" and \"system_seconds\" come both or "
                           "neither")
    for name in SECONDS_FIELDS:
        _check_number(row, name, MAX_SECONDS, where)
    for name in ("size_bytes", "text_bytes"):
        _check_number(row, name, MAX_COUNT, where)
    _check_counted(row, where)


def _whole_numbers(values):
    """Whether values is a list of whole numbers from 0 to MAX_COUNT (no bool, no float)."""
    return isinstance(values, list) and all(
        type(v) is int and 0 <= v <= MAX_COUNT for v in values)


def _check_counted(row, where):
    """What version 4 adds to a row, each field optional: the counts of its counted runs, how
    they were counted or why not, each sample's peak memory and the program's SHA-256."""
    _check_fields(row, COUNTED_FIELDS, where, optional=True)
    counts = row.get("instructions")
    if counts is not None and not (_whole_numbers(counts) and counts):
        raise ResultsError(f"{where}: \"instructions\" must be whole numbers, a count per "
                           "counted run")
    peaks = row.get("peak_rss_bytes")
    if peaks is not None and not (_whole_numbers(peaks) and len(peaks) == len(row["samples"])):
        raise ResultsError(f"{where}: \"peak_rss_bytes\" must be whole numbers of bytes, one "
                           "per sample")
    digest = row.get("program_sha256")
    if digest is not None and not re.fullmatch(r"[0-9a-f]{64}", digest):
        raise ResultsError(f"{where}: \"program_sha256\" is {_shown(digest)}, not a SHA-256 "
                           "in hexadecimal")


def _check_baseline(baseline, source):
    """What run --baseline says of its baseline, as compare reads it."""
    where = f"{source}: the baseline"
    _check_fields(baseline, {"revision": str, "commit": str}, where)
    _check_fields(baseline, {"subject": TEXT_OR_NULL, "worktree": TEXT_OR_NULL}, where,
                  optional=True)


def validate(doc, source="results", recorded=False):
    """The document itself when it is a results document of this version; ResultsError with
    the reason otherwise. Every field has its type, and every number is finite, not negative
    and within its bounds, so that no reader meets a value it cannot compute with. `recorded`:
    a run read back from a history (check_row)."""
    if isinstance(doc, list):
        raise ResultsError(f"{source}: a bare list of rows, written by a suite from before "
                           "results files had a version; run it again to compare it")
    if not isinstance(doc, dict) or doc.get("format") != FORMAT:
        raise ResultsError(f"{source}: not a results file of this suite (no \"format\": "
                           f"\"{FORMAT}\")")
    doc = upgrade(doc)
    version = doc.get("version")
    if version != VERSION:
        newer = isinstance(version, int) and not isinstance(version, bool) and version > VERSION
        raise ResultsError(f"{source}: results format version {_shown(version)}; this suite "
                           f"reads versions 1 to {VERSION}"
                           + (" (the file comes from a newer suite: use that one to read it)"
                              if newer else ""))
    if doc.get("kind") not in KINDS:
        raise ResultsError(f"{source}: \"kind\" is {_shown(doc.get('kind'))}, not one of "
                           + ", ".join(KINDS))
    if not isinstance(doc.get("context"), dict):
        raise ResultsError(f"{source} has no \"context\"")
    _check_context(doc["context"], source)
    if not isinstance(doc.get("rows"), list):
        raise ResultsError(f"{source} has no \"rows\" list")
    for i, row in enumerate(doc["rows"]):
        check_row(row, f"{source}: row {i + 1}", recorded)
    for name, kind in (("alternated", bool), ("baseline", dict)):
        if doc.get(name) is not None and not isinstance(doc[name], kind):
            raise ResultsError(f"{source}: \"{name}\" is {type(doc[name]).__name__}")
    if doc.get("baseline") is not None:
        _check_baseline(doc["baseline"], source)
    if doc["kind"] == "bench":
        _check_bench(doc, source)
    return doc


def write(path, doc):
    """Writes the document whole or not at all: a reader never sees half a file."""
    validate(doc, path)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    files.write_whole(path, json_document.text(doc), private=True)


def read(path):
    try:
        with open(path) as f:
            doc = json.load(f)
    except OSError as e:
        raise ResultsError(f"{path}: {e.strerror}") from None
    except (ValueError, UnicodeDecodeError) as e:
        raise ResultsError(f"{path}: not JSON ({e})") from None
    except RecursionError:
        raise ResultsError(f"{path}: nested too deeply to be a results file") from None
    return validate(doc, path)
