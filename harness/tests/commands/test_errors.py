"""What a user sees when a command cannot do what was asked: one line on standard error that
says why, a non-zero status, no traceback, and nothing written that should not be."""

import os
import pwd
import signal
import subprocess
import time

import pytest
from conftest import CONFIG, ROOT, SUITE
from results_fixtures import BASE, row, run_doc, scaled

from suite.store import recording, results_file


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    """A history of two runs, and results files of two configurations."""
    where = tmp_path_factory.mktemp("recorded")
    db = str(where / "results.sqlite")
    for factor in (1.0, 1.1):
        recording.record(db, run_doc([row("orrery", scaled(factor), workload="5000000")]))
    results_file.write(str(where / "gcc.json"), run_doc([row("orrery", BASE)]))
    results_file.write(str(where / "clang.json"), run_doc([row("orrery", BASE, config="clang")]))
    (where / "empty.sqlite").write_bytes(b"")
    (where / "file").write_text("in the way\n")
    return where


def closed_pipe():
    """The write end of a pipe whose reader has gone, as `| head` leaves it."""
    read, write = os.pipe()
    os.close(read)
    return write


# (case, arguments ({d}: the recorded directory), status, standard error's last line has,
#  only one line on standard error)
CASES = [
    ("history of a database that cannot be", ["history", "--db", "/proc/nope/x.sqlite"], 2,
     "no history at /proc/nope/x.sqlite yet", True),
    ("history of an empty file", ["history", "--db", "{d}/empty.sqlite"], 2,
     "no history at {d}/empty.sqlite yet", True),
    ("report into /proc", ["report", "--db", "{d}/results.sqlite", "--out", "/proc/nope"], 2,
     "suite: report not written: /proc/nope: No such file or directory", True),
    ("report into a file", ["report", "--db", "{d}/results.sqlite", "--out", "{d}/file"], 2,
     "suite: report not written: {d}/file: File exists", True),
    ("--last 0", ["history", "--db", "{d}/results.sqlite", "--last", "0"], 2,
     "--last: must be at least 1, not 0", True),
    ("--threshold -5", ["compare", "{d}/gcc.json", "{d}/gcc.json", "--threshold", "-5"], 2,
     "--threshold: must be at least 0, not -5", True),
    ("disjoint configurations", ["compare", "{d}/gcc.json", "{d}/clang.json"], 2,
     "no row pairs up; to compare two configurations, add --config gcc --config clang", True),
    ("compare into a closed pipe", ["compare", "{d}/gcc.json", "{d}/gcc.json"], 141, None,
     True),
    ("history into a closed pipe", ["history", "--db", "{d}/results.sqlite"], 141, None, True),
    ("bench filter matching nothing", ["bench", "--filter", "zzz"], 2,
     "--filter 'zzz' matches nothing; it is matched against these titles: orrery 5000000 "
     "steps", True),
    # The table and the JSON are out; the status says that the history is not.
    ("a history that cannot be written",
     ["run", "--runs", "1", "--db", "/proc/nope/x.sqlite", "zcheck"], 2,
     "suite: results not recorded in the history: /proc/nope/x.sqlite: No such file or "
     "directory", False),
    ("history of a directory", ["history", "--db", "{d}"], 2,
     "suite: --db {d}: is a directory; --db takes the database file, as in "
     "--db {d}/results.sqlite", True),
    ("run into a directory", ["run", "--db", "{d}", "zcheck"], 2,
     "suite: --db {d}: is a directory", True),
    ("a program no chosen target builds",
     ["run", "--target", "x86_64", "--db", "{d}/new.sqlite", "widemath"], 2,
     "suite: widemath is not built for x86_64: armv7 builds it (add --target armv7)", True),
    ("a checkout of another user",
     ["run", "--target", "x86_64", "--db", "{d}/new.sqlite", "zcheck"], 2,
     "suite: build/{config}/x86_64 is not writable by nobody: build/{config}/x86_64 belongs "
     "to {owner}; run the command as {owner}, or in a checkout of your own", True),
    ("--json that cannot be written",
     ["run", "--runs", "1", "--json", "/proc/results.json", "zcheck"], 2,
     "suite: results not written to /proc/results.json: ", False),
]


# Cases run by another user than the checkout's, who cannot write its build trees.
AS_NOBODY = {"a checkout of another user"}


@pytest.mark.parametrize("case, arguments, status, message, one_line", CASES,
                         ids=[c[0] for c in CASES])
def test_errors_are_one_line_and_a_status(recorded, case, arguments, status, message,
                                          one_line):
    arguments = [a.format(d=recorded) for a in arguments]
    if arguments[0] in ("run", "bench"):
        arguments[1:1] = ["--config", CONFIG]
    user = None
    if case in AS_NOBODY:
        if os.geteuid() != 0:
            pytest.skip("only root can run a command as another user")
        user = "nobody"
        tree = os.path.join(ROOT, "build", CONFIG, "x86_64")
        owner = pwd.getpwuid(os.stat(tree).st_uid).pw_name
        message = message.replace("{config}", CONFIG).replace("{owner}", owner)
    stdout = closed_pipe() if "closed pipe" in case else subprocess.PIPE
    before = os.listdir(recorded)
    r = subprocess.run([SUITE] + arguments, stdout=stdout, stderr=subprocess.PIPE, text=True,
                       timeout=600, user=user)
    if stdout != subprocess.PIPE:
        os.close(stdout)
    assert r.returncode == status, r.stderr
    assert "Traceback" not in r.stderr
    lines = r.stderr.splitlines()
    if one_line:
        assert len(lines) == (0 if message is None else 1), r.stderr
    if message:
        assert message.format(d=recorded) in lines[-1]
    assert os.listdir(recorded) == before
    assert (recorded / "empty.sqlite").stat().st_size == 0


def test_ctrl_c_during_run_shows_what_was_measured_and_records_nothing(tmp_path):
    db, json_file = tmp_path / "results.sqlite", tmp_path / "results.json"
    run = subprocess.Popen([SUITE, "run", "--config", CONFIG, "--db", str(db), "--json",
                            str(json_file), "zcheck", "orrery", "relay"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           start_new_session=True)
    try:
        deadline = time.monotonic() + 300
        # Once orrery runs, zcheck has been measured.
        while "running orrery" not in run.stderr.readline():
            assert time.monotonic() < deadline and run.poll() is None
        os.killpg(run.pid, signal.SIGINT)  # as a terminal's Ctrl-C does: to the whole group
        out, err = run.communicate(timeout=120)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    assert run.returncode == 130
    assert "Traceback" not in err and err.endswith("suite: interrupted; nothing was recorded\n")
    table = {line.split()[1]: line.split() for line in out.splitlines()[2:]}
    assert list(table) == ["zcheck", "orrery"]
    assert "ok" in table["zcheck"] and "interrupted" in table["orrery"]
    assert not json_file.exists() and not db.exists()
