"""The history of results: every run and bench recorded in one SQLite file, and
`./suite history`, each measurement's trend in the terminal.

The database's version is SQLite's `user_version`. MIGRATIONS[i] takes a database from version
i to i + 1, so a database of any earlier version is brought forward when it is opened; one
from a newer suite is refused, never changed."""

import json
import os
import sqlite3
import sys

from . import changes, output, results, steps, verdicts
from .workloads import LIBM_CHECK, LIBM_MODULES

MIGRATIONS = [
    # 1: runs, their rows and every sample.
    """
    CREATE TABLE runs (
        id INTEGER PRIMARY KEY,
        kind TEXT NOT NULL,
        date TEXT NOT NULL,
        commit_id TEXT,
        dirty INTEGER,
        context TEXT NOT NULL
    );
    CREATE TABLE rows (
        id INTEGER PRIMARY KEY,
        run_id INTEGER NOT NULL REFERENCES runs(id),
        config TEXT NOT NULL,
        program TEXT NOT NULL,
        target TEXT NOT NULL,
        how TEXT NOT NULL,
        workload TEXT NOT NULL,
        side TEXT,
        unit TEXT NOT NULL,
        result TEXT NOT NULL,
        detail TEXT NOT NULL,
        output_sha256 TEXT
    );
    CREATE TABLE samples (
        row_id INTEGER NOT NULL REFERENCES rows(id),
        position INTEGER NOT NULL,
        seconds REAL NOT NULL,
        PRIMARY KEY (row_id, position)
    );
    """,
    # 2: what each configuration costs (program size, build time), the bench's comparisons
    # and conversion sweep, and an index for the per-program queries.
    """
    ALTER TABLE rows ADD COLUMN size_bytes INTEGER;
    ALTER TABLE rows ADD COLUMN text_bytes INTEGER;
    ALTER TABLE rows ADD COLUMN build_seconds REAL;
    ALTER TABLE runs ADD COLUMN extra TEXT;
    CREATE INDEX rows_by_program ON rows(program, target, run_id);
    """,
]


def _timings_and_filters(db):
    """3: the program whose runs each row's samples time (widemath and hexval share their
    check program's), and each bench's filter, from its command line."""
    db.execute("ALTER TABLE rows ADD COLUMN timed TEXT")
    db.execute("UPDATE rows SET timed = CASE WHEN side IS NULL AND program IN (?, ?) THEN ? "
               "ELSE program END", (*LIBM_MODULES, LIBM_CHECK))
    for run_id, context, extra in db.execute(
            "SELECT id, context, extra FROM runs WHERE kind = 'bench'").fetchall():
        extra = json.loads(extra or "{}")
        extra.setdefault("filter", results.filter_of_command(json.loads(context)["command"]))
        db.execute("UPDATE runs SET extra = ? WHERE id = ?", (json.dumps(extra), run_id))


MIGRATIONS.append(_timings_and_filters)
# 4: the processor seconds of each sample, user and system (null where not measured).
MIGRATIONS.append("""
    ALTER TABLE samples ADD COLUMN user_seconds REAL;
    ALTER TABLE samples ADD COLUMN system_seconds REAL;
    """)
VERSION = len(MIGRATIONS)


class HistoryError(Exception):
    """A database that cannot be used: newer than this suite, corrupt, locked or unwritable."""


def _explain(path, error):
    text = str(error)
    if "locked" in text or "busy" in text:
        return HistoryError(f"{path} is locked by another process ({text}); try again when it "
                            "has finished, or pass another --db")
    if "not a database" in text or "malformed" in text:
        return HistoryError(f"{path} is not a readable results database ({text}); move it "
                            "aside or pass another --db")
    return HistoryError(f"{path}: {text}")


def _migrate(db, path, upto):
    version = db.execute("PRAGMA user_version").fetchone()[0]
    if version > VERSION:
        raise HistoryError(f"{path} was written by a newer suite (database version {version}; "
                           f"this suite knows versions up to {VERSION}): use that suite, or "
                           "pass another --db")
    if version == 0 and db.execute("SELECT count(*) FROM sqlite_master").fetchone()[0]:
        raise HistoryError(f"{path} is an SQLite database of something else, not a results "
                           "history: pass another --db")
    for step in range(version, upto):
        # Another process may be migrating too: the step runs only if the version is still
        # the one it starts from, checked under the write lock.
        db.execute("BEGIN IMMEDIATE")
        try:
            if db.execute("PRAGMA user_version").fetchone()[0] == step:
                if callable(MIGRATIONS[step]):
                    MIGRATIONS[step](db)
                else:
                    for statement in MIGRATIONS[step].split(";"):
                        if statement.strip():
                            db.execute(statement)
                db.execute(f"PRAGMA user_version = {step + 1}")
            db.execute("COMMIT")
        except sqlite3.Error:
            if db.in_transaction:
                db.execute("ROLLBACK")
            raise


def _empty(db):
    return not db.execute("SELECT count(*) FROM sqlite_master").fetchone()[0]


def connect(path, create=True, timeout=10.0, upto=VERSION):
    """An open database at the current version (`upto` serves the tests of migrations).
    Without `create`, the database is only read: a missing or empty file is an error, and
    nothing is written into it, unless it is of an earlier version and must be brought
    forward."""
    no_history = HistoryError(f"no history at {path} yet: `./suite run` or `./suite bench` "
                              "records one (or pass --db)")
    if not create and not os.path.isfile(path):
        raise no_history
    db = None
    try:
        if create:
            os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        db = sqlite3.connect(path, timeout=timeout, isolation_level=None)
        db.execute("PRAGMA foreign_keys = ON")
        if not create and _empty(db):
            raise no_history
        _migrate(db, path, upto)
        return db
    except sqlite3.Error as e:
        if db is not None:
            db.close()
        raise _explain(path, e) from None
    except OSError as e:
        raise HistoryError(f"{path}: {e.strerror}") from None
    except HistoryError:
        if db is not None:
            db.close()
        raise


def record(path, doc, timeout=10.0):
    """Adds a results document to the history, all of it or nothing; returns the run's id."""
    db = connect(path, timeout=timeout)
    try:
        ctx = doc["context"]
        extra = {k: doc[k] for k in ("comparisons", "conversion", "records", "floors", "filter")
                 if k in doc}
        db.execute("BEGIN IMMEDIATE")
        run_id = db.execute(
            "INSERT INTO runs (kind, date, commit_id, dirty, context, extra) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            (doc["kind"], ctx["date"], ctx["commit"],
             None if ctx["dirty"] is None else int(ctx["dirty"]), json.dumps(ctx),
             json.dumps(extra))).lastrowid
        for r in doc["rows"]:
            row_id = db.execute(
                "INSERT INTO rows (run_id, config, program, target, how, workload, side, unit, "
                "result, detail, output_sha256, size_bytes, text_bytes, build_seconds, timed) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                (run_id, r["config"], r["program"], r["target"], r["how"], r["workload"],
                 r["side"], r["unit"], r["result"], r["detail"], r["output_sha256"],
                 r["size_bytes"], r["text_bytes"], r["build_seconds"], r["timed"])).lastrowid
            user = r.get("user_seconds") or [None] * len(r["samples"])
            system = r.get("system_seconds") or [None] * len(r["samples"])
            db.executemany("INSERT INTO samples (row_id, position, seconds, user_seconds, "
                           "system_seconds) VALUES (?, ?, ?, ?, ?)",
                           [(row_id, i, s, u, y) for i, (s, u, y)
                            in enumerate(zip(r["samples"], user, system))])
        db.execute("COMMIT")
        return run_id
    except sqlite3.Error as e:
        if db.in_transaction:
            db.execute("ROLLBACK")
        raise _explain(path, e) from None
    finally:
        db.close()


def record_or_report(path, doc, err=sys.stderr, timeout=10.0):
    """Records the document; a database that cannot take it is reported, and the run's table
    and JSON, already out, stay as they are. True when recorded."""
    try:
        record(path, doc, timeout)
        return True
    except HistoryError as e:
        print(f"suite: results not recorded in the history: {e}", file=err)
        return False


ROW_COLUMNS = ("id", "config", "program", "target", "how", "workload", "side", "unit", "result",
               "detail", "output_sha256", "size_bytes", "text_bytes", "build_seconds", "timed")


def _document(db, run):
    run_id, kind, context, extra = run
    doc = results.document(kind, json.loads(context), [])
    doc.update(json.loads(extra or "{}"))
    for values in db.execute(f"SELECT {', '.join(ROW_COLUMNS)} FROM rows WHERE run_id = ? "
                             "ORDER BY id", (run_id,)).fetchall():
        fields = dict(zip(ROW_COLUMNS, values))
        found = db.execute("SELECT seconds, user_seconds, system_seconds FROM samples "
                           "WHERE row_id = ? ORDER BY position", (fields.pop("id"),)).fetchall()
        measured = found and all(u is not None and y is not None for _, u, y in found)
        doc["rows"].append(results.make_row(
            samples=[s for s, _, _ in found], **fields,
            user_seconds=[u for _, u, _ in found] if measured else None,
            system_seconds=[y for _, _, y in found] if measured else None))
    return doc


def runs(path, kind=None, last=None, timeout=10.0):
    """[(run id, results document)] oldest first: the last `last` runs of that kind."""
    db = connect(path, create=False, timeout=timeout)
    try:
        query = "SELECT id, kind, context, extra FROM runs"
        arguments = ()
        if kind:
            query += " WHERE kind = ?"
            arguments = (kind,)
        query += " ORDER BY id DESC"
        if last:
            query += f" LIMIT {int(last)}"
        found = db.execute(query, arguments).fetchall()
        return [(run[0], _document(db, run)) for run in reversed(found)]
    except sqlite3.Error as e:
        raise _explain(path, e) from None
    finally:
        db.close()


def series(recorded, program=None):
    """{row key: [(run id, document, row)]} in the order of the runs: each measurement's
    history, one series per way it ran (natively, under an emulator or a run-under command,
    on a remote host)."""
    found = {}
    for run_id, doc in recorded:
        for row in doc["rows"]:
            if program is None or row["program"] == program:
                found.setdefault(results.row_key(row), []).append((run_id, doc, row))
    return found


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


def _change(previous, point):
    """The step from the last right run before, with its verdict."""
    if previous is None or point[2]["result"] != "ok":
        return ""
    found = verdicts.separate(
        previous[2]["samples"], point[2]["samples"],
        noise_a=verdicts.run_noise(results.overload(previous[1]["context"])),
        noise_b=verdicts.run_noise(results.overload(point[1]["context"])))
    text = "" if found.ratio is None else f"x{found.ratio:.3f} "
    return text + found.verdict + ("" if found.p is None else f" (p={found.p:.2g})")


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
            rows.append([results.describe(latest), str(len(points)),
                         results.format_seconds(right[0]["median"] if right else None),
                         ("WRONG" if latest["result"] != "ok"
                          else results.format_seconds(latest["median"])),
                         "-" if ratio is None else f"{ratio:.3f}",
                         sparkline([r for _, _, r in points])])
        return output.text_table(headers, rows)
    out = []
    for key, points in found.items():
        out.append(results.describe(points[-1][2]) + "  "
                   + sparkline([r for _, _, r in points]))
        rows = []
        previous = None
        for point in points:
            run_id, doc, row = point
            rows.append([str(run_id), doc["context"]["date"][:16].replace("T", " "),
                         _commit(doc["context"]), row["how"], results.row_time(row),
                         str(len(row["samples"])),
                         "±" + results.row_time(row, "mad") if row["result"] == "ok" else "-",
                         row["result"] + (f" ({row['detail']})" if row["detail"] else ""),
                         _change(previous, point)])
            if row["result"] == "ok":
                previous = point
        out.append(output.text_table(["run", "date", "commit", "how", "median", "n", "mad",
                                  "result", "change from the last right run"], rows))
        out.append("")
    return "\n".join(out).rstrip()


def _run_name(point):
    """A recorded run by its id; a run not recorded yet is "this run"."""
    return "this run" if point[0] is None else f"run {point[0]}"


def _where(point):
    _, doc, _ = point
    return f"{_run_name(point)} ({_commit(doc['context'])}, {doc['context']['date'][:10]})"


def right_points(points):
    """The points of a series whose samples are a timing: its right runs."""
    return [p for p in points if p[2]["result"] == "ok" and p[2]["samples"]]


def series_flags(points):
    """[(flag, its right points)] of one series, [(run id, document, row)] oldest first."""
    right = right_points(points)
    return [(f, right) for f in steps.flags([p[2]["samples"] for p in right])]


def _loaded(point):
    why = results.overload(point[1]["context"])
    return f"; {_where(point)} ran at {why}" if why else ""


def flag_text(flag, right):
    """A flag as a line: where the new level starts, its size, against what, and its state."""
    first = right[flag.start]
    direction = "slower" if flag.slower else "faster"
    text = (f"{_where(first)}: x{flag.ratio:.3f}, {abs(flag.ratio - 1) * 100:.1f}% "
            f"{direction} than the {flag.reference} runs before (z={flag.z:.1f}; their "
            f"noise between runs {flag.sigma * 100:.1f}%), flagged by "
            f"{_run_name(right[flag.raised])}")
    if flag.status == steps.CONFIRMED:
        text += f", confirmed by {_run_name(right[flag.confirmed])}"
    elif flag.status in (steps.NEW, steps.PENDING):
        text += ", not confirmed yet: the next runs confirm or clear it"
    return text + _loaded(first)


FLAG_LIMITS = "\n".join([
    f"Flags: each run against the up to {steps.REFERENCE} runs before it, when it lies beyond "
    f"{steps.Z:g} times",
    f"their noise between runs (taken as {verdicts.RUN_NOISE:.0%} at least): a step that large "
    "shows on its first run,",
    "a smaller one after 2 or 3 runs, or only among the change points; a series needs "
    f"{steps.MIN_REFERENCE} runs",
    f"first. Change points: the history as a whole, {changes.MIN_RUNS} or more runs on each "
    "side of a step."])


def format_regressions(found):
    """Every step change and every change of result in each series: the flags of its runs,
    the change points of its whole history."""
    out = []
    for key, points in found.items():
        lines = []
        for flag, right in series_flags(points):
            if flag.status != steps.CLEARED:
                lines.append("  step " + flag_text(flag, right))
        for step, before, after in changes.series_steps(points):
            direction = "slower" if step.ratio > 1 else "faster"
            lines.append(f"  change point {_where(before)} -> {_where(after)}: "
                         f"x{step.ratio:.3f}, {abs(step.ratio - 1) * 100:.1f}% {direction} "
                         f"(p={step.p:.2g} over {step.before} runs before and {step.after} "
                         f"after; samples p={step.p_samples:.2g})")
        for point, change in changes.output_changes(points):
            detail = point[2]["detail"]
            lines.append(f"  {_where(point)}: output {change}"
                         + (f" ({detail})" if change == "WRONG" and detail else ""))
        if lines:
            out.append(f"{results.describe(points[-1][2])}  "
                       f"{sparkline([r for _, _, r in points])}")
            out += lines
    runs_seen = len({run_id for points in found.values() for run_id, _, _ in points})
    if not out:
        out.append(f"no step change in {len(found)} measurements over {runs_seen} runs")
    return "\n".join(out + ["", FLAG_LIMITS])


def latest_failures(found):
    """What fails at the latest run of each series: a slowdown flagged by that run, or a
    wrong output."""
    reasons = []
    for key, points in found.items():
        latest = points[-1]
        name = results.describe(latest[2])
        if latest[2]["result"] != "ok":
            reasons.append(f"{name}: {_where(latest)}: output WRONG"
                           + (f" ({latest[2]['detail']})" if latest[2]["detail"] else ""))
            continue
        for flag, right in series_flags(points):
            if flag.slower and right[flag.raised] is latest and flag.status != steps.CLEARED:
                reasons.append(f"{name}: step {flag_text(flag, right)}")
    return reasons


def flags_after(recorded, doc):
    """The flags a new run raises, confirms or clears, and its new wrong outputs, against the
    runs recorded before it ([(run id, document)]): (lines, what fails at this run)."""
    before = series(recorded)
    after = series(recorded + [(None, doc)])
    lines, failing = [], []
    for key, points in after.items():
        if points[-1][1] is not doc:
            continue
        name = results.describe(points[-1][2])
        if points[-1][2]["result"] != "ok":
            if len(points) < 2 or points[-2][2]["result"] == "ok":
                lines.append(f"WRONG: {name}: output wrong at this run, for the first time"
                             + ("" if len(points) < 2 else f" since {_where(points[-2])}"))
            continue
        old = {f.start: f.status for f, _ in series_flags(before.get(key, []))}
        for flag, right in series_flags(points):
            text = f"{name}: {flag_text(flag, right)}"
            if right[flag.raised][1] is doc:
                lines.append("step flagged: " + text)
                if flag.slower:
                    failing.append(text)
            elif flag.status != old.get(flag.start):
                if flag.status == steps.CONFIRMED:
                    lines.append("step confirmed: " + text)
                elif flag.status == steps.CLEARED:
                    lines.append(f"step cleared: {name}: {_where(right[flag.start])} was one odd "
                                 f"run (x{flag.ratio:.3f})")
    return lines, failing


def command(path, program=None, kind="run", last=20, out=sys.stdout, regressions=False,
            fail=False):
    """`./suite history [PROGRAM]`: without a program, one line per measurement; with one,
    every recorded run of each of its measurements and the step from the run before. With
    `regressions`, the step changes of every series (all recorded runs when `last` is None);
    with `fail` too, exit status 1 when a series' latest run is wrong or flagged slower."""
    recorded = runs(path, kind=kind, last=last)
    found = series(recorded, program)
    if program and not found:
        known = sorted({r["program"] for _, d in recorded for r in d["rows"]})
        raise HistoryError(f"no {kind} in {path} measured '{program}' (recorded: "
                           + (", ".join(known) or "nothing") + ")")
    if regressions:
        print(format_regressions(found), file=out)
        failing = latest_failures(found) if fail else []
        for reason in failing:
            print(f"FAIL {reason}", file=out)
        return 1 if failing else 0
    print(format_trend(found, detailed=program is not None), file=out)
    return 0


def publish(doc, json_path, db_path, err=sys.stderr, timeout=10.0, recorded=None):
    """The end of a run or bench, after its table: the JSON file first, then the history, so
    that a database that cannot take the results loses neither. False when the JSON file
    asked for could not be written; a history that cannot take the results is reported and
    changes nothing else. recorded: what goes into the history, when not all of doc."""
    written = True
    if json_path:
        try:
            results.write(json_path, doc)
        except OSError as e:
            print(f"suite: results not written to {json_path}: {e.strerror}", file=err)
            written = False
    record_or_report(db_path, doc if recorded is None else recorded, err, timeout)
    return written


# The runs read to judge a new one: a flag's reference and the differences that measure the
# noise between runs.
FLAG_RUNS = 40


def recorded_before(path):
    """The last runs of `./suite run` in the history, to judge the next one by; none when
    there is no history, or it cannot be read (recording it will say why)."""
    try:
        return runs(path, kind="run", last=FLAG_RUNS)
    except HistoryError:
        return []
