"""A history shared by many machines, as a user meets it through ./suite: PostgreSQL named by a
URI (--db or SUITE_DB) whose password is never shown or kept, a password file as libpq reads
it, a history that cannot take a run, and `import` of results files into either store."""

import json
import os
import re
import sqlite3
import subprocess
import urllib.parse
import uuid

import postgres_server
import pytest
from conftest import CONFIG, ROOT, SUITE, suite
from results_fixtures import BASE, row, run_doc

from suite.store import database, recording, redaction, results_file

psycopg = pytest.importorskip("psycopg")


def run_suite(*arguments, env=None, **options):
    """./suite with the arguments as they are (no configuration or history added)."""
    return subprocess.run([SUITE] + list(arguments), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True,
                          env=dict(os.environ, **(env or {})), timeout=600, **options)


def secrets(server):
    """The password as written in a URI and as it is."""
    return [server.password, urllib.parse.quote(server.password, safe="")]


def assert_hidden(server, *texts):
    for text in texts:
        for secret in secrets(server):
            assert secret not in text


def recorded_contexts(uri):
    with psycopg.connect(uri) as db:
        return [c for (c,) in db.execute("SELECT context FROM runs ORDER BY id")]


@pytest.mark.parametrize("text, shown", [
    ("postgresql://ci:s3cret@db.example.org:5432/suite?sslmode=require",
     "postgresql://ci@db.example.org:5432/suite?sslmode=require"),
    ("postgres://ci:p%40ss@db/suite", "postgres://ci@db/suite"),
    ("postgresql://ci@db/suite?password=s3cret&connect_timeout=5",
     "postgresql://ci@db/suite?connect_timeout=5"),
    ("postgresql://ci:a@b@db/suite", "postgresql://ci@db/suite"),
    ("postgresql://db/suite?password=x", "postgresql://db/suite"),
    ("postgresql:///suite", "postgresql:///suite"),
    ("build/results.sqlite", "build/results.sqlite"),
    ("/tmp/pass:word@host/results.sqlite", "/tmp/pass:word@host/results.sqlite"),
])
def test_a_uri_is_shown_without_its_password(text, shown):
    assert redaction.redacted(text) == shown


def test_a_run_in_postgresql_never_shows_or_keeps_its_password(postgres, tmp_path):
    uri = postgres.create_database()
    out = tmp_path / "results.json"
    r = suite("run", "--runs", "1", "--json", str(out), f"--db={uri}", "zcheck", timeout=600)
    assert r.returncode == 0, r.stderr
    doc = json.loads(out.read_text())
    assert f"--db={redaction.redacted(uri)}" in doc["context"]["command"]
    assert_hidden(postgres, r.stdout, r.stderr, out.read_text(), *recorded_contexts(uri))

    # Without the password in the URI, libpq finds it in a password file: SUITE_DB names the
    # history for every command.
    password_file = tmp_path / "pgpass"
    escaped = postgres.password.replace("\\", "\\\\").replace(":", "\\:")
    password_file.write_text(f"*:*:*:{postgres_server.USER}:{escaped}\n")
    password_file.chmod(0o600)
    env = {"SUITE_DB": redaction.redacted(uri), "PGPASSFILE": str(password_file)}
    shown = run_suite("history", env=env)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.splitlines()[2].startswith(f"zcheck x86-64 [{CONFIG}] on ")
    machines = run_suite("history", "--machines", env=env)
    assert machines.returncode == 0 and os.uname().nodename in machines.stdout
    site = tmp_path / "site"
    page = run_suite("report", "--out", str(site), env=env)
    assert page.returncode == 0, page.stderr
    assert_hidden(postgres, (site / "index.html").read_text(), page.stdout, page.stderr)


def test_a_password_as_libpq_reads_it_is_never_shown_or_kept(postgres, tmp_path):
    """A password with "?" and "#", written in the URI as libpq takes it: nowhere in what the
    suite prints, the results file, the lock file, the histories (PostgreSQL, and SQLite when
    a file of another suite that kept it is imported) or the report."""
    import secrets as tokens

    secret = f"Top?Se#cret{tokens.token_hex(4)}"
    with psycopg.connect(postgres.uri(), autocommit=True) as db:
        db.execute(f"CREATE ROLE hq LOGIN PASSWORD '{secret}'")
        db.execute("CREATE DATABASE hq OWNER hq")
    uri = f"postgresql://hq:{secret}@/hq?host={urllib.parse.quote(postgres.directory, safe='')}"
    assert psycopg.conninfo.conninfo_to_dict(uri)["password"] == secret
    hidden = [secret, urllib.parse.quote(secret, safe="")]
    out = tmp_path / "results.json"
    r = suite("run", "--runs", "1", "--target", "x86_64", "--json", str(out), "--db", uri,
              "greet", timeout=600)
    assert r.returncode == 0, r.stderr
    assert "warning: a password in a URI on the command line" in r.stderr
    with open(os.path.join(ROOT, "build", CONFIG, "x86_64.lock")) as lock:
        held = lock.read()
    # Under ./suite test the command that started this one holds the tree and wrote the file.
    assert re.fullmatch(r"[0-9]+\n\./suite (run|test)\n", held), held
    with psycopg.connect(uri) as db:
        recorded = [c for (c,) in db.execute("SELECT context FROM runs")]
    # A file of a suite that kept the password in its command line, imported into SQLite.
    doc = json.loads(out.read_text())
    doc["context"].update(uuid=str(uuid.uuid4()), command=doc["context"]["command"] + [uri])
    older = tmp_path / "older.json"
    older.write_text(json.dumps(doc))
    sqlite = tmp_path / "results.sqlite"
    imported = run_suite("import", "--db", str(sqlite), str(older))
    assert imported.returncode == 0, imported.stderr
    with sqlite3.connect(sqlite) as db:
        recorded += [c for (c,) in db.execute("SELECT context FROM runs")]
    missing = uri.replace("/hq?", "/nothing?")
    shown = [run_suite("history", "--db", missing), run_suite("history", "--db", uri),
             run_suite("report", "--db", uri, "--out", str(tmp_path / "site"))]
    assert [s.returncode for s in shown] == [2, 0, 0], shown[0].stderr
    page = (tmp_path / "site" / "index.html").read_text()
    for text in [r.stdout, r.stderr, out.read_text(), held, page, *recorded] + [
            s.stdout + s.stderr for s in shown]:
        for form in hidden:
            assert form not in text


def newer(server):
    """A history written by a newer suite."""
    uri = server.create_database()
    with psycopg.connect(uri, autocommit=True) as db:
        db.execute("CREATE TABLE suite_version (version INTEGER NOT NULL)")
        db.execute("INSERT INTO suite_version VALUES (99)")
    return uri


# (case, the history's URI from the server, what the message says)
UNUSABLE = [
    ("wrong password", lambda s: s.uri(password="not the password"),
     "password authentication failed"),
    ("no server there", lambda s: s.uri().replace(
        urllib.parse.quote(s.directory, safe=""), "%2Fnonexistent"),
     "cannot connect to postgresql://suite@/postgres?host=%2Fnonexistent: "),
    ("password that is not percent-encoded", lambda s: s.uri().replace("%40", "%zz"),
     "cannot connect to postgresql://suite@/postgres?host="),
    ("newer schema", newer, "was written by a newer suite (database version 99"),
]


@pytest.mark.parametrize("case, location, message", UNUSABLE, ids=[c[0] for c in UNUSABLE])
def test_a_history_that_cannot_take_the_run_loses_neither_table_nor_json(
        postgres, tmp_path, case, location, message):
    uri = location(postgres)
    out = tmp_path / "results.json"
    r = suite("run", "--runs", "1", "--json", str(out), "--db", uri, "zcheck", timeout=600)
    assert r.returncode == 2
    assert "Traceback" not in r.stderr
    said = [line for line in r.stderr.splitlines() if line.startswith("suite: ")]
    assert len(said) == 1 and said[0].startswith("suite: results not recorded in the history: ")
    assert message in said[0], said[0]
    assert_hidden(postgres, r.stdout, r.stderr, out.read_text())
    assert "zcheck" in r.stdout and results_file.read(str(out))["rows"][0]["result"] == "ok"
    if case == "newer schema":
        with psycopg.connect(uri) as db:
            assert db.execute("SELECT version FROM suite_version").fetchall() == [(99,)]
            assert db.execute("SELECT to_regclass('runs')").fetchone()[0] is None


def test_a_server_that_goes_away_during_a_run_records_nothing(tmp_path):
    server = postgres_server.started()
    try:
        uri = server.create_database()
        recording.record(uri, run_doc([row("orrery", BASE)]))
        out = tmp_path / "results.json"
        run = subprocess.Popen([SUITE, "run", "--config", CONFIG, "--runs", "3", "--json",
                                str(out), "--db", uri, "--target", "x86_64", "zcheck", "orrery",
                                "greet"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            while "running orrery" not in run.stderr.readline():
                assert run.poll() is None
            server.stop("immediate")
            stdout, stderr = run.communicate(timeout=600)
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
        assert run.returncode == 2, stderr
        said = [line for line in stderr.splitlines() if line.startswith("suite: ")]
        assert len(said) == 1 and said[0].startswith(
            "suite: results not recorded in the history: cannot connect to "
            f"{redaction.redacted(uri)}: "), said
        assert_hidden(server, stdout, stderr)
        assert [r["program"] for r in results_file.read(str(out))["rows"]] == [
            "zcheck", "orrery", "greet"]
        server.start()
        assert len(recording.runs(uri)) == 1
    finally:
        server.remove()


def test_a_file_imported_twice_is_recorded_once(store, tmp_path):
    made_here = run_doc([row("orrery", BASE)])
    made_here["context"]["uuid"] = "0b9b1c5e-7d1a-4c36-9b0e-2f1a4d6c8e01"
    older = dict(run_doc([row("spiral", BASE)], date="2026-11-01T10:00:00+00:00"), version=2)
    del older["context"]["host"]["name"]
    for r in older["rows"]:
        del r["machine"]
    first, second = tmp_path / "board 1.json", tmp_path / "older.json"
    first.write_text(json.dumps(made_here))
    second.write_text(json.dumps(older))
    # The history named as it should be, out of the process list.
    r = run_suite("import", str(first), str(second), env={"SUITE_DB": store})
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [f"{first}: recorded as run 1", f"{second}: recorded as run 2"]
    # Again, and a run that is already there because it was recorded as it ran.
    r = run_suite("import", str(second), str(first), str(first), env={"SUITE_DB": store})
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [f"{second}: already in the history as run 2"] + [
        f"{first}: already in the history as run 1"] * 2
    recorded = recording.runs(store)
    assert [d["rows"][0]["program"] for _, d in recorded] == ["orrery", "spiral"]
    assert recorded[0][1] == made_here


@pytest.mark.parametrize("case, content, message", [
    ("not a results file", '{"benchmarks": []}', "not a results file of this suite"),
    ("another version", None, "results format version 99; this suite reads versions 1 to "),
    ("not JSON", "<html>", "not JSON"),
])
def test_import_of_a_file_it_cannot_read_imports_nothing(store, tmp_path, case, content,
                                                         message):
    good = tmp_path / "good.json"
    good.write_text(json.dumps(run_doc([row("orrery", BASE)])))
    bad = tmp_path / "bad.json"
    bad.write_text(content or json.dumps(dict(run_doc([]), version=99)))
    r = run_suite("import", str(good), str(bad), env={"SUITE_DB": store})
    assert r.returncode == 2 and r.stdout == ""
    assert r.stderr.count("\n") == 1 and r.stderr.startswith("suite: nothing imported: ")
    assert message in r.stderr
    with pytest.raises(database.HistoryError, match="no history at"):
        recording.runs(store)
