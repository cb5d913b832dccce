"""Status lines on standard error: on a terminal, one line rewritten in place, or while
several hosts run at once one line per host, each cut to the terminal's width so that none
wraps (a wrapped line would throw the others out of place); elsewhere one line per step,
prefixed with its host when there are several."""

import contextlib
import os
import shutil
import sys
import threading

from .terminal import printable

_lock = threading.Lock()
_lanes = None  # the lanes' names and lines while several run at once
_here = threading.local()  # the lane of the calling thread


def terminal_width(stream):
    """The width of the terminal the stream writes to, or None when it is not a terminal."""
    try:
        return os.get_terminal_size(stream.fileno()).columns if stream.isatty() else None
    except (OSError, ValueError):
        return None


def _fit(text):
    """The text printable and cut to the terminal's width: a line as wide as the terminal
    would wrap, and \r would no longer reach its start."""
    text = printable(text, one_line=True)
    width = (terminal_width(sys.stderr) or shutil.get_terminal_size((80, 24)).columns) - 1
    return text if len(text) <= width else text[:max(0, width - 1)] + "…"


def _draw():
    """Rewrites every lane's line; the cursor is left at the end of the last one."""
    names, lines = _lanes
    if len(names) > 1:
        sys.stderr.write(f"\r\033[{len(names) - 1}A")
    sys.stderr.write("\n".join("\r\033[K" + _fit(f"{name}: {lines[name]}") for name in names))
    sys.stderr.flush()


def progress(text):
    with _lock:
        lane = getattr(_here, "lane", None)
        if _lanes is not None and lane in _lanes[1]:
            _lanes[1][lane] = text
            if sys.stderr.isatty():
                _draw()
            else:
                sys.stderr.write(printable(f"{lane}: {text}", one_line=True) + "\n")
                sys.stderr.flush()
        elif sys.stderr.isatty():
            sys.stderr.write("\r\033[K" + _fit(text))
            sys.stderr.flush()
        else:
            sys.stderr.write(printable(text, one_line=True) + "\n")
            sys.stderr.flush()


def progress_done():
    if sys.stderr.isatty():
        with _lock:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def lane(name):
    """Makes the calling thread's progress go to the line of that lane."""
    _here.lane = name


@contextlib.contextmanager
def lanes(names):
    """One status line for each of the named lanes while the block runs; the lines are
    cleared at its end."""
    global _lanes
    with _lock:
        _lanes = (list(names), {name: "waiting" for name in names})
        if sys.stderr.isatty():
            sys.stderr.write("\r\033[K" + "\n" * (len(names) - 1))
            _draw()
    try:
        yield
    finally:
        with _lock:
            if sys.stderr.isatty():
                count = len(_lanes[0])
                if count > 1:
                    sys.stderr.write(f"\r\033[{count - 1}A")
                sys.stderr.write("\r\033[J")
                sys.stderr.flush()
            _lanes = None
