"""The history of results: every run and bench recorded in one SQLite file, and
`./suite history`, each measurement's trend in the terminal.

The database's version is SQLite's `user_version`. MIGRATIONS[i] takes a database from version
i to i + 1, so a database of any earlier version is brought forward when it is opened; one
from a newer suite is refused, never changed."""

import json
import os
import sqlite3
import sys

from . import changes, compare, output, results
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


def _create_private(path):
    """A new database file readable by its owner only (the umask may take more away): the
    context of each run names its hosts and command lines. SQLite gives its journal the
    database's mode."""
    try:
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
    except FileExistsError:
        pass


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
            _create_private(path)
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
            db.executemany("INSERT INTO samples (row_id, position, seconds) VALUES (?, ?, ?)",
                           [(row_id, i, s) for i, s in enumerate(r["samples"])])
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
        print(output.printable(f"suite: results not recorded in the history: {e}"), file=err)
        return False


ROW_COLUMNS = ("id", "config", "program", "target", "how", "workload", "side", "unit", "result",
               "detail", "output_sha256", "size_bytes", "text_bytes", "build_seconds", "timed")


def _document(db, run, path):
    """The run as a results document, checked as a results file is: a database is outside
    input too (shared, or filled by hand)."""
    run_id, kind, context, extra = run
    where = f"{path}: run {run_id}"
    rows = []
    for values in db.execute(f"SELECT {', '.join(ROW_COLUMNS)} FROM rows WHERE run_id = ? "
                             "ORDER BY id", (run_id,)).fetchall():
        fields = dict(zip(ROW_COLUMNS, values))
        samples = [s for (s,) in db.execute("SELECT seconds FROM samples WHERE row_id = ? "
                                            "ORDER BY position", (fields.pop("id"),))]
        rows.append((fields, samples))
    try:
        doc = results.document(kind, json.loads(context), [])
        doc.update(json.loads(extra or "{}"))
        for i, (fields, samples) in enumerate(rows):
            # Checked before make_row computes with the samples.
            results.check_row(dict(fields, samples=samples, median=None, min=None, max=None,
                                   mad=None), f"{where}: row {i + 1}")
            doc["rows"].append(results.make_row(samples=samples, **fields))
        return results.validate(doc, where)
    except results.ResultsError as e:
        raise HistoryError(str(e)) from None
    except (ValueError, TypeError, AttributeError, RecursionError):
        raise HistoryError(f"{where} is not a recorded run") from None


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
        return [(run[0], _document(db, run, path)) for run in reversed(found)]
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
            out.append(f"{results.describe(points[-1][2])}  "
                       f"{sparkline([r for _, _, r in points])}")
            out += lines
    runs_seen = len({run_id for points in found.values() for run_id, _, _ in points})
    if not out:
        return (f"no step change in {len(found)} measurements over {runs_seen} runs (a step "
                f"needs {changes.MIN_RUNS} or more runs on each side, and shows once its runs "
                "differ beyond the noise between runs)")
    return "\n".join(out)


def command(path, program=None, kind="run", last=20, out=sys.stdout, regressions=False):
    """`./suite history [PROGRAM]`: without a program, one line per measurement; with one,
    every recorded run of each of its measurements and the step from the run before. With
    `regressions`, the step changes of every series (all recorded runs when `last` is None)."""
    recorded = runs(path, kind=kind, last=last)
    found = series(recorded, program)
    if program and not found:
        known = sorted({r["program"] for _, d in recorded for r in d["rows"]})
        raise HistoryError(f"no {kind} in {path} measured '{program}' (recorded: "
                           + (", ".join(known) or "nothing") + ")")
    if regressions:
        print(output.printable(format_regressions(found)), file=out)
    else:
        print(output.printable(format_trend(found, detailed=program is not None)), file=out)
    return 0


def publish(doc, json_path, db_path, err=sys.stderr, timeout=10.0):
    """The end of a run or bench, after its table: the JSON file first, then the history, so
    that a database that cannot take the results loses neither. False when the JSON file
    asked for could not be written, or the history could not take the results (each is
    reported, and changes nothing else)."""
    written = True
    if json_path:
        try:
            results.write(json_path, doc)
        except OSError as e:
            print(output.printable(f"suite: results not written to {json_path}: {e.strerror}"),
                  file=err)
            written = False
    recorded = record_or_report(db_path, doc, err, timeout)
    return written and recorded
