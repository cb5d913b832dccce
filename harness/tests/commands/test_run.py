import fcntl
import os
import pty
import struct
import subprocess
import sys
import termios
import xml.etree.ElementTree as ET

import pytest
from conftest import CONFIG, SUITE

from suite.commands import run
from suite.formats import junit, text_table
from suite.runner import alternate, launch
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


def table_row(program="greet", target="x86-64", how="native", result="ok", detail="",
              config="gcc", runs=5):
    return {"config": config, "program": program, "target": target, "how": how,
            "workload": "200000", "result": result, "detail": detail, "seconds": 0.0123,
            "runs": runs, "size_bytes": 15974, "text_bytes": 281, "build_seconds": 11.2}


QEMU_ARM = "qemu-arm -L /usr/arm-linux-gnueabi"
ALL_COLUMNS = run.HEADERS
ESSENTIAL = ["program", "target", "how", "result", "median time", "runs"]

# (case, rows, terminal width, the columns shown, whether a cell is cut)
FITS = [
    ("a wide terminal shows every column", [table_row(how=QEMU_ARM)], 200, ALL_COLUMNS,
     False),
    ("80 columns: the essential ones", [table_row(how=QEMU_ARM), table_row()], 80, ESSENTIAL,
     False),
    ("optional columns in the room left", [table_row()], 80,
     ["config", "program", "target", "how", "workload", "result", "median time", "runs",
      "build"], False),
    ("a long difference is cut", [table_row(how=QEMU_ARM, result="WRONG",
                                            detail="line 1: 'hello world and much more', "
                                                   "expected 'hello world'")], 80, ESSENTIAL,
     True),
    ("several configurations keep theirs",
     [table_row(how=QEMU_ARM), table_row(how=QEMU_ARM, config="clang")], 80,
     ["config"] + ESSENTIAL, True),
]


@pytest.mark.parametrize("case, rows, width, shown, cut", FITS, ids=[c[0] for c in FITS])
def test_the_table_fits_the_terminal(case, rows, width, shown, cut):
    several = len({r["config"] for r in rows}) > 1
    headers, cells = run.fitted(run.HEADERS, run.table_cells(rows), width,
                                run.ESSENTIAL + (("config",) if several else ()))
    assert headers == shown
    lines = text_table.text(headers, cells).splitlines()
    assert max(len(line) for line in lines) <= width
    assert any(c.endswith("\u2026") for row in cells for c in row) == cut
    whole = dict(zip(run.HEADERS, run.table_cells(rows)[0]))
    for header, cell in zip(headers, cells[0]):
        assert whole[header].startswith(cell.rstrip("\u2026"))


def on_terminal(arguments, columns):
    """The bytes a terminal of that width shows for ./suite arguments (a pseudo-terminal)."""
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    env = {k: v for k, v in os.environ.items() if k not in ("COLUMNS", "LINES")}
    process = subprocess.Popen([SUITE] + arguments, stdin=follower, stdout=follower,
                               stderr=follower, env=env)
    os.close(follower)
    shown = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal's last writer has gone
            break
        if not chunk:
            break
        shown += chunk
    os.close(leader)
    assert process.wait(timeout=600) in (0, 1)
    return shown.decode()


def test_a_terminal_of_80_columns_gets_lines_of_80_columns_at_most(tmp_path):
    """The table's essential columns, a wrong row's difference cut, and a progress line that
    never wraps."""
    script = tmp_path / "longer"
    script.write_text("#!/bin/sh\n\"$@\" | sed 's/$/ and a tail that no narrow terminal "
                      "shows whole, however it is cut/'\n")
    script.chmod(0o755)
    shown = on_terminal(["run", "--config", CONFIG, "--db", str(tmp_path / "history.sqlite"),
                         "--runs", "1", "--run-under", f"i386={script}", "greet", "widemath"],
                        80)
    # What stays on each line of the screen: the text after its last carriage return.
    lines = []
    for line in shown.split("\r\n"):
        pieces = line.replace("\x1b[K", "").split("\r")
        assert all(len(piece) <= 80 for piece in pieces), line
        lines.append(pieces[-1])
    table = [line for line in lines if line.startswith("program")]
    assert table and table[0].split() == ["program", "target", "how", "result", "median",
                                          "time", "runs"]
    (wrong,) = [line for line in lines if "WRONG" in line and line.startswith("greet")]
    assert wrong.startswith("greet") and wrong.split("WRONG")[1].split("  ")[0].endswith(
        "\u2026")


def test_junit_holds_any_output_a_program_writes():
    """XML 1.0 has no form for most control characters: they are written as escapes, and
    markup in a difference stays text."""
    detail = "line 1: '\x00\x1b[31m<b>&amp;', expected 'hello world'"
    rows = [dict(table_row(result="WRONG", detail=detail), samples=[0.5]),
            dict(table_row(program="zcheck"), samples=[0.25, 0.25])]
    root = ET.fromstring(junit.document(rows, "./suite run", "2026-12-16T10:00:00+00:00"))
    assert (root.get("tests"), root.get("failures"), root.get("time")) == ("2", "1", "1.000000")
    (failure,) = root.iter("failure")
    assert failure.get("message") == "line 1: '\\x00\\x1b[31m<b>&amp;', expected 'hello world'"
    assert [c.get("name") for c in root.iter("testcase")] == ["greet 200000 (native)",
                                                              "zcheck 200000 (native)"]


def test_a_local_run_reports_the_processor_time_of_the_program(tmp_path):
    spin = "import time\nt = time.process_time()\nwhile time.process_time() - t < 0.3:\n pass\n"
    (tmp_path / "spin").write_text(f"#!{sys.executable}\n{spin}")
    (tmp_path / "spin").chmod(0o755)
    seconds, status, out, errors, (user, system) = launch.execute(launch.Launcher(), str(tmp_path),
                                                               "", "spin", [])
    assert status == 0 and errors == b""
    assert 0.3 <= user + system <= seconds
    # A program that cannot be started has none.
    assert launch.execute(launch.Launcher(("no-such-launcher",)), str(tmp_path), "", "spin",
                       [])[1:] == (127, b"", b"no-such-launcher: No such file or directory", None)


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


def test_a_blank_line_ends_the_table_before_the_load_note(tmp_path, monkeypatch, capsys):
    """Scripts and readers take the lines under the rule, up to a blank line, for rows: the
    note about a loaded machine stays out of them."""
    from suite import cli
    from suite.store import run_context
    monkeypatch.setattr(run_context, "overload", lambda ctx: "load 9 on 2 cores")
    status = cli.main(["run", "--config", CONFIG, "--target", "x86_64", "--runs", "1",
                       "--db", str(tmp_path / "history.sqlite"), "greet"])
    lines = capsys.readouterr().out.splitlines()
    rule = next(i for i, line in enumerate(lines) if set(line) == {"-"})
    end = lines.index("", rule)
    assert status == 0 and [line.split()[:2] for line in lines[rule + 1:end]] == [
        ["gcc", "greet"]]
    assert lines[end + 1].startswith("note: load 9 on 2 cores during the run")
