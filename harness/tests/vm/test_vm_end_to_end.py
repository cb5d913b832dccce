"""The aarch64 machine, booted and used as a board: greet and zcheck run on it through
--remote, and their rows name the guest's kernel and its emulator. The image is made in the
user's own cache the first time and kept, so only the first run pays for it.

It runs where SUITE_VM_TESTS=1 (CI's own step, in the checkout): the tests that ./suite test
runs on a fresh root would make an image that no later run keeps."""

import json
import os
import subprocess

import pytest

from conftest import CONFIG, HISTORY, SUITE
from suite.vm import recipe as recipes

pytestmark = pytest.mark.skipif(os.environ.get("SUITE_VM_TESTS") != "1",
                                reason="the machine's test runs as CI's own step "
                                       "(SUITE_VM_TESTS=1)")


def suite(*arguments, timeout=1800):
    return subprocess.run([SUITE] + list(arguments), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=timeout)


def test_greet_and_zcheck_run_on_the_aarch64_machine(tmp_path):
    listed = suite("vm", "list")
    assert "vm-aarch64" not in listed.stdout, "stop vm-aarch64 first: the test stops it"
    started = suite("vm", "start", "aarch64")
    try:
        assert (started.returncode, started.stdout) == (0, "vm-aarch64\n"), started.stderr
        again = suite("vm", "start", "aarch64")
        assert (again.returncode, again.stdout) == (0, "vm-aarch64\n")
        assert "runs already" in again.stderr
        listed = suite("vm", "list")
        (line,) = [line for line in listed.stdout.splitlines() if line.startswith("vm-aarch64")]
        assert "127.0.0.1:" in line and "aarch64-" in line
        kernel = line.split("kernel ")[1].rstrip(")")

        results = tmp_path / "results.json"
        r = suite("run", "--config", CONFIG, "--db", os.path.join(HISTORY, "results.sqlite"),
                  "--target", "aarch64", "--remote", "aarch64=vm-aarch64", "--runs", "1",
                  "--json", str(results), "greet", "zcheck")
        assert r.returncode == 0, r.stdout + r.stderr
        rows = json.loads(results.read_text())["rows"]
        assert [(row["program"], row["result"], row["how"]) for row in rows] == [
            ("zcheck", "ok", "ssh vm-aarch64"), ("greet", "ok", "ssh vm-aarch64")]
        for row in rows:
            assert row["machine"] == dict(
                row["machine"], name="vm-aarch64", machine="aarch64", kernel=kernel,
                launcher=recipes.RECIPES["aarch64"].description())
    finally:
        stopped = suite("vm", "stop", "aarch64")
    assert (stopped.returncode, stopped.stdout) == (0, "vm-aarch64 stopped\n"), stopped.stderr
    assert "vm-aarch64" not in suite("vm", "list").stdout
