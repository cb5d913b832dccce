"""The time limit of a program run (--timeout): past it the program and every process it
started are killed, here or on a remote host, and the run counts as timed out."""

import math
import os
import resource
import selectors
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


def run(argv, timeout=None, cwd=None, env=None):
    """Runs argv in a process group of its own, in the directory cwd with the environment env
    (this process's, by default): (seconds, exit status or TIMED_OUT, standard output, standard
    error, (user, system) processor seconds of the program and the children it waited for and
    its peak resident memory in bytes, or None when it timed out). OSError when it cannot be
    started. Whatever ends the wait (the limit, Ctrl-C) kills the whole group, so no child of
    the program outlives its run."""
    start = time.perf_counter()
    # A group, not a session: Python starts a new session by a full fork, about a
    # millisecond more than a program like greet takes to run.
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               process_group=0, cwd=cwd, env=env)
    try:
        out, errors, ended = _collect(process, timeout)
        if ended and process.returncode is not None:
            return time.perf_counter() - start, process.returncode, out, errors, None
        if ended:
            # wait4 gives this child's own usage: other threads' children (a remote host's
            # ssh) are not in it, as they would be in getrusage's RUSAGE_CHILDREN.
            _, status, usage = os.wait4(process.pid, 0)
            seconds = time.perf_counter() - start
            process.returncode = os.waitstatus_to_exitcode(status)
            return seconds, process.returncode, out, errors, (usage.ru_utime, usage.ru_stime,
                                                              _own_peak(usage))
        seconds = time.perf_counter() - start
        _kill_group(process)
        more_out, more_errors = _remains(process)
        return seconds, TIMED_OUT, out + more_out, errors + more_errors, None
    finally:
        if process.returncode is None:
            _kill_group(process)
            _remains(process)


def _own_peak(usage):
    """A child's peak resident memory in bytes, where it is the child's own: or None. The
    kernel counts in a child's peak the memory of the process it was started from, up to its
    exec (a fork or vfork of this driver, tens of MiB), so a program that stays below this
    process's own peak cannot be told from it. ru_maxrss is in KiB on Linux."""
    return usage.ru_maxrss * 1024 if usage.ru_maxrss > resource.getrusage(
        resource.RUSAGE_SELF).ru_maxrss else None


def _collect(process, timeout):
    """(standard output, standard error, whether the process ended) by the timeout. The end
    is waited for on a pidfd where the kernel has them: Popen's own wait with a timeout
    polls, and would add a fraction of a millisecond to every run. A process that ended is
    reaped here only where there is no pidfd."""
    deadline = None if timeout is None else time.monotonic() + timeout

    def left():
        return None if deadline is None else max(deadline - time.monotonic(), 0)

    chunks = {process.stdout.fileno(): [], process.stderr.fileno(): []}
    with selectors.DefaultSelector() as selector:
        for fd in chunks:
            selector.register(fd, selectors.EVENT_READ)
        while selector.get_map():
            ready = selector.select(left())
            if not ready and left() == 0:
                return b"".join(chunks[process.stdout.fileno()]), b"".join(
                    chunks[process.stderr.fileno()]), False
            for key, _ in ready:
                data = os.read(key.fd, 65536)
                if data:
                    chunks[key.fd].append(data)
                else:
                    selector.unregister(key.fd)
    out, errors = b"".join(chunks[process.stdout.fileno()]), b"".join(
        chunks[process.stderr.fileno()])
    for pipe in (process.stdout, process.stderr):
        pipe.close()
    try:
        pidfd = os.pidfd_open(process.pid)
    except (AttributeError, OSError):
        try:
            process.wait(left())
            return out, errors, True
        except subprocess.TimeoutExpired:
            return out, errors, False
    try:
        with selectors.DefaultSelector() as selector:
            selector.register(pidfd, selectors.EVENT_READ)
            if not selector.select(left()):
                return out, errors, False
    finally:
        os.close(pidfd)
    return out, errors, True  # ended, and left for run() to reap with its usage


def _remains(process):
    """What a killed group still wrote; a process that left the group may hold its pipes
    open, so the wait is short."""
    try:
        if process.stdout.closed:
            process.wait(5)
            return b"", b""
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
