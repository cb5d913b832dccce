import contextlib
import io
import json
import os
import random
import sqlite3
import subprocess
import sys

import pytest
from results_fixtures import BASE, context, row, run_doc, scaled

from suite.commands import history
from suite.stats import change_points
from suite.store import database, recording, results_file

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
        assert db.version() == database.VERSION == 5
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
                                                   "versions up to 5\\)"):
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


def test_trend_of_one_program(store):
    path = store
    for factor, date in ((1.0, "01"), (0.8, "02"), (0.8, "03")):
        recording.record(path, run_doc([row("orrery", scaled(factor), workload="5000000"),
                                      row("spiral", BASE, workload="8")],
                                     date=f"2026-12-{date}T10:00:00+00:00"))
    out = io.StringIO()
    history.command(path, "orrery", out=out)
    lines = out.getvalue().splitlines()
    assert lines[0] == "orrery x86-64 5000000 [gcc]  █▁▁"
    assert [line.split()[0] for line in lines[3:]] == ["1", "2", "3"]
    assert "x0.800 faster (p=" in lines[4]
    assert "x1.000 no significant difference" in lines[5]
    assert "spiral" not in out.getvalue()

    out = io.StringIO()
    history.command(path, out=out)
    assert [line.split()[:5] for line in out.getvalue().splitlines()[2:]] == [
        ["orrery", "x86-64", "5000000", "[gcc]", "3"], ["spiral", "x86-64", "8", "[gcc]", "3"]]

    with pytest.raises(database.HistoryError, match=r"measured 'greet' \(recorded: orrery, "):
        history.command(path, "greet", out=io.StringIO())


def test_a_json_file_that_cannot_be_written_is_reported_and_the_run_still_recorded(tmp_path):
    (tmp_path / "file").write_text("")
    path = str(tmp_path / "results.sqlite")
    err = io.StringIO()
    doc = run_doc([row("orrery", BASE)])
    assert not recording.publish(doc, str(tmp_path / "file" / "r.json"), path, err=err)
    assert err.getvalue().startswith(f"suite: results not written to {tmp_path}/file/r.json: ")
    assert recording.runs(path) == [(1, doc)]


def noisy_runs(seed, levels, run_spread=0.01, sample_spread=0.01, samples=5):
    """Runs at the given levels, each with noise of its own and noisy samples."""
    rng = random.Random(seed)
    return [[level * rng.lognormvariate(0, run_spread) * rng.lognormvariate(0, sample_spread)
             for _ in range(samples)] for level in levels]


# (case, each run's level (0: a wrong output), the lines --regressions finds (each a tuple of
#  what it says, in part), and whether --fail fails on the latest run)
HISTORIES = [
    ("planted step", [1.0] * 14 + [1.2] * 14,
     [("step run 15 (141414141, 2026-12-15): x1.2", "% slower than the 12 runs before",
       "flagged by run 15, confirmed by run 16"),
      ("change point run 14 (131313131, 2026-12-14) -> run 15 (141414141, 2026-12-15): "
       "x1.2",)], False),
    ("noise alone", [1.0] * 28, [], False),
    # Flagged at once, cleared by the next run: no step.
    ("one odd run", [1.0] * 13 + [2.0] + [1.0] * 14, [], False),
    # Too recent for the change points, not for the flags.
    ("two runs after a step", [1.0] * 26 + [1.3] * 2,
     [("step run 27 (262626262, 2026-12-27): x1.", "% slower than the 12 runs before",
       "flagged by run 27, confirmed by run 28")], False),
    ("a step at the latest run", [1.0] * 27 + [1.3],
     [("step run 28 (272727272, 2026-12-28): x1.", "% slower",
       "flagged by run 28, not confirmed yet: the next runs confirm or clear it")], True),
    ("a step faster at the latest run", [1.0] * 27 + [0.7],
     [("step run 28 (272727272, 2026-12-28): x0.", "% faster than the 12 runs before")],
     False),
    ("wrong outputs are no timings", [1.0] * 10 + [0, 0] + [1.0] * 16,
     [("run 11 (101010101, 2026-12-11): output WRONG (line 1: '0')",),
      ("run 13 (121212121, 2026-12-13): output right again",)], False),
    ("wrong at the latest run", [1.0] * 27 + [0],
     [("run 28 (272727272, 2026-12-28): output WRONG (line 1: '0')",)], True),
]


def record_levels(path, levels, seed):
    for i, (level, samples) in enumerate(zip(levels, noisy_runs(seed, levels))):
        result = "ok" if level else "WRONG"
        recording.record(path, run_doc(
            [row("orrery", samples if level else samples[:1], result=result,
                 detail="" if level else "line 1: '0'", workload="5000000")],
            date=f"2026-12-{i + 1:02d}T10:00:00+00:00", commit=f"{i:02d}" * 20))


@pytest.mark.parametrize("case, levels, found, fails", HISTORIES, ids=[h[0] for h in HISTORIES])
def test_regressions_find_planted_steps_and_nothing_in_noise(store, case, levels, found,
                                                             fails):
    path = store
    record_levels(path, levels, len(case))
    out = io.StringIO()
    assert history.command(path, kind="run", last=None, out=out, regressions=True) == 0
    text, limits = out.getvalue().split("\n\nFlags: ")
    assert "a series needs 4 runs" in limits
    if not found:
        assert text == f"no step change in 1 measurements over {len(levels)} runs"
    else:
        header, *lines = text.splitlines()
        assert header.startswith("orrery x86-64 5000000 [gcc]")
        assert len(lines) == len(found)
        for line, expected in zip(lines, found):
            assert all(part in line for part in expected), line
    out = io.StringIO()
    assert history.command(path, kind="run", last=None, out=out, regressions=True,
                           fail=True) == (1 if fails else 0)
    assert ("\nFAIL orrery x86-64 5000000 [gcc]: " in out.getvalue()) == fails


# (case, the levels recorded before, this run's level, what it prints, whether it fails)
AFTER_A_RUN = [
    ("like the runs before", [1.0] * 8, 1.0, [], False),
    ("a step slower", [1.0] * 8, 3.5,
     ["step flagged: orrery x86-64 5000000 [gcc]: this run (aaaaaaaaa, 2026-12-01): x3.4",
      "% slower than the 8 runs before", "flagged by this run, not confirmed yet"], True),
    ("the step confirmed", [1.0] * 8 + [3.5], 3.5,
     ["step confirmed: orrery x86-64 5000000 [gcc]: run 9 (080808080, 2026-12-09): x3.4",
      "flagged by run 9, confirmed by this run"], False),
    ("one odd run cleared", [1.0] * 8 + [3.5], 1.0,
     ["step cleared: orrery x86-64 5000000 [gcc]: run 9 (080808080, 2026-12-09) was one odd "
      "run (x3.4"], False),
    ("too few runs to judge", [1.0] * 3, 3.5, [], False),
    ("a new wrong output", [1.0] * 8, 0,
     ["WRONG: orrery x86-64 5000000 [gcc]: output wrong at this run, for the first time "
      "since run 8 (070707070, 2026-12-08)"], False),
]


@pytest.mark.parametrize("case, before, level, said, fails", AFTER_A_RUN,
                         ids=[c[0] for c in AFTER_A_RUN])
def test_a_run_is_flagged_against_the_runs_before_it(tmp_path, case, before, level, said,
                                                     fails):
    path = str(tmp_path / "results.sqlite")
    record_levels(path, before, 3)
    (samples,) = noisy_runs(4, [level or 1.0])
    doc = run_doc([row("orrery", samples if level else samples[:1],
                       result="ok" if level else "WRONG", workload="5000000")])
    lines, failing = history.flags_after(recording.recorded_before(path), doc)
    assert len(lines) == (1 if said else 0)
    for expected in said:
        assert expected in "".join(lines)
    assert bool(failing) == fails


def test_a_run_without_a_history_has_nothing_to_be_flagged_against(tmp_path):
    assert recording.recorded_before(str(tmp_path / "none.sqlite")) == []
    (tmp_path / "garbage.sqlite").write_text("not a database")
    assert recording.recorded_before(str(tmp_path / "garbage.sqlite")) == []
    assert history.flags_after([], run_doc([row("orrery", BASE)])) == ([], [])


def test_a_run_that_cannot_be_recorded_whole_leaves_nothing(store):
    recording.record(store, run_doc([row("orrery", BASE)], date="2026-12-01T10:00:00+00:00"))
    broken = run_doc([row("orrery", BASE), row("spiral", BASE), row("relay", BASE)],
                     date="2026-12-02T10:00:00+00:00")
    broken["rows"][2]["samples"] = [0.5, None]  # refused by the database at the last row
    with pytest.raises(database.HistoryError):
        recording.record(store, broken)
    assert [d["context"]["date"] for _, d in recording.runs(store)] == ["2026-12-01T10:00:00+00:00"]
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
    doc = run_doc([row(program, [writer + n / 100 + k / 10000 for k in range(5)])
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
    code = WRITER.format(tests=os.path.dirname(__file__),
                         harness=os.path.dirname(os.path.dirname(__file__)), runs=runs)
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
            (p, [w + n / 100 + k / 10000 for k in range(5)]) for p in ("orrery", "spiral", "relay")]
    with database.opened(store) as db:
        assert db.execute("SELECT count(*) FROM rows").fetchone()[0] == writers * runs * 3
        assert db.execute("SELECT count(*) FROM samples").fetchone()[0] == writers * runs * 15


def machine(name, arch="x86_64", cpu="Test CPU", launcher=None):
    return {"name": name, "machine": arch, "cpu": cpu, "cores": 2, "kernel": "6.1.0",
            "launcher": launcher}


def test_series_are_kept_per_machine(store):
    """Two machines run orrery natively; runs recorded before machines had names join the
    series of the one named machine like them; an unnamed machine like two named ones stays
    apart."""
    def run(date, *rows):
        recording.record(store, run_doc(list(rows), date=f"2026-12-{date}T10:00:00+00:00"))

    def on(where, factor):
        r = row("orrery", scaled(factor), workload="5000000")
        r["machine"] = where
        return r

    run("01", on(machine(None), 1.0), on(machine(None, cpu="Other CPU"), 3.0))
    run("02", on(machine("ci-1"), 1.0), on(machine("ci-2", cpu="Other CPU"), 2.0),
        on(machine("ci-3", cpu="Other CPU"), 2.5))
    run("03", on(machine("ci-1"), 1.1), on(machine("ci-2", cpu="Other CPU"), 2.0))
    out = io.StringIO()
    history.command(store, out=out)
    lines = [line.split() for line in out.getvalue().splitlines()[2:]]
    assert [line[:4] for line in lines] == [["orrery", "x86-64", "5000000", "[gcc]"]] * 4
    # (machine, runs, first median): ci-1's first run was recorded before it had a name;
    # the unnamed Other CPU machine may be ci-2 or ci-3, so it is a series of its own.
    assert [(line[5], line[6], line[7]) if line[4] == "on" else (None, line[4], line[5])
            for line in lines] == [("ci-1", "3", "1.00"), (None, "1", "3.00"),
                                   ("ci-2", "2", "2.00"), ("ci-3", "1", "2.50")]

    out = io.StringIO()
    history.command(store, out=out, list_machines=True)
    found = [line.split()[:2] + [line.split()[-1]] for line in out.getvalue().splitlines()[2:]]
    assert found == [["ci-1", "x86_64", "1/1"], ["ci-2", "x86_64", "1/1"],
                     ["ci-3", "x86_64", "1/1"], ["-", "x86_64", "1/1"], ["-", "x86_64", "1/1"]]
    assert [line.split()[-6] for line in out.getvalue().splitlines()[2:]] == [
        "2", "2", "1", "1", "1"]


# (case, a, b): the windows of runs' medians that the step search tests.
WINDOWS = [
    ("one each", [1.0], [2.0]),
    ("complete separation", [1.0, 1.1, 1.2], [2.0, 2.1, 2.2]),
    ("eight against eight, apart", [1 + i / 100 for i in range(8)],
     [2 + i / 100 for i in range(8)]),
    ("eight against eight, mixed", [1, 3, 5, 7, 9, 11, 13, 15], [2, 4, 6, 8, 10, 12, 14, 16]),
    ("uneven sizes", [1.0, 1.5], [1.2, 1.3, 1.4, 1.6, 1.7, 1.8, 0.9]),
    ("ties across the sides", [1.0, 1.0, 1.1, 1.2], [1.0, 1.1, 1.1, 1.3]),
    ("every value equal", [1.0] * 5, [1.0] * 6),
    ("the larger side first", [2.0, 2.1, 2.2, 2.3], [1.0, 1.1, 1.05]),
]


@pytest.mark.parametrize("case, a, b", WINDOWS, ids=[w[0] for w in WINDOWS])
def test_the_exact_rank_test_gives_scipys_p_value(case, a, b):
    from scipy.stats import mannwhitneyu

    expected = float(mannwhitneyu(a, b, alternative="two-sided", method="exact").pvalue)
    assert change_points.exact_p_value(a, b) == pytest.approx(expected, rel=1e-12)
    assert change_points.exact_p_value(b, a) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("seed", range(6))
def test_the_normal_approximation_agrees_with_scipys(seed):
    """On random samples with and without ties, of sizes on both sides of where SciPy's own
    test stops serving the step search."""
    from scipy.stats import mannwhitneyu

    rng = random.Random(seed)
    n_a, n_b = rng.choice([(21, 20), (5, 300), (200, 150)])
    spread, shift = rng.choice([(4, 0), (4, 1), (1e6, 0), (1e6, 2e5)])
    a = [round(rng.random() * spread) for _ in range(n_a)]
    b = [round(rng.random() * spread + shift) for _ in range(n_b)]
    expected = mannwhitneyu(a, b, alternative="two-sided", method="asymptotic")
    u, p = change_points.u_test_normal(a, b)
    assert u == expected.statistic and p == pytest.approx(expected.pvalue, rel=1e-9)


def test_a_million_samples_against_five_are_tested_in_one_sort():
    """Where the exact test's table would take terabytes."""
    many = [1.0 + i * 1e-9 for i in range(10 ** 6)]
    assert change_points._p_value([0.5, 0.6, 0.7, 0.8, 0.9], many) < 1e-3
    assert change_points._p_value(many, many) == 1.0
