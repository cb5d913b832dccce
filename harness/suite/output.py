"""Tables as text, Markdown and CSV; text made safe for a terminal; and output files written
whole or not at all, without replacing what stands at their path."""

import csv
import errno
import io
import os
import re
import stat
import sys
import tempfile

# C0 controls but tab and newline, DEL and the C1 controls: what can move a terminal's cursor,
# clear it, retitle it or start an escape sequence.
CONTROLS = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]")
CELL_CONTROLS = re.compile(r"[\x00-\x1f\x7f-\x9f]")


def printable(text, one_line=False):
    """The text with its control characters other than tab and newline shown escaped, as in
    \\x1b: strings from results files, the history, remote hosts and programs then print as
    they are instead of acting on the terminal. `one_line` escapes tab and newline too, for a
    table's cell, which a newline would split into a row of its own."""
    pattern = CELL_CONTROLS if one_line else CONTROLS
    return pattern.sub(lambda m: f"\\x{ord(m.group()):02x}", str(text))


def text_table(headers, rows):
    """Columns padded to their widest cell, a rule under the headers; cells are printable."""
    headers = [printable(h, one_line=True) for h in headers]
    rows = [[printable(c, one_line=True) for c in row] for row in rows]
    widths = [max([len(h)] + [len(row[i]) for row in rows]) for i, h in enumerate(headers)]
    lines = ["  ".join(h.ljust(w) for h, w in zip(headers, widths)).rstrip()]
    lines.append("-" * len(lines[0]))
    lines += ["  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip() for row in rows]
    return "\n".join(lines)


def markdown_table(headers, rows):
    def cell(text):
        return printable(text, one_line=True).replace("|", "\\|")

    lines = ["| " + " | ".join(cell(h) for h in headers) + " |",
             "|" + "---|" * len(headers)]
    lines += ["| " + " | ".join(cell(c) for c in row) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def csv_text(headers, rows):
    """CSV with a header line; None is an empty field, numbers are written as they are."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(headers)
    writer.writerows([["" if c is None else c for c in row] for row in rows])
    return out.getvalue()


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
