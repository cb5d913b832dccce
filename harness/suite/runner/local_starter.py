"""The helper that starts every program run on this machine (harness/timer/local_starter.c, built
here for this machine, statically so that it is small). A program started by the driver itself
would have the driver's memory (tens of MiB) in its peak, which the kernel counts up to its
exec; the helper, started once per driver and served over a socket, makes each program as a
child of the driver's from its own small memory, so that the driver waits for the program and
takes its usage itself, its peak the program's own. It says when it made the program: a run's
wall time goes from there to the driver's notice of its end."""

import atexit
import errno
import os
import socket
import subprocess
import threading
from dataclasses import dataclass

from ..paths import BUILD, ROOT
from . import build

SOURCE = os.path.join(ROOT, "harness", "timer", "local_starter.c")
PROGRAM = os.path.join(BUILD, "timer", "local_starter")


def path():
    """The helper's path, built when it is missing or older than its source;
    build.HostBuildError when it cannot be."""
    return build.for_this_machine(SOURCE, PROGRAM, ["-static", "-Wall", "-Wextra"],
                                  "the starter of local runs")


@dataclass(frozen=True)
class Started:
    """A program the helper started: its process id, in a group of its own, and the
    CLOCK_MONOTONIC seconds just before it was made."""
    pid: int
    clock: float


class _Helper:
    """The running helper of this process, and the socket it serves."""

    def __init__(self):
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        try:
            # A group of its own, so that the terminal's Ctrl-C does not end it.
            self.process = subprocess.Popen(
                [path(), str(theirs.fileno())], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, pass_fds=(theirs.fileno(),), process_group=0)
        except BaseException:
            ours.close()
            raise
        finally:
            theirs.close()
        self.socket, self.owner = ours, os.getpid()

    def ask(self, request, streams):
        socket.send_fds(self.socket, [request], streams)
        return self.socket.recv(128)

    def close(self):
        self.socket.close()
        self.process.wait()


_helper = None
_lock = threading.Lock()


@atexit.register
def _close():
    """The helper ends with this process: the end of its socket ends it."""
    global _helper
    with _lock:
        if _helper and _helper.owner == os.getpid():
            _helper.close()
        _helper = None


def helper_pid():
    """The helper's process id, or None while there is none."""
    return _helper.process.pid if _helper else None


def start(argv, cwd, env, stdout, stderr):
    """Starts argv in the directory cwd (this process's, by default) with the environment env
    (this process's, by default), its standard output and error the file descriptors stdout and
    stderr: its Started. OSError when it cannot be started; the program is then reaped."""
    global _helper
    environment = os.environb if env is None else {os.fsencode(k): os.fsencode(v)
                                                   for k, v in env.items()}
    words = ([os.fsencode(cwd if cwd is not None else os.getcwd()),
              str(len(environment)).encode()]
             + [name + b"=" + value for name, value in environment.items()]
             + [os.fsencode(word) for word in argv])
    if any(b"\0" in word for word in words):
        raise ValueError("embedded null byte")
    request = b"\0".join(words) + b"\0"
    with _lock:
        if _helper and _helper.owner != os.getpid():
            _helper = None  # a fork's copy: the helper serves the process that started it
        answer = b""
        for _ in range(2):  # a helper that has gone is started again, once
            if _helper is None:
                _helper = _Helper()
            try:
                answer = _helper.ask(request, [stdout, stderr])
            except (BrokenPipeError, ConnectionError):
                answer = b""
            except BaseException:
                # Ctrl-C between the question and its answer: the helper's next answer would
                # be this one's.
                _helper.close()
                _helper = None
                raise
            if answer:
                break
            _helper.close()
            _helper = None
    words = answer.split()
    if len(words) != 4:
        raise OSError(errno.EPROTO, "the starter of local runs did not answer", path())
    pid, seconds, nanoseconds, error = map(int, words)
    if error:
        if pid > 0:
            os.waitpid(pid, 0)
        raise OSError(error, os.strerror(error), argv[0])
    return Started(pid, seconds + nanoseconds / 1e9)
