"""--run-under: every program of the target goes through the command, and the outputs are
still verified."""

import csv
import json
import os
import re
import stat
import subprocess
import xml.etree.ElementTree as ET

import pytest
from conftest import CONFIG, ROOT, SUITE, suite

PROGRAMS = ["greet", "relay", "spiral"]


def wrapper(tmp_path, body):
    """A run-under script that notes each command line it is given, then runs body."""
    log = tmp_path / "ran"
    script = tmp_path / "under"
    script.write_text(f'#!/bin/sh\necho "$@" >> "{log}"\n{body}\n')
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    return str(script), log


@pytest.mark.parametrize("target, name, body, result, detail", [
    ("i386", "i386", 'exec qemu-i386 "$@"', "ok", ""),
    ("i386", "i386", "qemu-i386 \"$@\" | sed 's/$/ /'", "WRONG", "line 1: "),
    ("x86_64", "x86-64", 'exec "$@"', "ok", ""),
    # A launcher that cannot run the program: its own message and status, not an empty
    # output.
    ("x86_64", "x86-64", 'exec qemu-arm "$@"', "WRONG",
     r"exit status \d+: qemu-arm: {program}: Invalid ELF image for this architecture$"),
])
def test_every_program_of_the_target_goes_through_the_command(tmp_path, target, name, body,
                                                              result, detail):
    script, log = wrapper(tmp_path, body)
    results, report = tmp_path / "results.json", tmp_path / "junit.xml"
    r = suite("run", "--runs", "1", "--run-under", f"{target}={script}", "--json",
              str(results), "--junit", str(report), *PROGRAMS, timeout=600)
    rows = json.loads(results.read_text())["rows"]
    # JUnit: a test case per row, a wrong one failed with its first differing line.
    cases = {(c.get("classname"), c.get("name").split()[0]): [f.get("message")
                                                              for f in c.iter("failure")]
             for c in ET.parse(report).getroot().iter("testcase")}
    assert cases == {(f"{row['config']}.{row['target']}", row["program"]):
                     [row["detail"]] if row["result"] == "WRONG" else [] for row in rows}
    mine = [row for row in rows if row["target"] == name]
    others = [row for row in rows if row["target"] != name]
    assert sorted(row["program"] for row in mine) == PROGRAMS
    assert {row["how"] for row in mine} == {script}
    assert {row["result"] for row in mine} == {result}
    tree = os.path.join(ROOT, "build", CONFIG, target)
    for row in mine:
        program = re.escape(os.path.join(tree, row["program"]))
        assert re.match(detail.format(program=program), row["detail"]), row["detail"]
    assert others and all(row["result"] == "ok" and row["how"] != script for row in others)
    assert r.returncode == (0 if result == "ok" else 1)
    ran = sorted(line.split()[0] for line in log.read_text().splitlines())
    assert ran == sorted(os.path.join(tree, p) for p in PROGRAMS)


def test_series_are_kept_apart_by_how_the_programs_ran(tmp_path):
    """A run under a wrapper is a series of its own in the history, and compare gives no
    verdict across launchers: it lists those rows as having run differently."""
    script, _ = wrapper(tmp_path, 'sleep 0.05; exec "$@"')
    db = str(tmp_path / "history.sqlite")
    files = {}
    for name, extra in (("native", []), ("wrapped", ["--run-under", f"x86_64={script}"])):
        files[name] = str(tmp_path / f"{name}.json")
        r = suite("run", "--runs", "4", "--db", db, "--json", files[name], "--csv",
                  str(tmp_path / f"{name}.csv"), "--markdown", str(tmp_path / f"{name}.md"),
                  *extra, "zcheck", "greet", timeout=600)
        assert r.returncode == 0, r.stderr
        # The table as CSV and as Markdown: the same rows as the results.
        rows = json.loads(open(files[name]).read())["rows"]
        with open(tmp_path / f"{name}.csv") as f:
            table = list(csv.DictReader(f))
        assert [(t["program"], t["how"], float(t["median_seconds"]), int(t["samples"]))
                for t in table] == [(r["program"], r["how"], r["median"], 4) for r in rows]
        markdown = (tmp_path / f"{name}.md").read_text().splitlines()
        assert markdown[0].startswith("| config | program |") and len(markdown) == 2 + len(rows)
    history = subprocess.run([SUITE, "history", "zcheck", "--db", db], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    assert history.returncode == 0, history.stderr
    # i386 and armv7 build zcheck too, each a series of its own.
    titles = [line.split("  ")[0] for line in history.stdout.splitlines()
              if line.startswith("zcheck x86-64")]
    here = os.uname().nodename  # each series names the machine it ran on
    assert titles == [f"zcheck x86-64 [{CONFIG}] on {here}",
                      f"zcheck x86-64 [{CONFIG}, {script}] on {here}"]
    compared = subprocess.run([SUITE, "compare", files["native"], files["wrapped"],
                               "--threshold", "5"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    assert compared.returncode == 0, compared.stdout + compared.stderr
    assert (f"ran differently (2), no verdict across launchers:\n"
            f"  zcheck x86-64 [{CONFIG}]: A native, B {script}\n"
            f"  greet x86-64 [{CONFIG}]: A native, B {script}") in compared.stdout
    # greet on i386 ran the same way both times (natively, or under qemu-i386 where the
    # kernel refuses 32-bit x86): a verdict of its own.
    (how,) = {row["how"] for row in json.loads(open(files["native"]).read())["rows"]
              if row["program"] == "greet" and row["target"] == "i386"}
    (greet,) = [line for line in compared.stdout.splitlines()
                if line.startswith("greet") and " i386 " in line]
    assert "i386" in greet and how in greet and "ran differently" not in greet


HANG = """#!/bin/sh
# Starts a child that would outlive the run, notes its process id, and hangs.
sleep 300 &
echo $! > "{pid_file}"
wait
"""


def hanging(tmp_path):
    """A run-under command that hangs, and where it notes the process id of its child."""
    pid_file = tmp_path / "child"
    script = tmp_path / "hang"
    script.write_text(HANG.format(pid_file=pid_file))
    script.chmod(0o755)
    return str(script), pid_file


def gone(pid):
    """Whether the process has ended (a zombie that no one reaps has ended too)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def test_a_hung_program_and_its_children_are_killed_at_the_timeout(tmp_path):
    script, pid_file = hanging(tmp_path)
    results, report = tmp_path / "results.json", tmp_path / "junit.xml"
    r = suite("run", "--target", "x86_64", "--runs", "3", "--timeout", "2", "--run-under",
              f"x86_64={script}", "--json", str(results), "--junit", str(report), "greet",
              timeout=300)
    assert r.returncode == 1, r.stderr
    (row,) = json.loads(results.read_text())["rows"]
    # The first run that timed out is the last.
    assert (row["result"], row["detail"], len(row["samples"])) == (
        "WRONG", "timed out after 2 s", 1)
    assert "WRONG (timed out after 2 s)" in r.stdout
    assert gone(int(pid_file.read_text()))
    (failure,) = ET.parse(report).getroot().iter("failure")
    assert failure.get("message") == "timed out after 2 s"
