"""run --baseline REV on scratch repositories: a planted slower revision fails the gate under a
busy loop, and a revision that cannot serve as a baseline stops the run in one line."""

import json
import os
import shutil
import sqlite3

import pytest
from scratch import CMAKE, NO_GREET, busy_loop, greet, repository


def test_a_planted_slower_revision_fails_the_gate_under_a_busy_loop(tmp_path):
    repo = repository(tmp_path / "repo")
    before = repo.git("rev-parse", "HEAD")
    repo.commit("greet waits 40 ms", {"greet.c": greet("usleep(40000);")})
    results = str(tmp_path / "ab.json")
    with busy_loop():
        r = repo.suite("run", "--target", "x86_64", "greet", "--baseline", "HEAD~1",
                       "--threshold", "5", "--json", results)
    assert r.returncode == 1, r.stdout + r.stderr
    assert f"A: the baseline, HEAD~1 ({before[:10]})" in r.stdout
    (fail,) = [line for line in r.stdout.splitlines() if line.startswith("FAIL")]
    assert fail.startswith("FAIL greet x86-64 [gcc]: ") and "% slower (" in fail
    doc = json.load(open(results))
    assert doc["alternated"] and doc["baseline"]["commit"] == before
    sides = {row["side"]: row for row in doc["rows"]}
    assert set(sides) == {"baseline", None}
    # Alternated round by round, both verified, each sample with its processor time.
    for row in sides.values():
        assert row["result"] == "ok" and len(row["samples"]) == 16
        assert len(row["user_seconds"]) == len(row["system_seconds"]) == 16
    assert min(sides[None]["samples"]) > 0.04 > max(sides["baseline"]["samples"])
    # The baseline's worktree is kept, with its build, for the next run; the history has the
    # checkout's rows alone.
    assert os.path.exists(tmp_path / "repo" / "build" / "baseline" / before[:12] / "build"
                          / "gcc" / "x86_64" / "greet")
    db = sqlite3.connect(str(tmp_path / "repo" / "build" / "results.sqlite"))
    assert db.execute("SELECT count(*), min(side IS NULL) FROM rows").fetchone() == (1, 1)
    # compare reads the file: the baseline against the checkout, round by round.
    r = repo.suite("compare", results, "--threshold", "5")
    assert r.returncode == 1 and "B/A from the rounds' ratios" in r.stdout


@pytest.mark.parametrize("case, commits, revision, message", [
    ("no such revision", [], "no-such-branch", "--baseline no-such-branch: no such revision"),
    ("an export", [], "HEAD", "is not a git checkout, so there is no revision to build"),
    ("does not build", [("greet broken", {"greet.c": "int main(void) { return }\n"})],
     "HEAD", "does not build: building gcc x86_64 failed (its output: build/baseline/"),
    ("lacks the program", [("no greet", {"CMakeLists.txt": NO_GREET})], "HEAD",
     "lacks greet for x86_64: run without --baseline, or name the programs both have"),
])
def test_a_baseline_that_cannot_be_had_stops_the_run(tmp_path, case, commits, revision,
                                                     message):
    repo = repository(tmp_path / "repo")
    for subject, files in commits:
        repo.commit(subject, files)
    if commits:
        # The checkout itself builds greet.
        repo.commit("greet again", {"CMakeLists.txt": CMAKE, "greet.c": greet()})
        revision = "HEAD~1"
    if case == "an export":
        shutil.rmtree(os.path.join(repo.path, ".git"))
    r = repo.suite("run", "--target", "x86_64", "greet", "--baseline", revision)
    assert r.returncode == 2, r.stdout + r.stderr
    (line,) = [x for x in r.stderr.splitlines() if x.startswith("suite: ")]
    assert message in line
    assert "Traceback" not in r.stderr


def test_a_worktree_left_half_made_is_made_again(tmp_path):
    repo = repository(tmp_path / "repo")
    first = repo.git("rev-parse", "HEAD")
    repo.commit("a comment", {"greet.c": "/* a comment */\n" + greet()})
    left = tmp_path / "repo" / "build" / "baseline" / first[:12]
    left.mkdir(parents=True)
    (left / "half").write_text("what a killed run left")
    r = repo.suite("run", "--target", "x86_64", "greet", "--baseline", first, "--runs", "6")
    assert r.returncode == 0, r.stdout + r.stderr
    assert not (left / "half").exists() and (left / "greet.c").exists()
    # Its registration gone as well, the worktree is made again.
    repo.git("worktree", "remove", "--force", str(left))
    r = repo.suite("run", "--target", "x86_64", "greet", "--baseline", first, "--runs", "6")
    assert r.returncode == 0, r.stdout + r.stderr


def test_run_with_a_baseline_and_compare_write_one_csv_header(tmp_path):
    """The table of run --baseline and compare's of the same results are one table: the same
    columns, the CSV's medians in seconds as docs/results.md says."""
    repo = repository(tmp_path / "repo")
    results, by_run, by_compare = (str(tmp_path / name) for name in ("ab.json", "run.csv",
                                                                     "compare.csv"))
    r = repo.suite("run", "--target", "x86_64", "greet", "--baseline", "HEAD", "--runs", "6",
                   "--json", results, "--csv", by_run)
    assert r.returncode == 0, r.stdout + r.stderr
    r = repo.suite("compare", results, "--csv", by_compare)
    assert r.returncode == 0, r.stdout + r.stderr
    header = open(by_run).readline()
    assert header == open(by_compare).readline()
    assert "median A (seconds),n A,median B (seconds),n B" in header
