import contextlib
import io
import json
import os
import sqlite3
import subprocess
import sys

import pytest
from conftest import HARNESS
from results_fixtures import BASE, context, row, run_doc, scaled

from suite.store import database, recording, results_file, series

psycopg = pytest.importorskip("psycopg")

# The first version of the SQLite database, as a suite of that version left it.
VERSION_1 = """
CREATE TABLE runs (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, date TEXT NOT NULL,
                   commit_id TEXT, dirty INTEGER, context TEXT NOT NULL);
CREATE TABLE rows (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs(id),
                   config TEXT NOT NULL, program TEXT NOT NULL, target TEXT NOT NULL,
                   how TEXT NOT NULL, workload TEXT NOT NULL, side TEXT, unit TEXT NOT NULL,
                   result TEXT NOT NULL, detail TEXT NOT NULL, output_sha256 TEXT);
CREATE TABLE samples (row_id INTEGER NOT NULL REFERENCES rows(id), position INTEGER NOT NULL,
                      seconds REAL NOT NULL, PRIMARY KEY (row_id, position));
PRAGMA user_version = 1;
"""


def first_version(location):
    """A history of the first version, empty: the SQLite file as that suite made it; a
    PostgreSQL database by the first migration alone."""
    if not database.is_uri(location):
        os.makedirs(os.path.dirname(location), exist_ok=True)
        old = sqlite3.connect(location)
        old.executescript(VERSION_1)
        old.close()
    return database.connect(location, upto=1)


def test_a_first_version_history_is_migrated_and_keeps_its_runs(store):
    old = first_version(store)
    ctx = context(date="2026-11-01T09:00:00+00:00")

    def add_run(kind, context_):
        (run_id,), = old.execute("INSERT INTO runs (kind, date, commit_id, dirty, context) "
                                 "VALUES (?, ?, ?, 0, ?) RETURNING id",
                                 (kind, ctx["date"], ctx["commit"], json.dumps(context_)))
        return run_id

    def add_row(run_id, program, target, how, workload):
        (row_id,), = old.execute(
            "INSERT INTO rows (run_id, config, program, target, how, workload, side, unit, "
            "result, detail, output_sha256) VALUES (?, 'gcc', ?, ?, ?, ?, NULL, 'run', 'ok', "
            "'', NULL) RETURNING id", (run_id, program, target, how, workload))
        return row_id

    run_id = add_run("run", ctx)
    orrery = add_row(run_id, "orrery", "x86-64", "native", "5000000")
    for position, seconds in [(1, 0.31), (0, 0.30), (2, 0.32)]:
        old.execute("INSERT INTO samples (row_id, position, seconds) VALUES (?, ?, ?)",
                    (orrery, position, seconds))
    add_row(run_id, "hexval", "armv7", "qemu-arm", "")
    add_row(run_id, "greet", "armv7", "ssh pi@board", "")
    add_run("bench", dict(ctx, command=["bench", "--filter", "greet"]))
    old.close()

    recording.record(store, run_doc([row("orrery", BASE, workload="5000000")]))

    (first, old_doc), (bench_id, bench), (second, new_doc) = recording.runs(store)
    assert (first, bench_id, second) == (1, 2, 3)
    old_row, libm_row, remote_row = old_doc["rows"]
    assert old_row["samples"] == [0.30, 0.31, 0.32] and old_row["median"] == 0.31
    assert old_row["user_seconds"] is old_row["system_seconds"] is None
    assert (old_row["timed"], libm_row["timed"]) == ("orrery", "libm_check")
    assert bench["filter"] == "greet"
    assert (old_row["size_bytes"], old_row["build_seconds"]) == (None, None)
    assert old_doc["context"] == ctx
    assert new_doc["rows"][0]["size_bytes"] == 12345
    # Rows recorded before rows kept their machine ran on the run's; a remote one on an
    # unknown machine.
    machine = {"name": None, "machine": "x86_64", "cpu": "Test CPU", "cores": 2,
               "kernel": "6.1.0"}
    assert old_row["machine"] == dict(machine, launcher=None)
    assert libm_row["machine"] == dict(machine, launcher="qemu-arm")
    assert remote_row["machine"] is None
    # The old run has an identity: recording it again adds nothing.
    assert recording.record(store, old_doc) == 1
    with database.opened(store) as db:
        assert db.version() == database.VERSION == 6
        assert len(db.runs()) == 3


def test_runs_are_read_back_whole_and_in_order(store):
    first = run_doc([row("orrery", BASE, workload="5000000"),
                     row("relay", [0.5], result="WRONG", detail="line 1: '7', expected '6'")],
                    date="2026-12-01T10:00:00+00:00")
    first["rows"][0]["machine"] = {"name": "board", "machine": "aarch64", "cpu": None,
                                   "cores": 4, "kernel": "6.1.0-rpi", "launcher": None}
    bench = results_file.document("bench", context(), [row("greet / fwrite", BASE, side="ours")],
                                  comparisons=[{"what": "greet / fwrite", "ratio": "1.01"}],
                                  conversion={"ours": {"2": 1e-6}, "cpp_int": {"2": 2e-7}})
    second = run_doc([row("orrery", scaled(0.9), workload="5000000", config="clang")],
                     date="2026-12-02T10:00:00+00:00", dirty=True)
    for doc in (first, bench, second):
        recording.record(store, doc)
    assert recording.runs(store) == [(1, first), (2, bench), (3, second)]
    assert recording.runs(store, kind="run") == [(1, first), (3, second)]
    assert recording.runs(store, kind="run", last=1) == [(3, second)]


def set_version(location, version):
    """Marks a history as written by a suite of that version, as that suite would."""
    if database.is_uri(location):
        with psycopg.connect(location, autocommit=True) as db:
            db.execute("CREATE TABLE suite_version (version INTEGER NOT NULL)")
            db.execute("INSERT INTO suite_version VALUES (%s)", (version,))
    else:
        os.makedirs(os.path.dirname(location), exist_ok=True)
        with contextlib.closing(sqlite3.connect(location)) as db:
            db.execute(f"PRAGMA user_version = {version}")


def tables(location):
    """The history's tables, and its version."""
    if database.is_uri(location):
        with psycopg.connect(location) as db:
            return sorted(t for (t,) in db.execute(
                "SELECT table_name FROM information_schema.tables "
                "WHERE table_schema = current_schema()"))
    with contextlib.closing(sqlite3.connect(location)) as db:
        return sorted(t for (t,) in db.execute("SELECT name FROM sqlite_master"))


def test_a_newer_history_is_refused_and_left_alone(store):
    set_version(store, 7)
    before = tables(store)
    with pytest.raises(database.HistoryError, match="written by a newer suite "
                       r"\(database version 7; this suite knows "
                       "versions up to 6\\)"):
        recording.record(store, run_doc([row("orrery", BASE)]))
    assert tables(store) == before


def test_processor_times_are_kept_with_their_samples(tmp_path):
    path = str(tmp_path / "results.sqlite")
    measured = row("orrery", BASE)
    measured.update(user_seconds=[s * 0.9 for s in BASE], system_seconds=[0.002] * len(BASE))
    doc = run_doc([measured, row("spiral", BASE)])
    recording.record(path, doc)
    assert recording.runs(path) == [(1, doc)]
    # A sample without its processor time leaves its row with none.
    db = sqlite3.connect(path)
    db.execute("UPDATE samples SET user_seconds = NULL WHERE row_id = 1 AND position = 2")
    db.commit()
    ((_, read),) = recording.runs(path)
    assert read["rows"][0]["user_seconds"] is None and read["rows"][0]["samples"] == BASE


def test_counts_memory_and_digests_are_kept_and_series_show_the_median_count(store):
    counted = row("orrery", BASE)
    # The largest count a results file may hold is kept whole too.
    counted.update(instructions=[14371040, 2 ** 63 - 1, 14371040], counted_by="qemu-x86_64 -cpu "
                   "qemu64, plugin count_plugin, env -i, ./PROGRAM", program_sha256="ab" * 32,
                   user_seconds=BASE, system_seconds=[0.0] * 5,
                   peak_rss_bytes=[3 << 20, 3 << 20, 4 << 20, 3 << 20, 3 << 20])
    uncounted = row("spiral", BASE)
    uncounted.update(not_counted="not counted on board: instructions are counted under this "
                     "machine's emulator only")
    doc = run_doc([counted, uncounted])
    recording.record(store, doc)
    ((_, read),) = recording.runs(store)
    assert read == doc
    points = {key[0][1]: points for key, points in series.series(recording.runs(store)).items()}
    assert series.point_instructions(points["orrery"][0]) == 14371040
    assert series.point_instructions(points["spiral"][0]) is None


def test_a_corrupt_file_is_reported_and_left_alone(tmp_path):
    path = tmp_path / "results.sqlite"
    garbage = b"these are not the pages of a database\n" * 200
    path.write_bytes(garbage)
    with pytest.raises(database.HistoryError, match="is not a readable results database"):
        recording.record(str(path), run_doc([row("orrery", BASE)]))
    with pytest.raises(database.HistoryError, match="is not a readable results database"):
        recording.runs(str(path))
    assert path.read_bytes() == garbage


def test_a_database_of_something_else_is_refused(store):
    if database.is_uri(store):
        with psycopg.connect(store, autocommit=True) as db:
            db.execute("CREATE TABLE accounts (name TEXT)")
    else:
        os.makedirs(os.path.dirname(store))
        with contextlib.closing(sqlite3.connect(store)) as db:
            db.execute("CREATE TABLE accounts (name TEXT)")
    with pytest.raises(database.HistoryError, match="database of something else, not a "
                       "results history"):
        recording.record(store, run_doc([row("orrery", BASE)]))
    assert tables(store) == ["accounts"]


def test_a_locked_database_loses_neither_the_json_nor_the_run(tmp_path):
    path = str(tmp_path / "results.sqlite")
    recording.record(path, run_doc([row("orrery", BASE)]))
    holder = sqlite3.connect(path, isolation_level=None)
    holder.execute("BEGIN EXCLUSIVE")
    try:
        with pytest.raises(database.HistoryError, match="is locked by another process"):
            recording.record(path, run_doc([row("spiral", BASE)]), timeout=0.1)
        doc = run_doc([row("relay", BASE)])
        err = io.StringIO()
        json_path = str(tmp_path / "r.json")
        # The run is not recorded, which its status says, but its JSON is kept.
        assert not recording.publish(doc, json_path, path, err=err, timeout=0.1)
        assert results_file.read(json_path) == doc
        assert err.getvalue().startswith("suite: results not recorded in the history: ")
        assert "locked" in err.getvalue()
    finally:
        holder.execute("ROLLBACK")
        holder.close()
    assert [d["rows"][0]["program"] for _, d in recording.runs(path)] == ["orrery"]
    assert recording.publish(doc, None, path)
    assert [d["rows"][0]["program"] for _, d in recording.runs(path)] == ["orrery", "relay"]


def test_reading_a_missing_history_says_how_to_make_one(store):
    with pytest.raises(database.HistoryError, match="no history at .* yet"):
        recording.runs(store)
    if database.is_uri(store):
        assert tables(store) == []
    else:
        assert not os.path.exists(store)


def test_a_json_file_that_cannot_be_written_is_reported_and_the_run_still_recorded(tmp_path):
    (tmp_path / "file").write_text("")
    path = str(tmp_path / "results.sqlite")
    err = io.StringIO()
    doc = run_doc([row("orrery", BASE)])
    assert not recording.publish(doc, str(tmp_path / "file" / "r.json"), path, err=err)
    assert err.getvalue().startswith(f"suite: results not written to {tmp_path}/file/r.json: ")
    assert recording.runs(path) == [(1, doc)]


REFUSE_RELAY = {
    "sqlite": ["CREATE TRIGGER refuse_relay BEFORE INSERT ON rows WHEN NEW.program = 'relay' "
               "BEGIN SELECT RAISE(ABORT, 'relay refused'); END"],
    "postgresql": ["CREATE FUNCTION refuse_relay() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                   "'relay refused'; END $$ LANGUAGE plpgsql",
                   "CREATE TRIGGER refuse_relay BEFORE INSERT ON rows FOR EACH ROW WHEN "
                   "(NEW.program = 'relay') EXECUTE FUNCTION refuse_relay()"],
}


def test_a_run_that_cannot_be_recorded_whole_leaves_nothing(store):
    recording.record(store, run_doc([row("orrery", BASE)], date="2026-12-01T10:00:00+00:00"))
    broken = run_doc([row("orrery", BASE), row("spiral", BASE), row("relay", BASE)],
                     date="2026-12-02T10:00:00+00:00")
    # Refused by the database at the last row: a run is checked before it goes in, so the
    # database itself must refuse it.
    with database.opened(store) as db:
        for statement in REFUSE_RELAY[db.dialect]:
            db.execute(statement)
    with pytest.raises(database.HistoryError):
        recording.record(store, broken)
    dates = [d["context"]["date"] for _, d in recording.runs(store)]
    assert dates == ["2026-12-01T10:00:00+00:00"]
    with database.opened(store) as db:
        assert db.execute("SELECT count(*) FROM rows").fetchone()[0] == 1
        assert db.execute("SELECT count(*) FROM samples").fetchone()[0] == len(BASE)


WRITER = """
import os, sys, time, uuid
sys.path[:0] = [{tests!r}, {harness!r}]
from results_fixtures import row, run_doc
from suite.store import recording
writer, location, go = int(sys.argv[1]), sys.argv[2], sys.argv[3]
deadline = time.monotonic() + 120
while not os.path.exists(go) and time.monotonic() < deadline:
    time.sleep(0.01)
for n in range({runs}):
    doc = run_doc([row(program, [1 + writer + n / 100 + k / 10000 for k in range(5)])
                   for program in ("orrery", "spiral", "relay")])
    doc["context"].update(uuid=str(uuid.uuid4()), command=["run", str(writer), str(n)])
    recording.record(location, doc)
"""


def test_writers_at_once_lose_nothing_and_double_nothing(store, tmp_path):
    """4 suites record 25 runs each into one new history at the same moment: it is made
    once, and every run, row and sample is there once. SQLite writers wait for the lock
    rather than drop a run."""
    writers, runs = 4, 25
    go = tmp_path / "go"  # the writers race to make the history, too
    code = WRITER.format(tests=os.path.join(HARNESS, "tests"), harness=HARNESS, runs=runs)
    started = [subprocess.Popen([sys.executable, "-c", code, str(w), store, str(go)],
                                stderr=subprocess.PIPE, text=True) for w in range(writers)]
    go.touch()
    for writer in started:
        _, err = writer.communicate(timeout=600)
        assert writer.returncode == 0, err
    recorded = recording.runs(store)
    made = sorted((int(d["context"]["command"][1]), int(d["context"]["command"][2]))
                  for _, d in recorded)
    assert made == [(w, n) for w in range(writers) for n in range(runs)]
    for _, doc in recorded:
        w, n = (int(x) for x in doc["context"]["command"][1:])
        assert [(r["program"], r["samples"]) for r in doc["rows"]] == [
            (p, [1 + w + n / 100 + k / 10000 for k in range(5)])
            for p in ("orrery", "spiral", "relay")]
    with database.opened(store) as db:
        assert db.execute("SELECT count(*) FROM rows").fetchone()[0] == writers * runs * 3
        assert db.execute("SELECT count(*) FROM samples").fetchone()[0] == writers * runs * 15


def test_text_with_a_nul_is_recorded_escaped(store):
    """What a program said may hold a NUL, which PostgreSQL refuses in text: it is kept as
    \\x00, as the terminal shows it."""
    doc = run_doc([row("relay", [0.5], result="WRONG", detail="exit status 1: a\0b",
                       workload="1\0")])
    recording.record(store, doc)
    (_, found), = recording.runs(store)
    assert [(r["detail"], r["workload"]) for r in found["rows"]] == [
        ("exit status 1: a\\x00b", "1\\x00")]
