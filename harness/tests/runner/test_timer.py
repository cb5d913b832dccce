"""The timing helper that remote runs use, as built for this machine."""

import os
import re
import subprocess
import sys

import pytest
from conftest import built_tree

from suite.runner import remote


@pytest.mark.parametrize("command, status, stdout, stderr", [
    (["sh", "-c", "echo out; echo err >&2"], 0, "out\n", "err\n"),
    (["sh", "-c", "exit 3"], 3, "", ""),
    (["sh", "-c", "kill -TERM $$"], 128 + 15, "", ""),
    (["sh", "-c", "printf 'no newline'; printf 'at the end' >&2"], 0, "no newline",
     "at the end"),
    (["no-such-program-here"], 127, "", "suite_timer: cannot run no-such-program-here\n"),
])
def test_timer_reports_time_and_status_last(command, status, stdout, stderr):
    timer = os.path.join(built_tree("x86_64"), "suite_timer")
    r = subprocess.run([timer] + command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True)
    assert r.returncode == status
    assert r.stdout == stdout
    before, _, report = r.stderr.rpartition("suite_timer: ")
    assert before == stderr
    found = re.fullmatch(r"(\d+\.\d{9}) (\d+) (\d+\.\d{6}) (\d+\.\d{6}) (\d+)\n", report)
    assert found and int(found.group(2)) == status
    assert 0 < float(found.group(1)) < 60


def test_timer_times_the_whole_run():
    timer = os.path.join(built_tree("x86_64"), "suite_timer")
    r = subprocess.run([timer, "sleep", "0.3"], stderr=subprocess.PIPE, text=True)
    seconds, _, user, system, _ = map(float, r.stderr.split()[1:])
    assert 0.3 <= seconds < 30
    # Asleep, the program used next to no processor time.
    assert user + system < 0.25


def test_timer_counts_the_processor_time_of_the_children_the_program_waited_for():
    timer = os.path.join(built_tree("x86_64"), "suite_timer")
    # The grandchild spins for 0.4 s of processor time; its parent only waits for it.
    spin = "import time; t = time.process_time(); exec('while time.process_time() - t < 0.4: pass')"
    r = subprocess.run([timer, "sh", "-c", f'"$0" -c "{spin}"; :', sys.executable],
                       stderr=subprocess.PIPE, text=True)
    assert r.returncode == 0, r.stderr
    seconds, _, user, system, _ = map(float, r.stderr.split()[1:])
    assert 0.4 <= user + system <= seconds + 0.05


@pytest.mark.parametrize("case, script", [
    ("a child in the background", 'sleep 60 >/dev/null 2>&1 & echo $! > "$1"'),
    ("a child in a session of its own",
     'setsid sh -c \'echo $$ > "$0"; exec sleep 60\' "$1" >/dev/null 2>&1 &\n'
     'while [ ! -s "$1" ]; do sleep 0.01; done'),
])
def test_timer_ends_what_the_program_left_running(tmp_path, case, script):
    timer = os.path.join(built_tree("x86_64"), "suite_timer")
    left = tmp_path / "left behind"
    r = subprocess.run([timer, "sh", "-c", script, "sh", str(left)], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=30)
    assert r.returncode == 0 and r.stderr.startswith("suite_timer: "), r.stderr
    with pytest.raises(ProcessLookupError):  # killed, and reaped
        os.kill(int(left.read_text()), 0)


def test_timer_reports_the_peak_memory_of_the_largest_process_it_waited_for():
    timer = os.path.join(built_tree("x86_64"), "suite_timer")
    grow = "b = bytearray(64 << 20); b[::4096] = b'x' * len(b[::4096])"
    r = subprocess.run([timer, sys.executable, "-c", grow], stderr=subprocess.PIPE, text=True)
    assert r.returncode == 0, r.stderr
    kib = int(r.stderr.split()[-1])
    assert 64 * 1024 <= kib < 1024 * 1024


@pytest.mark.parametrize("line, found", [
    (b"suite_timer: 0.5 0\n", (0.5, 0, None)),  # an older helper's
    (b"suite_timer: 0.5 3 0.25 0.01\n", (0.5, 3, (0.25, 0.01, None))),
    # Peak memory in KiB, a number far past any count of seconds.
    (b"out\nsuite_timer: 2.0 0 1.5 0.5 4194304\n", (2.0, 0, (1.5, 0.5, 4 << 30))),
    (b"suite_timer: 2000000.0 0 1.5 0.5 1232\n", None),  # a time past the bounds
    (b"suite_timer: 0.5 300 0.1 0.1 1232\n", None),
    (b"no line of the helper\n", None),
])
def test_the_helpers_line_is_read_with_its_peak_memory(line, found):
    assert remote.timing(line) == found
