"""Output files written whole or not at all, without replacing what stands at their path: the
one way every file option of every command (--json, --csv, --markdown, --junit, the report)
writes."""

import errno
import os
import stat
import sys
import tempfile


def umask():
    """The process's file mode creation mask."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _same_file(fd, stream):
    try:
        mine, theirs = os.fstat(fd), os.fstat(stream.fileno())
    except (OSError, ValueError, AttributeError):
        return False
    return (mine.st_dev, mine.st_ino) == (theirs.st_dev, theirs.st_ino)


def _write_through(path, text, mode):
    """Writes into what stands at path (a device, a FIFO, or whatever a symbolic link names)
    without replacing it; a regular file reached through a link is truncated first, unless it
    is this process's standard output, which gets the text after what it already holds."""
    sys.stdout.flush()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_NOCTTY, mode)
    try:
        if _same_file(fd, sys.stdout):
            os.close(fd)
            fd = None
            sys.stdout.write(text)
            sys.stdout.flush()
            return
        if stat.S_ISREG(os.fstat(fd).st_mode):
            os.ftruncate(fd, 0)
        with os.fdopen(fd, "w") as f:
            fd = None
            f.write(text)
    finally:
        if fd is not None:
            os.close(fd)


def write_whole(path, text, private=False):
    """Writes the text to path, the way each kind of path takes it. "-" is standard output.
    A device, FIFO or symbolic link is written through: opened for writing, never replaced.
    A regular file or a new path gets a temporary file beside it, made with mkstemp (an
    exclusive, unpredictable name that no planted link can redirect), which then takes its
    place: a reader never sees half a file. The file keeps the mode of the one it replaces; a
    new one is readable by its owner only when `private` (results record command lines and
    hosts), each under the umask. OSError when it cannot be written; nothing is left behind
    then."""
    if path == "-":
        sys.stdout.write(text)
        sys.stdout.flush()
        return
    mode = (0o600 if private else 0o666) & ~umask()
    try:
        found = os.lstat(path)
    except FileNotFoundError:
        found = None
    if found is not None and not stat.S_ISREG(found.st_mode):
        if stat.S_ISDIR(found.st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        _write_through(path, text, mode)
        return
    if found is not None:
        mode = stat.S_IMODE(found.st_mode) & 0o777
    directory = os.path.dirname(os.path.abspath(path))
    fd, partial = tempfile.mkstemp(prefix=f".{os.path.basename(path)}.", suffix=".partial",
                                   dir=directory)
    try:
        with os.fdopen(fd, "w") as f:
            os.fchmod(f.fileno(), mode)
            f.write(text)
        os.replace(partial, path)
    except BaseException:
        try:
            os.remove(partial)
        except FileNotFoundError:
            pass
        raise


def write_each(files):
    """files: (path or None, a function making its text). Writes each path named; the reason
    for each that could not be written."""
    problems = []
    for path, text in files:
        if path:
            try:
                write_whole(path, text())
            except OSError as e:
                problems.append(f"{path}: {e.strerror}")
    return problems


def check_writable(option, path):
    """The reason a file option cannot be written there, or None: its directory must exist
    and the path must not be a directory. "-" is standard output."""
    if path == "-":
        return None
    if os.path.isdir(path):
        return f"{option} {path}: is a directory"
    if not os.path.isdir(os.path.dirname(os.path.abspath(path))):
        return f"{option} {path}: no such directory"
    return None
