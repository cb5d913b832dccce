"""One status line on standard error: rewritten in place on a terminal, one line per step
otherwise."""

import os
import sys

from .output import printable


def terminal_width(stream):
    """The width of the terminal the stream writes to, or None when it is not a terminal."""
    try:
        return os.get_terminal_size(stream.fileno()).columns if stream.isatty() else None
    except (OSError, ValueError):
        return None


def progress(text):
    text = printable(text, one_line=True)
    width = terminal_width(sys.stderr)
    if width:
        # A line as wide as the terminal would wrap, and \r would no longer reach its start.
        sys.stderr.write("\r\033[K" + text[:max(width - 1, 1)])
    else:
        sys.stderr.write(text + "\n")
    sys.stderr.flush()


def progress_done():
    if sys.stderr.isatty():
        sys.stderr.write("\r\033[K")
        sys.stderr.flush()
