"""A program run under its time limit: what it wrote and how it ended, or that it was
stopped, however it hangs."""

import os
import signal

import pytest

from suite.runner import limits, local_starter

# (case, shell script, limit in seconds, status, standard output, standard error)
CASES = [
    ("ends in time", "echo out; echo err >&2; exit 3", 60, 3, b"out\n", b"err\n"),
    ("killed by a signal", "kill -TERM $$", 60, -15, b"", b""),
    ("no limit", "echo out", None, 0, b"out\n", b""),
    ("hangs after writing", "echo partial; sleep 60", 1, limits.TIMED_OUT, b"partial\n",
     b""),
    ("closes its output, then hangs", "echo before; exec >&- 2>&-; sleep 60", 1,
     limits.TIMED_OUT, b"before\n", b""),
    ("ends, leaving a child on its output", "sleep 60 & echo left", 1, 0, b"left\n", b""),
]


@pytest.mark.parametrize("case, script, limit, status, out, errors", CASES,
                         ids=[c[0] for c in CASES])
def test_a_run_ends_or_is_stopped_at_its_limit(case, script, limit, status, out, errors):
    seconds, found, found_out, found_errors, _ = limits.run(["sh", "-c", script], limit)
    assert (found, found_out, found_errors) == (status, out, errors)
    assert seconds > 0


def test_a_program_that_cannot_start_is_an_os_error(tmp_path):
    with pytest.raises(OSError):
        limits.run([str(tmp_path / "missing")], 1)



# (case, a script that leaves a process behind and writes its id to the file "$1", the
#  limit, the run's status)
LEFT_BEHIND = [
    ("a child in the background", 'sleep 60 >/dev/null 2>&1 & echo $! > "$1"', 30, 0),
    ("a child in a session of its own",
     'setsid sh -c \'echo $$ > "$0"; exec sleep 60\' "$1" >/dev/null 2>&1 &\n'
     'while [ ! -s "$1" ]; do sleep 0.01; done', 30, 0),
    ("a grandchild in a session of its own, whose parent left",
     r"""sh -c 'setsid sh -c "echo \$\$ > \"\$0\"; exec sleep 60" "$0" & exit 0' "$1" """
     '>/dev/null 2>&1\nwhile [ ! -s "$1" ]; do sleep 0.01; done', 30, 0),
    ("a child in a session of its own, past the limit",
     'setsid sh -c \'echo $$ > "$0"; exec sleep 60\' "$1" &\nsleep 60', 1, limits.TIMED_OUT),
]


@pytest.mark.parametrize("case, script, limit, status", LEFT_BEHIND,
                         ids=[c[0] for c in LEFT_BEHIND])
def test_nothing_a_program_started_outlives_its_run(tmp_path, case, script, limit, status):
    left = tmp_path / "left behind"
    seconds, found, _, _, _ = limits.run(["sh", "-c", script, "sh", str(left)], limit)
    assert found == status and seconds < 30
    pid = int(left.read_text())
    with pytest.raises(ProcessLookupError):  # killed, and reaped
        os.kill(pid, 0)


def test_a_run_that_floods_its_output_is_stopped():
    seconds, found, out, errors, _ = limits.run(["sh", "-c", "exec yes flood"], 60)
    assert found == limits.TOO_MUCH_OUTPUT and seconds < 60
    assert len(out) + len(errors) <= limits.MAX_OUTPUT_BYTES
    assert out.startswith(b"flood\nflood\n")


def test_a_starter_that_has_gone_is_made_again_and_outlives_the_runs(tmp_path):
    limits.run(["true"])
    gone = local_starter.helper_pid()
    os.kill(gone, signal.SIGKILL)
    # The starter made again just before the program, within the same clock tick as a rule:
    # what the run leaves behind is ended, the starter is not.
    left = tmp_path / "left behind"
    found = limits.run(["sh", "-c", LEFT_BEHIND[1][1] + "\necho back", "sh", str(left)], 30)
    assert found[1:3] == (0, b"back\n")
    starter = local_starter.helper_pid()
    assert starter not in (None, gone)
    os.kill(starter, 0)
    assert limits.run(["true"])[1] == 0 and local_starter.helper_pid() == starter
