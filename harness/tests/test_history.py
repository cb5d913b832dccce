import io
import json
import random
import sqlite3

import pytest

from results_fixtures import BASE, context, row, run_doc, scaled
from suite import history, results

# The first version of the database, as a suite of that version left it.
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


def test_a_first_version_database_is_migrated_and_keeps_its_runs(tmp_path):
    path = str(tmp_path / "results.sqlite")
    old = sqlite3.connect(path)
    old.executescript(VERSION_1)
    ctx = context(date="2026-11-01T09:00:00+00:00")
    old.execute("INSERT INTO runs VALUES (1, 'run', ?, ?, 0, ?)",
                (ctx["date"], ctx["commit"], json.dumps(ctx)))
    old.execute("INSERT INTO rows VALUES (1, 1, 'gcc', 'orrery', 'x86-64', 'native', "
                "'5000000', NULL, 'run', 'ok', '', NULL)")
    old.executemany("INSERT INTO samples VALUES (1, ?, ?)", [(1, 0.31), (0, 0.30), (2, 0.32)])
    old.execute("INSERT INTO rows VALUES (2, 1, 'gcc', 'hexval', 'armv7', 'qemu-arm', '', NULL, "
                "'run', 'ok', '', NULL)")
    bench_ctx = dict(ctx, command=["bench", "--filter", "greet"])
    old.execute("INSERT INTO runs VALUES (2, 'bench', ?, ?, 0, ?)",
                (ctx["date"], ctx["commit"], json.dumps(bench_ctx)))
    old.commit()
    old.close()

    history.record(path, run_doc([row("orrery", BASE, workload="5000000")]))

    (first, old_doc), (bench_id, bench), (second, new_doc) = history.runs(path)
    assert (first, bench_id, second) == (1, 2, 3)
    old_row, libm_row = old_doc["rows"]
    assert old_row["samples"] == [0.30, 0.31, 0.32] and old_row["median"] == 0.31
    assert (old_row["timed"], libm_row["timed"]) == ("orrery", "libm_check")
    assert bench["filter"] == "greet"
    assert (old_row["size_bytes"], old_row["build_seconds"]) == (None, None)
    assert old_doc["context"] == ctx
    assert new_doc["rows"][0]["size_bytes"] == 12345
    db = sqlite3.connect(path)
    assert db.execute("PRAGMA user_version").fetchone()[0] == history.VERSION == 3


def test_runs_are_read_back_whole_and_in_order(tmp_path):
    path = str(tmp_path / "h" / "results.sqlite")
    first = run_doc([row("orrery", BASE, workload="5000000"),
                     row("relay", [0.5], result="WRONG", detail="line 1: '7', expected '6'")],
                    date="2026-12-01T10:00:00+00:00")
    bench = results.document("bench", context(), [row("greet / fwrite", BASE, side="ours")],
                             comparisons=[{"what": "greet / fwrite", "ratio": "1.01"}],
                             conversion={"ours": {"2": 1e-6}, "cpp_int": {"2": 2e-7}})
    second = run_doc([row("orrery", scaled(0.9), workload="5000000", config="clang")],
                     date="2026-12-02T10:00:00+00:00", dirty=True)
    for doc in (first, bench, second):
        history.record(path, doc)
    assert history.runs(path) == [(1, first), (2, bench), (3, second)]
    assert history.runs(path, kind="run") == [(1, first), (3, second)]
    assert history.runs(path, kind="run", last=1) == [(3, second)]


def test_a_newer_database_is_refused_and_left_alone(tmp_path):
    path = str(tmp_path / "results.sqlite")
    db = sqlite3.connect(path)
    db.execute("PRAGMA user_version = 7")
    db.close()
    with pytest.raises(history.HistoryError, match="written by a newer suite "
                                                   r"\(database version 7; this suite knows "
                                                   "versions up to 3\\)"):
        history.record(path, run_doc([row("orrery", BASE)]))
    db = sqlite3.connect(path)
    assert db.execute("PRAGMA user_version").fetchone()[0] == 7
    assert db.execute("SELECT count(*) FROM sqlite_master").fetchone()[0] == 0


def test_a_corrupt_file_is_reported_and_left_alone(tmp_path):
    path = tmp_path / "results.sqlite"
    garbage = b"these are not the pages of a database\n" * 200
    path.write_bytes(garbage)
    with pytest.raises(history.HistoryError, match="is not a readable results database"):
        history.record(str(path), run_doc([row("orrery", BASE)]))
    with pytest.raises(history.HistoryError, match="is not a readable results database"):
        history.runs(str(path))
    assert path.read_bytes() == garbage


def test_a_database_of_something_else_is_refused(tmp_path):
    path = str(tmp_path / "other.sqlite")
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE accounts (name TEXT)")
    db.close()
    with pytest.raises(history.HistoryError, match="not a results history"):
        history.record(path, run_doc([row("orrery", BASE)]))


def test_a_locked_database_loses_neither_the_json_nor_the_run(tmp_path):
    path = str(tmp_path / "results.sqlite")
    history.record(path, run_doc([row("orrery", BASE)]))
    holder = sqlite3.connect(path, isolation_level=None)
    holder.execute("BEGIN EXCLUSIVE")
    try:
        with pytest.raises(history.HistoryError, match="is locked by another process"):
            history.record(path, run_doc([row("spiral", BASE)]), timeout=0.1)
        doc = run_doc([row("relay", BASE)])
        err = io.StringIO()
        json_path = str(tmp_path / "r.json")
        # The run is not recorded, which its status says, but its JSON is kept.
        assert not history.publish(doc, json_path, path, err=err, timeout=0.1)
        assert results.read(json_path) == doc
        assert err.getvalue().startswith("suite: results not recorded in the history: ")
        assert "locked" in err.getvalue()
    finally:
        holder.execute("ROLLBACK")
        holder.close()
    assert [d["rows"][0]["program"] for _, d in history.runs(path)] == ["orrery"]
    assert history.publish(doc, None, path)
    assert [d["rows"][0]["program"] for _, d in history.runs(path)] == ["orrery", "relay"]


def test_reading_a_missing_history_says_how_to_make_one(tmp_path):
    path = str(tmp_path / "none.sqlite")
    with pytest.raises(history.HistoryError, match="no history at .* yet"):
        history.runs(path)
    assert not (tmp_path / "none.sqlite").exists()


def test_trend_of_one_program(tmp_path):
    path = str(tmp_path / "results.sqlite")
    for factor, date in ((1.0, "01"), (0.8, "02"), (0.8, "03")):
        history.record(path, run_doc([row("orrery", scaled(factor), workload="5000000"),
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

    with pytest.raises(history.HistoryError, match=r"measured 'greet' \(recorded: orrery, "):
        history.command(path, "greet", out=io.StringIO())


def test_a_json_file_that_cannot_be_written_is_reported_and_the_run_still_recorded(tmp_path):
    (tmp_path / "file").write_text("")
    path = str(tmp_path / "results.sqlite")
    err = io.StringIO()
    doc = run_doc([row("orrery", BASE)])
    assert not history.publish(doc, str(tmp_path / "file" / "r.json"), path, err=err)
    assert err.getvalue().startswith(f"suite: results not written to {tmp_path}/file/r.json: ")
    assert history.runs(path) == [(1, doc)]


def noisy_runs(seed, levels, run_spread=0.01, sample_spread=0.01, samples=5):
    """Runs at the given levels, each with noise of its own and noisy samples."""
    rng = random.Random(seed)
    return [[level * rng.lognormvariate(0, run_spread) * rng.lognormvariate(0, sample_spread)
             for _ in range(samples)] for level in levels]


# (case, each run's level (0: a wrong output), what --regressions finds)
HISTORIES = [
    ("planted step", [1.0] * 14 + [1.2] * 14,
     ["run 14 (131313131, 2026-12-14) -> run 15 (141414141, 2026-12-15): x1.2",
      "% slower (p="]),
    ("noise alone", [1.0] * 28, []),
    ("one odd run", [1.0] * 13 + [2.0] + [1.0] * 14, []),
    ("too recent to tell", [1.0] * 26 + [1.3] * 2, []),
    ("wrong outputs are no timings", [1.0] * 10 + [0, 0] + [1.0] * 16,
     ["run 11 (101010101, 2026-12-11): output WRONG (line 1: '0')",
      "run 13 (121212121, 2026-12-13): output right again"]),
]


@pytest.mark.parametrize("case, levels, found", HISTORIES, ids=[h[0] for h in HISTORIES])
def test_regressions_find_planted_steps_and_nothing_in_noise(tmp_path, case, levels, found):
    path = str(tmp_path / "results.sqlite")
    for i, (level, samples) in enumerate(zip(levels, noisy_runs(len(case), levels))):
        result = "ok" if level else "WRONG"
        history.record(path, run_doc(
            [row("orrery", samples if level else samples[:1], result=result,
                 detail="" if level else "line 1: '0'", workload="5000000")],
            date=f"2026-12-{i + 1:02d}T10:00:00+00:00", commit=f"{i:02d}" * 20))
    out = io.StringIO()
    history.command(path, kind="run", last=None, out=out, regressions=True)
    text = out.getvalue()
    if not found:
        assert text.startswith(f"no step change in 1 measurements over {len(levels)} runs")
        return
    lines = text.splitlines()
    assert lines[0].startswith("orrery x86-64 5000000 [gcc]")
    assert len(lines) == 1 + (1 if case == "planted step" else 2)
    for expected in found:
        assert any(expected in line for line in lines[1:]), text
