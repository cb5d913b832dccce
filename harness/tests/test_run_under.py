"""--run-under: every program of the target goes through the command, and the outputs are
still verified."""

import json
import os
import stat

import pytest

from conftest import CONFIG, ROOT, suite

PROGRAMS = ["greet", "relay", "spiral"]


def wrapper(tmp_path, body):
    """A run-under script that notes each command line it is given, then runs body."""
    log = tmp_path / "ran"
    script = tmp_path / "under"
    script.write_text(f'#!/bin/sh\necho "$@" >> "{log}"\n{body}\n')
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    return str(script), log


@pytest.mark.parametrize("target, name, body, result", [
    ("i386", "i386", 'exec qemu-i386 "$@"', "ok"),
    ("i386", "i386", "qemu-i386 \"$@\" | sed 's/$/ /'", "WRONG"),
    ("x86_64", "x86-64", 'exec "$@"', "ok"),
])
def test_every_program_of_the_target_goes_through_the_command(tmp_path, target, name, body,
                                                              result):
    script, log = wrapper(tmp_path, body)
    results = tmp_path / "results.json"
    r = suite("run", "--runs", "1", "--run-under", f"{target}={script}", "--json",
              str(results), *PROGRAMS, timeout=600)
    rows = json.loads(results.read_text())["rows"]
    mine = [row for row in rows if row["target"] == name]
    others = [row for row in rows if row["target"] != name]
    assert sorted(row["program"] for row in mine) == PROGRAMS
    assert {row["how"] for row in mine} == {script}
    assert {row["result"] for row in mine} == {result}
    assert others and all(row["result"] == "ok" and row["how"] != script for row in others)
    assert r.returncode == (0 if result == "ok" else 1)
    tree = os.path.join(ROOT, "build", CONFIG, target)
    ran = sorted(line.split()[0] for line in log.read_text().splitlines())
    assert ran == sorted(os.path.join(tree, p) for p in PROGRAMS)
