"""Launching, timing and verifying the programs: the rows of one workload, widemath's and hexval's
shared timing, the processor time of a run, and builds run in alternation."""

import resource
import sys

import pytest
from conftest import built_tree

from suite.commands import run
from suite.runner import alternate, launch, machines, workloads
from suite.runner.launch import first_difference
from suite.runner.workloads import Workload


@pytest.mark.parametrize("actual, expected, difference", [
    ("a\nb\n", "a\nc\n", "line 2: 'b', expected 'c'"),
    ("a\n", "a\nb\n", "line 2: '', expected 'b'"),
    ("a", "a\n", "line 2: '<missing>', expected ''"),
    ("", "hello world\n", "line 1: '', expected 'hello world'"),
    ("a\nb\n\n", "a\nb\n", "line 4: '', expected '<missing>'"),
])
def test_first_difference_names_the_line(actual, expected, difference):
    assert first_difference(actual, expected) == difference


# (case, runs of the workload, --runs, --budget, seconds a run takes, samples taken, the
#  time left shown from the second run on: the runs that the count and the budget leave, at
#  the median so far; none under a second)
SAMPLING = [
    ("quick workload", 5, None, 30, 0.01, 5, ["", "", "", ""]),
    ("long workload: three runs whatever the budget", 5, None, 30, 400.0, 3,
     ["13 min 20 s", "6 min 40 s"]),
    ("no budget", 5, None, 0, 0.5, 3, ["1.0 s", ""]),
    ("a budget that fits four", 5, None, 30, 9.0, 4, ["27 s", "18 s", "9.0 s"]),
    ("--runs caps", 5, 2, 30, 0.01, 2, [""]),
    ("hours", 5, None, 30, 5000.0, 3, ["2 h 47 min", "1 h 23 min"]),
]


@pytest.mark.parametrize("case, runs, max_runs, budget, seconds, taken, left", SAMPLING,
                         ids=[c[0] for c in SAMPLING])
def test_every_row_gets_three_samples_unless_capped(monkeypatch, case, runs, max_runs, budget,
                                                    seconds, taken, left):
    shown = []
    monkeypatch.setattr(launch, "progress", shown.append)
    monkeypatch.setattr(launch, "execute",
                        lambda *a: (seconds, 0, b"hello world\n", b"", (seconds / 2, 0.001)))
    monkeypatch.setattr(launch, "sizes", lambda path: {"size_bytes": 1, "text_bytes": 1})
    workload = Workload("greet", "x86_64", (None, None), (None, None),
                        lambda a: "hello world\n", runs)
    (row,) = launch.run_workload(workload, "gcc", "/nonexistent", launch.Launcher(),
                                 max_runs=max_runs, budget=budget)
    assert row["result"] == "ok" and len(row["samples"]) == taken
    assert row["user_seconds"] == [seconds / 2] * taken
    assert row["system_seconds"] == [0.001] * taken
    count = min(runs, max_runs or runs)
    assert shown == [f"running greet  (gcc, x86-64, native) {i}/{count}"
                     + (f", about {text} left" if text else "")
                     for i, text in zip(range(1, taken + 1), [""] + left)]
    # Fewer than four samples a side can never give a verdict: the table says so.
    (cells,) = run.table_cells([row])
    runs_cell = cells[run.HEADERS.index("runs")]
    assert runs_cell == str(taken) + ("" if taken >= 4 else " (too few for a verdict)")


def test_widemath_and_hexval_share_one_timing(monkeypatch):
    monkeypatch.setattr(launch, "progress", lambda text: None)
    monkeypatch.setattr(launch, "execute", lambda *a: (0.2, 0, b"", b"", None))
    monkeypatch.setattr(launch, "sizes", lambda path: {"size_bytes": 1, "text_bytes": 1})
    workload = Workload("libm", "armv7", (None, None), (None, None), None, 5)
    rows = launch.run_workload(workload, "gcc", "/nonexistent", launch.Launcher(("qemu-arm",)))
    assert [(r["program"], r["timed"], len(r["samples"])) for r in rows] == [
        ("widemath", "libm_check", 5), ("hexval", "libm_check", 5)]
    # A launcher that reports no processor times leaves them out.
    assert all(r["user_seconds"] is None for r in rows)


def test_a_local_run_reports_the_processor_time_of_the_program(tmp_path):
    spin = "import time\nt = time.process_time()\nwhile time.process_time() - t < 0.3:\n pass\n"
    (tmp_path / "spin").write_text(f"#!{sys.executable}\n{spin}")
    (tmp_path / "spin").chmod(0o755)
    seconds, status, out, errors, (user, system, peak) = launch.execute(
        launch.Launcher(), str(tmp_path), "", "spin", [])
    assert status == 0 and errors == b""
    assert 0.3 <= user + system <= seconds
    # A program that cannot be started has none.
    found = launch.execute(launch.Launcher(("no-such-launcher",)), str(tmp_path), "", "spin", [])
    assert found[1:] == (127, b"", b"no-such-launcher: No such file or directory", None)


MIB = 1 << 20
# (case, the program's Python, the least and the most its peak may be): a Python interpreter
# takes about 10 MiB of its own.
PEAKS = [
    ("a program far below this process", "pass", 1 * MIB, 16 * MIB),
    ("a program that touches 64 MiB", "b = bytearray(64 << 20)\nb[::4096] = b'x' * len(b[::4096])",
     64 * MIB, 96 * MIB),
]


@pytest.mark.parametrize("case, source, least, most", PEAKS, ids=[c[0] for c in PEAKS])
def test_a_local_run_has_the_peak_memory_of_the_program_alone(tmp_path, case, source, least,
                                                               most):
    # The kernel counts in a child's peak the memory of the process it was started from: this
    # one's would fill the bound.
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 > 16 * MIB
    program = tmp_path / "a program"
    program.write_text(f"#!{sys.executable}\n{source}\n")
    program.chmod(0o755)
    *_, (_, _, peak) = launch.execute(launch.Launcher(), str(tmp_path), "", program.name, [])
    assert least <= peak < most


def test_every_sample_of_a_local_row_has_its_peak_memory(monkeypatch):
    monkeypatch.setattr(launch, "progress", lambda text: None)
    greet = next(w for w in workloads.PROGRAMS if w.program == "greet")._replace(target="x86_64")
    (row,) = launch.run_workload(greet, "gcc", built_tree("x86_64"), launch.Launcher(),
                                 max_runs=3)
    assert row["result"] == "ok" and len(row["samples"]) == 3
    # greet takes about a MiB; this process, tens.
    assert [peak < 4 * MIB for peak in row["peak_rss_bytes"]] == [True] * 3


def test_builds_alternate_round_by_round_and_a_wrong_one_stops_alone(monkeypatch):
    calls = []

    def execute(launcher, tree, subdirectory, name, arguments, timeout=None):
        calls.append(tree)
        wrong = tree == "/b" and calls.count("/b") == 3
        return 0.01, 0, b"hello World\n" if wrong else b"hello world\n", b"", (0.005, 0.001)

    monkeypatch.setattr(launch, "execute", execute)
    monkeypatch.setattr(launch, "progress", lambda text: None)
    monkeypatch.setattr(launch, "sizes", lambda path: {"size_bytes": 1, "text_bytes": 1})
    monkeypatch.setattr(alternate, "progress", lambda text: None)
    workload = Workload("greet", "x86_64", (None, None), (None, None),
                        lambda a: "hello world\n", 11)
    builds = [alternate.Build("gcc", {"x86_64": tree}, {"x86_64": launch.Launcher()},
                              {"x86_64": [workload]}, side)
              for tree, side in (("/a", "baseline"), ("/b", None), ("/c", None))]
    rows = alternate.run_workload(workload, builds, budget=30)
    # Each round in one order, the next in the other, so that no build always runs first.
    assert calls[:9] == ["/a", "/b", "/c", "/c", "/b", "/a", "/a", "/b", "/c"]
    assert [(r["side"], r["result"], len(r["samples"])) for r in rows] == [
        ("baseline", "ok", 16), (None, "WRONG", 3), (None, "ok", 16)]
    assert rows[1]["detail"] == "line 1: 'hello World', expected 'hello world'"
    assert rows[0]["user_seconds"] == [0.005] * 16


def test_alternated_rounds_stop_once_the_slowest_build_took_the_budget(monkeypatch):
    monkeypatch.setattr(launch, "execute", lambda launcher, tree, *a: (
        4.0 if tree == "/slow" else 0.5, 0, b"hello world\n", b"", None))
    monkeypatch.setattr(launch, "sizes", lambda path: {"size_bytes": 1, "text_bytes": 1})
    monkeypatch.setattr(alternate, "progress", lambda text: None)
    workload = Workload("greet", "x86_64", (None, None), (None, None),
                        lambda a: "hello world\n", 5)
    builds = [alternate.Build("gcc", {"x86_64": tree}, {"x86_64": launch.Launcher()},
                              {"x86_64": [workload]}) for tree in ("/fast", "/slow")]
    rows = alternate.run_workload(workload, builds, budget=10)
    # Stopped once 4 s a run passed 10 s, but not before six rounds: fewer could not be judged.
    assert [len(r["samples"]) for r in rows] == [alternate.MIN_ROUNDS] * 2 == [6, 6]
    rows = alternate.run_workload(workload, builds, budget=100)
    assert [len(r["samples"]) for r in rows] == [alternate.ROUNDS] * 2


def test_alternated_rows_record_the_machine_they_ran_on(monkeypatch):
    """Rows of run --baseline and of several --config know their machine as any row does:
    this machine's, with the launcher in front of the programs."""
    monkeypatch.setattr(launch, "execute", lambda *a: (0.5, 0, b"hello world\n", b"", None))
    monkeypatch.setattr(launch, "sizes", lambda path: {"size_bytes": 1, "text_bytes": 1})
    monkeypatch.setattr(alternate, "progress", lambda text: None)
    workload = Workload("greet", "x86_64", (None, None), (None, None),
                        lambda a: "hello world\n", 5)
    builds = [alternate.Build(config, {"x86_64": "/" + config}, {"x86_64": launcher},
                              {"x86_64": [workload]}, side)
              for config, launcher, side in (
                  ("gcc", launch.Launcher(), "baseline"), ("gcc", launch.Launcher(), None),
                  ("clang", launch.Launcher(("valgrind", "-q")), None))]
    rows = []
    alternate.run_all([workload], builds, rows, max_runs=6)
    here = machines.local()
    assert [r["machine"] for r in rows] == [dict(here, launcher=None)] * 2 + [
        dict(here, launcher="valgrind -q")]
    assert all(r["machine"]["name"] == here["name"] for r in rows)
