"""The checkout as a user may have it: under a path with a blank and a letter beyond ASCII,
and used by two commands at once. The checkout's files are copied to such a path, and built
there from nothing."""

import json
import os
import shutil
import subprocess
import time
import xml.etree.ElementTree as ET

import pytest
from conftest import CONFIG, ROOT

# A first build from nothing takes minutes on a loaded machine.
BUILD_SECONDS = 1800


def checkout_files(root):
    """The paths, relative to root, of the files a copy of the checkout needs: those git
    knows of and those it would add, or every file but the build trees outside git."""
    r = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                        "--exclude-standard"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if r.returncode == 0:
        return [p for p in r.stdout.decode().split("\0") if p]
    found = []
    for directory, subdirectories, files in os.walk(root):
        subdirectories[:] = [d for d in subdirectories
                             if d not in (".git", "__pycache__")
                             and os.path.join(directory, d) != os.path.join(root, "build")]
        found += [os.path.relpath(os.path.join(directory, f), root) for f in files]
    return found


@pytest.fixture(scope="module")
def elsewhere(tmp_path_factory):
    """A copy of the checkout at ".../with blank é/suite", removed afterwards."""
    copy = tmp_path_factory.mktemp("checkout") / "with blank é" / "suite"
    for name in checkout_files(ROOT):
        source = os.path.join(ROOT, name)
        if os.path.isfile(source):  # a file deleted but not yet committed is not there
            os.makedirs(os.path.join(copy, os.path.dirname(name)), exist_ok=True)
            shutil.copy2(source, os.path.join(copy, name))
    yield copy
    shutil.rmtree(copy.parent)


def there(copy, *arguments, **options):
    """./suite in the copy, with the tests' configuration."""
    return subprocess.run([str(copy / "suite"), arguments[0], "--config", CONFIG]
                          + list(arguments[1:]), cwd=copy, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, **options)


def test_run_builds_and_runs_in_a_path_with_a_blank(elsewhere, tmp_path):
    """zcheck is built on the register scheme, whose header every file includes first."""
    results = tmp_path / "results.json"
    r = there(elsewhere, "run", "--target", "x86_64", "--runs", "1", "--db",
              str(tmp_path / "results.sqlite"), "--json", str(results), "zcheck", "greet",
              timeout=BUILD_SECONDS)
    assert r.returncode == 0, r.stderr[-3000:]
    rows = json.loads(results.read_text())["rows"]
    assert [(row["program"], row["result"]) for row in rows] == [("zcheck", "ok"),
                                                                 ("greet", "ok")]


def test_a_test_tree_builds_and_passes_in_a_path_with_a_blank(elsewhere, tmp_path):
    report = tmp_path / "junit.xml"
    r = there(elsewhere, "test", "--target", "i386", "--junit", str(report),
              timeout=BUILD_SECONDS)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    suite = ET.parse(report).getroot()
    assert int(suite.get("tests")) > 0 and suite.get("failures") == "0"


GATE = """#!/bin/sh
# Holds the run until the test lets it go.
touch "{started}"
while [ ! -e "{go}" ]; do sleep 0.1; done
exec "$@"
"""


def test_a_second_command_waits_for_the_first_to_finish_with_the_tree(elsewhere, tmp_path):
    started, go = tmp_path / "started", tmp_path / "go"
    gate = tmp_path / "gate"
    gate.write_text(GATE.format(started=started, go=go))
    gate.chmod(0o755)
    common = ["--target", "x86_64", "--runs", "1", "--db", str(tmp_path / "results.sqlite")]
    first_results = tmp_path / "first.json"
    first = subprocess.Popen([str(elsewhere / "suite"), "run", "--config", CONFIG] + common
                             + ["--run-under", f"x86_64={gate}", "--json", str(first_results),
                                "greet"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    second = None
    try:
        deadline = time.monotonic() + BUILD_SECONDS
        while not started.exists():
            assert first.poll() is None and time.monotonic() < deadline, first.stderr.read()
            time.sleep(0.1)
        # The first command is timing greet, and holds the tree until the gate opens.
        second = subprocess.Popen([str(elsewhere / "suite"), "run", "--config", CONFIG]
                                  + common + ["zcheck"], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        line = second.stderr.readline()
        assert line.startswith(f"waiting for build/{CONFIG}/x86_64: another command is using "
                               f"it (process {first.pid}: ./suite run"), line
        assert second.poll() is None
        go.touch()
        # The second goes on to build and time only once the first is done: its results
        # are written.
        rest = second.stderr.readline()
        assert rest.startswith("configuring") and first_results.exists(), rest
        first_out, _ = first.communicate(timeout=300)
        assert first.returncode == 0
        second_out, errors = second.communicate(timeout=300)
        assert second.returncode == 0, errors
        assert "greet" in first_out and "zcheck" in second_out
    finally:
        go.touch()
        for process in (first, second):
            if process and process.poll() is None:
                process.kill()
                process.wait()
