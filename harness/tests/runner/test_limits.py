"""A program run under its time limit: what it wrote and how it ended, or that it was
stopped, however it hangs."""

import pytest

from suite.runner import limits

# (case, shell script, limit in seconds, status, standard output, standard error)
CASES = [
    ("ends in time", "echo out; echo err >&2; exit 3", 60, 3, b"out\n", b"err\n"),
    ("killed by a signal", "kill -TERM $$", 60, -15, b"", b""),
    ("no limit", "echo out", None, 0, b"out\n", b""),
    ("hangs after writing", "echo partial; sleep 60", 1, limits.TIMED_OUT, b"partial\n",
     b""),
    ("closes its output, then hangs", "echo before; exec >&- 2>&-; sleep 60", 1,
     limits.TIMED_OUT, b"before\n", b""),
    ("ends, leaving a child on its output", "sleep 60 & echo left", 1, limits.TIMED_OUT,
     b"left\n", b""),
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

