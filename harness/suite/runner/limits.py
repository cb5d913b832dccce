"""The limits of a program run: its time (--timeout), past which the program and every
process it started are killed, here or on a remote host, and the run counts as timed out; what
it may write (MAX_OUTPUT_BYTES), past which it is stopped too; and its end, when whatever it
left running is killed, so that nothing it started outlives it. A command on a remote host
(capture) is held to a time and an output limit as well."""

import ctypes
import functools
import math
import os
import selectors
import shlex
import signal
import subprocess
import time

from . import local_starter

# Well above the slowest quick workload under an emulator (seconds, not minutes), and with
# --full above relay's classic workload, about 8 minutes a run on a quick machine.
DEFAULT_SECONDS = 600
FULL_SECONDS = 3600
# A remote run gets this much more on this side than on the host, for ssh itself.
REMOTE_GRACE_SECONDS = 60

TIMED_OUT = "timed out"  # the status of a run that was stopped at its limit
TOO_MUCH_OUTPUT = "too much output"  # the status of a run stopped for flooding its output
# What a run may write, standard output and error together, before it is stopped: far beyond
# any program's right output, and a bound on what a program or a host can make the suite hold.
MAX_OUTPUT_BYTES = 16 * 2 ** 20
PR_SET_CHILD_SUBREAPER = 36


def describe(seconds):
    return f"timed out after {seconds:g} s"


def describe_output():
    return f"stopped: its output passed {MAX_OUTPUT_BYTES // 2 ** 20} MiB"


def _kill_group(pid):
    """Kills the group of the process pid, which holds everything it started that did not leave
    it."""
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


@functools.lru_cache(maxsize=None)
def _prctl():
    try:
        return ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return None


def _subreaper(on):
    """Makes this process the one that the orphans among its children's descendants come to
    (PR_SET_CHILD_SUBREAPER), for as long as a program runs: a child that left the program's
    group, by setsid say, is then still this process's to end. Off between runs, so that no
    other command's orphans come here."""
    prctl = _prctl()
    if prctl:
        prctl(PR_SET_CHILD_SUBREAPER, int(on), 0, 0, 0)


def _stat(pid):
    """(process group, start time in clock ticks since boot) of a process, zombie or not;
    None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[2]), int(fields[19])
    except (OSError, ValueError, IndexError):
        return None


def _children():
    """The process ids of this process's children, those of every thread."""
    found = []
    try:
        tasks = os.listdir("/proc/self/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/self/task/{task}/children") as f:
                found += [int(pid) for pid in f.read().split()]
        except (OSError, ValueError):
            continue
    return found


def _end_strays(since):
    """Kills and reaps what a program's run left behind, once the program is reaped: the
    processes that came to this process as their subreaper, in a group of their own or the
    program's, started at the program's start or later (`since`, in clock ticks; None: the
    start is not known, and nothing is done). This process's own children stay in its group,
    those started before the run are older, and the local starter is no stray."""
    own = os.getpgrp()
    while since is not None:
        strays = {}
        starter = local_starter.helper_pid()
        for pid in _children():
            found = _stat(pid)
            if found and found[0] != own and found[1] >= since and pid != starter:
                strays[pid] = found[0]
        if not strays:
            break
        for pid, group in strays.items():
            for kill, target in ((os.killpg, group), (os.kill, pid)):
                try:
                    kill(target, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass
        for pid in strays:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass


def run(argv, timeout=None, cwd=None, env=None):
    """Runs argv, started by the local starter, in a process group of its own, in the directory
    cwd with the environment env (this process's, by default): (seconds, exit status,
    TIMED_OUT or TOO_MUCH_OUTPUT, standard output, standard error, (user, system) processor
    seconds of the program and the children it waited for and its peak resident memory in
    bytes, or None when it was stopped). OSError when it cannot be started,
    build.HostBuildError when the starter cannot be built. When the program ends, or is stopped
    at the limit, by Ctrl-C or for writing more than MAX_OUTPUT_BYTES, its whole group is killed,
    and so is every process it started that left the group: nothing it started outlives its
    run."""
    out, out_end = os.pipe()
    errors, errors_end = os.pipe()
    _subreaper(True)
    try:
        started = local_starter.start(argv, cwd, env, out_end, errors_end)
    except BaseException:
        _subreaper(False)
        os.close(out)
        os.close(errors)
        raise
    finally:
        os.close(out_end)
        os.close(errors_end)
    program = started.pid
    since = None
    try:
        chunks, ended = _collect(program, (out, errors), timeout)
        seconds = time.clock_gettime(time.CLOCK_MONOTONIC) - started.clock
        since = _start_ticks(program)
        # The group goes with the program, while its id is still the program's (unreaped).
        _kill_group(program)
        usage = None
        if ended == EXITED:
            # wait4 gives this child's own usage: other threads' children (a remote host's
            # ssh) are not in it, as they would be in getrusage's RUSAGE_CHILDREN.
            _, status, usage = os.wait4(program, 0)
        else:
            os.waitpid(program, 0)
        program = None
        _end_strays(since)
        _drain((out, errors), chunks)
        # ru_maxrss is in KiB on Linux.
        return (seconds, os.waitstatus_to_exitcode(status) if usage else ended,
                b"".join(chunks[0]), b"".join(chunks[1]),
                (usage.ru_utime, usage.ru_stime, usage.ru_maxrss * 1024) if usage else None)
    finally:
        if program is not None:  # Ctrl-C, or an error on the way
            since = _start_ticks(program) if since is None else since
            _kill_group(program)
            os.waitpid(program, 0)
            _end_strays(since)
        _subreaper(False)
        os.close(out)
        os.close(errors)


def _start_ticks(pid):
    """When the process started, in clock ticks since boot, while it is not reaped."""
    found = _stat(pid)
    return found[1] if found else None


EXITED = "exited"


def _read(fd, chunks, total):
    """Reads what the pipe holds into chunks: the bytes read, 0 at its end."""
    data = os.read(fd, 65536)
    if data:
        chunks.append(data[:max(MAX_OUTPUT_BYTES - total, 0)])
    return len(data)


def _collect(pid, fds, timeout):
    """([standard output chunks, standard error chunks] of the pipes fds, how the wait for the
    child pid ended: EXITED, TIMED_OUT or TOO_MUCH_OUTPUT). The end is waited for on a pidfd
    beside the pipes, so that a child left on the program's output does not hold the run; a
    wait with a timeout polls, and would add a fraction of a millisecond to every run. A child
    that ended is left for run() to reap with its usage."""
    deadline = None if timeout is None else time.monotonic() + timeout
    chunks = ([], [])
    total = 0
    pipes = {fds[0]: chunks[0], fds[1]: chunks[1]}
    try:
        pidfd = os.pidfd_open(pid)
    except (AttributeError, OSError):
        pidfd = None
    try:
        with selectors.DefaultSelector() as selector:
            for fd in pipes:
                selector.register(fd, selectors.EVENT_READ)
            if pidfd is not None:
                selector.register(pidfd, selectors.EVENT_READ)
            while selector.get_map():
                left = None if deadline is None else max(deadline - time.monotonic(), 0)
                ready = selector.select(left)
                if not ready and left == 0:
                    return chunks, TIMED_OUT
                for key, _ in ready:
                    if key.fd == pidfd:
                        return chunks, EXITED
                    read = _read(key.fd, pipes[key.fd], total)
                    total += read
                    if not read:
                        selector.unregister(key.fd)
                    elif total > MAX_OUTPUT_BYTES:
                        return chunks, TOO_MUCH_OUTPUT
    finally:
        if pidfd is not None:
            os.close(pidfd)
    # No pidfd: the pipes are closed, and the end is polled for.
    while not os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT):
        if deadline is not None and time.monotonic() >= deadline:
            return chunks, TIMED_OUT
        time.sleep(0.001)
    return chunks, EXITED


def _drain(fds, chunks):
    """Reads what the pipes fds still hold, once everything that could write to them is gone;
    a short wait, up to MAX_OUTPUT_BYTES in all."""
    deadline = time.monotonic() + 5
    total = sum(len(c) for part in chunks for c in part)
    pipes = {fds[0]: chunks[0], fds[1]: chunks[1]}
    with selectors.DefaultSelector() as selector:
        for fd in pipes:
            selector.register(fd, selectors.EVENT_READ)
        while selector.get_map() and total <= MAX_OUTPUT_BYTES:
            ready = selector.select(max(deadline - time.monotonic(), 0))
            if not ready:
                return
            for key, _ in ready:
                read = _read(key.fd, pipes[key.fd], total)
                total += read
                if not read:
                    selector.unregister(key.fd)


def capture(argv, data=None, timeout=None):
    """Runs argv (ssh, say) with data (bytes) as its standard input: (exit status,
    standard output, standard error), the status TIMED_OUT when it was killed at the timeout
    (seconds) and TOO_MUCH_OUTPUT when it was killed for writing more than MAX_OUTPUT_BYTES,
    what it wrote until then kept. What a command on another machine says is never held
    without bound, and never waited for without end."""
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL if data is None else
                               subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = None if timeout is None else time.monotonic() + timeout
    chunks = {process.stdout.fileno(): [], process.stderr.fileno(): []}
    out, errors = chunks.values()
    total, status, sent = 0, None, 0
    try:
        with selectors.DefaultSelector() as selector:
            for fd in chunks:
                selector.register(fd, selectors.EVENT_READ)
            if data is not None:
                os.set_blocking(process.stdin.fileno(), False)
                selector.register(process.stdin.fileno(), selectors.EVENT_WRITE)
            while status is None and any(key.events & selectors.EVENT_READ
                                         for key in selector.get_map().values()):
                left = None if deadline is None else max(deadline - time.monotonic(), 0)
                ready = selector.select(left)
                if not ready and left == 0:
                    status = TIMED_OUT
                for key, _ in ready:
                    if key.events & selectors.EVENT_WRITE:
                        try:
                            sent += os.write(key.fd, data[sent:sent + 65536])
                        except BrokenPipeError:
                            sent = len(data)
                        if sent >= len(data):
                            selector.unregister(key.fd)
                            process.stdin.close()
                        continue
                    read = _read(key.fd, chunks[key.fd], total)
                    total += read
                    if not read:
                        selector.unregister(key.fd)
                    elif total > MAX_OUTPUT_BYTES:
                        status = TOO_MUCH_OUTPUT
        if status is None:
            try:
                status = process.wait(None if deadline is None
                                      else max(deadline - time.monotonic(), 0))
            except subprocess.TimeoutExpired:
                status = TIMED_OUT
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        for pipe in (process.stdin, process.stdout, process.stderr):
            if pipe:
                pipe.close()
    return status, b"".join(out), b"".join(errors)


def remote_command(command_words, timeout=None):
    """The shell command that runs command_words on a remote host, limited there by the
    host's `timeout` (which kills its whole process group) where it has one."""
    command = " ".join(shlex.quote(w) for w in command_words)
    if not timeout:
        return "exec " + command
    limited = f"timeout -s KILL {math.ceil(timeout)} {command}"
    return (f"if command -v timeout >/dev/null 2>&1; then exec {limited}; "
            f"else exec {command}; fi")
