"""One command at a time in each build tree: a command locks every tree it builds or times
(flock on a file beside the tree) for as long as it runs, so that two commands never build
one tree at once and never time their programs side by side. A command that finds a tree
locked says by whom, and waits.

The locks of one command are taken in one order, that of their paths, so that two commands
that want some of the same trees never wait for each other. A command started by the one
that holds a lock (the driver's own tests, which `./suite test` runs) works under that lock:
the holder writes its process id into the file, with the command's name (never its
arguments: a lock file is readable by others).

A lock file is opened only as a file of this user's own: never through a symbolic link, never
one with other names (a hard link), always with mode 0600, so that a link planted in a shared
build directory cannot make the suite truncate or write a file elsewhere."""

import errno
import fcntl
import os
import pwd
import stat

from ..formats.progress import progress
from ..paths import ROOT

SUFFIX = ".lock"
_held = {}  # lock path -> open file, kept until the process ends


class NotWritable(Exception):
    """A tree this user cannot write, or a lock file that is not this user's own: the message
    says whose it is."""


def lock_path(tree):
    return os.path.normpath(tree) + SUFFIX


def _owner(path):
    uid = os.stat(path).st_uid
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return f"user {uid}"


def _me():
    try:
        return pwd.getpwuid(os.geteuid()).pw_name
    except KeyError:
        return f"user {os.geteuid()}"


def _shown(path):
    return os.path.relpath(path, ROOT) if path.startswith(ROOT + os.sep) else path


def check_writable(tree):
    """NotWritable when this user cannot write the tree, or make it: the tree itself where
    it exists, else the nearest directory above it."""
    path = tree
    while not os.path.exists(path):
        path = os.path.dirname(path)
    if not os.access(path, os.W_OK | os.X_OK):
        raise NotWritable(f"{_shown(tree)} is not writable by {_me()}: "
                          f"{_shown(path)} belongs to {_owner(path)}; run the command as "
                          f"{_owner(path)}, or in a checkout of your own")


def _ancestors():
    """The process ids of this process's parent, its parent's parent, and so on."""
    found, pid = [], os.getppid()
    while pid > 1:
        found.append(pid)
        try:
            with open(f"/proc/{pid}/stat") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            break
    return found


def _holder(f):
    """(process id, command) the holder wrote into the lock file; (None, "") before it has."""
    f.seek(0)
    pid, _, command = f.read().partition("\n")
    return (int(pid) if pid.isdigit() else None), command.strip()


def open_lock(path):
    """The lock file at path, opened for reading and writing (made, mode 0600, when there is
    none): NotWritable when it is a symbolic link, not a regular file, has other names or
    belongs to someone else, all checked before anything is written into it."""
    shown = _shown(path)
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    except PermissionError:
        raise NotWritable(f"{shown} is not writable by {_me()}: it belongs to "
                          f"{_owner(path)}") from None
    except OSError as e:
        if e.errno == errno.ELOOP:
            raise NotWritable(f"{shown} is a symbolic link, not a lock file: remove it "
                              "(it may have been planted)") from None
        raise NotWritable(f"{shown}: {e.strerror}") from None
    found = os.fstat(fd)
    problem = None
    if not stat.S_ISREG(found.st_mode):
        problem = "is not a regular file"
    elif found.st_uid != os.geteuid():
        problem = f"belongs to {_owner(path)}, not to {_me()}"
    elif found.st_nlink != 1:
        problem = "has other names (a hard link)"
    if problem:
        os.close(fd)
        raise NotWritable(f"{shown} {problem}: remove it, it is no lock file of yours")
    if stat.S_IMODE(found.st_mode) != 0o600:
        os.fchmod(fd, 0o600)
    return os.fdopen(fd, "r+")


def hold(trees, command):
    """Locks each tree for the rest of this process, waiting for the command that holds
    one. `command` is what another command is told holds it. NotWritable when one cannot
    be locked because it is not this user's."""
    for tree in sorted(set(trees), key=lock_path):
        path = lock_path(tree)
        if path in _held:
            continue
        check_writable(tree)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        f = open_lock(path)
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            pid, by = _holder(f)
            if pid in _ancestors():
                f.close()  # the command that started this one holds the tree
                continue
            progress(f"waiting for {_shown(tree)}: another command is using it"
                     + (f" (process {pid}: {by})" if pid else ""))
            fcntl.flock(f, fcntl.LOCK_EX)
        f.seek(0)
        f.truncate()
        f.write(f"{os.getpid()}\n{command}\n")
        f.flush()
        _held[path] = f


def release_all():
    """Lets other commands have the trees (the tests' own use)."""
    for f in _held.values():
        f.close()
    _held.clear()
