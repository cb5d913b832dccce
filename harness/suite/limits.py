"""The time limit of a program run (--timeout): past it the program and every process it
started are killed, here or on a remote host, and the run counts as timed out."""

import math
import os
import shlex
import signal
import subprocess
import time

# Well above the slowest quick workload under an emulator (seconds, not minutes), and with
# --full above relay's classic workload, about 8 minutes a run on a quick machine.
DEFAULT_SECONDS = 600
FULL_SECONDS = 3600
# A remote run gets this much more on this side than on the host, for ssh itself.
REMOTE_GRACE_SECONDS = 60

TIMED_OUT = "timed out"  # the status of a run that was stopped at its limit


def describe(seconds):
    return f"timed out after {seconds:g} s"


def _kill_group(process):
    """Kills the process's group, which holds everything it started that did not leave it."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run(argv, timeout=None):
    """Runs argv in a process group of its own: (seconds, exit status or TIMED_OUT, standard
    output, standard error). OSError when it cannot be started. Whatever ends the wait (the
    limit, Ctrl-C) kills the whole group, so no child of the program outlives its run."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        out, errors = process.communicate(timeout=timeout)
        return time.perf_counter() - start, process.returncode, out, errors
    except subprocess.TimeoutExpired:
        seconds = time.perf_counter() - start
        _kill_group(process)
        out, errors = _remains(process)
        return seconds, TIMED_OUT, out, errors
    finally:
        if process.returncode is None:
            _kill_group(process)
            _remains(process)


def _remains(process):
    """What a killed group wrote; a process that left the group may hold its pipes open,
    so the wait is short."""
    try:
        return process.communicate(timeout=5)
    except subprocess.TimeoutExpired:
        for pipe in (process.stdout, process.stderr):
            pipe.close()
        process.wait()
        return b"", b""


def remote_command(command_words, timeout=None):
    """The shell command that runs command_words on a remote host, limited there by the
    host's `timeout` (which kills its whole process group) where it has one."""
    command = " ".join(shlex.quote(w) for w in command_words)
    if not timeout:
        return "exec " + command
    limited = f"timeout -s KILL {math.ceil(timeout)} {command}"
    return (f"if command -v timeout >/dev/null 2>&1; then exec {limited}; "
            f"else exec {command}; fi")
