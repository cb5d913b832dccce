import fcntl
import os
import pty
import struct
import subprocess
import termios
import xml.etree.ElementTree as ET

import pytest
from conftest import CONFIG, SUITE

from suite.commands import run
from suite.formats import junit, text_table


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
