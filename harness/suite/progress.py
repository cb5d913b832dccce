"""One status line on standard error: rewritten in place on a terminal, one line per step
otherwise."""

import sys

from .output import printable


def progress(text):
    text = printable(text, one_line=True)
    if sys.stderr.isatty():
        sys.stderr.write("\r\033[K" + text)
    else:
        sys.stderr.write(text + "\n")
    sys.stderr.flush()


def progress_done():
    if sys.stderr.isatty():
        sys.stderr.write("\r\033[K")
        sys.stderr.flush()
